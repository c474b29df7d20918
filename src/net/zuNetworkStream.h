// The layer that moves bytes over a connection's socket in batches, counts
// them, throttles them and keeps the two ends' addresses. Protocol streams
// (TLS, proxies) derive from it and ask their connection for the next action
// (a read or a write) while they run their own exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/zuStream.h"
#include "base/zuTypes.h"

namespace zu {

class TzuConnection;
class TzuIPAddress;

enum class TzuNextAction : std::uint8_t { naNone = 0, naRead = 1, naWrite = 2 };

// Decides from its bytes whether a received datagram is kept; a refused one is
// dropped as if it had never come.
using TzuDatagramCheck = std::function<bool(std::span<const std::uint8_t> datagram)>;

class TzuNetworkStream : public TzuObject {
  public:
    TzuNetworkStream() = default;
    ~TzuNetworkStream() override = default;
    TzuNetworkStream(const TzuNetworkStream&) = delete;
    TzuNetworkStream& operator=(const TzuNetworkStream&) = delete;

    // BatchSize, cut to what is left of the connection's read limit.
    virtual int GetBatchSize();
    virtual void SetConnection(TzuConnection* connection) { fConnection = connection; }
    // Takes over the addresses and the pending-data mark of the stream it
    // replaces.
    virtual void Assign(const TzuNetworkStream& source);
    // Starts connecting; true when connected at once.
    virtual bool Connect(TzuIPAddress& address, int port);
    virtual void ConnectComplete() { DeferLocalAddress(); }
    virtual bool Bind(TzuIPAddress& address, int port);
    // Binds to the first free port from `portFrom` to `portTo`; ports in use
    // or not allowed are passed over, the last one's error is raised.
    virtual void BindRange(TzuIPAddress& address, int portFrom, int portTo);
    // IPv4 only: raises "Invalid address family" (-7) on an IPv6 socket.
    virtual void EnableBroadcast();
    // Makes the bound socket listen; LocalIP and LocalPort tell where.
    virtual void Listen();
    // Takes one pending connection: the listening handle moves to the
    // connection's ListeningSocket (on the first Accept) and the accepted one
    // becomes its socket. Raises 10035 when none is pending and 10056 while
    // the connection still holds an earlier accepted peer.
    virtual void Accept();
    virtual void AcceptComplete() { UpdateLocalAddress(); }
    virtual void Close(bool notifyPeer);
    virtual void BeforeClose() {}
    virtual void NotifyReady();
    // Appends what the socket has to `destination` until it would block or
    // about a mebibyte has come; false when the last call would have blocked.
    // Without a destination: true.
    virtual bool Read(TzuStream* destination);
    // Sends the rest of `source`; false when the socket would block (the
    // source is then positioned after the last byte the system took).
    virtual bool Write(TzuStream* source);
    // Whether ReceiveInto gives the bytes the caller reads (a stream with a
    // protocol of its own must say so itself).
    virtual bool CanReceiveInto() const;
    // One receive of at most the read batch straight into `room`; the bytes
    // received (0 when the socket would block or the peer closed).
    virtual std::size_t ReceiveInto(std::span<char> room);
    virtual bool WriteBytes(TzuStream* source, std::int64_t count);
    // One datagram appended to `destination`, its sender in `address` and
    // `port`; false when none was waiting or it was refused. A datagram
    // longer than the read batch raises 10040 (message too long), never passes
    // cut. The peer address is left as it is.
    // `onlyFrom`, when given, is the one sender whose datagrams are taken;
    // `check` may refuse a datagram by its bytes.
    virtual bool ReadFrom(TzuStream* destination, TzuIPAddress& address, int& port,
                          const TzuIPAddress* onlyFrom = nullptr,
                          const TzuDatagramCheck* check = nullptr);
    // One datagram of at most the write batch from `source` to `address` and
    // `port`; false when the socket would block (the source is then back
    // where it was). The peer address is left as it is.
    virtual bool WriteTo(TzuStream* source, TzuIPAddress& address, int port);
    // One recv or send. The system's error comes back with the result, read
    // at once: the bit-rate pause after a transfer runs waits of its own.
    struct TzuIoResult {
        int Count = 0;  // bytes moved; for a receive, 0 is the peer's orderly close
        int Error = 0;  // errno of a failed call, 0 when it worked
    };
    virtual TzuIoResult ReceiveBuffer(void* buffer, int size);
    virtual TzuIoResult SendBuffer(const void* buffer, int size);
    virtual int GetReadBatchSize() { return GetBatchSize(); }
    virtual int GetWriteBatchSize();
    virtual bool IsProceedComplete();
    virtual void ResetProgress() { fBytesProceed = 0; }
    virtual void UpdateProgress(std::int64_t bytes);
    virtual void BeginClient() {}
    virtual void BeginServer() {}

    void UpdateLocalAddress();
    // The local address is read from the socket only when someone asks for it
    // (LocalIP, LocalPort, here or on the connection) while the connection is
    // active: most connections never need it, and reading it costs a system
    // call. Closed before anyone asked, the connection forgets it.
    void DeferLocalAddress() { fLocalAddressPending = true; }
    // Reads a deferred local address now; nothing when none is deferred or
    // the connection is not active.
    void ResolveLocalAddress() const;
    // Called as the socket closes: a deferred address can no longer be read.
    void ForgetDeferredLocalAddress();
    void SetPeerAddress(const TzuIPAddress& address);
    void SetPeerAddress(const std::string& ip, int port);
    void ClearNextAction() { fNextAction = TzuNextAction::naNone; }
    // The first request since the last clear wins.
    void SetNextAction(TzuNextAction value) {
        if (fNextAction == TzuNextAction::naNone) fNextAction = value;
    }
    TzuNextAction NextAction() const { return fNextAction; }
    bool ShouldStop();
    // Pauses as long as `bytes` take at the connection's bit rate.
    void Throttle(std::int64_t bytes);

    TzuConnection* Connection() const { return fConnection; }
    const std::string& LocalIP() const;
    int LocalPort() const;
    const std::string& PeerIP() const { return fPeerIP; }
    int PeerPort() const { return fPeerPort; }
    bool HasReadData() const { return fHasReadData; }
    void SetHasReadData(bool value) { fHasReadData = value; }
    std::int64_t BytesProceed() const { return fBytesProceed; }
    bool NeedClose() const { return fNeedClose; }
    void SetNeedClose(bool value) { fNeedClose = value; }

  protected:
    // The connection, or "NetworkStream is required" (-5) style failure when
    // the stream is used on its own.
    TzuConnection& Conn() const;
    int Handle() const;
    // The socket's local address into this stream and its connection, active
    // or not (a listening or freshly bound socket is not active yet).
    void ReadLocalAddress();
    // One receive into all of `room` (no batch applies): a stream that sizes
    // its own receives, such as one that reads whole records, calls it.
    std::size_t ReceiveSome(std::span<char> room);

  private:
    TzuConnection* fConnection = nullptr;
    TzuNextAction fNextAction = TzuNextAction::naNone;
    // Filled on demand from const accessors (see DeferLocalAddress).
    mutable std::string fLocalIP;
    mutable int fLocalPort = 0;
    mutable bool fLocalAddressPending = false;
    std::string fPeerIP;
    int fPeerPort = 0;
    bool fHasReadData = false;
    std::int64_t fBytesProceed = 0;
    bool fNeedClose = false;
};

}  // namespace zu
