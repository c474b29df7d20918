// The "all bytes below 0x80" test that lets pure-ASCII text skip charset
// conversion: ASCII in an ASCII-compatible charset is already UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zu {

// The number of leading bytes of `bytes` below 0x80.
std::size_t AsciiPrefixLength(std::span<const std::uint8_t> bytes);

inline std::size_t AsciiPrefixLength(std::string_view text) {
    return AsciiPrefixLength({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

inline bool IsAscii(std::span<const std::uint8_t> bytes) {
    return AsciiPrefixLength(bytes) == bytes.size();
}

inline bool IsAscii(std::string_view text) {
    return AsciiPrefixLength(text) == text.size();
}

}  // namespace zu
