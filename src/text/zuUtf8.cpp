#include "text/zuUtf8.h"

#include <cstdint>
#include <cstring>

#include "text/zuAsciiScan.h"

namespace zu {

namespace {

// Length of a well-formed sequence starting with lead byte `b`, 0 when `b` can
// never start one.
inline int SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 0;
}

// The range the second byte must lie in for lead byte `b` (excludes overlongs,
// surrogates and code points above U+10FFFF).
inline bool SecondByteOk(unsigned char lead, unsigned char c) {
    switch (lead) {
        case 0xE0:
            return c >= 0xA0 && c <= 0xBF;
        case 0xED:
            return c >= 0x80 && c <= 0x9F;
        case 0xF0:
            return c >= 0x90 && c <= 0xBF;
        case 0xF4:
            return c >= 0x80 && c <= 0x8F;
        default:
            return c >= 0x80 && c <= 0xBF;
    }
}

// Examines the sequence at p[0..n). Returns its length when well-formed; when
// ill-formed, returns -(length of the maximal subpart), at least 1; when the input
// ends inside a well-formed prefix, returns 0.
inline int Examine(const unsigned char* p, std::size_t n) {
    const int len = SequenceLength(p[0]);
    if (len == 0) return -1;
    if (len == 1) return 1;
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= n) return 0;
        const bool ok = (i == 1) ? SecondByteOk(p[0], p[1]) : (p[i] >= 0x80 && p[i] <= 0xBF);
        if (!ok) return -i;
    }
    return len;
}

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

inline bool AllAscii8(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ULL) == 0;
}

}  // namespace

int Utf8SequenceLength(unsigned char b) {
    const int len = SequenceLength(b);
    return len == 0 ? 1 : len;
}

void AppendUtf8(char32_t cp, std::string& out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf8Encode(std::u16string_view ws) {
    std::string out;
    out.reserve(ws.size());
    for (std::size_t i = 0; i < ws.size(); ++i) {
        char32_t u = ws[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < ws.size() && ws[i + 1] >= 0xDC00 &&
            ws[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (ws[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(u, out);  // a lone surrogate becomes U+FFFD there
    }
    return out;
}

char32_t DecodeUtf8Char(std::string_view s, std::size_t& pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const std::size_t n = s.size() - pos;
    int len = Examine(p, n);
    if (len <= 0) {
        // Cut off by the end of the input counts as ill-formed here.
        pos += (len == 0) ? n : static_cast<std::size_t>(-len);
        return kReplacementChar;
    }
    pos += static_cast<std::size_t>(len);
    switch (len) {
        case 1:
            return p[0];
        case 2:
            return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3:
            return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                   (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

std::u16string Utf8Decode(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = DecodeUtf8Char(s, pos);
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = AsciiPrefixLength(s);
    const std::size_t n = s.size();
    while (i < n) {
        if (i + 8 <= n && AllAscii8(p + i)) {
            i += 8;
            continue;
        }
        const int len = Examine(p + i, n - i);
        if (len <= 0) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

char32_t Windows1252Char(unsigned char b) {
    static constexpr char16_t kC1[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return b >= 0x80 && b < 0xA0 ? kC1[b - 0x80] : b;
}

namespace {

// Copies the valid UTF-8 of `s` to `out` and hands each invalid sequence to
// `bad(at, count, atEnd)` (`atEnd`: a sequence cut off by the end of `s`), which
// appends what stands for it, or returns false to stop the copy there. Returns
// where the copy stopped.
template <class Bad>
std::size_t CopyValidUtf8(std::string_view s, std::string& out, std::size_t extraRoom, Bad bad) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = AsciiPrefixLength(s), runStart = 0;
    if (i == n) {
        out.append(s);
        return n;
    }
    out.reserve(out.size() + n + extraRoom);
    while (i < n) {
        if (i + 8 <= n && AllAscii8(p + i)) {
            i += 8;
            continue;
        }
        const int len = Examine(p + i, n - i);
        if (len > 0) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        out.append(s.data() + runStart, i - runStart);
        const bool atEnd = len == 0;
        const std::size_t count = atEnd ? n - i : static_cast<std::size_t>(-len);
        if (!bad(i, count, atEnd)) return i;
        i += count;
        runStart = i;
    }
    out.append(s.data() + runStart, n - runStart);
    return n;
}

}  // namespace

void AppendUtf8OrWindows1252(std::string_view s, std::string& out) {
    // Only the bytes of the bad sequence fall back; what follows is read as
    // UTF-8 again.
    CopyValidUtf8(s, out, s.size() / 8, [&](std::size_t at, std::size_t count, bool) {
        for (std::size_t k = 0; k < count; ++k)
            AppendUtf8(Windows1252Char(static_cast<unsigned char>(s[at + k])), out);
        return true;
    });
}

std::size_t AppendSanitizedUtf8(std::string_view s, std::string& out, bool flush) {
    // A cut-off sequence at the end waits for the rest unless this is the end;
    // then it is one replacement, as every bad sequence is.
    const std::size_t stop = CopyValidUtf8(s, out, 0, [&](std::size_t, std::size_t, bool atEnd) {
        if (atEnd && !flush) return false;
        out += kReplacementUtf8;
        return true;
    });
    return s.size() - stop;
}

}  // namespace zu
