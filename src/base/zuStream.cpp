#include "base/zuStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/zuException.h"
#include "base/zuSecret.h"

namespace zu {

std::int64_t TzuStream::Size() {
    const std::int64_t pos = Seek(0, TzuSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TzuSeekOrigin::soEnd);
    Seek(pos, TzuSeekOrigin::soBeginning);
    return size;
}

void TzuStream::ReadBuffer(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t n = Read(p, count);
        if (n <= 0) throw EzuStreamError("Stream read error");
        p += n;
        count -= n;
    }
}

void TzuStream::WriteBuffer(const void* buffer, std::int64_t count) {
    auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t n = Write(p, count);
        if (n <= 0) throw EzuStreamError("Stream write error");
        p += n;
        count -= n;
    }
}

std::int64_t TzuStream::CopyFrom(TzuStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t kChunk = 64 * 1024;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(count, kChunk)));
    std::int64_t copied = 0;
    while (copied < count) {
        const std::int64_t n = std::min(count - copied, kChunk);
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        copied += n;
    }
    return copied;
}

TzuMemoryStream::TzuMemoryStream(std::string_view data)
    : TzuMemoryStream(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())) {}

TzuMemoryStream::TzuMemoryStream(std::span<const std::uint8_t> data) {
    Grow(data.size());
    if (!data.empty()) std::memcpy(fData.get(), data.data(), data.size());
    fSize = data.size();
}

TzuMemoryStream::TzuMemoryStream(const TzuMemoryStream& other)
    : TzuStream(other), fPosition(other.fPosition), fHoldsSecrets(other.fHoldsSecrets) {
    Grow(other.fSize);
    if (other.fSize) std::memcpy(fData.get(), other.fData.get(), other.fSize);
    fSize = other.fSize;
}

TzuMemoryStream& TzuMemoryStream::operator=(const TzuMemoryStream& other) {
    if (this != &other) {
        if (fHoldsSecrets) WipeHeld();
        fHoldsSecrets = fHoldsSecrets || other.fHoldsSecrets;
        fSize = 0;
        Grow(other.fSize);
        if (other.fSize) std::memcpy(fData.get(), other.fData.get(), other.fSize);
        fSize = other.fSize;
        fPosition = other.fPosition;
    }
    return *this;
}

TzuMemoryStream::TzuMemoryStream(TzuMemoryStream&& other) noexcept
    : TzuStream(other),
      fData(std::move(other.fData)),
      fSize(std::exchange(other.fSize, 0)),
      fCapacity(std::exchange(other.fCapacity, 0)),
      fPosition(std::exchange(other.fPosition, 0)),
      fHoldsSecrets(other.fHoldsSecrets) {}

TzuMemoryStream& TzuMemoryStream::operator=(TzuMemoryStream&& other) noexcept {
    if (this != &other) {
        if (fHoldsSecrets) WipeHeld();
        fHoldsSecrets = fHoldsSecrets || other.fHoldsSecrets;
        fData = std::move(other.fData);
        fSize = std::exchange(other.fSize, 0);
        fCapacity = std::exchange(other.fCapacity, 0);
        fPosition = std::exchange(other.fPosition, 0);
    }
    return *this;
}

TzuMemoryStream::~TzuMemoryStream() {
    if (fHoldsSecrets) WipeHeld();
}

void TzuMemoryStream::WipeHeld() noexcept {
    WipeMemory(fData.get(), fCapacity);
}

void TzuMemoryStream::Grow(std::size_t needed) {
    if (needed <= fCapacity) return;
    // Geometric growth: a stream filled in many small writes stays linear.
    const std::size_t capacity = std::max(needed, fCapacity * 2);
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (fSize) std::memcpy(data.get(), fData.get(), fSize);
    if (fHoldsSecrets) WipeHeld();
    fData = std::move(data);
    fCapacity = capacity;
}

void TzuMemoryStream::Reserve(std::int64_t capacity) {
    if (capacity > 0) Grow(static_cast<std::size_t>(capacity));
}

std::span<std::uint8_t> TzuMemoryStream::WriteWindow(std::size_t count) {
    const auto position = static_cast<std::size_t>(fPosition);
    if (count > std::numeric_limits<std::size_t>::max() - position)
        throw EzuStreamError("Invalid stream size");
    Grow(position + count);
    if (position > fSize) std::memset(fData.get() + fSize, 0, position - fSize);
    return {fData.get() + position, count};
}

void TzuMemoryStream::CommitWrite(std::size_t count) {
    if (count == 0) return;
    const auto end = static_cast<std::size_t>(fPosition) + count;
    if (end > fCapacity) throw EzuStreamError("Stream write error");
    fPosition = static_cast<std::int64_t>(end);
    fSize = std::max(fSize, end);
}

std::int64_t TzuMemoryStream::Read(void* buffer, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(fSize);
    if (count <= 0 || fPosition >= size) return 0;
    const std::int64_t n = std::min(count, size - fPosition);
    std::memcpy(buffer, fData.get() + fPosition, static_cast<std::size_t>(n));
    fPosition += n;
    return n;
}

std::int64_t TzuMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const auto window = WriteWindow(static_cast<std::size_t>(count));
    std::memcpy(window.data(), buffer, window.size());
    CommitWrite(window.size());
    return count;
}

std::int64_t TzuMemoryStream::Seek(std::int64_t offset, TzuSeekOrigin origin) {
    std::int64_t base = 0;
    switch (origin) {
        case TzuSeekOrigin::soBeginning:
            base = 0;
            break;
        case TzuSeekOrigin::soCurrent:
            base = fPosition;
            break;
        case TzuSeekOrigin::soEnd:
            base = static_cast<std::int64_t>(fSize);
            break;
    }
    const std::int64_t pos = base + offset;
    if (pos < 0) throw EzuStreamError("Invalid stream position");
    fPosition = pos;
    return fPosition;
}

void TzuMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EzuStreamError("Invalid stream size");
    const auto size = static_cast<std::size_t>(newSize);
    if (size > fSize) {
        Grow(size);
        std::memset(fData.get() + fSize, 0, size - fSize);
    } else if (fHoldsSecrets) {
        WipeMemory(fData.get() + size, fSize - size);
    }
    fSize = size;
    if (fPosition > newSize) fPosition = newSize;
}

TzuFileStream::TzuFileStream(const std::string& fileName, TzuFileMode mode) : fFileName(fileName) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case TzuFileMode::fmCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case TzuFileMode::fmOpenRead:
            flags |= O_RDONLY;
            break;
        case TzuFileMode::fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case TzuFileMode::fmOpenReadWrite:
            flags |= O_RDWR;
            break;
    }
    fHandle = ::open(fileName.c_str(), flags, 0666);
    if (fHandle < 0) RaiseStreamError("Cannot open file \"" + fileName + "\"", errno);
}

TzuFileStream::~TzuFileStream() {
    if (fHandle >= 0) ::close(fHandle);
}

std::int64_t TzuFileStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fHandle, buffer, static_cast<std::size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) RaiseStreamError("Read error on \"" + fFileName + "\"", errno);
    }
}

std::int64_t TzuFileStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::write(fHandle, buffer, static_cast<std::size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) RaiseStreamError("Write error on \"" + fFileName + "\"", errno);
    }
}

std::int64_t TzuFileStream::Seek(std::int64_t offset, TzuSeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == TzuSeekOrigin::soCurrent) whence = SEEK_CUR;
    if (origin == TzuSeekOrigin::soEnd) whence = SEEK_END;
    const off_t pos = ::lseek(fHandle, offset, whence);
    if (pos < 0) RaiseStreamError("Seek error on \"" + fFileName + "\"", errno);
    return pos;
}

void TzuFileStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EzuStreamError("Invalid stream size");
    if (::ftruncate(fHandle, newSize) != 0)
        RaiseStreamError("Cannot resize \"" + fFileName + "\"", errno);
    if (Position() > newSize) SetPosition(newSize);
}

}  // namespace zu
