#include "dkim/zuDkimCanonicalizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/zuAscii.h"
#include "text/zuSimd.h"

#if ZU_SIMD_X86
#include <tmmintrin.h>
#endif

namespace zu {

namespace {

// What the reduction may write beyond its result.
constexpr std::size_t kReduceSlack = 16;

constexpr bool IsRelaxedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Writes `text` reduced at `w` (the result is never longer than the text) and
// returns the end of what it wrote.
char* WriteReducedPortable(char* w, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    bool previous = false;
    // Without branches on the text: every character is written, a white space
    // character as a space, and the write position only stays put for the
    // second and later characters of a run.
    auto scalar = [&](const char* stop) {
        for (; p < stop; ++p) {
            const char c = *p;
            const bool isSpace = IsRelaxedSpace(c);
            *w = isSpace ? ' ' : c;
            w += !(isSpace && previous);
            previous = isSpace;
        }
    };
#if defined(__SSE2__)
    // Sixteen characters at a time where no white space character follows
    // another: such a block is as long reduced, each white space character
    // becoming a space.
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i isSpace =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, space), _mm_cmpeq_epi8(block, tab)),
                         _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(isSpace));
        if ((mask & ((mask << 1) | static_cast<unsigned>(previous))) != 0) {
            scalar(p + 16);
            continue;
        }
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(w),
            _mm_or_si128(_mm_and_si128(isSpace, space), _mm_andnot_si128(isSpace, block)));
        w += 16;
        p += 16;
        previous = (mask >> 15) & 1;
    }
#endif
    scalar(end);
    return w - previous;  // a run at the end is dropped
}

#if ZU_SIMD_X86
// For each set of kept positions of eight characters, the shuffle that moves
// them to the front (the rest zeroed), and how many there are.
struct TzuCompactShuffle {
    std::array<std::uint8_t, 8> Index;
    std::uint8_t Count;
};

constexpr std::array<TzuCompactShuffle, 256> MakeCompactShuffles() {
    std::array<TzuCompactShuffle, 256> table{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((keep >> bit) & 1) table[keep].Index[n++] = static_cast<std::uint8_t>(bit);
        table[keep].Count = static_cast<std::uint8_t>(n);
        for (; n < 8; ++n) table[keep].Index[n] = 0x80;
    }
    return table;
}

constexpr auto kCompactShuffles = MakeCompactShuffles();

// The white space characters of a block, and the block with each of them a
// space.
struct TzuReducedBlock {
    unsigned SpaceMask;
    __m128i Text;
};

__attribute__((target("ssse3"))) inline TzuReducedBlock ReduceBlock(const char* p) {
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i isSpace = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, space), _mm_cmpeq_epi8(block, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                     _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
    return {static_cast<unsigned>(_mm_movemask_epi8(isSpace)),
            _mm_or_si128(_mm_and_si128(isSpace, space), _mm_andnot_si128(isSpace, block))};
}

// Writes the characters of `text` whose bits are set in `keep` at `w`, each
// half packed on its own; it may write up to sixteen characters.
__attribute__((target("ssse3"))) inline char* WritePacked(char* w, __m128i text, unsigned keep) {
    const TzuCompactShuffle& low = kCompactShuffles[keep & 0xFF];
    const TzuCompactShuffle& high = kCompactShuffles[keep >> 8];
    // The high half's indices are eight further on; the zeroing 0x80 stays
    // above 0x7F.
    const __m128i highIndex = _mm_add_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high.Index.data())), _mm_set1_epi8(8));
    _mm_storel_epi64(
        reinterpret_cast<__m128i*>(w),
        _mm_shuffle_epi8(text,
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(low.Index.data()))));
    w += low.Count;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(text, highIndex));
    return w + high.Count;
}

// As the portable form, but a block with a run in it is also done sixteen at
// a time, and the tail of a text of sixteen characters or more is the last
// sixteen with those already done left out: ordinary text has a double space
// or a space at a block's edge in most blocks, and the character loop then
// dominated the body's cost. Writes up to kReduceSlack characters beyond the
// result.
__attribute__((target("ssse3"))) char* WriteReducedSsse3(char* w, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (text.size() < 16) return WriteReducedPortable(w, text);
    unsigned previous = 0;
    for (; end - p >= 16; p += 16) {
        const TzuReducedBlock block = ReduceBlock(p);
        // A white space character that follows another is dropped.
        const unsigned keep = ~(block.SpaceMask & ((block.SpaceMask << 1) | previous)) & 0xFFFF;
        previous = (block.SpaceMask >> 15) & 1;
        w = WritePacked(w, block.Text, keep);
    }
    if (p < end) {
        const auto done = static_cast<unsigned>(16 - (end - p));
        const TzuReducedBlock block = ReduceBlock(end - 16);
        // The character before each one is in the block, done or not.
        const unsigned keep =
            ~(block.SpaceMask & (block.SpaceMask << 1)) & 0xFFFF & ~((1u << done) - 1);
        previous = (block.SpaceMask >> 15) & 1;
        w = WritePacked(w, block.Text, keep);
    }
    return w - previous;  // a run at the end is dropped
}

const bool kUseSsse3 = detail::BestSimdLevel() >= detail::TzuSimdLevel::slSsse3;
#endif

// Writes `text` reduced at `w`, which has room for the text and kReduceSlack
// more characters, and returns the end of the result.
char* WriteReduced(char* w, std::string_view text) {
#if ZU_SIMD_X86
    if (kUseSsse3) return WriteReducedSsse3(w, text);
#endif
    return WriteReducedPortable(w, text);
}

void AppendReduced(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.resize(start + text.size() + kReduceSlack);
    char* const end = WriteReduced(out.data() + start, text);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

char* WriteLineEnd(char* w) {
    *w++ = '\r';
    *w++ = '\n';
    return w;
}

// The canonicalizers only read the message; the field list takes a mutable
// list because it can also edit one.
TzuStringList& Unchanged(const TzuStringList& message) {
    return const_cast<TzuStringList&>(message);
}

bool IsContinuation(std::string_view line) {
    return !line.empty() && IsWsp(line[0]);
}

}  // namespace

// --- the common part -----------------------------------------------------------

char* TzuDkimCanonicalizer::WriteBodyLine(char* out, std::string_view line) const {
    const std::string canonical = CanonicalizeBodyLine(line);
    // A form of a derived class may not grow the line beyond its room.
    const std::size_t n = std::min(canonical.size(), line.size());
    std::copy_n(canonical.data(), n, out);
    return WriteLineEnd(out + n);
}

std::string TzuDkimCanonicalizer::CanonicalizeBody(const TzuStringList& message) const {
    TzuDkimHeaderFieldList list;
    const int headerEnd = list.Parse(0, Unchanged(message));
    // The body follows the empty line that ends the header; a header without
    // one has no body.
    const int count = message.Count();
    std::size_t size = 0;
    for (int i = headerEnd + 1; i < count; ++i) size += message[i].size() + 2;
    std::string out(size + kReduceSlack, '\0');
    char* w = out.data();
    for (int i = headerEnd + 1; i < count; ++i) w = WriteBodyLine(w, message[i]);
    out.resize(static_cast<std::size_t>(w - out.data()));
    std::size_t end = out.size();
    while (end >= 2 && out[end - 2] == '\r' && out[end - 1] == '\n') end -= 2;
    // Nothing but line ends: the form's empty body.
    if (end == 0) return std::string(EmptyBody());
    out.resize(end + 2);
    return out;
}

std::string TzuDkimCanonicalizer::CanonicalizeHeaders(const TzuStringList& message,
                                                      const TzuStringList& fieldNames) const {
    TzuDkimHeaderFieldList list;
    list.Parse(0, Unchanged(message));
    list.ResetFieldIndexes();
    std::string out;
    for (const std::string& name : fieldNames) {
        const int index = list.NextFieldIndex(name);
        if (index < 0) continue;
        out += CanonicalizeHeaderName(list.GetFieldName(index));
        out += ':';
        out += CanonicalizeHeaderValue(list, index);
    }
    return out;
}

std::string TzuDkimCanonicalizer::CanonicalizeHeader(const TzuStringList& message,
                                                     std::string_view name) const {
    TzuStringList names;
    names.Add(std::string(name));
    return CanonicalizeHeaders(message, names);
}

// --- simple ------------------------------------------------------------------------

std::string TzuDkimSimpleCanonicalizer::CanonicalizeBodyLine(std::string_view line) const {
    return std::string(line);
}

char* TzuDkimSimpleCanonicalizer::WriteBodyLine(char* out, std::string_view line) const {
    return WriteLineEnd(std::copy(line.begin(), line.end(), out));
}

std::string TzuDkimSimpleCanonicalizer::CanonicalizeHeaderValue(
    const TzuDkimHeaderFieldList& fieldList, int fieldIndex) const {
    const int first = fieldList.GetFieldLineIndex(fieldIndex);
    if (first < 0) return {};
    const TzuStringList& source = *fieldList.Source();
    const std::string_view line = source[first];
    const std::size_t colon =
        fieldList.FieldNames()[static_cast<std::size_t>(fieldIndex)].Name.size() + 1;
    std::string out(line.substr(std::min(colon, line.size())));
    out += "\r\n";
    for (int i = first + 1; i < source.Count() && IsContinuation(source[i]); ++i) {
        out += source[i];
        out += "\r\n";
    }
    return out;
}

std::string TzuDkimSimpleCanonicalizer::CanonicalizeHeaderName(std::string_view name) const {
    return std::string(name);
}

// --- relaxed -----------------------------------------------------------------------

std::string TzuDkimRelaxedCanonicalizer::ReduceWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendReduced(out, text);
    return out;
}

std::string TzuDkimRelaxedCanonicalizer::CanonicalizeBodyLine(std::string_view line) const {
    return ReduceWhitespace(line);
}

char* TzuDkimRelaxedCanonicalizer::WriteBodyLine(char* out, std::string_view line) const {
    return WriteLineEnd(WriteReduced(out, line));
}

std::string TzuDkimRelaxedCanonicalizer::CanonicalizeHeaderValue(
    const TzuDkimHeaderFieldList& fieldList, int fieldIndex) const {
    const int first = fieldList.GetFieldLineIndex(fieldIndex);
    if (first < 0) return {};
    const TzuStringList& source = *fieldList.Source();
    const std::string_view line = source[first];
    const std::size_t colon =
        fieldList.FieldNames()[static_cast<std::size_t>(fieldIndex)].Name.size() + 1;
    std::string unfolded(line.substr(std::min(colon, line.size())));
    for (int i = first + 1; i < source.Count() && IsContinuation(source[i]); ++i)
        unfolded += source[i];
    std::string out;
    out.reserve(unfolded.size() + 2);
    AppendReduced(out, Trim(unfolded));
    out += "\r\n";
    return out;
}

std::string TzuDkimRelaxedCanonicalizer::CanonicalizeHeaderName(std::string_view name) const {
    return AsciiLowerCase(Trim(name));
}

}  // namespace zu
