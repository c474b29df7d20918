// A raw memory block owned by the object. Descendants may take their memory from
// elsewhere (secure memory for keys) by overriding the two memory operations;
// everything else reaches the block only through them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/zuTypes.h"

namespace zu {

class TzuBinaryData : public TzuObject {
  public:
    TzuBinaryData() = default;
    // Raises EzuRangeError for a negative size.
    explicit TzuBinaryData(std::int32_t size);
    ~TzuBinaryData() override;
    TzuBinaryData(const TzuBinaryData&) = delete;
    TzuBinaryData& operator=(const TzuBinaryData&) = delete;

    std::uint8_t* Data() const { return fData; }
    std::int32_t DataSize() const { return fDataSize; }
    std::span<const std::uint8_t> Bytes() const {
        return {fData, static_cast<std::size_t>(fDataSize)};
    }

    // Frees the present block and takes one of `size` bytes (content undefined).
    void Allocate(std::int32_t size);
    void Deallocate();

    void FromBytes(std::span<const std::uint8_t> bytes) {
        FromBytes(bytes, 0, static_cast<std::int64_t>(bytes.size()));
    }
    // `count` bytes from `index`, cut to the bytes there are; an index outside the
    // array or a negative count raises EzuRangeError.
    void FromBytes(std::span<const std::uint8_t> bytes, std::int64_t index, std::int64_t count);
    TzuByteArray ToBytes() const;
    // The block read as UTF-16 code units; one trailing zero unit is dropped.
    std::u16string ToWideString() const;
    // Shortens the valid part; the block itself is kept.
    void Reduce(std::int32_t newSize);

  protected:
    virtual void FreeMemory(std::uint8_t*& p);
    virtual void AllocateMemory(std::uint8_t*& p, std::int32_t size);

  private:
    std::uint8_t* fData = nullptr;
    std::int32_t fDataSize = 0;
};

}  // namespace zu
