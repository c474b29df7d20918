// Byte streams with a position and a size: the abstract stream, a stream in
// memory and a stream over a file.
#pragma once

#include <cstdint>
#include <memory>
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

// A stream over a block of memory that it owns. The block grows geometrically
// and is not zero-filled ahead of writing, so a producer that knows how much it
// may write can reserve it and write straight into the stream (WriteWindow and
// CommitWrite) without a buffer of its own.
class TzuMemoryStream : public TzuStream {
  public:
    TzuMemoryStream() = default;
    explicit TzuMemoryStream(std::string_view data);
    explicit TzuMemoryStream(std::span<const std::uint8_t> data);
    TzuMemoryStream(const TzuMemoryStream& other);
    TzuMemoryStream& operator=(const TzuMemoryStream& other);
    TzuMemoryStream(TzuMemoryStream&& other) noexcept;
    TzuMemoryStream& operator=(TzuMemoryStream&& other) noexcept;
    ~TzuMemoryStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(fSize); }
    // Growing fills the new bytes with zeros.
    void SetSize(std::int64_t newSize) override;

    // Empties the stream; the memory is kept for the next content.
    void Clear() {
        if (fHoldsSecrets) WipeHeld();
        fSize = 0;
        fPosition = 0;
    }
    // A stream that carries a secret (a login on its way to the socket, an
    // authentication token) zeroes what it held whenever it lets go of it:
    // when it is cleared, shrunk, moved into a larger block or destroyed.
    // Copies keep the mark.
    bool HoldsSecrets() const { return fHoldsSecrets; }
    void SetHoldsSecrets(bool value) { fHoldsSecrets = value; }
    const std::uint8_t* Memory() const { return fData.get(); }
    std::uint8_t* Memory() { return fData.get(); }
    std::span<const std::uint8_t> Bytes() const { return {fData.get(), fSize}; }
    std::string_view View() const { return {reinterpret_cast<const char*>(fData.get()), fSize}; }

    // The bytes the stream holds room for without growing.
    std::int64_t Capacity() const { return static_cast<std::int64_t>(fCapacity); }
    // Makes room for `capacity` bytes in all; size, position and content stay.
    void Reserve(std::int64_t capacity);
    // Room for `count` bytes at the position, to be written in place and then
    // taken with CommitWrite. Bytes of the window beyond the size have no defined
    // content; a position beyond the size has the gap up to it filled with zeros.
    // The window stays valid until the stream is next changed.
    std::span<std::uint8_t> WriteWindow(std::size_t count);
    // Takes the first `count` bytes of the last window (at most its size) as
    // written: the position moves past them and the size grows to cover them.
    void CommitWrite(std::size_t count);

  private:
    void Grow(std::size_t needed);
    // Zeroes the whole block: a producer may have written into a window
    // beyond what it committed.
    void WipeHeld() noexcept;

    std::unique_ptr<std::uint8_t[]> fData;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
    std::int64_t fPosition = 0;
    bool fHoldsSecrets = false;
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
