// Which vector instructions the text kernels may use on this processor. The
// kernels are compiled for each level with target attributes, so the build needs
// no machine flags, and the choice is made once at run time.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#define ZU_SIMD_X86 1
#else
#define ZU_SIMD_X86 0
#endif

namespace zu::detail {

enum class TzuSimdLevel : std::uint8_t { slScalar = 0, slSsse3 = 1, slAvx2 = 2 };

// The best level this processor runs, asked for once.
TzuSimdLevel BestSimdLevel();

// `wanted`, or the best available level when that is lower.
inline TzuSimdLevel UsableSimdLevel(TzuSimdLevel wanted) {
    const TzuSimdLevel best = BestSimdLevel();
    return wanted < best ? wanted : best;
}

}  // namespace zu::detail
