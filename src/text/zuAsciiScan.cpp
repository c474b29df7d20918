#include "text/zuAsciiScan.h"

#include <bit>
#include <cstring>

#include "text/zuSimd.h"

#if ZU_SIMD_X86
#include <immintrin.h>
#endif

namespace zu {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes at a time; the first byte with its top bit set ends the prefix.
std::size_t AsciiPrefixWords(const std::uint8_t* p, std::size_t n, std::size_t i) {
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (const std::uint64_t high = w & kHighBits) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
            break;
        }
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

#if ZU_SIMD_X86
__attribute__((target("avx2"))) std::size_t AsciiPrefixAvx2(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    // Two vectors per round: the common answer, "all of it", costs one test
    // per 64 bytes.
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi8(char(0x80)))) break;
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)))
            return i + static_cast<std::size_t>(std::countr_zero(high));
    }
    return AsciiPrefixWords(p, n, i);
}

std::size_t AsciiPrefixSse2(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(a)))
            return i + static_cast<std::size_t>(std::countr_zero(high));
    }
    return AsciiPrefixWords(p, n, i);
}
#endif

}  // namespace

std::size_t AsciiPrefixLength(std::span<const std::uint8_t> bytes) {
#if ZU_SIMD_X86
    if (detail::BestSimdLevel() == detail::TzuSimdLevel::slAvx2)
        return AsciiPrefixAvx2(bytes.data(), bytes.size());
    return AsciiPrefixSse2(bytes.data(), bytes.size());
#else
    return AsciiPrefixWords(bytes.data(), bytes.size(), 0);
#endif
}

}  // namespace zu
