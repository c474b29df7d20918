#include "text/zuTransferCodec.h"

#include "text/zuBase64Simd.h"

#if ZU_SIMD_X86
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zu::detail {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// ---- base64 tables ---------------------------------------------------------

constexpr std::uint8_t kSkip = 64;     // CR, LF, space: passed over
constexpr std::uint8_t kForeign = 65;  // every other byte outside the alphabet
constexpr std::uint8_t kPad = 66;      // "=": ends the quantum being read

constexpr std::array<std::uint8_t, 256> kSextet = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(kForeign);
    for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kBase64Alphabet[i])] = i;
    for (std::uint8_t c : {'\r', '\n', ' '}) t[c] = kSkip;
    t['='] = kPad;
    return t;
}();

// Four tables that place a quantum's sextets straight into the three output bytes
// of a little-endian word, so a quantum costs four loads and three ORs; a byte
// outside the alphabet sets the top byte, which valid sextets never touch.
constexpr std::uint32_t kBadQuantum = 0xFF000000u;

constexpr std::array<std::uint32_t, 256> QuantumTable(int position) {
    std::array<std::uint32_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const std::uint32_t v = kSextet[c];
        if (v >= 64) {
            t[c] = kBadQuantum;
            continue;
        }
        // The 24 bits of a quantum, first sextet highest, then laid out byte 0 first.
        const std::uint32_t bits = v << (18 - 6 * position);
        t[c] = ((bits >> 16) & 0xFF) | (bits & 0xFF00) | ((bits & 0xFF) << 16);
    }
    return t;
}

constexpr auto kQuantum0 = QuantumTable(0);
constexpr auto kQuantum1 = QuantumTable(1);
constexpr auto kQuantum2 = QuantumTable(2);
constexpr auto kQuantum3 = QuantumTable(3);

inline std::uint32_t Quantum(const std::uint8_t* p) {
    return kQuantum0[p[0]] | kQuantum1[p[1]] | kQuantum2[p[2]] | kQuantum3[p[3]];
}

// Writes the quantum's three bytes; the fourth byte written is scratch that the
// next store or the caller's room absorbs.
inline void StoreQuantum(std::uint8_t* o, std::uint32_t q) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &q, 4);
    } else {
        o[0] = static_cast<std::uint8_t>(q);
        o[1] = static_cast<std::uint8_t>(q >> 8);
        o[2] = static_cast<std::uint8_t>(q >> 16);
    }
}

// Two alphabet characters for every 12-bit value, so three bytes take two lookups.
constexpr std::array<std::uint16_t, 4096> kPairs = [] {
    std::array<std::uint16_t, 4096> t{};
    for (int i = 0; i < 4096; ++i) {
        const auto hi = static_cast<std::uint8_t>(kBase64Alphabet[i >> 6]);
        const auto lo = static_cast<std::uint8_t>(kBase64Alphabet[i & 63]);
        t[i] = std::endian::native == std::endian::little ? std::uint16_t(hi | lo << 8)
                                                          : std::uint16_t(hi << 8 | lo);
    }
    return t;
}();

std::uint8_t* Base64Run(const std::uint8_t* p, std::size_t n, std::uint8_t* o) {
    const std::uint8_t* const end3 = p + n / 3 * 3;
    for (; p != end3; p += 3, o += 4) {
        const std::uint32_t v = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        std::memcpy(o, &kPairs[v >> 12], 2);
        std::memcpy(o + 2, &kPairs[v & 0xFFF], 2);
    }
    switch (n % 3) {
        case 1:
            o[0] = kBase64Alphabet[p[0] >> 2];
            o[1] = kBase64Alphabet[(p[0] & 3) << 4];
            o[2] = o[3] = '=';
            o += 4;
            break;
        case 2:
            o[0] = kBase64Alphabet[p[0] >> 2];
            o[1] = kBase64Alphabet[(p[0] & 3) << 4 | p[1] >> 4];
            o[2] = kBase64Alphabet[(p[1] & 15) << 2];
            o[3] = '=';
            o += 4;
            break;
    }
    return o;
}

// ---- quoted-printable tables -----------------------------------------------

enum TzuQpClass : std::uint8_t { qpLiteral, qpEscape, qpSpace, qpCR };

constexpr std::array<std::uint8_t, 256> kQpClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = (c >= 33 && c <= 126 && c != '=') ? qpLiteral : qpEscape;
    t[' '] = qpSpace;
    t['\r'] = qpCR;
    return t;
}();

// Bytes written as they are inside a run of text (a space only while more text
// follows it on the line).
constexpr std::array<bool, 256> kQpPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = kQpClass[c] == qpLiteral || c == ' ';
    return t;
}();

constexpr std::array<std::int8_t, 256> kHexValue = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['A' + i] = static_cast<std::int8_t>(10 + i);
        t['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return t;
}();

// Bytes that interrupt a run of plain text in quoted-printable input.
constexpr std::array<bool, 256> kQpStop = [] {
    std::array<bool, 256> t{};
    t['='] = t['\r'] = t['\n'] = true;
    return t;
}();

// A mark in the top bit of every byte of `word` that is "=", CR or LF (and maybe
// in later bytes too; only the first mark is exact).
inline std::uint64_t QpStopMask(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    return zeroBytes(word ^ (kOnes * '=')) | zeroBytes(word ^ (kOnes * '\r')) |
           zeroBytes(word ^ (kOnes * '\n'));
}

// The index of the first marked byte in memory order.
inline std::size_t FirstMarkedByte(std::uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    }
}

inline std::uint8_t* PutEscape(std::uint8_t* o, std::uint8_t b) {
    o[0] = '=';
    o[1] = kHexDigits[b >> 4];
    o[2] = kHexDigits[b & 15];
    return o + 3;
}

inline std::uint8_t* PutCrlf(std::uint8_t* o) {
    o[0] = '\r';
    o[1] = '\n';
    return o + 2;
}

// ---- uuencode --------------------------------------------------------------

inline std::uint8_t UuChar(unsigned v) {
    v &= 63;
    return v == 0 ? '`' : static_cast<std::uint8_t>(v + 32);
}

inline unsigned UuValue(std::uint8_t c) {
    return (c - 32u) & 63u;
}

}  // namespace

// ---- copy ------------------------------------------------------------------

TzuCodecStep TzuCopyCodec::Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                bool) {
    if (out.data() != in.data() && !in.empty()) std::memcpy(out.data(), in.data(), in.size());
    return {in.size(), in.size(), false};
}

// ---- base64 ----------------------------------------------------------------

std::size_t TzuBase64Encoder::MaxOutput(std::size_t count) const {
    const std::size_t lines = fBytesPerLine ? count / fBytesPerLine + 1 : 1;
    return (count + 2) / 3 * 4 + 2 * lines + 8;
}

TzuCodecStep TzuBase64Encoder::Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    bool last) {
    // Only whole groups of three are coded before the end, so that padding appears
    // once, at the end of the data.
    const std::size_t usable = last ? in.size() : in.size() - in.size() % 3;
    const std::uint8_t* p = in.data();
    std::uint8_t* o = out.data();
    std::size_t i = 0;
    while (i < usable) {
        std::size_t k = usable - i;
        if (fBytesPerLine) {
            if (fLineBytes == fBytesPerLine) {
                o = PutCrlf(o);
                fLineBytes = 0;
            }
            k = std::min(k, fBytesPerLine - fLineBytes);
        }
        o = Base64Run(p + i, k, o);
        i += k;
        fLineBytes += k;
    }
    return {usable, static_cast<std::size_t>(o - out.data()), false};
}

inline std::uint8_t* TzuBase64Decoder::PutSextet(std::uint8_t v, std::uint8_t* o) {
    switch (fState) {
        case 0:
            fKept = static_cast<std::uint8_t>(v << 2);
            break;
        case 1:
            *o++ = fKept | static_cast<std::uint8_t>(v >> 4);
            fKept = static_cast<std::uint8_t>(v << 4);
            break;
        case 2:
            *o++ = fKept | static_cast<std::uint8_t>(v >> 2);
            fKept = static_cast<std::uint8_t>(v << 6);
            break;
        default:
            *o++ = fKept | v;
            break;
    }
    fState = (fState + 1) & 3;
    return o;
}

std::uint8_t* TzuBase64Decoder::PutSextets(const std::uint8_t* s, std::size_t count,
                                           std::uint8_t* o) {
    std::size_t i = 0;
    while (fState != 0 && i < count) o = PutSextet(s[i++], o);
    const std::size_t whole = (count - i) & ~std::size_t{3};
    o += PackSextets(fLevel, s + i, whole, o);
    for (i += whole; i < count; ++i) o = PutSextet(s[i], o);
    return o;
}

const std::uint8_t* TzuBase64Decoder::PassAfterPad(const std::uint8_t* p, const std::uint8_t* end,
                                                   bool last, bool& wait) {
    const auto lineEnd = [](const std::uint8_t* from, const std::uint8_t* limit) {
        while (from != limit && *from != '\r' && *from != '\n') ++from;
        return from;
    };
    while (p != end) {
        if (fAfterPad == TzuAfterPad::apSkipLine) {
            p = lineEnd(p, end);
            if (p == end) break;
            fAfterPad = TzuAfterPad::apJudge;
        }
        // More padding, blanks and empty lines say nothing either way.
        while (p != end && (*p == '\r' || *p == '\n' || *p == ' ' || *p == '\t' || *p == '=')) ++p;
        if (p == end) break;
        // A stretch is judged by its first kJudged bytes at most, so that the
        // verdict is the same wherever the blocks end; until they are here (or
        // the line or the data ends), it waits.
        const auto seen = static_cast<std::size_t>(end - p);
        const std::uint8_t* const window = p + std::min(seen, kJudged);
        const std::uint8_t* const e = lineEnd(p, window);
        // The stretch is whole when its line (or the data) ends in the window.
        const bool whole = e != window || seen < kJudged;
        if (e == window && seen < kJudged && !last) {
            wait = true;
            return p;
        }
        const std::uint8_t* t = e;
        if (whole)
            while (t != p && (t[-1] == ' ' || t[-1] == '\t')) --t;
        bool data = true;
        for (const std::uint8_t* q = p; q != t && data; ++q) data = kSextet[*q] < 64 || *q == '=';
        if (data) {
            fAfterPad = TzuAfterPad::apNone;
            return p;
        }
        fAfterPad = TzuAfterPad::apSkipLine;
        p = e;
    }
    return p;
}

TzuCodecStep TzuBase64Decoder::Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    bool last) {
    if (fLevel == TzuSimdLevel::slScalar) return StepScalar(in, out, last);
    // The bulk goes through the vector kernels a segment at a time, staged as
    // sextets; "=", foreign bytes and the last few bytes go byte by byte. The
    // output never overtakes the input read: each sextet gives at most one byte,
    // and the kernels' scratch stays within the sextets of the same round.
    constexpr std::size_t kSegment = 4096;
    std::array<std::uint8_t, kSegment + kBase64FilterSlack> stage;
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    std::uint8_t* o = out.data();
    while (p != end) {
        if (fAfterPad != TzuAfterPad::apNone) {
            bool wait = false;
            p = PassAfterPad(p, end, last, wait);
            if (wait)
                return {static_cast<std::size_t>(p - in.data()),
                        static_cast<std::size_t>(o - out.data()), false};
            if (p == end) break;
        }
        const auto rest = static_cast<std::size_t>(end - p);
        if (rest >= 32) {
            const TzuSextetRun run =
                FilterBase64(fLevel, p, std::min(rest, kSegment), stage.data());
            o = PutSextets(stage.data(), run.staged, o);
            p += run.read;
            if (!run.stopped && run.read > 0) continue;
        }
        const std::uint8_t v = kSextet[*p];
        if (v < 64) {
            o = PutSextet(v, o);
        } else if (v == kPad) {
            if (fSkipForeign && fState != 0) fAfterPad = TzuAfterPad::apJudge;
            fState = 0;
        } else if (v == kForeign && !fSkipForeign) {
            return {static_cast<std::size_t>(p - in.data()),
                    static_cast<std::size_t>(o - out.data()), true};
        }
        ++p;
    }
    return {in.size(), static_cast<std::size_t>(o - out.data()), false};
}

TzuCodecStep TzuBase64Decoder::StepScalar(std::span<const std::uint8_t> in,
                                          std::span<std::uint8_t> out, bool last) {
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    std::uint8_t* o = out.data();
    for (;;) {
        if (fAfterPad != TzuAfterPad::apNone) {
            bool wait = false;
            p = PassAfterPad(p, end, last, wait);
            if (wait)
                return {static_cast<std::size_t>(p - in.data()),
                        static_cast<std::size_t>(o - out.data()), false};
            if (p == end) break;
        }
        if (fState == 0) {
            // Whole quanta at a time while the text is pure alphabet; anything
            // else (a line break, padding, a foreign byte) takes the slow path.
            while (end - p >= 8) {
                const std::uint32_t a = Quantum(p), b = Quantum(p + 4);
                if ((a | b) & kBadQuantum) break;
                StoreQuantum(o, a);
                StoreQuantum(o + 3, b);
                o += 6;
                p += 8;
            }
            if (end - p >= 4) {
                const std::uint32_t a = Quantum(p);
                if (!(a & kBadQuantum)) {
                    StoreQuantum(o, a);
                    o += 3;
                    p += 4;
                    continue;
                }
            }
        }
        if (p == end) break;
        const std::uint8_t v = kSextet[*p];
        if (v < 64) {
            o = PutSextet(v, o);
        } else if (v == kPad) {
            // Padding closes the quantum: its leftover bits are dropped, and text
            // after it (pieces joined together) starts a new one instead of
            // being read out of step.
            if (fSkipForeign && fState != 0) fAfterPad = TzuAfterPad::apJudge;
            fState = 0;
        } else if (v == kForeign && !fSkipForeign) {
            return {static_cast<std::size_t>(p - in.data()),
                    static_cast<std::size_t>(o - out.data()), true};
        }
        ++p;
    }
    return {in.size(), static_cast<std::size_t>(o - out.data()), false};
}

// ---- quoted-printable ------------------------------------------------------

TzuQuotedPrintableEncoder::TzuQuotedPrintableEncoder(int lineLength, bool suppressCrlf)
    // With very short lines the column limit would fall below zero and put a soft
    // break before every byte, the first included; one byte per line is the least.
    : fBreakAfter(static_cast<std::size_t>(std::max(lineLength - 6, 0))),
      fSuppressCrlf(suppressCrlf) {}

TzuCodecStep TzuQuotedPrintableEncoder::Step(std::span<const std::uint8_t> in,
                                             std::span<std::uint8_t> out, bool last) {
    const std::uint8_t* const p = in.data();
    const std::size_t n = in.size();
    std::uint8_t* o = out.data();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        const std::uint8_t cls = kQpClass[b];
        // A CR needs the byte after it, a space the two after it; a block's end
        // leaves them for the next block.
        if (!last && ((cls == qpCR && i + 1 >= n) || (cls == qpSpace && i + 2 >= n))) break;
        if (!fSuppressCrlf && fColumn > fBreakAfter) {
            *o++ = '=';
            o = PutCrlf(o);
            fColumn = 0;
        }
        // A space with more text after it on the line is plain text too.
        const bool plain = cls == qpLiteral || (cls == qpSpace && i + 1 < n && p[i + 1] != '\r');
        switch (plain ? std::uint8_t{qpLiteral} : cls) {
            case qpLiteral: {
                // A run of plain characters, as far as the line has room for them.
                const std::size_t room =
                    fSuppressCrlf ? n - i : std::min(n - i, fBreakAfter + 1 - fColumn);
                const std::size_t start = i, end = i + room;
                do {
                    *o++ = p[i++];
                } while (i < end && kQpPlain[p[i]]);
                // The run took spaces without looking past them; one that may end
                // the line goes back to be written as an escape.
                if (p[i - 1] == ' ' && (i == n || p[i] == '\r')) {
                    --i;
                    --o;
                }
                fColumn += i - start;
                break;
            }
            case qpEscape:
                o = PutEscape(o, b);
                fColumn += 3;
                ++i;
                break;
            case qpSpace: {
                // A space that would end a line is escaped: transports strip
                // trailing white space.
                const bool endsLine =
                    i + 1 == n || (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n');
                if (endsLine) {
                    o = PutEscape(o, b);
                    fColumn += 3;
                } else {
                    *o++ = b;
                    ++fColumn;
                }
                ++i;
                break;
            }
            case qpCR:
                if (i + 1 < n && p[i + 1] == '\n') {
                    o = PutCrlf(o);
                    fColumn = 0;
                    i += 2;
                } else {
                    o = PutEscape(o, b);
                    fColumn += 3;
                    ++i;
                }
                break;
        }
    }
    if (last && i == n && !fSuppressCrlf && fColumn > fBreakAfter) {
        *o++ = '=';
        o = PutCrlf(o);
        fColumn = 0;
    }
    return {i, static_cast<std::size_t>(o - out.data()), false};
}

#if ZU_SIMD_X86
// A bit for each "=", CR or LF among the 16 bytes.
inline std::uint32_t QpStops(__m128i c) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('=')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))),
        _mm_cmpeq_epi8(c, _mm_set1_epi8('\n')))));
}
#endif

TzuCodecStep TzuQuotedPrintableDecoder::Step(std::span<const std::uint8_t> in,
                                             std::span<std::uint8_t> out, bool last) {
    const std::uint8_t* const p = in.data();
    const std::size_t n = in.size();
    std::uint8_t* o = out.data();
    std::size_t i = 0;
    // A local copy: stores through `o` could otherwise alias the member.
    bool softBreak = fSoftBreak;
    while (i < n) {
        std::uint8_t b;
#if ZU_SIMD_X86
        // Plain text is copied a vector at a time up to the next "=", CR or LF;
        // the copy may run past it into the output's slack (the output is at
        // most twice the input read, and the room twice the input and more).
        if (fLevel != TzuSimdLevel::slScalar && !softBreak && i + 80 <= n) {
            // A window of 32 bytes whose stops are walked through one by one from
            // its mask: the next stop's place never waits for a vector compare,
            // and the text after each stop is copied again to where it now goes.
            const std::size_t base = i;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), c);
            std::uint32_t stops = QpStops(a) | QpStops(c) << 16;
            bool usual = true;
            while (stops) {
                const auto k = static_cast<std::size_t>(std::countr_zero(stops));
                o += base + k - i;
                i = base + k;
                const std::uint8_t s = p[i], c1 = p[i + 1], c2 = p[i + 2];
                const int hi = kHexValue[c1], lo = kHexValue[c2];
                const bool equals = s == '=';
                const bool escape = equals && (hi | lo) >= 0;
                const bool soft = equals && c1 == '\r' && c2 == '\n';
                const bool crlf = s == '\r' && c1 == '\n';
                if (!(escape | soft | crlf)) {
                    usual = false;
                    break;
                }
                o[0] = escape ? static_cast<std::uint8_t>(hi << 4 | lo) : std::uint8_t{'\r'};
                o[1] = '\n';
                o += escape ? 1 : crlf ? 2 : 0;
                i += crlf ? 2 : 3;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
                const std::size_t done = i - base;
                stops = done >= 32 ? 0 : stops & (~std::uint32_t{0} << done);
            }
            if (usual) {
                if (i < base + 32) {
                    o += base + 32 - i;
                    i = base + 32;
                }
                continue;
            }
            b = p[i];
        } else if (fLevel != TzuSimdLevel::slScalar && i + 16 <= n) {
            // Two vectors a round where there is room: runs of text are mostly
            // shorter than 32 bytes, and each round costs one unpredictable branch.
            const bool two = i + 32 <= n;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i c =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + (two ? 16 : 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (two ? 16 : 0)), c);
            const std::uint32_t stops = QpStops(a) | (two ? QpStops(c) << 16 : 0xFFFF0000u);
            if (stops == 0) {
                i += 32;
                o += 32;
                continue;
            }
            const auto k = static_cast<std::size_t>(std::countr_zero(stops));
            if (k == 16 && !two) {
                i += 16;
                o += 16;
                continue;
            }
            i += k;
            o += k;
            b = p[i];
        } else
#endif
        {
            b = p[i];
            if (!kQpStop[b]) {
                // Plain text is copied a word at a time up to the next "=", CR
                // or LF; the copy may run past it into the output's slack.
                while (i + 8 <= n) {
                    std::uint64_t word;
                    std::memcpy(&word, p + i, 8);
                    std::memcpy(o, &word, 8);
                    const std::uint64_t stops = QpStopMask(word);
                    if (stops) {
                        const std::size_t k = FirstMarkedByte(stops);
                        o += k;
                        i += k;
                        break;
                    }
                    o += 8;
                    i += 8;
                }
                while (i < n && !kQpStop[p[i]]) *o++ = p[i++];
                continue;
            }
        }
        // The usual stops, an escape, a soft break and a CR LF, are told apart
        // without branches: which one comes next in mail text is a coin toss.
        if (i + 2 < n) {
            const std::uint8_t c1 = p[i + 1], c2 = p[i + 2];
            const int hi = kHexValue[c1], lo = kHexValue[c2];
            const bool equals = b == '=';
            const bool escape = equals && (hi | lo) >= 0;
            const bool soft = equals && c1 == '\r' && c2 == '\n';
            const bool crlf = b == '\r' && c1 == '\n' && !softBreak;
            if (escape | soft | crlf) {
                const auto decoded = static_cast<std::uint8_t>(hi << 4 | lo);
                o[0] = escape ? decoded : std::uint8_t{'\r'};
                o[1] = '\n';
                o += escape ? 1 : crlf ? 2 : 0;
                i += crlf ? 2 : 3;
                continue;
            }
        }
        if (b == '=') {
            if (!last && i + 2 >= n) break;  // the escape may go on in the next block
            if (i + 1 == n) {
                // "=" ending the data is a soft break with nothing after it.
                softBreak = true;
                ++i;
                continue;
            }
            const std::uint8_t c1 = p[i + 1];
            if (c1 == '\r' || c1 == '\n') {
                softBreak = true;
                ++i;
                continue;
            }
            // A malformed escape is text: the "=" is kept and what follows is read
            // again as ordinary input, so no character is lost.
            *o++ = '=';
            ++i;
            continue;
        }
        if (b == '\r' && i + 1 < n && p[i + 1] == '\n' && !softBreak) {
            o = PutCrlf(o);
            i += 2;
            continue;
        }
        // A line break: CR LF, a lone CR or a lone LF, each written as CR LF.
        if (b == '\r') {
            if (!last && i + 1 >= n) break;
            i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
        } else {
            ++i;
        }
        if (softBreak) {
            softBreak = false;
        } else {
            o = PutCrlf(o);
        }
    }
    fSoftBreak = softBreak;
    return {i, static_cast<std::size_t>(o - out.data()), false};
}

// ---- uuencode --------------------------------------------------------------

std::uint8_t* TzuUuEncoder::WriteLine(const std::uint8_t* data, std::size_t count,
                                      std::uint8_t* o) {
    *o++ = UuChar(static_cast<unsigned>(count));
    const std::uint8_t* const end3 = data + count / 3 * 3;
    for (; data != end3; data += 3, o += 4) {
        o[0] = UuChar(data[0] >> 2);
        o[1] = UuChar((data[0] & 3) << 4 | data[1] >> 4);
        o[2] = UuChar((data[1] & 15) << 2 | data[2] >> 6);
        o[3] = UuChar(data[2] & 63);
    }
    switch (count % 3) {
        case 1:
            *o++ = UuChar(data[0] >> 2);
            *o++ = UuChar((data[0] & 3) << 4);
            break;
        case 2:
            *o++ = UuChar(data[0] >> 2);
            *o++ = UuChar((data[0] & 3) << 4 | data[1] >> 4);
            *o++ = UuChar((data[1] & 15) << 2);
            break;
    }
    return o;
}

TzuCodecStep TzuUuEncoder::Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                bool last) {
    const std::uint8_t* const p = in.data();
    const std::size_t n = in.size();
    std::uint8_t* o = out.data();
    std::size_t i = 0;
    for (; n - i >= fBytesPerLine; i += fBytesPerLine) {
        if (fSuppressCrlf && !fFirstLine) o = PutCrlf(o);
        o = WriteLine(p + i, fBytesPerLine, o);
        if (!fSuppressCrlf) o = PutCrlf(o);
        fFirstLine = false;
    }
    if (!last) return {i, static_cast<std::size_t>(o - out.data()), false};
    // The last line holds what is left, possibly nothing; a line of length zero
    // closes the data.
    const std::size_t rest = n - i;
    if (fSuppressCrlf) {
        if (rest > 0) {
            if (!fFirstLine) o = PutCrlf(o);
            o = WriteLine(p + i, rest, o);
        }
        *o++ = '`';
    } else {
        o = WriteLine(p + i, rest, o);
        o = PutCrlf(o);
        *o++ = '`';
        o = PutCrlf(o);
    }
    return {n, static_cast<std::size_t>(o - out.data()), false};
}

std::uint8_t* TzuUuDecoder::EndLine(std::uint8_t* o) {
    // Sextets the line did not carry count as zero.
    std::fill(fValues + std::min(fCount, kMaxValues), fValues + kMaxValues, std::uint8_t{0});
    const std::uint8_t* v = fValues;
    for (std::size_t g = 0; g < fExpected / 4; ++g, v += 4) {
        *o++ = static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4);
        *o++ = static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2);
        *o++ = static_cast<std::uint8_t>(v[2] << 6 | v[3]);
    }
    const std::size_t tail = fExpected % 4;
    if (tail >= 1) *o++ = static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4);
    if (tail >= 2) *o++ = static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2);
    return o;
}

TzuCodecStep TzuUuDecoder::Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                bool last) {
    const std::uint8_t* const p = in.data();
    const std::size_t n = in.size();
    std::uint8_t* o = out.data();
    std::uint8_t* const oEnd = out.data() + out.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        const bool lineBreak = c == '\r' || c == '\n';
        switch (fLineState) {
            case TzuLineState::Finished:
                i = n;
                continue;
            case TzuLineState::LineStart:
                if (lineBreak) break;  // empty lines are skipped
                if (static_cast<std::size_t>(oEnd - o) < kLineRoom) {
                    return {i, static_cast<std::size_t>(o - out.data()), false};
                }
                if (!fFirstLineTested) {
                    if (!last && n - i < 5)
                        return {i, static_cast<std::size_t>(o - out.data()), false};
                    fFirstLineTested = true;
                    if (n - i >= 5 && std::memcmp(p + i, "begin", 5) == 0) {
                        fLineState = TzuLineState::Skip;
                        break;
                    }
                }
                fExpected = UuValue(c) * 4 / 3;
                if (fExpected == 0) {
                    fLineState = TzuLineState::Finished;
                    break;
                }
                fCount = 0;
                fLineState = TzuLineState::Data;
                break;
            case TzuLineState::Data:
                if (lineBreak) {
                    o = EndLine(o);
                    fLineState = TzuLineState::LineStart;
                } else if (fCount <= fExpected) {
                    // One sextet beyond the announced ones is read and ignored.
                    fValues[fCount++] = static_cast<std::uint8_t>(UuValue(c));
                }
                break;
            case TzuLineState::Skip:
                if (lineBreak) fLineState = TzuLineState::LineStart;
                break;
        }
        ++i;
    }
    if (last && fLineState == TzuLineState::Data) {
        o = EndLine(o);
        fLineState = TzuLineState::LineStart;
    }
    return {n, static_cast<std::size_t>(o - out.data()), false};
}

}  // namespace zu::detail
