// The stream's datagram side: one datagram per call in each direction.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "net/zuConnection.h"
#include "net/zuIpAddress.h"
#include "net/zuNetworkStream.h"
#include "net/zuSocketUtils.h"

namespace zu {

namespace {
constexpr int kStackDatagram = 2048;

// Family, address and port: the parts that say who sent a datagram.
bool SameEndpoint(const TzuIPAddress& a, const TzuIPAddress& b) {
    const sockaddr* x = a.GetSockAddr();
    const sockaddr* y = b.GetSockAddr();
    if (!x || !y || x->sa_family != y->sa_family) return false;
    if (x->sa_family == AF_INET) {
        const auto* p = reinterpret_cast<const sockaddr_in*>(x);
        const auto* q = reinterpret_cast<const sockaddr_in*>(y);
        return p->sin_port == q->sin_port && p->sin_addr.s_addr == q->sin_addr.s_addr;
    }
    if (x->sa_family == AF_INET6) {
        const auto* p = reinterpret_cast<const sockaddr_in6*>(x);
        const auto* q = reinterpret_cast<const sockaddr_in6*>(y);
        return p->sin6_port == q->sin6_port &&
               std::memcmp(&p->sin6_addr, &q->sin6_addr, sizeof p->sin6_addr) == 0;
    }
    return false;
}
}  // namespace

bool TzuNetworkStream::ReadFrom(TzuStream* destination, TzuIPAddress& address, int& port,
                                const TzuIPAddress* onlyFrom, const TzuDatagramCheck* check) {
    ClearNextAction();
    if (!destination) return true;
    if (Handle() < 0) RaiseNotSocket();
    const int size = GetReadBatchSize();
    if (size <= 0) return true;
    // The usual datagram (a DNS reply without EDNS is at most 512 bytes) is
    // received on the stack: no allocation per datagram.
    std::uint8_t local[kStackDatagram];
    std::unique_ptr<std::uint8_t[]> heap;
    std::uint8_t* buffer = local;
    if (size > kStackDatagram) {
        heap.reset(new (std::nothrow) std::uint8_t[size]);
        if (!heap) RaiseSocketErrno(ENOMEM);
        buffer = heap.get();
    }
    ssize_t n;
    for (;;) {
        socklen_t len = address.GetSockAddrSize();
        // MSG_TRUNC makes the call tell the datagram's whole length, so that a
        // cut one is known as such.
        n = ::recvfrom(Handle(), buffer, static_cast<size_t>(size), MSG_TRUNC,
                       address.GetSockAddr(), &len);
        if (n >= 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EWOULDBLOCK || err == EAGAIN) return false;
        RaiseSocketErrno(err);
    }
    Throttle(std::min<ssize_t>(n, size));
    port = address.GetPort();
    if (onlyFrom && !SameEndpoint(address, *onlyFrom)) return false;
    if (n > size) RaiseSocketErrno(EMSGSIZE);
    const std::span<const std::uint8_t> datagram(buffer, static_cast<std::size_t>(n));
    if (check && *check && !(*check)(datagram)) return false;
    if (n > 0) {
        destination->WriteBuffer(datagram.data(), n);
        UpdateProgress(n);
    }
    // The local end of a datagram socket is fixed once it is bound: read
    // once, when someone asks for it, not for every datagram.
    if (fLocalPort == 0) DeferLocalAddress();
    return true;
}

bool TzuNetworkStream::WriteTo(TzuStream* source, TzuIPAddress& address, int port) {
    ClearNextAction();
    if (!source) return true;
    const std::int64_t rest = source->Size() - source->Position();
    if (rest <= 0) return true;
    const int size = GetWriteBatchSize();
    if (size <= 0) return true;
    address.SetPort(port);
    int chunk = static_cast<int>(std::min<std::int64_t>(size, rest));
    // Bytes already in memory go out from where they are (only for the plain
    // memory stream: a descendant may read differently).
    std::unique_ptr<std::uint8_t[]> buffer;
    const std::uint8_t* from;
    if (typeid(*source) == typeid(TzuMemoryStream)) {
        auto* memory = static_cast<TzuMemoryStream*>(source);
        from = memory->Memory() + memory->Position();
        memory->Seek(chunk, TzuSeekOrigin::soCurrent);
    } else {
        buffer.reset(new (std::nothrow) std::uint8_t[chunk]);
        if (!buffer) RaiseSocketErrno(ENOMEM);
        chunk = static_cast<int>(source->Read(buffer.get(), chunk));
        if (chunk <= 0) return true;
        from = buffer.get();
    }
    // To the address the socket is connected to, a datagram goes without one:
    // the system then takes the route the connect looked up instead of
    // looking it up again for every datagram.
    const TzuIPAddress* connected = Conn().ConnectedPeer();
    const bool toConnected = connected && SameEndpoint(*connected, address);
    ssize_t n;
    for (;;) {
        n = toConnected ? ::send(Handle(), from, static_cast<size_t>(chunk), MSG_NOSIGNAL)
                        : ::sendto(Handle(), from, static_cast<size_t>(chunk), MSG_NOSIGNAL,
                                   address.GetSockAddr(), address.GetSockAddrSize());
        if (n >= 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        source->Seek(-chunk, TzuSeekOrigin::soCurrent);
        if (err == EWOULDBLOCK || err == EAGAIN) return false;
        RaiseSocketErrno(err);
    }
    Throttle(n);
    if (n < chunk) source->Seek(n - chunk, TzuSeekOrigin::soCurrent);
    UpdateProgress(n);
    if (fLocalPort == 0) DeferLocalAddress();
    // Where one datagram went does not make it the peer: that is the owner's
    // choice (Open, Accept), as it is for datagrams that come in.
    return true;
}

}  // namespace zu
