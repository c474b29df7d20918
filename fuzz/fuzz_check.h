// A fuzz target's own checks: one that fails aborts, which libFuzzer reports as
// a crash and keeps the input that caused it.
#pragma once

#include <cstdlib>

namespace zu::fuzz {

inline void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace zu::fuzz
