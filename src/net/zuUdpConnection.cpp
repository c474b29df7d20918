#include "net/zuUdpConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/zuSocketUtils.h"

namespace zu {

namespace {
constexpr const char* kBlanks = " \t\r\n";

// Whatever reached a bound socket before it was connected came before our
// first datagram: it cannot be a reply, and it may be a stranger's.
void DropQueuedDatagrams(int handle) {
    char byte;
    while (::recv(handle, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC) >= 0 || errno == EINTR) {
    }
}
}  // namespace

// TzuUdpConnection

TzuUdpConnection::TzuUdpConnection() {
    SetNetworkStream(std::make_unique<TzuNetworkStream>());
}

void TzuUdpConnection::SetActive(bool value) {
    TzuSyncConnection::SetActive(value);
    // The next socket is connected to nothing until its Open says so.
    if (!value) fPeerConnected = false;
    // Closed by a handler inside a wait: wake that wait before its descriptor
    // number can be reused.
    if (!value && IsWaiting()) WakeWait();
}

void TzuUdpConnection::SetPeer(std::unique_ptr<TzuIPAddress> address, bool connected) {
    fPeer = std::move(address);
    fPeerConnected = connected && fPeer;
    // A peer set any other way than by Open is not the one Open made.
    fOpenedIP.clear();
}

TzuIPAddress* TzuUdpConnection::OpenedPeer(std::string_view ip, int port,
                                           const std::string*& text) {
    if (!fPeer || fOpenedIP.empty() || ip != fOpenedIP || fPeer->GetPort() != port) return nullptr;
    text = &fOpenedText;
    return fPeer.get();
}

void TzuUdpConnection::SetOpenedPeer(std::string_view ip, std::string text) {
    fOpenedIP = ip;
    fOpenedText = std::move(text);
}

TzuIPAddress& TzuUdpConnection::Peer() {
    if (!fPeer) {
        auto peer = TzuIPAddress::CreateIpAddress(PeerIP());
        peer->SetPort(PeerPort());
        fPeer = std::move(peer);
    }
    return *fPeer;
}

TzuIPAddress& TzuUdpConnection::Sender() {
    const int family = Socket().AddressFamily();
    if (!fSender || fSender->GetFamily() != family) fSender = TzuIPAddress::CreateAddress(family);
    return *fSender;
}

bool TzuUdpConnection::ReadData(TzuStream* destination) {
    TzuBusyScope busy(*this);
    if (!Active()) RaiseNotSocket();
    TzuNetworkStream& stream = NetworkStream();
    // A batch size that can take no datagram is refused before the wait,
    // not after the datagram has come.
    (void)stream.GetReadBatchSize();
    TzuIPAddress& sender = Sender();
    // Without a peer (a socket that only listens) every sender is taken.
    const TzuIPAddress* onlyFrom = fPeer || !PeerIP().empty() ? &Peer() : nullptr;
    const TzuDatagramCheck* check = fDatagramCheck ? &fDatagramCheck : nullptr;
    int port = 0;
    // Once for the whole call: dropped datagrams do not buy more time.
    ResetTimer();
    if (stream.HasReadData()) {
        stream.SetHasReadData(false);
        if (stream.ReadFrom(destination, sender, port, onlyFrom, check)) return true;
    }
    for (;;) {
        if (!Active()) RaiseNotSocket();
        if (stream.ShouldStop()) break;
        // Any readiness is read, an error included: the receive reports it.
        if (WaitSocket(POLLIN, TimeOut()) != 0) {
            if (!Active()) RaiseNotSocket();
            if (stream.ReadFrom(destination, sender, port, onlyFrom, check)) break;
        }
    }
    return true;
}

bool TzuUdpConnection::WriteData(TzuStream* source) {
    TzuBusyScope busy(*this);
    if (!Active()) RaiseNotSocket();
    TzuNetworkStream& stream = NetworkStream();
    TzuIPAddress& target = Peer();
    ResetTimer();
    if (stream.WriteTo(source, target, PeerPort())) return true;
    // Only an abort ends a send early; the byte limit is for reading.
    while (!IsAborted()) {
        // poll is level-triggered: once pending input is known, stop asking
        // for it, or the wait would return at once, again and again.
        const short events = stream.HasReadData() ? POLLOUT : POLLOUT | POLLIN;
        const short revents = WaitSocket(events, TimeOut());
        // A handler inside the wait may have closed the socket: waiting on
        // would only sit out the time-out, or forever without one.
        if (!Active()) RaiseNotSocket();
        if (revents == 0) continue;
        if (revents & POLLERR) {
            if (const int err = Socket().PendingError(); err != 0) RaiseSocketErrno(err);
        }
        if (revents & POLLIN) stream.SetHasReadData(true);
        if (revents & POLLOUT) {
            ResetTimer();
            if (stream.WriteTo(source, target, PeerPort())) break;
        }
    }
    return true;
}

// TzuUdpClientConnection

void TzuUdpClientConnection::Open(std::string_view ip, int port) {
    TzuBusyScope busy(*this);
    // A resolver opens the same server again and again: its address is
    // parsed and formatted once, not for every exchange.
    const std::string* text = nullptr;
    std::unique_ptr<TzuIPAddress> parsed;
    TzuIPAddress* address = OpenedPeer(ip, port, text);
    if (!address) {
        parsed = TzuIPAddress::CreateIpAddress(ip);
        parsed->SetPort(port);
        address = parsed.get();
    }
    const int family = address->GetFamily();
    CreateSocket(family, SOCK_DGRAM, IPPROTO_UDP);
    TzuNetworkStream& stream = NetworkStream();
    // Nothing of an earlier socket carries over to this one.
    stream.ClearNextAction();
    stream.SetNeedClose(false);
    stream.SetHasReadData(false);

    bool bound = false;
    const std::string& binding = LocalBinding();
    if (const auto first = binding.find_first_not_of(kBlanks); first != std::string::npos) {
        const auto last = binding.find_last_not_of(kBlanks);
        auto local =
            TzuIPAddress::CreateBindingAddress(binding.substr(first, last - first + 1), family);
        stream.Bind(*local, 0);
        bound = true;
    }
    // A connected datagram socket takes datagrams from its peer alone, and
    // learns of a closed port from the peer's host instead of waiting out the
    // time-out.
    int rc;
    do {
        rc = ::connect(Socket().Handle(), address->GetSockAddr(), address->GetSockAddrSize());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) RaiseSocketErrno(errno);
    if (bound) DropQueuedDatagrams(Socket().Handle());

    if (parsed) {
        std::string canonical = parsed->GetIPText();
        stream.SetPeerAddress(canonical, port);
        SetPeer(std::move(parsed), true);
        SetOpenedPeer(ip, std::move(canonical));
    } else {
        stream.SetPeerAddress(*text, port);
        SetPeerConnected();
    }
    SetActive(true);
    // The system chose the local port at connect; it is read when asked for.
    stream.DeferLocalAddress();
    stream.NotifyReady();
}

}  // namespace zu
