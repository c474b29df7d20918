#include "net/zuNetworkStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <typeinfo>

#include "base/zuDateTime.h"
#include "base/zuHostLoop.h"
#include "net/zuConnection.h"
#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"

namespace zu {

namespace {
// What one Read takes at most (at least one batch).
constexpr std::int64_t kMostPerRead = std::int64_t(1) << 20;

std::unique_ptr<std::uint8_t[]> AllocateBuffer(int size) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) RaiseSocketErrno(ENOMEM);
    return buffer;
}
}  // namespace

TzuConnection& TzuNetworkStream::Conn() const {
    if (!fConnection) RaiseSocketError(zuNetworkStreamRequired);
    return *fConnection;
}

int TzuNetworkStream::Handle() const {
    return Conn().Socket().Handle();
}

int TzuNetworkStream::GetBatchSize() {
    const TzuConnection& c = Conn();
    const int batch = c.BatchSize();
    if (batch < 1) RaiseSocketError(zuInvalidBatchSize);
    const std::int64_t limit = c.BytesToProceed();
    if (limit >= 0 && limit >= fBytesProceed && limit - fBytesProceed < batch)
        return static_cast<int>(limit - fBytesProceed);
    return batch;
}

int TzuNetworkStream::GetWriteBatchSize() {
    // The byte limit is a read limit: it does not cut what the caller sends.
    const int batch = Conn().BatchSize();
    if (batch < 1) RaiseSocketError(zuInvalidBatchSize);
    return batch;
}

void TzuNetworkStream::Assign(const TzuNetworkStream& source) {
    fPeerIP = source.fPeerIP;
    fPeerPort = source.fPeerPort;
    fLocalIP = source.fLocalIP;
    fLocalPort = source.fLocalPort;
    fLocalAddressPending = source.fLocalAddressPending;
    fHasReadData = source.fHasReadData;
}

bool TzuNetworkStream::Connect(TzuIPAddress& address, int port) {
    fNeedClose = false;
    ClearNextAction();
    BeginClient();
    address.SetPort(port);
    bool connected = true;
    if (::connect(Handle(), address.GetSockAddr(), address.GetSockAddrSize()) != 0) {
        const int err = errno;
        if (err != EINPROGRESS && err != EWOULDBLOCK && err != EINTR) RaiseSocketErrno(err);
        connected = false;
    }
    SetPeerAddress(address);
    return connected;
}

bool TzuNetworkStream::Bind(TzuIPAddress& address, int port) {
    address.SetPort(port);
    if (::bind(Handle(), address.GetSockAddr(), address.GetSockAddrSize()) != 0)
        RaiseSocketErrno(errno);
    return true;
}

void TzuNetworkStream::Close(bool) {
    ClearNextAction();
}

void TzuNetworkStream::NotifyReady() {
    Conn().DoReady();
}

bool TzuNetworkStream::Read(TzuStream* destination) {
    ClearNextAction();
    if (!destination) return true;
    // Input noticed before the connection closed is gone with the socket.
    if (Handle() < 0) RaiseNotSocket();
    int capacity = 0;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::int64_t taken = 0;
    for (;;) {
        const int size = GetReadBatchSize();
        if (size <= 0) return true;
        if (size > capacity) {
            buffer = AllocateBuffer(size);
            capacity = size;
        }
        const auto [n, err] = ReceiveBuffer(buffer.get(), size);
        if (err != 0) {
            if (err == EWOULDBLOCK || err == EAGAIN) return false;
            if (err == EINTR) continue;
            // A reset is the peer going away, as a zero-byte read is.
            if (IsConnectionLostError(MapSocketErrno(err))) fNeedClose = true;
            RaiseSocketErrno(err);
        }
        if (n == 0) {
            fNeedClose = true;
            return true;
        }
        destination->WriteBuffer(buffer.get(), n);
        UpdateProgress(n);
        if (ShouldStop()) return true;
        // A peer that keeps sending must not keep the caller here, filling
        // memory faster than the caller can look at what came.
        taken += n;
        if (taken >= kMostPerRead) return true;
        // A short read has emptied the socket: asking again would only be
        // told to wait, one system call per readiness for nothing.
        if (n < size) return true;
    }
}

bool TzuNetworkStream::CanReceiveInto() const {
    return typeid(*this) == typeid(TzuNetworkStream);
}

std::size_t TzuNetworkStream::ReceiveInto(std::span<char> room) {
    ClearNextAction();
    if (Handle() < 0) RaiseNotSocket();
    const int batch = GetReadBatchSize();
    if (batch <= 0 || room.empty()) return 0;
    return ReceiveSome(room.first(std::min<std::size_t>(room.size(), batch)));
}

std::size_t TzuNetworkStream::ReceiveSome(std::span<char> room) {
    if (Handle() < 0) RaiseNotSocket();
    if (room.empty()) return 0;
    const int size = static_cast<int>(std::min<std::size_t>(room.size(), INT_MAX));
    for (;;) {
        const auto [n, err] = ReceiveBuffer(room.data(), size);
        if (err != 0) {
            if (err == EWOULDBLOCK || err == EAGAIN) return 0;
            if (err == EINTR) continue;
            if (IsConnectionLostError(MapSocketErrno(err))) fNeedClose = true;
            RaiseSocketErrno(err);
        }
        if (n == 0) {
            fNeedClose = true;
            return 0;
        }
        UpdateProgress(n);
        return static_cast<std::size_t>(n);
    }
}

bool TzuNetworkStream::Write(TzuStream* source) {
    ClearNextAction();
    if (!source) return true;
    if (source->Position() == source->Size()) return true;
    return WriteBytes(source, -1);
}

bool TzuNetworkStream::WriteBytes(TzuStream* source, std::int64_t count) {
    ClearNextAction();
    if (count == 0 || !source) return true;
    const std::int64_t rest = source->Size() - source->Position();
    if (rest <= 0) return true;
    const std::int64_t amount = (count < 0 || count > rest) ? rest : count;
    const int size = GetWriteBatchSize();
    if (size <= 0) return true;
    // Bytes already in memory go out from where they are, without a copy
    // (only for the plain memory stream: a descendant may read differently).
    auto* memory = typeid(*source) == typeid(TzuMemoryStream)
                       ? static_cast<TzuMemoryStream*>(source)
                       : nullptr;
    std::unique_ptr<std::uint8_t[]> buffer;
    if (!memory) buffer = AllocateBuffer(size);
    std::int64_t sent = 0;
    while (sent < amount) {
        const int want =
            static_cast<int>(std::min<std::int64_t>(GetWriteBatchSize(), amount - sent));
        const std::uint8_t* from;
        int chunk;
        if (memory) {
            from = memory->Memory() + memory->Position();
            chunk = want;
            memory->Seek(chunk, TzuSeekOrigin::soCurrent);
        } else {
            from = buffer.get();
            chunk = static_cast<int>(source->Read(buffer.get(), want));
        }
        // The source ended before its size said: nothing more to send.
        if (chunk <= 0) return true;
        const auto [n, err] = SendBuffer(from, chunk);
        if (err != 0) {
            source->Seek(-chunk, TzuSeekOrigin::soCurrent);
            if (err == EWOULDBLOCK || err == EAGAIN) return false;
            if (err == EINTR) continue;
            if (IsConnectionLostError(MapSocketErrno(err))) fNeedClose = true;
            RaiseSocketErrno(err);
        }
        if (n < chunk) source->Seek(n - chunk, TzuSeekOrigin::soCurrent);
        UpdateProgress(n);
        sent += n;
        // Only an abort stops a write early; the byte limit is for reading.
        if (Conn().IsAborted()) break;
    }
    return true;
}

TzuNetworkStream::TzuIoResult TzuNetworkStream::ReceiveBuffer(void* buffer, int size) {
    const ssize_t n = ::recv(Handle(), buffer, static_cast<size_t>(size), 0);
    if (n < 0) return {0, errno};
    Throttle(n);
    return {static_cast<int>(n), 0};
}

TzuNetworkStream::TzuIoResult TzuNetworkStream::SendBuffer(const void* buffer, int size) {
    // A peer that has gone must give an error, not a signal that ends the process.
    const ssize_t n = ::send(Handle(), buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0) return {0, errno};
    Throttle(n);
    return {static_cast<int>(n), 0};
}

bool TzuNetworkStream::IsProceedComplete() {
    const std::int64_t limit = Conn().BytesToProceed();
    return limit >= 0 && limit <= fBytesProceed;
}

void TzuNetworkStream::UpdateProgress(std::int64_t bytes) {
    fBytesProceed += bytes;
    Conn().IncProgress(bytes);
}

void TzuNetworkStream::UpdateLocalAddress() {
    TzuConnection& c = Conn();
    if (!c.Active()) return;
    auto address = TzuIPAddress::CreateAddress(c.Socket().AddressFamily());
    socklen_t len = address->GetSockAddrSize();
    if (::getsockname(c.Socket().Handle(), address->GetSockAddr(), &len) != 0)
        RaiseSocketErrno(errno);
    fLocalIP = address->GetIPText();
    fLocalPort = address->GetPort();
    fLocalAddressPending = false;
    c.SetLocalAddress(fLocalIP, fLocalPort);
}

void TzuNetworkStream::ResolveLocalAddress() const {
    if (!fLocalAddressPending || !fConnection || !fConnection->Active()) return;
    // Asked for from an accessor: a socket that cannot tell leaves the
    // address as it was rather than raising from a getter.
    fLocalAddressPending = false;
    TzuConnection& c = *fConnection;
    auto address = TzuIPAddress::CreateAddress(c.Socket().AddressFamily());
    socklen_t len = address->GetSockAddrSize();
    if (::getsockname(c.Socket().Handle(), address->GetSockAddr(), &len) != 0) return;
    fLocalIP = address->GetIPText();
    fLocalPort = address->GetPort();
    c.SetLocalAddress(fLocalIP, fLocalPort);
}

void TzuNetworkStream::ForgetDeferredLocalAddress() {
    if (!fLocalAddressPending) return;
    fLocalAddressPending = false;
    // What is left from an earlier socket is not this one's address.
    fLocalIP.clear();
    fLocalPort = 0;
    if (fConnection) fConnection->SetLocalAddress({}, 0);
}

const std::string& TzuNetworkStream::LocalIP() const {
    ResolveLocalAddress();
    return fLocalIP;
}

int TzuNetworkStream::LocalPort() const {
    ResolveLocalAddress();
    return fLocalPort;
}

void TzuNetworkStream::SetPeerAddress(const TzuIPAddress& address) {
    SetPeerAddress(address.GetIPText(), address.GetPort());
}

void TzuNetworkStream::SetPeerAddress(const std::string& ip, int port) {
    fPeerIP = ip;
    fPeerPort = port;
    Conn().SetPeerAddress(ip, port);
}

bool TzuNetworkStream::ShouldStop() {
    return Conn().IsAborted() || IsProceedComplete();
}

void TzuNetworkStream::Throttle(std::int64_t bytes) {
    TzuConnection& c = Conn();
    const std::int64_t bitsPerSec = c.BitsPerSec();
    if (bitsPerSec <= 0 || bytes <= 0 || c.IsAborted()) return;
    const std::int64_t pause = bytes * 8 * 1000 / bitsPerSec;
    if (pause <= 0) return;
    const std::uint64_t start = TickCount();
    const int abortFd = c.AbortHandle();
    // A handler that aborts during the pause must be able to end it.
    const TzuConnection::TzuWaitScope waiting(c);
    for (;;) {
        const std::uint64_t elapsed = TickCount() - start;
        if (elapsed >= static_cast<std::uint64_t>(pause)) break;
        const int rest = static_cast<int>(std::min<std::int64_t>(pause - elapsed, 1 << 30));
        TzuWaitResult r;
        if (c.DisableGuiProcessing()) {
            r = PollOnce(-1, 0, abortFd, rest);
            // A failed wait ends the pause; the transfer goes on.
            if (r.Error != 0 && r.Error != EINTR) break;
        } else {
            r = TzuHostLoop::Current().Wait(-1, 0, abortFd, rest);
            if (r.Revents & POLLNVAL) break;
        }
        // An abort ends the pause; the abort descriptor is left set so that
        // the wait that follows returns at once as well.
        if (r.Aborted || c.IsAborted()) break;
    }
}

}  // namespace zu
