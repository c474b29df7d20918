// Bytes received where they are kept: storage set aside ahead and not cleared
// first, so a large message is written once, by the receive itself, and can be
// handed on without a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>

namespace zu {

class TzuByteBuffer {
  public:
    std::string_view View() const { return {fData.get(), fSize}; }
    std::size_t Size() const { return fSize; }
    bool Empty() const { return fSize == 0; }
    std::size_t Capacity() const { return fCapacity; }

    // Makes the storage hold at least `capacity` bytes in all.
    void Reserve(std::size_t capacity);
    // The unfilled room, at least `count` bytes when count is not 0 (the
    // storage doubles, but never beyond `total` bytes in all).
    std::span<char> Room(std::size_t count, std::size_t total);
    // `count` bytes of the room now hold data.
    void Commit(std::size_t count) { fSize += count; }
    void Append(std::string_view bytes, std::size_t total);

    friend bool operator==(const TzuByteBuffer& a, std::string_view b) { return a.View() == b; }
    friend std::ostream& operator<<(std::ostream& os, const TzuByteBuffer& b) {
        return os << b.View();
    }

  private:
    std::unique_ptr<char[]> fData;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
};

}  // namespace zu
