// SOCKS proxy streams: they negotiate a tunnel to the real target with the
// proxy the connection's socket is connected to, through the connection's
// next-action steps, and then hand every operation to the stream they wrap
// (the plain stream, or a TLS stream whose handshake then runs through the
// tunnel). SOCKS4 sends the target's IPv4 address, SOCKS4a may send its name,
// SOCKS5 sends either and may log in with a user name and password.
//
// Reply bytes are received no further than the reply goes: what the proxy
// sends behind it belongs to the tunnelled protocol and stays in the socket
// for the wrapped stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/zuSecret.h"
#include "base/zuStream.h"
#include "base/zuTypes.h"
#include "net/zuNetworkStream.h"
#include "net/zuSocksReply.h"

namespace zu {

class TzuSocksNetworkStream : public TzuNetworkStream {
  public:
    enum : std::uint8_t {
        ssFirstRequest = 0,
        ssAuthentication = 1,
        ssConnectRequest = 2,
        ssGranted = 3,
        ssTunnel = 4,
    };

    explicit TzuSocksNetworkStream(std::unique_ptr<TzuNetworkStream> innerStream);
    ~TzuSocksNetworkStream() override;

    void SetConnection(TzuConnection* connection) override;
    void Assign(const TzuNetworkStream& source) override;
    bool Connect(TzuIPAddress& address, int port) override;
    void ConnectComplete() override;
    void Close(bool notifyPeer) override;
    void BeforeClose() override;
    void NotifyReady() override;
    void BeginClient() override;
    // A tunnel is a client's: no server side, broadcast or datagrams.
    void BeginServer() override {}
    void EnableBroadcast() override {}
    void Listen() override {}
    void Accept() override {}
    bool ReadFrom(TzuStream*, TzuIPAddress&, int&, const TzuIPAddress*,
                  const TzuDatagramCheck*) override {
        return false;
    }
    bool WriteTo(TzuStream*, TzuIPAddress&, int) override { return false; }
    bool Read(TzuStream* destination) override;
    bool Write(TzuStream* source) override;
    bool WriteBytes(TzuStream* source, std::int64_t count) override;
    bool CanReceiveInto() const override;
    std::size_t ReceiveInto(std::span<char> room) override;
    int GetReadBatchSize() override;
    int GetWriteBatchSize() override;
    bool IsProceedComplete() override;
    void ResetProgress() override;
    // Proxy bytes are no progress of the caller's: counted for the reply
    // only until the tunnel is up.
    void UpdateProgress(std::int64_t bytes) override;

    const std::string& TargetServer() const { return fTargetServer; }
    void SetTargetServer(std::string value) { fTargetServer = std::move(value); }
    // Sent as its low 16 bits.
    int TargetPort() const { return fTargetPort; }
    void SetTargetPort(int value) { fTargetPort = value; }
    const std::string& UserName() const { return fUserName; }
    void SetUserName(std::string value) { fUserName = std::move(value); }
    const TzuSecret& Password() const { return fPassword; }
    void SetPassword(std::string value) { fPassword = TzuSecret::Take(value); }
    void SetPassword(TzuSecret value) { fPassword = std::move(value); }

    std::uint8_t State() const { return fState; }
    TzuNetworkStream& InnerStream() const { return *fInnerStream; }

  protected:
    // The request of the current state; held as a secret, since the
    // SOCKS5 login carries the password.
    virtual TzuSecret BuildRequest() = 0;
    // True when `reply` is complete and accepted (the state has moved on).
    virtual bool ProcessReply(std::span<const std::uint8_t> reply) = 0;
    // The size of the current state's reply, as far as the bytes received so
    // far tell it.
    virtual int GetReplySize() = 0;

    void SetState(std::uint8_t value) { fState = value; }
    std::span<const std::uint8_t> ReplySoFar() const { return fReadBuffer.Bytes(); }
    // The tunnel is granted: the wrapped stream takes over.
    void Granted();
    // The target's address literal as bytes (4 or 16), from the parsed
    // address; empty when TargetServer is no literal.
    static TzuByteArray AddressBytes(const std::string& literal);

  private:
    // Runs `call` on the wrapped stream with the flags the connection keeps
    // on this one, and takes back what it asks for next.
    template <typename F>
    auto Forward(F&& call);

    std::unique_ptr<TzuNetworkStream> fInnerStream;
    TzuMemoryStream fReadBuffer;
    // The request being sent: the socket may take it in more than one go.
    TzuMemoryStream fRequest;
    std::string fTargetServer;
    int fTargetPort = 0;
    std::string fUserName;
    TzuSecret fPassword;
    std::uint8_t fState = ssFirstRequest;
    std::int64_t fReplyWanted = 0;
    std::int64_t fReplyReceived = 0;
};

class TzuSocks4NetworkStream : public TzuSocksNetworkStream {
  public:
    using TzuSocksNetworkStream::TzuSocksNetworkStream;

  protected:
    TzuSecret BuildRequest() override;
    bool ProcessReply(std::span<const std::uint8_t> reply) override;
    int GetReplySize() override;
};

class TzuSocks4aNetworkStream : public TzuSocks4NetworkStream {
  public:
    using TzuSocks4NetworkStream::TzuSocks4NetworkStream;

  protected:
    TzuSecret BuildRequest() override;
};

class TzuSocks5NetworkStream : public TzuSocksNetworkStream {
  public:
    using TzuSocksNetworkStream::TzuSocksNetworkStream;

  protected:
    TzuSecret BuildRequest() override;
    bool ProcessReply(std::span<const std::uint8_t> reply) override;
    int GetReplySize() override;

  private:
    TzuSocksReplyKind ReplyKind() const;

    // Whether the method selection offered the login beside no authentication.
    bool fOfferedLogin = false;
};

}  // namespace zu
