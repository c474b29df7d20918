#include "text/zuSimd.h"

namespace zu::detail {

namespace {

TzuSimdLevel DetectSimdLevel() {
#if ZU_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return TzuSimdLevel::slAvx2;
    if (__builtin_cpu_supports("ssse3")) return TzuSimdLevel::slSsse3;
#endif
    return TzuSimdLevel::slScalar;
}

}  // namespace

TzuSimdLevel BestSimdLevel() {
    static const TzuSimdLevel level = DetectSimdLevel();
    return level;
}

}  // namespace zu::detail
