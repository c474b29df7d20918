#include "text/zuLineIndex.h"

#include <bit>
#include <limits>

#include "base/zuException.h"
#include "text/zuSimd.h"

#if ZU_SIMD_X86
#include <immintrin.h>
#endif

namespace zu {

namespace {

// Collects the starts into the caller's vector. Room is reserved ahead in
// doubling steps and the starts are appended without clearing storage first:
// text of very short lines puts one start every byte or two.
class TzuStartWriter {
  public:
    TzuStartWriter(std::vector<std::uint32_t>& starts, std::uint32_t base)
        : fStarts(starts), fFirst(starts.size()), fBase(base) {}
    TzuStartWriter(const TzuStartWriter&) = delete;
    TzuStartWriter& operator=(const TzuStartWriter&) = delete;

    // The starts after the bytes at `offset` + the set bits of `mask`.
    void AddMask(std::size_t offset, std::uint64_t mask) {
        Room(64);
        const auto at = static_cast<std::uint32_t>(offset) + fBase + 1;
        while (mask) {
            fStarts.push_back(at + static_cast<std::uint32_t>(std::countr_zero(mask)));
            mask &= mask - 1;
        }
    }
    void Add(std::size_t offset) {
        Room(1);
        fStarts.push_back(static_cast<std::uint32_t>(offset) + fBase);
    }
    std::size_t Added() const { return fStarts.size() - fFirst; }

  private:
    void Room(std::size_t n) {
        if (fStarts.capacity() - fStarts.size() < n)
            fStarts.reserve(std::max(fStarts.capacity() * 2, fStarts.size() + n + 256));
    }

    std::vector<std::uint32_t>& fStarts;
    std::size_t fFirst;
    std::uint32_t fBase;
};

// A line starts after every LF and after every CR that no LF follows (a CR LF
// pair starts its line after the LF). Each scan goes on from `i` and returns
// where the next one takes over.
void ScanScalar(const char* p, std::size_t n, std::size_t i, TzuStartWriter& out) {
    for (; i < n; ++i) {
        const char c = p[i];
        if ((c == '\n' || (c == '\r' && (i + 1 == n || p[i + 1] != '\n'))) && i + 1 < n)
            out.Add(i + 1);
    }
}

#if ZU_SIMD_X86
__attribute__((target("avx2"))) std::size_t ScanAvx2(const char* p, std::size_t n, std::size_t i,
                                                     TzuStartWriter& out) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    // Each block also looks at the byte after it, to tell a CR LF from a lone CR.
    for (; i + 65 <= n; i += 64) {
        const auto* q = reinterpret_cast<const __m256i*>(p + i);
        const auto* q1 = reinterpret_cast<const __m256i*>(p + i + 1);
        const __m256i a = _mm256_loadu_si256(q), b = _mm256_loadu_si256(q + 1);
        const __m256i a1 = _mm256_loadu_si256(q1), b1 = _mm256_loadu_si256(q1 + 1);
        const __m256i sa = _mm256_or_si256(
            _mm256_cmpeq_epi8(a, lf),
            _mm256_andnot_si256(_mm256_cmpeq_epi8(a1, lf), _mm256_cmpeq_epi8(a, cr)));
        const __m256i sb = _mm256_or_si256(
            _mm256_cmpeq_epi8(b, lf),
            _mm256_andnot_si256(_mm256_cmpeq_epi8(b1, lf), _mm256_cmpeq_epi8(b, cr)));
        const std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(sa)) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(sb))) << 32;
        if (mask) out.AddMask(i, mask);
    }
    return i;
}

std::size_t ScanSse2(const char* p, std::size_t n, std::size_t i, TzuStartWriter& out) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 17 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i s = _mm_or_si128(
            _mm_cmpeq_epi8(a, lf), _mm_andnot_si128(_mm_cmpeq_epi8(a1, lf), _mm_cmpeq_epi8(a, cr)));
        if (const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(s)))
            out.AddMask(i, mask);
    }
    return i;
}
#endif

}  // namespace

std::size_t AppendLineStarts(std::string_view text, std::vector<std::uint32_t>& starts,
                             std::uint32_t base) {
    TzuStartWriter out(starts, base);
    std::size_t i = 0;
#if ZU_SIMD_X86
    if (detail::BestSimdLevel() == detail::TzuSimdLevel::slAvx2)
        i = ScanAvx2(text.data(), text.size(), i, out);
    i = ScanSse2(text.data(), text.size(), i, out);
#endif
    ScanScalar(text.data(), text.size(), i, out);
    return out.Added();
}

void TzuLineIndex::Build(std::string_view text) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        throw EzuRangeError("Text too large for a line index");
    fStarts.clear();
    fSize = static_cast<std::uint32_t>(text.size());
    fEndsWithBreak = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    if (text.empty()) return;
    fStarts.push_back(0);
    AppendLineStarts(text, fStarts);
}

std::string_view TzuLineIndex::Line(std::string_view text, std::size_t i) const {
    const std::uint32_t start = fStarts[i];
    std::uint32_t end = i + 1 < fStarts.size() ? fStarts[i + 1] : fSize;
    // Only the line's own break precedes the next start; a CR before an LF is
    // always part of the same break.
    if (end > start && text[end - 1] == '\n') --end;
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

}  // namespace zu
