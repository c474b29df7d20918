// The stream's binding and listening side: a port from a range, broadcasting,
// listening and taking connections.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/zuConnection.h"
#include "net/zuIpAddress.h"
#include "net/zuNetworkStream.h"
#include "net/zuSocketUtils.h"

namespace zu {

namespace {
constexpr int kHighestPort = 65535;

bool IsListening(int handle) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) == 0 && value != 0;
}
}  // namespace

void TzuNetworkStream::ReadLocalAddress() {
    TzuConnection& c = Conn();
    auto address = TzuIPAddress::CreateAddress(c.Socket().AddressFamily());
    socklen_t len = address->GetSockAddrSize();
    if (::getsockname(c.Socket().Handle(), address->GetSockAddr(), &len) != 0)
        RaiseSocketErrno(errno);
    fLocalIP = address->GetIPText();
    fLocalPort = address->GetPort();
    c.SetLocalAddress(fLocalIP, fLocalPort);
}

void TzuNetworkStream::BindRange(TzuIPAddress& address, int portFrom, int portTo) {
    if (portFrom < 1 || portTo < portFrom || portTo > kHighestPort)
        RaiseSocketError(zuInvalidPortNumber);
    if (Handle() < 0) RaiseNotSocket();
    for (int port = portFrom;; ++port) {
        address.SetPort(port);
        if (::bind(Handle(), address.GetSockAddr(), address.GetSockAddrSize()) == 0) break;
        const int err = errno;
        if ((err == EADDRINUSE || err == EACCES) && port < portTo) continue;
        RaiseSocketErrno(err);
    }
    // The caller learns which port of the range it got.
    ReadLocalAddress();
}

void TzuNetworkStream::EnableBroadcast() {
    const TzuSocket& socket = Conn().Socket();
    if (socket.AddressFamily() == AF_INET6) RaiseSocketError(zuInvalidAddressFamily);
    if (!socket.IsOpen()) RaiseNotSocket();
    const int one = 1;
    if (::setsockopt(socket.Handle(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        RaiseSocketErrno(errno);
}

void TzuNetworkStream::Listen() {
    fNeedClose = false;
    ClearNextAction();
    const int handle = Handle();
    if (handle < 0) RaiseNotSocket();
    int one = 1;
    if (::ioctl(handle, FIONBIO, &one) != 0) RaiseSocketErrno(errno);
    if (::listen(handle, 1) != 0) RaiseSocketErrno(errno);
    ReadLocalAddress();
}

void TzuNetworkStream::Accept() {
    fNeedClose = false;
    ClearNextAction();
    BeginServer();
    TzuConnection& c = Conn();
    TzuSocket& socket = c.Socket();
    TzuSocket& listening = c.ListeningSocket();
    if (!listening.IsOpen()) {
        if (!socket.IsOpen()) RaiseNotSocket();
        if (!IsListening(socket.Handle())) RaiseSocketErrno(EINVAL);
        // Kept by the connection, not dropped: later Accepts take their
        // connections from it, and it is closed with the connection.
        const int family = socket.AddressFamily();
        listening.Attach(socket.Detach(), family);
    } else if (socket.IsOpen()) {
        // Taking another connection would have to drop the one held.
        RaiseSocketErrno(EISCONN);
    }
    const int family = listening.AddressFamily();
    auto peer = TzuIPAddress::CreateAddress(family);
    int handle;
    do {
        socklen_t len = peer->GetSockAddrSize();
        handle =
            ::accept4(listening.Handle(), peer->GetSockAddr(), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) RaiseSocketErrno(errno);
    socket.Attach(handle, family);
    SetPeerAddress(*peer);
}

}  // namespace zu
