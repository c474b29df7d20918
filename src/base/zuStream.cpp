#include "base/zuStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/zuException.h"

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

std::int64_t TzuMemoryStream::Read(void* buffer, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(fData.size());
    if (count <= 0 || fPosition >= size) return 0;
    const std::int64_t n = std::min(count, size - fPosition);
    std::memcpy(buffer, fData.data() + fPosition, static_cast<std::size_t>(n));
    fPosition += n;
    return n;
}

std::int64_t TzuMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const auto end = static_cast<std::size_t>(fPosition + count);
    if (end > fData.size()) {
        // Grow geometrically: a stream filled in many small writes stays linear.
        if (end > fData.capacity()) fData.reserve(std::max(end, fData.capacity() * 2));
        fData.resize(end);
    }
    std::memcpy(fData.data() + fPosition, buffer, static_cast<std::size_t>(count));
    fPosition += count;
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
            base = static_cast<std::int64_t>(fData.size());
            break;
    }
    const std::int64_t pos = base + offset;
    if (pos < 0) throw EzuStreamError("Invalid stream position");
    fPosition = pos;
    return fPosition;
}

void TzuMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EzuStreamError("Invalid stream size");
    fData.resize(static_cast<std::size_t>(newSize));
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
