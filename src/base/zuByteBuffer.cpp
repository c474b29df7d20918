#include "base/zuByteBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zu {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// From this size on the storage is a mapping of its own that the system may
// back with huge pages: a large message is written once, by the receive, and
// taking its memory 4 KiB page by page costs as much as the transfer itself.
constexpr std::size_t kMappedFrom = 2 * kHugePage;
}  // namespace

void detail::TzuByteRelease::operator()(char* data) const noexcept {
    if (Mapped)
        ::munmap(data, Mapped);
    else
        delete[] data;
}

TzuByteBuffer::TStorage TzuByteBuffer::Allocate(std::size_t capacity, std::size_t& granted) {
    if (capacity >= kMappedFrom && capacity <= SIZE_MAX - 2 * kHugePage) {
        // Whole huge pages where they fit, small ones for the rest: the
        // storage takes no more memory than asked for.
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t length = (capacity + page - 1) / page * page;
        // One huge page more than needed, so that the storage can start on a
        // huge-page boundary; the ends beyond are given back at once.
        void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            char* const base = static_cast<char*>(mapped);
            const auto address = reinterpret_cast<std::uintptr_t>(base);
            char* const start = base + ((kHugePage - address % kHugePage) % kHugePage);
            if (start > base) ::munmap(base, static_cast<std::size_t>(start - base));
            char* const end = start + length;
            if (end < base + length + kHugePage)
                ::munmap(end, static_cast<std::size_t>(base + length + kHugePage - end));
            // Advice only: where the system says no, small pages serve.
            ::madvise(start, length, MADV_HUGEPAGE);
            granted = length;
            return TStorage(start, TRelease{length});
        }
    }
    granted = capacity;
    return TStorage(new char[capacity], TRelease{});
}

TzuByteBuffer::TzuByteBuffer(TzuByteBuffer&& other) noexcept
    : fData(std::move(other.fData)),
      fSize(std::exchange(other.fSize, 0)),
      fCapacity(std::exchange(other.fCapacity, 0)) {}

TzuByteBuffer& TzuByteBuffer::operator=(TzuByteBuffer&& other) noexcept {
    if (this != &other) {
        fData = std::move(other.fData);
        fSize = std::exchange(other.fSize, 0);
        fCapacity = std::exchange(other.fCapacity, 0);
    }
    return *this;
}

void TzuByteBuffer::Reserve(std::size_t capacity) {
    if (capacity <= fCapacity) return;
    std::size_t granted = 0;
    TStorage data = Allocate(capacity, granted);
    if (fSize) std::memcpy(data.get(), fData.get(), fSize);
    fData = std::move(data);
    fCapacity = granted;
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
