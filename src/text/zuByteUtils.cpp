#include "text/zuByteUtils.h"

#include <algorithm>

#include "base/zuException.h"

namespace zu {

namespace {
void CheckRange(std::size_t size, int index, int count) {
    if (index < 0 || static_cast<std::size_t>(index) + static_cast<std::size_t>(count) > size)
        throw EzuRangeError("Byte index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

void ByteArrayWriteWord(std::uint16_t value, std::span<std::uint8_t> bytes, int& index) {
    CheckRange(bytes.size(), index, 2);
    bytes[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value >> 8);
    bytes[static_cast<std::size_t>(index) + 1] = static_cast<std::uint8_t>(value);
    index += 2;
}

void ByteArrayWriteDWord(std::uint32_t value, std::span<std::uint8_t> bytes, int& index) {
    CheckRange(bytes.size(), index, 4);
    ByteArrayWriteWord(static_cast<std::uint16_t>(value >> 16), bytes, index);
    ByteArrayWriteWord(static_cast<std::uint16_t>(value), bytes, index);
}

int ByteArrayReadWord(std::span<const std::uint8_t> bytes, int& index) {
    CheckRange(bytes.size(), index, 2);
    const auto i = static_cast<std::size_t>(index);
    index += 2;
    return MakeWord(bytes[i], bytes[i + 1]);
}

std::uint32_t ByteArrayReadDWord(std::span<const std::uint8_t> bytes, int& index) {
    CheckRange(bytes.size(), index, 4);
    const auto hi = static_cast<std::uint32_t>(ByteArrayReadWord(bytes, index));
    return (hi << 16) | static_cast<std::uint32_t>(ByteArrayReadWord(bytes, index));
}

bool ByteArrayEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

TzuByteArray ReversedByteArray(std::span<const std::uint8_t> bytes) {
    return TzuByteArray(bytes.rbegin(), bytes.rend());
}

std::string BytesToHex(std::span<const std::uint8_t> bytes, std::string_view separator) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) s += separator;
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    return s;
}

std::string BufferToHex(const void* buffer, std::size_t count) {
    return BytesToHex({static_cast<const std::uint8_t*>(buffer), count});
}

}  // namespace zu
