// Connections: a socket, its network stream, and the loops that wait for the
// socket and drive reads and writes until the stream is satisfied. The TCP
// client connection is what the TCP client component uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/zuDeferredFree.h"
#include "base/zuStream.h"
#include "base/zuTypes.h"
#include "net/zuNetworkStream.h"
#include "net/zuSocket.h"

namespace zu {

class TzuIPAddress;

// Free it with TzuDeferredFree::Free (or hold it in a TzuDeferredPtr) when a
// handler running inside one of its waits may be the one to free it.
class TzuConnection : public TzuObject, public TzuDeferredFree {
  public:
    TzuConnection();
    ~TzuConnection() override;

    int BatchSize() const { return fBatchSize; }
    void SetBatchSize(int value) { fBatchSize = value; }
    // 0: no limit.
    int BitsPerSec() const { return fBitsPerSec; }
    void SetBitsPerSec(int value) { fBitsPerSec = value; }
    bool IsAborted() const { return fIsAborted; }
    bool Active() const { return fActive; }
    std::int64_t BytesProceed() const { return fBytesProceed; }
    std::int64_t TotalBytes() const { return fTotalBytes; }
    // Reading stops once the stream has counted this many bytes; -1: no limit.
    std::int64_t BytesToProceed() const { return fBytesToProceed; }
    void SetBytesToProceed(std::int64_t value) { fBytesToProceed = value; }
    // Read from the socket when first asked for, if the stream deferred it.
    const std::string& LocalIP() const;
    int LocalPort() const;
    const std::string& PeerIP() const { return fPeerIP; }
    int PeerPort() const { return fPeerPort; }
    void SetLocalAddress(std::string ip, int port);
    void SetPeerAddress(std::string ip, int port);
    bool UseIpV6() const { return fUseIpV6; }
    void SetUseIpV6(bool value) { fUseIpV6 = value; }
    // Waits bypass the host-loop hook: no window event runs inside them.
    bool DisableGuiProcessing() const { return fDisableGuiProcessing; }
    void SetDisableGuiProcessing(bool value) { fDisableGuiProcessing = value; }

    // Raises "NetworkStream is required" (-5) when none is set.
    TzuNetworkStream& NetworkStream() const;
    TzuNetworkStream* NetworkStreamOrNull() const { return fNetworkStream.get(); }
    // A different stream takes over the current one's addresses, then the
    // current one is freed; nullptr frees it.
    void SetNetworkStream(std::unique_ptr<TzuNetworkStream> stream);

    TzuSocket& Socket() { return fSocket; }
    const TzuSocket& Socket() const { return fSocket; }
    // The listening socket that the stream's first Accept moved aside: it
    // stays open for further Accepts, whatever becomes of the accepted
    // connection, until CloseListening or the connection's destruction.
    TzuSocket& ListeningSocket() { return fListeningSocket; }
    void CloseListening() { fListeningSocket.Close(); }
    // The descriptor that wakes a wait when Abort is called; -1 when there is none.
    virtual int AbortHandle() const { return -1; }
    // The address the datagram socket is connected to; nullptr when it is
    // connected to none.
    virtual const TzuIPAddress* ConnectedPeer() const { return nullptr; }
    // Whether a wait of this connection (for its socket, or a bit-rate pause)
    // is in progress; a handler inside one may start another.
    bool IsWaiting() const { return fWaiting > 0; }

    // Marks a wait as in progress for as long as it lives: Abort and a close
    // from a handler wake only a wait that is marked.
    class TzuWaitScope {
      public:
        explicit TzuWaitScope(TzuConnection& connection) : fConnection(connection) {
            ++fConnection.fWaiting;
        }
        ~TzuWaitScope() { --fConnection.fWaiting; }
        TzuWaitScope(const TzuWaitScope&) = delete;
        TzuWaitScope& operator=(const TzuWaitScope&) = delete;

      private:
        TzuConnection& fConnection;
    };

    virtual bool IsPeerClosed();
    virtual void DoProgress(std::int64_t bytesProceed, std::int64_t totalBytes);
    virtual void DoReady();
    virtual void SetActive(bool value) { fActive = value; }
    virtual void Close(bool notifyPeer);
    virtual void CloseStream(bool notifyPeer);
    virtual bool ReadData(TzuStream* destination) = 0;
    virtual bool WriteData(TzuStream* source) = 0;
    // Whether ReceiveInto may be used instead of ReadData: the bytes then go
    // straight where the caller keeps them.
    virtual bool CanReceiveInto() const { return false; }
    // Waits (within the time-out) for what arrives next and receives at most
    // one batch of it into `room`; the bytes received, 0 when none came (an
    // abort, the read limit reached, the peer closed).
    virtual std::size_t ReceiveInto(std::span<char> room);
    virtual void DispatchNextAction() {}
    virtual void Abort() { fIsAborted = true; }

    void IncProgress(std::int64_t bytes);
    void InitProgress(std::int64_t bytesProceed, std::int64_t totalBytes);
    void InternalClose();
    // Sends `text` converted to `charSet`. A command line may carry a login:
    // the bytes are held only in buffers that are zeroed once sent.
    void WriteString(std::string_view text, std::string_view charSet);

    TzuProgressEvent OnProgress;
    TzuNotifyEvent OnReady;

  protected:
    // Creates the socket (non-blocking), closing one that is still open.
    void CreateSocket(int family, int type, int protocol);
    virtual void ReleaseResources();
    void FreeRequested() override { Abort(); }

  private:
    TzuSocket fSocket;
    TzuSocket fListeningSocket;
    int fBatchSize = 8192;
    int fBitsPerSec = 0;
    bool fIsAborted = false;
    std::unique_ptr<TzuNetworkStream> fNetworkStream;
    bool fActive = false;
    std::int64_t fBytesProceed = 0;
    std::int64_t fTotalBytes = 0;
    std::int64_t fBytesToProceed = -1;
    std::string fLocalIP;
    int fLocalPort = 0;
    std::string fPeerIP;
    int fPeerPort = 0;
    bool fUseIpV6 = false;
    bool fDisableGuiProcessing = false;
    int fWaiting = 0;
};

// A connection whose waits block the calling thread with a time-out and can be
// ended early by Abort. It belongs to the thread that made it: its waits run
// there (a debug build checks), and so do the handlers they call.
class TzuSyncConnection : public TzuConnection {
  public:
    TzuSyncConnection();
    ~TzuSyncConnection() override;

    // Milliseconds; -1: no limit.
    int TimeOut() const { return fTimeOut; }
    void SetTimeOut(int value) { fTimeOut = value; }
    // Local address to bind before connecting; empty or blank: none.
    const std::string& LocalBinding() const { return fLocalBinding; }
    void SetLocalBinding(std::string value) { fLocalBinding = std::move(value); }

    int AbortHandle() const override { return fAbortFd; }
    void Abort() override;

  protected:
    void ResetTimer();
    std::uint64_t StartTime() const { return fStartTime; }
    // One wait for `events` on the socket; 0 when it ended for an abort.
    short WaitSocket(short events, int timeOut);
    // Wakes a socket wait in progress without marking the connection aborted.
    void WakeWait();
    void ReleaseResources() override;

  private:
    int fTimeOut = 5000;
    int fAbortFd = -1;
    std::uint64_t fStartTime = 0;
    std::string fLocalBinding;
    std::thread::id fOwnerThread = std::this_thread::get_id();
};

class TzuTcpConnection : public TzuSyncConnection {
  public:
    bool ReadData(TzuStream* destination) override;
    bool WriteData(TzuStream* source) override;
    bool CanReceiveInto() const override;
    std::size_t ReceiveInto(std::span<char> room) override;
    void DispatchNextAction() override;
    bool IsPeerClosed() override;
    void SetActive(bool value) override;

  protected:
    bool PeerClosed() const { return fPeerClosed; }
    // Close(false) on a clean-up path: a transport error there must not hide
    // the one being reported.
    void CloseQuietly();

  private:
    // One read step: input known to be waiting (seen during a write) is
    // received at once, else the socket is waited for and received from once;
    // `receive(stream)` puts the bytes where the caller keeps them.
    template <typename TReceive>
    void ReadOnce(TReceive&& receive);
    void ReadStep(TzuStream* destination);
    void WriteStep(TzuStream* source);

    bool fPeerClosed = false;
};

class TzuTcpClientConnection : public TzuTcpConnection {
  public:
    // Milliseconds for connecting; 0: TimeOut.
    int ConnectTimeOut() const { return fConnectTimeOut; }
    void SetConnectTimeOut(int value) { fConnectTimeOut = value; }

    // Connects to the address literal `ip`; on return the connection is
    // Active with both ends' addresses known and the stream's handshake run
    // (or, after Abort, closed). A failure once connected (the handshake)
    // leaves it closed; one before leaves the socket for the next Open or
    // Close.
    void Open(std::string_view ip, int port);
    // Runs the handshake of a stream set on an open connection (STARTTLS, a
    // proxy tunnel); a failure leaves the connection closed.
    void StartStream();

  private:
    int fConnectTimeOut = 0;
};

}  // namespace zu
