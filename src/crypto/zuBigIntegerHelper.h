// Leading zero bytes of big-endian numbers: a DER INTEGER puts a zero in front
// of a value whose top bit is set, and a modulus taken from one must lose it.
#pragma once

#include <cstdint>
#include <span>

#include "base/zuTypes.h"

namespace zu {

class TzuBigIntegerHelper {
  public:
    TzuBigIntegerHelper() = delete;

    // Index of the first non-zero byte; -1 when there is none.
    static int FirstNonZeroIndex(std::span<const std::uint8_t> data);
    // A copy from the first non-zero byte on. An array without a non-zero
    // byte is copied whole, so zero keeps the length it was written with.
    static TzuByteArray TrimLeadingZeros(std::span<const std::uint8_t> data);
};

}  // namespace zu
