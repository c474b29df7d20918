#include "text/zuBase64Simd.h"

#include "text/zuSimdCompact.h"

#include <array>
#include <bit>

#if ZU_SIMD_X86
#include <immintrin.h>
#endif

namespace zu::detail {

namespace {

inline void PackQuad(const std::uint8_t* s, std::uint8_t* o) {
    o[0] = static_cast<std::uint8_t>(s[0] << 2 | s[1] >> 4);
    o[1] = static_cast<std::uint8_t>(s[1] << 4 | s[2] >> 2);
    o[2] = static_cast<std::uint8_t>(s[2] << 6 | s[3]);
}

#if ZU_SIMD_X86

// Classification by nibbles: a byte is in the alphabet when its low nibble's
// entry and its high nibble's entry share no bit. The high nibble's entry names
// its group (2: "+" "/", 3: digits, 4 and 6: from A or a, 5 and 7: up to Z or z;
// every other group is all foreign), the low nibble's the groups it is foreign in.
#define ZU_B64_LUT_LO \
    0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define ZU_B64_LUT_HI \
    0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
// What to add to a character for its sextet, by high nibble ("/" looks one lower).
#define ZU_B64_LUT_ROLL 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0

__attribute__((target("ssse3"))) TzuSextetRun FilterSsse3(const std::uint8_t* in, std::size_t n,
                                                          std::uint8_t* out) {
    const __m128i lutLo = _mm_setr_epi8(ZU_B64_LUT_LO);
    const __m128i lutHi = _mm_setr_epi8(ZU_B64_LUT_HI);
    const __m128i lutRoll = _mm_setr_epi8(ZU_B64_LUT_ROLL);
    const __m128i nibble = _mm_set1_epi8(0x0F), slash = _mm_set1_epi8('/');
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), sp = _mm_set1_epi8(' ');
    TzuSextetRun run;
    std::size_t i = 0, k = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(c, 4), nibble);
        const __m128i lo = _mm_and_si128(c, nibble);
        const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lutLo, lo), _mm_shuffle_epi8(lutHi, hi));
        const __m128i sextet =
            _mm_add_epi8(c, _mm_shuffle_epi8(lutRoll, _mm_add_epi8(_mm_cmpeq_epi8(c, slash), hi)));
        const unsigned invalid =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128()))) &
            0xFFFF;
        if (invalid == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), sextet);
            k += 16;
            continue;
        }
        const auto skip = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(c, lf)), _mm_cmpeq_epi8(c, sp))));
        if (const unsigned stop = invalid & ~skip) {
            const unsigned at = static_cast<unsigned>(std::countr_zero(stop));
            k += Compact16(sextet, skip | (0xFFFFu << at), out + k);
            run.read = i + at;
            run.staged = k;
            run.stopped = true;
            return run;
        }
        k += Compact16(sextet, skip, out + k);
    }
    run.read = i;
    run.staged = k;
    return run;
}

__attribute__((target("avx2"))) TzuSextetRun FilterAvx2(const std::uint8_t* in, std::size_t n,
                                                        std::uint8_t* out) {
    const __m256i lutLo = _mm256_setr_epi8(ZU_B64_LUT_LO, ZU_B64_LUT_LO);
    const __m256i lutHi = _mm256_setr_epi8(ZU_B64_LUT_HI, ZU_B64_LUT_HI);
    const __m256i lutRoll = _mm256_setr_epi8(ZU_B64_LUT_ROLL, ZU_B64_LUT_ROLL);
    const __m256i nibble = _mm256_set1_epi8(0x0F), slash = _mm256_set1_epi8('/');
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i sp = _mm256_set1_epi8(' ');
    TzuSextetRun run;
    std::size_t i = 0, k = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
        const __m256i lo = _mm256_and_si256(c, nibble);
        const __m256i bad =
            _mm256_and_si256(_mm256_shuffle_epi8(lutLo, lo), _mm256_shuffle_epi8(lutHi, hi));
        const __m256i sextet = _mm256_add_epi8(
            c, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(c, slash), hi)));
        const std::uint32_t invalid = ~static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())));
        if (invalid == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), sextet);
            k += 32;
            continue;
        }
        const auto skip = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(c, cr), _mm256_cmpeq_epi8(c, lf)),
                            _mm256_cmpeq_epi8(c, sp))));
        const std::uint32_t stop = invalid & ~skip;
        const unsigned at = stop ? static_cast<unsigned>(std::countr_zero(stop)) : 32;
        const std::uint32_t drop = at < 32 ? skip | (0xFFFFFFFFu << at) : skip;
        k += Compact16(_mm256_castsi256_si128(sextet), drop & 0xFFFF, out + k);
        k += Compact16(_mm256_extracti128_si256(sextet, 1), drop >> 16, out + k);
        if (stop) {
            run.read = i + at;
            run.staged = k;
            run.stopped = true;
            return run;
        }
    }
    run.read = i;
    run.staged = k;
    return run;
}

#undef ZU_B64_LUT_LO
#undef ZU_B64_LUT_HI
#undef ZU_B64_LUT_ROLL

__attribute__((target("ssse3"))) std::size_t PackSsse3(const std::uint8_t* s, std::size_t count,
                                                       std::uint8_t* o) {
    const __m128i merge1 = _mm_set1_epi32(0x01400140), merge2 = _mm_set1_epi32(0x00011000);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16, o += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        v = _mm_madd_epi16(_mm_maddubs_epi16(v, merge1), merge2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, order));
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t PackAvx2(const std::uint8_t* s, std::size_t count,
                                                     std::uint8_t* o) {
    const __m256i merge1 = _mm256_set1_epi32(0x01400140), merge2 = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32, o += 24) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        v = _mm256_madd_epi16(_mm256_maddubs_epi16(v, merge1), merge2);
        v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    }
    return i;
}

#endif

}  // namespace

TzuSextetRun FilterBase64(TzuSimdLevel level, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* sextets) {
#if ZU_SIMD_X86
    if (level == TzuSimdLevel::slAvx2) return FilterAvx2(in, n, sextets);
    if (level == TzuSimdLevel::slSsse3) return FilterSsse3(in, n, sextets);
#endif
    (void)level, (void)in, (void)n, (void)sextets;
    return {};
}

std::size_t PackSextets(TzuSimdLevel level, const std::uint8_t* sextets, std::size_t count,
                        std::uint8_t* out) {
    std::size_t i = 0;
#if ZU_SIMD_X86
    if (level == TzuSimdLevel::slAvx2) i = PackAvx2(sextets, count, out);
    if (level >= TzuSimdLevel::slSsse3) i += PackSsse3(sextets + i, count - i, out + i / 4 * 3);
#endif
    (void)level;
    for (; i + 4 <= count; i += 4) PackQuad(sextets + i, out + i / 4 * 3);
    return count / 4 * 3;
}

}  // namespace zu::detail
