#include "mail/zuMimeSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "base/zuAscii.h"
#include "mail/zuFileName.h"
#include "mail/zuMailDate.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

namespace zu {

namespace detail {

TDateTime NowLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return GlobalTimeToLocalTime(UnixToDateTime(
        static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0));
}

TDateTime LocalBias() {
    return ParseTimeZoneBias(TimeZoneBiasString());
}

bool HasEightBitOrEsc(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1b') return true;
    return false;
}

bool IsUtf8CharSet(std::string_view cs) {
    return AsciiEqualsIgnoreCase(cs, "utf-8") || AsciiEqualsIgnoreCase(cs, "utf8");
}

bool IsAscii(std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    std::uint64_t any = 0;
    for (; end - p >= 32; p += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p, sizeof w);
        any |= w[0] | w[1] | w[2] | w[3];
        if (any & 0x8080808080808080u) return false;
    }
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        any |= w;
    }
    for (; p < end; ++p) any |= static_cast<unsigned char>(*p);
    return (any & 0x8080808080808080u) == 0;
}

bool IsUtf8Text(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, sizeof w);
            if (w & 0x8080808080808080u) break;
            i += 8;
        }
        while (i < n && !(static_cast<unsigned char>(s[i]) & 0x80)) ++i;
        // Every character beyond ASCII lies wholly inside a run of bytes of
        // 0x80 and above, so each run is well-formed on its own.
        std::size_t end = i;
        while (end < n && (static_cast<unsigned char>(s[end]) & 0x80)) ++end;
        if (end > i && !IsValidUtf8(s.substr(i, end - i))) return false;
        i = end;
    }
    return true;
}

bool KeepsAscii(std::string_view charSet) {
    const std::string cs = AsciiLowerCase(Trim(charSet));
    for (std::string_view escaped :
         {"utf-7", "utf7", "2022", "hz", "utf-16", "utf16", "utf-32", "utf32", "ucs", "unicode"})
        if (cs.find(escaped) != std::string::npos) return false;
    // The rest by what they make of ASCII, remembered for the few names a
    // session meets (and no more than a few, whatever the messages name).
    struct Known {
        std::string Name;
        bool Keeps;
    };
    static thread_local std::vector<Known> known;
    for (const Known& k : known)
        if (k.Name == cs) return k.Keeps;
    static const std::string probe = [] {
        std::string p;
        for (int c = 1; c < 0x80; ++c)
            if (c != 0x0E && c != 0x0F && c != 0x1B) p += static_cast<char>(c);
        return p;
    }();
    const bool keeps = TzuTranslator::GetReadableString(probe, cs) == probe;
    if (known.size() < 64) known.push_back({cs, keeps});
    return keeps;
}

// Text in `charSet`; a byte sequence that is not valid there (or, in an unknown
// charset, not valid UTF-8) is read as windows-1252 on its own, so one stray
// byte never turns the rest of the text into mojibake.
std::string DecodeWithFallback(std::string_view bytes, std::string_view charSet) {
    if (bytes.empty()) return {};
    return TzuTranslator::GetReadableString(bytes, charSet);
}

std::string EncodingName(TzuEncodeMethod m) {
    switch (m) {
        case TzuEncodeMethod::cmNone:
            return "7bit";
        case TzuEncodeMethod::cmQuotedPrintable:
            return "quoted-printable";
        case TzuEncodeMethod::cmBase64:
            return "base64";
        case TzuEncodeMethod::cm8Bit:
            return "8bit";
        default:
            return {};
    }
}

TzuEncodeMethod TransferEncoding(std::string_view value, TzuEncodeMethod otherwise) {
    const std::string_view v = Trim(value);
    if (AsciiEqualsIgnoreCase(v, "quoted-printable")) return TzuEncodeMethod::cmQuotedPrintable;
    if (AsciiEqualsIgnoreCase(v, "base64")) return TzuEncodeMethod::cmBase64;
    for (std::string_view uu : {"x-uuencode", "x-uue", "uuencode", "uue"})
        if (AsciiEqualsIgnoreCase(v, uu)) return TzuEncodeMethod::cmUUEncode;
    return otherwise;
}

std::string WithoutAngles(std::string value) {
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
        return value.substr(1, value.size() - 2);
    return value;
}

std::string BaseName(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

int PseudoRandom(int below) {
    static thread_local std::minstd_rand engine{std::random_device{}()};
    return static_cast<int>(engine() % static_cast<unsigned>(below));
}

// The index of the first empty line from `first` (header end), or `last`.
int HeaderEndLine(const TzuMessageSource& source, int first, int last) {
    for (int i = first; i < last; ++i)
        if (source.Line(i).empty()) return i;
    return last;
}

void CopyLines(const TzuMessageSource& source, int first, int last, TzuStringList& target) {
    target.Clear();
    target.Reserve(static_cast<std::size_t>(std::max(last - first, 0)));
    for (int i = first; i < last; ++i) target.Add(std::string(source.Line(i)));
}

// Header lines as UTF-8 for a field list read in UTF-8. A field whose raw 8-bit
// text is valid UTF-8 is UTF-8 (RFC 6532); in any other the runs of 8-bit bytes
// that are valid UTF-8 still are, and the rest is taken in the message charset,
// or as windows-1252 where it is not valid there (ReadHeaderText). A field with
// escape sequences is wholly the charset's. A field list reads no
// more than kMaxFieldValueSize bytes of a field, so no more than that is
// converted; the lines beyond keep only the blank that makes them continuations.
// Returns false (and leaves `target` alone) when no line needs it.
bool ConvertHeaderLines(const TzuStringList& raw, std::string_view charSet, TzuStringList& target) {
    bool any = false;
    for (const auto& line : raw)
        if (HasEightBitOrEsc(line)) {
            any = true;
            break;
        }
    if (!any) return false;
    target.Clear();
    target.Reserve(static_cast<std::size_t>(raw.Count()));
    const int count = raw.Count();
    for (int first = 0; first < count;) {
        int end = first + 1;
        while (end < count && !raw[end].empty() && IsWsp(raw[end][0])) ++end;
        // The field's lines as far as they are read, cut between characters.
        std::vector<std::string_view> pieces;
        std::size_t budget = kMaxFieldValueSize + 8;
        bool eightBit = false, escape = false, valid = true;
        for (int i = first; i < end; ++i) {
            std::string_view piece = raw[i];
            if (piece.size() > budget) {
                std::size_t cut = std::max<std::size_t>(budget, 1);
                while (cut > 1 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
                piece = piece.substr(0, cut);
            }
            budget -= std::min(budget, piece.size());
            pieces.push_back(piece);
            for (const char c : piece) {
                eightBit |= static_cast<unsigned char>(c) >= 0x80;
                escape |= c == '\x1b';
            }
            valid = valid && IsValidUtf8(piece);
        }
        const bool asUtf8 = eightBit && !escape && valid;
        for (const std::string_view piece : pieces) {
            if (!HasEightBitOrEsc(piece) || asUtf8)
                target.Add(std::string(piece));
            else if (escape)
                target.Add(DecodeWithFallback(piece, charSet));
            else
                target.Add(ReadHeaderText(piece, charSet));
        }
        first = end;
    }
    return true;
}

// A last guard: header values from unknown charsets may hold stray bytes.
std::string Utf8(std::string s) {
    return IsValidUtf8(s) ? s : SanitizeUtf8(s);
}

// Every field not in `knownFields`, as "Name: value", in header order.
void CollectFields(TzuMailHeaderFieldList& L, const TzuStringList& knownFields,
                   TzuStringList& target) {
    target.BeginUpdate();
    target.Clear();
    for (int i = 0; i < L.FieldCount(); ++i) {
        // "Subject : x" is a Subject field (an obsolete form, blanks before the colon).
        const std::string name(TzuHeaderFieldList::LookupName(L.GetFieldName(i)));
        if (knownFields.IndexOf(name) >= 0) continue;
        target.Add(name + ": " + Utf8(L.GetFieldValue(i)));
    }
    target.EndUpdate();
}

std::string AttachedMessageFileName(const TzuMessageSource& source, int first, int last,
                                    const std::string& charSet, int charsPerLine,
                                    TzuEncodeMethod encoding) {
    TzuStringList header;
    CopyLines(source, first, HeaderEndLine(source, first, last), header);
    TzuHeaderReader reader(header, charSet, charsPerLine, encoding);
    const std::string subject = Utf8(reader.List().GetDecodedFieldValue("Subject"));
    return SanitizeFileName(ReplaceInvalidChars(std::string(Trim(subject)) + ".eml", "_"));
}

}  // namespace detail

}  // namespace zu
