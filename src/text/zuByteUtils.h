// Big-endian readers and writers for wire formats, and hexadecimal dumps. Every
// access is checked against the array: DNS and DKIM call these on data from
// outside, so an index or length beyond the end raises EzuRangeError.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/zuTypes.h"

namespace zu {

void ByteArrayWriteWord(std::uint16_t value, std::span<std::uint8_t> bytes, int& index);
void ByteArrayWriteDWord(std::uint32_t value, std::span<std::uint8_t> bytes, int& index);
int ByteArrayReadWord(std::span<const std::uint8_t> bytes, int& index);
std::uint32_t ByteArrayReadDWord(std::span<const std::uint8_t> bytes, int& index);

constexpr int MakeWord(std::uint8_t hi, std::uint8_t lo) {
    return hi * 256 + lo;
}

bool ByteArrayEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
TzuByteArray ReversedByteArray(std::span<const std::uint8_t> bytes);

// Two upper-case hex digits per byte, `separator` between bytes.
std::string BytesToHex(std::span<const std::uint8_t> bytes, std::string_view separator = {});
std::string BufferToHex(const void* buffer, std::size_t count);

}  // namespace zu
