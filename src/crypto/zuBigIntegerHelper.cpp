#include "crypto/zuBigIntegerHelper.h"

#include <algorithm>

namespace zu {

int TzuBigIntegerHelper::FirstNonZeroIndex(std::span<const std::uint8_t> data) {
    const auto it = std::find_if(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; });
    return it == data.end() ? -1 : static_cast<int>(it - data.begin());
}

TzuByteArray TzuBigIntegerHelper::TrimLeadingZeros(std::span<const std::uint8_t> data) {
    const int first = FirstNonZeroIndex(data);
    const auto from = first < 0 ? data.begin() : data.begin() + first;
    return TzuByteArray(from, data.end());
}

}  // namespace zu
