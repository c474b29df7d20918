// Hex in and out for the tests' vectors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/zuTypes.h"

namespace zu::test {

inline TzuByteArray Unhex(std::string_view hex) {
    TzuByteArray out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

inline std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline TzuByteArray Bytes(std::string_view text) {
    return TzuByteArray(text.begin(), text.end());
}

}  // namespace zu::test
