#include "base/zuByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace zu {

void TzuByteBuffer::Reserve(std::size_t capacity) {
    if (capacity <= fCapacity) return;
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (fSize) std::memcpy(data.get(), fData.get(), fSize);
    fData = std::move(data);
    fCapacity = capacity;
}

std::span<char> TzuByteBuffer::Room(std::size_t count, std::size_t total) {
    if (fCapacity - fSize < count) {
        // Doubling keeps a literal that outgrows its first storage linear.
        std::size_t grown = std::max(fSize + count, fCapacity * 2);
        grown = std::min(grown, std::max(total, fSize + count));
        Reserve(grown);
    }
    return {fData.get() + fSize, fCapacity - fSize};
}

void TzuByteBuffer::Append(std::string_view bytes, std::size_t total) {
    if (bytes.empty()) return;
    const std::span<char> room = Room(bytes.size(), total);
    std::memcpy(room.data(), bytes.data(), bytes.size());
    fSize += bytes.size();
}

}  // namespace zu
