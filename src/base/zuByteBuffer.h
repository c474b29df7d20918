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

namespace detail {
// Gives back a byte buffer's storage: a mapping of its own (large buffers) or
// an array from the heap.
struct TzuByteRelease {
    std::size_t Mapped = 0;  // the mapping's length; 0: from the heap
    void operator()(char* data) const noexcept;
};
}  // namespace detail

class TzuByteBuffer {
  public:
    TzuByteBuffer() = default;
    // The bytes move with their storage; the buffer moved from is empty.
    TzuByteBuffer(TzuByteBuffer&& other) noexcept;
    TzuByteBuffer& operator=(TzuByteBuffer&& other) noexcept;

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
    using TRelease = detail::TzuByteRelease;
    using TStorage = std::unique_ptr<char[], TRelease>;
    // At least `capacity` bytes; `granted` tells how many.
    static TStorage Allocate(std::size_t capacity, std::size_t& granted);

    TStorage fData;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
};

}  // namespace zu
