#include "text/zuBinaryData.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/zuException.h"

namespace zu {

TzuBinaryData::TzuBinaryData(std::int32_t size) {
    Allocate(size);
}

// Virtual calls from the destructor reach this class's own FreeMemory; a
// descendant that takes memory elsewhere frees it in its own destructor.
TzuBinaryData::~TzuBinaryData() {
    Deallocate();
}

void TzuBinaryData::Allocate(std::int32_t size) {
    if (size < 0) throw EzuRangeError("Invalid data size (" + std::to_string(size) + ")");
    Deallocate();
    if (size > 0) AllocateMemory(fData, size);
    fDataSize = size;
}

void TzuBinaryData::Deallocate() {
    if (fData) FreeMemory(fData);
    fData = nullptr;
    fDataSize = 0;
}

void TzuBinaryData::FromBytes(std::span<const std::uint8_t> bytes, std::int64_t index,
                              std::int64_t count) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    if (index < 0 || index > length || count < 0)
        throw EzuRangeError("Invalid data range (" + std::to_string(index) + ", " +
                            std::to_string(count) + ")");
    count = std::min(count, length - index);
    if (count > INT32_MAX) throw EzuRangeError("Data too large");
    Allocate(static_cast<std::int32_t>(count));
    if (count > 0) std::memcpy(fData, bytes.data() + index, static_cast<std::size_t>(count));
}

TzuByteArray TzuBinaryData::ToBytes() const {
    if (fDataSize <= 0) return {};
    return TzuByteArray(fData, fData + fDataSize);
}

std::u16string TzuBinaryData::ToWideString() const {
    std::u16string s(static_cast<std::size_t>(fDataSize / 2), u'\0');
    if (!s.empty()) std::memcpy(s.data(), fData, s.size() * 2);
    if (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
}

void TzuBinaryData::Reduce(std::int32_t newSize) {
    if (newSize < 0) throw EzuRangeError("Invalid data size (" + std::to_string(newSize) + ")");
    if (newSize < fDataSize) fDataSize = newSize;
}

void TzuBinaryData::FreeMemory(std::uint8_t*& p) {
    std::free(p);
    p = nullptr;
}

void TzuBinaryData::AllocateMemory(std::uint8_t*& p, std::int32_t size) {
    p = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    if (!p) throw std::bad_alloc();
}

}  // namespace zu
