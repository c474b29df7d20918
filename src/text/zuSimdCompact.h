// Byte compaction for the vector kernels: the bytes of a 16-byte vector that a
// mask keeps, moved together in order, eight lanes at a time through a table.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/zuSimd.h"

#if ZU_SIMD_X86
#include <immintrin.h>

namespace zu::detail {

// For each set of dropped positions in a group of eight bytes, the shuffle that
// moves the kept bytes to the front in order.
inline constexpr std::array<std::uint64_t, 256> kCompactShuffle = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t v = 0;
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j)
            if (!(m >> j & 1)) v |= std::uint64_t{j} << (8 * k++);
        t[m] = v;
    }
    return t;
}();

// The bytes each mask keeps (a table: processors with SSSE3 may lack POPCNT).
inline constexpr std::array<std::uint8_t, 256> kCompactKept = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) t[m] = static_cast<std::uint8_t>(8 - std::popcount(m));
    return t;
}();

// Writes the bytes of `x` whose bits in `drop` (16 bits) are clear, in order,
// and returns how many; 16 bytes are written in all.
__attribute__((target("ssse3"))) inline std::size_t Compact16(__m128i x, unsigned drop,
                                                              std::uint8_t* dst) {
    constexpr std::uint64_t kHighGroup = 0x0808080808080808ull;
    const unsigned m0 = drop & 0xFF, m1 = drop >> 8 & 0xFF;
    const __m128i ctl = _mm_set_epi64x(static_cast<long long>(kCompactShuffle[m1] + kHighGroup),
                                       static_cast<long long>(kCompactShuffle[m0]));
    const __m128i y = _mm_shuffle_epi8(x, ctl);
    const std::size_t k0 = kCompactKept[m0];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), y);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k0), _mm_unpackhi_epi64(y, y));
    return k0 + kCompactKept[m1];
}

}  // namespace zu::detail

#endif
