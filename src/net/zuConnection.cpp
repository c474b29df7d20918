#include "net/zuConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "base/zuDateTime.h"
#include "base/zuScope.h"
#include "net/zuCleanUp.h"
#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"
#include "text/zuTranslator.h"

namespace zu {

// TzuConnection

TzuConnection::TzuConnection() = default;

TzuConnection::~TzuConnection() {
    // Nothing can be reported from a destructor: every exception stops here,
    // and the socket and the stream are released below either way.
    try {
        Close(false);
    } catch (...) {
    }
    try {
        InternalClose();
    } catch (...) {
    }
    ReleaseResources();
}

void TzuConnection::ReleaseResources() {
    fSocket.Close();
    fListeningSocket.Close();
    fNetworkStream.reset();
}

const std::string& TzuConnection::LocalIP() const {
    if (fNetworkStream) fNetworkStream->ResolveLocalAddress();
    return fLocalIP;
}

int TzuConnection::LocalPort() const {
    if (fNetworkStream) fNetworkStream->ResolveLocalAddress();
    return fLocalPort;
}

void TzuConnection::SetLocalAddress(std::string ip, int port) {
    fLocalIP = std::move(ip);
    fLocalPort = port;
}

void TzuConnection::SetPeerAddress(std::string ip, int port) {
    fPeerIP = std::move(ip);
    fPeerPort = port;
}

TzuNetworkStream& TzuConnection::NetworkStream() const {
    if (!fNetworkStream) RaiseSocketError(zuNetworkStreamRequired);
    return *fNetworkStream;
}

void TzuConnection::SetNetworkStream(std::unique_ptr<TzuNetworkStream> stream) {
    if (stream.get() == fNetworkStream.get()) {
        // The same object handed in twice: keep the one reference we have.
        (void)stream.release();
        return;
    }
    if (stream && fNetworkStream) stream->Assign(*fNetworkStream);
    fNetworkStream = std::move(stream);
    if (fNetworkStream) fNetworkStream->SetConnection(this);
}

std::size_t TzuConnection::ReceiveInto(std::span<char>) {
    // Only a connection that says it can receive in place is asked to.
    RaiseSocketError(zuNetworkStreamRequired);
}

bool TzuConnection::IsPeerClosed() {
    return fNetworkStream && fNetworkStream->NeedClose();
}

void TzuConnection::DoProgress(std::int64_t bytesProceed, std::int64_t totalBytes) {
    // Whoever set the handler may be gone once a free is pending.
    if (OnProgress && !IsFreePending()) OnProgress(this, bytesProceed, totalBytes);
}

void TzuConnection::DoReady() {
    if (OnReady && !IsFreePending()) OnReady(this);
}

void TzuConnection::Close(bool notifyPeer) {
    TzuBusyScope busy(*this);
    try {
        CloseStream(notifyPeer);
    } catch (...) {
        // The peer could not be told: the connection is closed all the same.
        DiscardTransportErrors([this] { InternalClose(); });
        throw;
    }
    // Whether the stream is done with its close exchange or not (an abort may
    // have stopped it), a closed connection is never left active.
    InternalClose();
}

void TzuConnection::CloseStream(bool notifyPeer) {
    if (!fActive) return;
    NetworkStream().Close(notifyPeer);
    if (notifyPeer) DispatchNextAction();
}

void TzuConnection::IncProgress(std::int64_t bytes) {
    fBytesProceed += bytes;
    DoProgress(fBytesProceed, fTotalBytes);
}

void TzuConnection::InitProgress(std::int64_t bytesProceed, std::int64_t totalBytes) {
    fBytesProceed = bytesProceed;
    NetworkStream().ResetProgress();
    fTotalBytes = totalBytes;
}

void TzuConnection::InternalClose() {
    if (fActive && fNetworkStream) fNetworkStream->BeforeClose();
    if (fNetworkStream) fNetworkStream->ForgetDeferredLocalAddress();
    SetActive(false);
    fSocket.Close();
}

void TzuConnection::CreateSocket(int family, int type, int protocol) {
    fIsAborted = false;
    // A socket left from a failed open would otherwise leak.
    if (fSocket.IsOpen()) InternalClose();
    const int handle = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (handle < 0) RaiseSocketErrno(errno);
    fSocket.Attach(handle, family, type);
}

void TzuConnection::WriteString(std::string_view text, std::string_view charSet) {
    TzuBusyScope busy(*this);
    TzuMemoryStream source;
    source.SetHoldsSecrets(true);
    source.WriteBytes(TzuTranslator::GetSecretBytes(text, charSet).Bytes());
    source.SetPosition(0);
    WriteData(&source);
}

// TzuSyncConnection

TzuSyncConnection::TzuSyncConnection() {
    fAbortFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fAbortFd < 0) RaiseSocketErrno(errno);
}

TzuSyncConnection::~TzuSyncConnection() {
    // The connection's own destructor closes the socket and the stream after
    // this; only the abort descriptor is this class's.
    if (fAbortFd >= 0) ::close(fAbortFd);
    fAbortFd = -1;
}

void TzuSyncConnection::ReleaseResources() {
    if (fAbortFd >= 0) {
        ::close(fAbortFd);
        fAbortFd = -1;
    }
    TzuConnection::ReleaseResources();
}

void TzuSyncConnection::Abort() {
    TzuConnection::Abort();
    // Every wait loop looks at IsAborted before it waits, so one not yet in
    // progress stops on the flag alone. Signalled now, the descriptor would
    // stay set and wake the first wait after the next Open, for nothing.
    if (IsWaiting()) WakeWait();
}

void TzuSyncConnection::WakeWait() {
    if (fAbortFd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fAbortFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TzuSyncConnection::ResetTimer() {
    fStartTime = TickCount();
}

short TzuSyncConnection::WaitSocket(short events, int timeOut) {
    // Nothing of a connection is guarded against another thread: a wait from
    // one would race the owner's handlers and its host loop.
    assert(std::this_thread::get_id() == fOwnerThread &&
           "a connection is used only by the thread that created it");
    const TzuWaitScope waiting(*this);
    return WaitForEvents(Socket().Handle(), events, fAbortFd, fStartTime, DisableGuiProcessing(),
                         timeOut);
}

// TzuTcpConnection

bool TzuTcpConnection::IsPeerClosed() {
    return fPeerClosed || TzuConnection::IsPeerClosed();
}

void TzuTcpConnection::SetActive(bool value) {
    TzuConnection::SetActive(value);
    if (value) {
        fPeerClosed = false;
    } else if (IsWaiting()) {
        // Closed by a handler inside a wait: wake that wait before its
        // descriptor number can be reused.
        WakeWait();
    }
}

void TzuTcpConnection::CloseQuietly() {
    DiscardTransportErrors([this] { Close(false); });
}

void TzuTcpConnection::DispatchNextAction() {
    TzuBusyScope busy(*this);
    switch (NetworkStream().NextAction()) {
        case TzuNextAction::naRead:
            ReadData(nullptr);
            break;
        case TzuNextAction::naWrite:
            WriteData(nullptr);
            break;
        case TzuNextAction::naNone:
            break;
    }
}

bool TzuTcpConnection::ReadData(TzuStream* destination) {
    TzuBusyScope busy(*this);
    ReadStep(destination);
    // An abort ends the protocol's further steps as well as the wait.
    while (!IsAborted() && Active()) {
        const TzuNextAction next = NetworkStream().NextAction();
        if (next == TzuNextAction::naRead)
            ReadStep(destination);
        else if (next == TzuNextAction::naWrite)
            WriteData(nullptr);
        else
            break;
    }
    return true;
}

template <typename TReceive>
void TzuTcpConnection::ReadOnce(TReceive&& receive) {
    ResetTimer();
    TzuNetworkStream& stream = NetworkStream();
    try {
        if (stream.HasReadData()) {
            stream.SetHasReadData(false);
            receive(stream);
            if (!stream.NeedClose() && !Active()) stream.ClearNextAction();
        } else {
            for (;;) {
                if (!Active()) RaiseNotSocket();
                if (stream.NeedClose() || IsAborted()) break;
                // Any readiness, a hang-up or an error included, is read: the
                // receive call reports data first, then the close or the error.
                if (WaitSocket(POLLIN, TimeOut()) != 0) {
                    if (!Active()) RaiseNotSocket();
                    receive(stream);
                    break;
                }
                if (fPeerClosed || stream.ShouldStop()) break;
            }
        }
    } catch (...) {
        if (IsPeerClosed()) CloseQuietly();
        throw;
    }
    if (IsPeerClosed()) Close(false);
}

void TzuTcpConnection::ReadStep(TzuStream* destination) {
    ReadOnce([destination](TzuNetworkStream& stream) { stream.Read(destination); });
}

bool TzuTcpConnection::CanReceiveInto() const {
    const TzuNetworkStream* stream = NetworkStreamOrNull();
    return stream && stream->CanReceiveInto();
}

std::size_t TzuTcpConnection::ReceiveInto(std::span<char> room) {
    TzuBusyScope busy(*this);
    std::size_t received = 0;
    ReadOnce([room, &received](TzuNetworkStream& stream) { received = stream.ReceiveInto(room); });
    return received;
}

bool TzuTcpConnection::WriteData(TzuStream* source) {
    TzuBusyScope busy(*this);
    WriteStep(source);
    while (!IsAborted() && Active()) {
        const TzuNextAction next = NetworkStream().NextAction();
        if (next == TzuNextAction::naRead)
            ReadData(nullptr);
        else if (next == TzuNextAction::naWrite)
            WriteStep(nullptr);
        else
            break;
    }
    return true;
}

void TzuTcpConnection::WriteStep(TzuStream* source) {
    ResetTimer();
    if (!Active()) RaiseNotSocket();
    TzuNetworkStream& stream = NetworkStream();
    // Data left unsent because the peer has gone is an error, not a success.
    auto closeForPeer = [&] {
        Close(false);
        if (source && source->Position() < source->Size()) RaiseNotSocket();
    };
    if (stream.NeedClose()) {
        closeForPeer();
        return;
    }
    try {
        if (stream.Write(source)) return;
        for (;;) {
            // A window handler inside the last wait may have closed the
            // socket: waiting on would spin on no socket at all.
            if (!Active()) RaiseNotSocket();
            if (IsAborted()) break;
            // poll is level-triggered: once pending input is known, stop asking
            // for it, or the wait would return at once, again and again.
            const short events = stream.HasReadData() ? POLLOUT : POLLOUT | POLLIN;
            const short revents = WaitSocket(events, TimeOut());
            if (revents != 0) {
                if (!Active()) RaiseNotSocket();
                if (revents & (POLLERR | POLLHUP)) {
                    if (const int err = Socket().PendingError(); err != 0) {
                        if (IsConnectionLostError(MapSocketErrno(err))) stream.SetNeedClose(true);
                        RaiseSocketErrno(err);
                    }
                    if (revents & POLLHUP) {
                        closeForPeer();
                        return;
                    }
                }
                if (revents & POLLIN) stream.SetHasReadData(true);
                if (revents & POLLOUT) {
                    ResetTimer();
                    if (stream.Write(source)) break;
                }
            }
            if (stream.NeedClose()) {
                closeForPeer();
                return;
            }
            if (stream.ShouldStop()) break;
        }
    } catch (...) {
        if (stream.NeedClose()) CloseQuietly();
        throw;
    }
}

// TzuTcpClientConnection

void TzuTcpClientConnection::Open(std::string_view ip, int port) {
    TzuBusyScope busy(*this);
    const auto address = TzuIPAddress::CreateIpAddress(ip);
    const int family = address->GetFamily();
    CreateSocket(family, SOCK_STREAM, IPPROTO_TCP);
    TzuNetworkStream& stream = NetworkStream();

    const std::string& binding = LocalBinding();
    if (binding.find_first_not_of(" \t\r\n") != std::string::npos) {
        const auto first = binding.find_first_not_of(" \t\r\n");
        const auto last = binding.find_last_not_of(" \t\r\n");
        auto local =
            TzuIPAddress::CreateBindingAddress(binding.substr(first, last - first + 1), family);
        stream.Bind(*local, 0);
    }

    if (!stream.Connect(*address, port)) {
        ResetTimer();
        const int timeOut = ConnectTimeOut() != 0 ? ConnectTimeOut() : TimeOut();
        while (!IsAborted()) {
            const short revents = WaitSocket(POLLOUT, timeOut);
            if (revents != 0) {
                if (!Socket().IsOpen()) RaiseNotSocket();
                // A failed connect always shows as an error or a hang-up: a
                // socket that is only writable has connected, and asking it
                // for an error would cost a system call per connection.
                if (revents & (POLLHUP | POLLERR)) {
                    if (const int err = Socket().PendingError(); err != 0) RaiseSocketErrno(err);
                }
                if (revents & (POLLOUT | POLLHUP | POLLERR)) break;
            }
        }
    }
    if (IsAborted()) {
        Close(false);
        return;
    }
    SetActive(true);
    try {
        DispatchNextAction();
        if (!Active()) RaiseSocketError(zuConnectionNotActive);
        stream.ConnectComplete();
        stream.NotifyReady();
    } catch (...) {
        // A half-made connection (a handshake that failed or a handler that
        // raised) is neither usable nor left open.
        CloseQuietly();
        throw;
    }
}

void TzuTcpClientConnection::StartStream() {
    TzuBusyScope busy(*this);
    if (!Active()) RaiseSocketError(zuConnectionNotActive);
    TzuNetworkStream& stream = NetworkStream();
    try {
        stream.BeginClient();
        if (IsAborted()) {
            Close(false);
        } else {
            DispatchNextAction();
            stream.NotifyReady();
        }
    } catch (...) {
        // The stream's protocol is out of step with the peer: nothing more
        // can be said on this socket.
        CloseQuietly();
        throw;
    }
}

}  // namespace zu
