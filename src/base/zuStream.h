// Byte streams with a position and a size: the abstract stream, a stream in
// memory and a stream over a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/zuTypes.h"

namespace zu {

enum class TzuSeekOrigin { soBeginning, soCurrent, soEnd };

class TzuStream : public TzuObject {
  public:
    // Reads up to `count` bytes; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes `count` bytes; returns how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Returns the new position; a position before the start raises.
    virtual std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) = 0;
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Position() { return Seek(0, TzuSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TzuSeekOrigin::soBeginning); }

    // Read or write exactly `count` bytes or raise EzuStreamError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    void WriteBytes(std::span<const std::uint8_t> bytes) {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    void WriteText(std::string_view text) {
        WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }
    // Copies `count` bytes from the current position of `source`; 0 copies all of
    // `source` from its start. Returns the bytes copied.
    std::int64_t CopyFrom(TzuStream& source, std::int64_t count);
};

class TzuMemoryStream : public TzuStream {
  public:
    TzuMemoryStream() = default;
    explicit TzuMemoryStream(std::string_view data) : fData(data.begin(), data.end()) {}
    explicit TzuMemoryStream(std::span<const std::uint8_t> data)
        : fData(data.begin(), data.end()) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(fData.size()); }
    void SetSize(std::int64_t newSize) override;

    void Clear() {
        fData.clear();
        fPosition = 0;
    }
    const std::uint8_t* Memory() const { return fData.data(); }
    std::uint8_t* Memory() { return fData.data(); }
    const TzuByteArray& Bytes() const { return fData; }
    std::string_view View() const {
        return {reinterpret_cast<const char*>(fData.data()), fData.size()};
    }

  private:
    TzuByteArray fData;
    std::int64_t fPosition = 0;
};

enum class TzuFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

class TzuFileStream : public TzuStream {
  public:
    TzuFileStream(const std::string& fileName, TzuFileMode mode);
    ~TzuFileStream() override;
    TzuFileStream(const TzuFileStream&) = delete;
    TzuFileStream& operator=(const TzuFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;

    const std::string& FileName() const { return fFileName; }

  private:
    std::string fFileName;
    int fHandle = -1;
};

}  // namespace zu
