#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/zuHostLoop.h"
#include "base/zuStream.h"
#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"
#include "net/zuUdpConnection.h"
#include "zuUdpTestPeer.h"

namespace zu {
namespace {

using test::TUdpPeer;

template <class F>
EzuSocketError Raised(F&& f) {
    try {
        f();
    } catch (const EzuSocketError& e) {
        return e;
    }
    return EzuSocketError("nothing raised", 0);
}

// Counts the waits that go through it.
class TCountingHook : public TzuHostLoop {
  public:
    TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) override {
        ++Waits;
        // Once, before the first wait: what the waiting read is to receive.
        if (BeforeWait) std::exchange(BeforeWait, nullptr)();
        return fInner.Wait(fd, events, abortFd, timeoutMs);
    }
    int StartTimer(int intervalMs, std::function<void()> callback) override {
        return fInner.StartTimer(intervalMs, std::move(callback));
    }
    void StopTimer(int id) override { fInner.StopTimer(id); }

    int Waits = 0;
    std::function<void()> BeforeWait;

  private:
    TzuPollHostLoop fInner;
};

class THookScope {
  public:
    explicit THookScope(TzuHostLoop* loop) : fPrevious(TzuHostLoop::Install(loop)) {}
    ~THookScope() { TzuHostLoop::Install(fPrevious); }

  private:
    TzuHostLoop* fPrevious;
};

std::string Send(TzuUdpConnection& c, std::string_view data) {
    TzuMemoryStream source(data);
    c.WriteData(&source);
    return std::string(data.substr(0, static_cast<size_t>(source.Position())));
}

std::string Read(TzuUdpConnection& c) {
    TzuMemoryStream dest;
    c.ReadData(&dest);
    return std::string(dest.View());
}

class UdpConnectionTest : public ::testing::Test {
  protected:
    UdpConnectionTest() { fConn.SetTimeOut(5000); }

    TzuUdpClientConnection fConn;
    TUdpPeer fPeer;
};

TEST_F(UdpConnectionTest, LocalAddressIsReadWhenAskedAndForgottenWhenNeverAsked) {
    // Never asked while open: nothing of that socket is reported after it.
    fConn.Open("127.0.0.1", fPeer.Port());
    EXPECT_EQ(Send(fConn, "unasked"), "unasked");
    int from = 0;
    EXPECT_EQ(fPeer.Receive(&from), "unasked");
    fConn.Close(false);
    EXPECT_EQ(fConn.LocalPort(), 0);
    EXPECT_EQ(fConn.LocalIP(), "");

    // Asked after the first datagram: the port it went out from.
    fConn.Open("127.0.0.1", fPeer.Port());
    EXPECT_EQ(Send(fConn, "asked"), "asked");
    EXPECT_EQ(fPeer.Receive(&from), "asked");
    EXPECT_EQ(fConn.LocalPort(), from);
    EXPECT_EQ(fConn.NetworkStream().LocalPort(), from);
    fConn.Close(false);
    EXPECT_EQ(fConn.LocalPort(), from);
}

TEST_F(UdpConnectionTest, ReopeningGoesToTheServerOfEachOpen) {
    TUdpPeer other;
    struct TCase {
        TUdpPeer* server;
        const char* text;
    };
    const TCase cases[] = {{&fPeer, "a"}, {&fPeer, "b"}, {&other, "c"}, {&fPeer, "d"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        fConn.Open("127.0.0.1", c.server->Port());
        EXPECT_EQ(fConn.PeerIP(), "127.0.0.1");
        EXPECT_EQ(fConn.PeerPort(), c.server->Port());
        EXPECT_EQ(Send(fConn, c.text), c.text);
        int from = 0;
        EXPECT_EQ(c.server->Receive(&from), c.text);
        c.server->SendTo(from, std::string("re ") + c.text);
        EXPECT_EQ(Read(fConn), std::string("re ") + c.text);
        fConn.Close(false);
    }
}

TEST_F(UdpConnectionTest, OneDatagramEachWayWithBothEndsKnown) {
    fConn.Open("127.0.0.1", fPeer.Port());
    ASSERT_TRUE(fConn.Active());
    EXPECT_EQ(fConn.PeerIP(), "127.0.0.1");
    EXPECT_EQ(fConn.PeerPort(), fPeer.Port());
    EXPECT_EQ(fConn.LocalIP(), "127.0.0.1");
    ASSERT_GT(fConn.LocalPort(), 0);

    EXPECT_EQ(Send(fConn, "first"), "first");
    EXPECT_EQ(Send(fConn, "second"), "second");
    int from = 0;
    EXPECT_EQ(fPeer.Receive(&from), "first");
    EXPECT_EQ(from, fConn.LocalPort());
    EXPECT_EQ(fPeer.Receive(), "second");

    // Two datagrams waiting are two reads, never one.
    fPeer.SendTo(fConn.LocalPort(), "one");
    fPeer.SendTo(fConn.LocalPort(), "two");
    EXPECT_EQ(Read(fConn), "one");
    EXPECT_EQ(Read(fConn), "two");
    fPeer.SendTo(fConn.LocalPort(), "");
    EXPECT_EQ(Read(fConn), "");
    EXPECT_EQ(fConn.PeerPort(), fPeer.Port());

    fConn.Close(false);
    EXPECT_FALSE(fConn.Active());
    EXPECT_EQ(Raised([&] { Read(fConn); }).ErrorCode(), zuWSAENOTSOCK);
    EXPECT_EQ(Raised([&] { Send(fConn, "x"); }).ErrorCode(), zuWSAENOTSOCK);
}

TEST_F(UdpConnectionTest, OneSendIsOneDatagramOfAtMostTheBatch) {
    fConn.SetBatchSize(4);
    fConn.Open("127.0.0.1", fPeer.Port());
    TzuMemoryStream source("abcdefgh");
    fConn.WriteData(&source);
    EXPECT_EQ(source.Position(), 4);
    EXPECT_EQ(fPeer.Receive(), "abcd");
    fConn.WriteData(&source);
    EXPECT_EQ(fPeer.Receive(), "efgh");
}

TEST_F(UdpConnectionTest, OverIpv6Loopback) {
    std::unique_ptr<TUdpPeer> peer;
    try {
        peer = std::make_unique<TUdpPeer>("::1", AF_INET6);
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    fConn.Open("::1", peer->Port());
    EXPECT_EQ(fConn.LocalIP(), "::1");
    Send(fConn, "ping");
    int from = 0;
    EXPECT_EQ(peer->Receive(&from), "ping");
    peer->SendTo(from, "pong");
    EXPECT_EQ(Read(fConn), "pong");
}

TEST_F(UdpConnectionTest, SilentPeerTimesOut) {
    fConn.SetTimeOut(200);
    fConn.Open("127.0.0.1", fPeer.Port());
    Send(fConn, "hello?");
    const auto e = Raised([&] { Read(fConn); });
    EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
    EXPECT_EQ(e.Message(), "Timeout error occured");
    // A time-out leaves the connection as it was.
    EXPECT_TRUE(fConn.Active());
    fPeer.SendTo(fConn.LocalPort(), "late");
    EXPECT_EQ(Read(fConn), "late");
}

TEST_F(UdpConnectionTest, ClosedPortIsRefusedInsteadOfWaitedFor) {
    int closedPort;
    {
        TUdpPeer gone;
        closedPort = gone.Port();
    }
    fConn.SetTimeOut(-1);
    fConn.Open("127.0.0.1", closedPort);
    Send(fConn, "anyone?");
    const auto e = Raised([&] { Read(fConn); });
    EXPECT_EQ(e.ErrorCode(), zuWSAECONNREFUSED);
    EXPECT_EQ(e.Message(), std::strerror(ECONNREFUSED));
}

TEST_F(UdpConnectionTest, StrangersAreIgnoredAndNeverRepointThePeer) {
    fConn.Open("127.0.0.1", fPeer.Port());
    TUdpPeer stranger;
    stranger.SendTo(fConn.LocalPort(), "from a stranger");
    // The same address on another port is a stranger too.
    fPeer.SendTo(fConn.LocalPort(), "from the server");
    EXPECT_EQ(Read(fConn), "from the server");
    EXPECT_EQ(fConn.PeerPort(), fPeer.Port());
    Send(fConn, "still to the server");
    EXPECT_EQ(fPeer.Receive(), "still to the server");
    EXPECT_EQ(stranger.Receive(nullptr, 50), "");
}

// Tells the port it was bound to before the connection connects.
class TBindWatchStream : public TzuNetworkStream {
  public:
    bool Bind(TzuIPAddress& address, int port) override {
        const bool done = TzuNetworkStream::Bind(address, port);
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(Connection()->Socket().Handle(), reinterpret_cast<sockaddr*>(&bound), &len);
        OnBound(ntohs(bound.sin_port));
        return done;
    }
    std::function<void(int port)> OnBound;
};

TEST_F(UdpConnectionTest, DatagramsQueuedBeforeTheConnectAreDropped) {
    auto stream = std::make_unique<TBindWatchStream>();
    TUdpPeer stranger;
    stream->OnBound = [&](int port) {
        stranger.SendTo(port, "early stranger");
        fPeer.SendTo(port, "early, before any question");
    };
    fConn.SetNetworkStream(std::move(stream));
    fConn.SetLocalBinding("127.0.0.1");
    fConn.Open("127.0.0.1", fPeer.Port());
    fPeer.SendTo(fConn.LocalPort(), "reply");
    EXPECT_EQ(Read(fConn), "reply");
}

TEST_F(UdpConnectionTest, OneDeadlineCoversTheWholeReadWhateverIsDropped) {
    fConn.SetTimeOut(300);
    fConn.Open("127.0.0.1", fPeer.Port());
    // Datagrams the read refuses keep coming, long after the time-out.
    fConn.SetDatagramCheck(
        [](std::span<const std::uint8_t> d) { return d.size() == 0 || d[0] != 'x'; });
    std::atomic<bool> sending{true};
    std::thread spammer([&] {
        for (int i = 0; i < 150 && sending; ++i) {
            fPeer.SendTo(fConn.LocalPort(), "x refused");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto e = Raised([&] { Read(fConn); });
    const bool stillSending = sending.exchange(false);
    spammer.join();
    EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
    EXPECT_TRUE(stillSending) << "the read outlasted three seconds of refused datagrams";

    fPeer.SendTo(fConn.LocalPort(), "x refused");
    fPeer.SendTo(fConn.LocalPort(), "kept");
    EXPECT_EQ(Read(fConn), "kept");
}

TEST_F(UdpConnectionTest, DatagramLongerThanTheBatchIsAnErrorNeverCut) {
    fConn.SetBatchSize(16);
    fConn.Open("127.0.0.1", fPeer.Port());
    fPeer.SendTo(fConn.LocalPort(), std::string(17, 'L'));
    fPeer.SendTo(fConn.LocalPort(), std::string(16, 'F'));
    TzuMemoryStream dest;
    const auto e = Raised([&] { fConn.ReadData(&dest); });
    EXPECT_EQ(e.ErrorCode(), 10040);
    EXPECT_EQ(e.Message(), std::strerror(EMSGSIZE));
    EXPECT_EQ(dest.Size(), 0);
    // The long one is gone; the next one fits.
    EXPECT_EQ(Read(fConn), std::string(16, 'F'));
}

// A stream whose first sends are told to wait, as a full send buffer would.
class TBusySendStream : public TzuNetworkStream {
  public:
    bool WriteTo(TzuStream* source, TzuIPAddress& address, int port) override {
        if (Busy > 0) {
            --Busy;
            if (WhileBusy) WhileBusy();
            return false;
        }
        return TzuNetworkStream::WriteTo(source, address, port);
    }
    int Busy = 1;
    std::function<void()> WhileBusy;
};

TEST_F(UdpConnectionTest, DatagramArrivingWhileASendWaitsIsReadWithoutWaiting) {
    auto owned = std::make_unique<TBusySendStream>();
    TBusySendStream* stream = owned.get();
    fConn.SetNetworkStream(std::move(owned));
    fConn.Open("127.0.0.1", fPeer.Port());
    stream->WhileBusy = [&] { fPeer.SendTo(fConn.LocalPort(), "arrived meanwhile"); };

    TCountingHook hook;
    THookScope scope(&hook);
    Send(fConn, "question");
    EXPECT_EQ(fPeer.Receive(), "question");
    EXPECT_TRUE(stream->HasReadData());
    const int waits = hook.Waits;
    EXPECT_EQ(Read(fConn), "arrived meanwhile");
    EXPECT_EQ(hook.Waits, waits);
    EXPECT_FALSE(stream->HasReadData());
}

TEST_F(UdpConnectionTest, WaitsGoThroughTheHookUnlessGuiProcessingIsDisabled) {
    fConn.Open("127.0.0.1", fPeer.Port());
    TCountingHook hook;
    THookScope scope(&hook);
    for (const bool noGui : {false, true}) {
        SCOPED_TRACE(noGui);
        fConn.SetDisableGuiProcessing(noGui);
        hook.Waits = 0;
        // Through the hook the datagram is sent from inside the read's first
        // wait, so the read certainly waited; without it, no wait may reach
        // the hook however late the datagram comes.
        std::thread later;
        if (noGui)
            later = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                fPeer.SendTo(fConn.LocalPort(), "late");
            });
        else
            hook.BeforeWait = [&] { fPeer.SendTo(fConn.LocalPort(), "late"); };
        EXPECT_EQ(Read(fConn), "late");
        if (later.joinable()) later.join();
        EXPECT_EQ(hook.Waits > 0, !noGui);
    }
}

TEST_F(UdpConnectionTest, HandlerInsideTheWaitAbortsOrCloses) {
    const struct {
        const char* name;
        bool close;
        std::int32_t code;
    } cases[] = {{"abort", false, 0}, {"close", true, zuWSAENOTSOCK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fConn.Open("127.0.0.1", fPeer.Port());
        const int timer = TzuHostLoop::Current().StartTimer(30, [&] {
            if (c.close)
                fConn.Close(false);
            else
                fConn.Abort();
        });
        TzuMemoryStream dest;
        const auto e = Raised([&] { fConn.ReadData(&dest); });
        TzuHostLoop::Current().StopTimer(timer);
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_EQ(dest.Size(), 0);
    }
}

// Runs a handler as the next wait starts, the way a window event would.
class THandlerHook : public TzuHostLoop {
  public:
    TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) override {
        if (auto handler = std::exchange(Handler, nullptr)) handler();
        return fInner.Wait(fd, events, abortFd, timeoutMs);
    }
    int StartTimer(int intervalMs, std::function<void()> callback) override {
        return fInner.StartTimer(intervalMs, std::move(callback));
    }
    void StopTimer(int id) override { fInner.StopTimer(id); }

    std::function<void()> Handler;

  private:
    TzuPollHostLoop fInner;
};

TEST_F(UdpConnectionTest, ClosedByAHandlerWhileASendWaitsIsNotASocketAtOnce) {
    auto owned = std::make_unique<TBusySendStream>();
    fConn.SetNetworkStream(std::move(owned));
    fConn.SetTimeOut(2000);
    fConn.Open("127.0.0.1", fPeer.Port());
    THandlerHook hook;
    THookScope scope(&hook);
    hook.Handler = [&] { fConn.Close(false); };
    const auto e = Raised([&] { Send(fConn, "question"); });
    EXPECT_EQ(e.ErrorCode(), zuWSAENOTSOCK) << e.Message();
    EXPECT_EQ(fPeer.Receive(nullptr, 50), "");
}

TEST_F(UdpConnectionTest, OpenRefusesWhatItCannotUse) {
    EXPECT_EQ(Raised([&] { fConn.Open("dns.example.com", 53); }).ErrorCode(), zuInvalidHostAddress);
    EXPECT_EQ(Raised([&] { fConn.Open("127.0.0.1", 70000); }).ErrorCode(), zuInvalidPortNumber);
    fConn.SetLocalBinding("not-an-address");
    EXPECT_EQ(Raised([&] { fConn.Open("127.0.0.1", fPeer.Port()); }).ErrorCode(),
              zuInvalidHostAddress);
    EXPECT_FALSE(fConn.Active());
    fConn.SetLocalBinding(" 127.0.0.2 ");
    fConn.Open("127.0.0.1", fPeer.Port());
    EXPECT_EQ(fConn.LocalIP(), "127.0.0.2");
    fConn.SetBatchSize(0);
    EXPECT_EQ(Raised([&] { Send(fConn, "x"); }).ErrorCode(), zuInvalidBatchSize);
    EXPECT_EQ(Raised([&] { Read(fConn); }).ErrorCode(), zuInvalidBatchSize);
}

// ---- binding to a port range, broadcasting

class TBareUdpConnection : public TzuUdpConnection {
  public:
    using TzuConnection::CreateSocket;
    using TzuUdpConnection::SetPeer;
};

TEST(UdpUnconnected, OnlyThePeersDatagramsAreTakenOnceThereIsAPeer) {
    TBareUdpConnection conn;
    conn.SetTimeOut(5000);
    conn.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    auto local = TzuIPAddress::CreateIpAddress("127.0.0.1");
    conn.NetworkStream().Bind(*local, 0);
    conn.SetActive(true);
    conn.NetworkStream().UpdateLocalAddress();
    TUdpPeer server, stranger;

    // Nobody named yet: the first sender is heard.
    stranger.SendTo(conn.LocalPort(), "anyone");
    EXPECT_EQ(Read(conn), "anyone");

    auto peer = TzuIPAddress::CreateIpAddress("127.0.0.1");
    peer->SetPort(server.Port());
    conn.NetworkStream().SetPeerAddress(*peer);
    conn.SetPeer(std::move(peer));
    stranger.SendTo(conn.LocalPort(), "stranger");
    server.SendTo(conn.LocalPort(), "server");
    EXPECT_EQ(Read(conn), "server");
    EXPECT_EQ(conn.PeerPort(), server.Port());
    Send(conn, "answer");
    EXPECT_EQ(server.Receive(), "answer");
}

// Three consecutive free UDP ports on 127.0.0.1, each held by a peer.
struct TPortRun {
    int First = 0;
    std::unique_ptr<TUdpPeer> Held[3];
    TPortRun() {
        for (int attempt = 0; attempt < 50 && First == 0; ++attempt) {
            Held[0] = std::make_unique<TUdpPeer>();
            const int first = Held[0]->Port();
            try {
                Held[1] = std::make_unique<TUdpPeer>("127.0.0.1", AF_INET, first + 1);
                Held[2] = std::make_unique<TUdpPeer>("127.0.0.1", AF_INET, first + 2);
                First = first;
            } catch (const std::exception&) {
                Held[1].reset();
            }
        }
        if (First == 0) throw std::runtime_error("no three free ports in a row");
    }
};

TEST(UdpBindRange, TakesTheFirstFreePortAndRaisesTheLastOnesError) {
    const struct {
        bool taken[3];
        int offset;  // the port bound, from the first; -1: raised
    } cases[] = {
        {{false, false, false}, 0},
        {{true, false, false}, 1},
        {{true, true, false}, 2},
        {{true, true, true}, -1},
    };
    for (const auto& c : cases) {
        TPortRun run;
        SCOPED_TRACE(c.offset);
        for (int i = 0; i < 3; ++i)
            if (!c.taken[i]) run.Held[i].reset();
        TBareUdpConnection conn;
        conn.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        auto address = TzuIPAddress::CreateIpAddress("127.0.0.1");
        const auto e =
            Raised([&] { conn.NetworkStream().BindRange(*address, run.First, run.First + 2); });
        if (c.offset < 0) {
            EXPECT_EQ(e.ErrorCode(), 10048);
            EXPECT_EQ(e.Message(), std::strerror(EADDRINUSE));
        } else {
            EXPECT_EQ(e.ErrorCode(), 0);
            EXPECT_EQ(conn.LocalPort(), run.First + c.offset);
        }
    }
}

TEST(UdpBindRange, RangesWithoutAPortAreRefused) {
    TBareUdpConnection conn;
    conn.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    auto address = TzuIPAddress::CreateIpAddress("127.0.0.1");
    for (const auto& [from, to] : {std::pair{0, 10}, {-1, 10}, {20, 19}, {65535, 65536}}) {
        SCOPED_TRACE(from);
        const auto e = Raised([&] { conn.NetworkStream().BindRange(*address, from, to); });
        EXPECT_EQ(e.ErrorCode(), zuInvalidPortNumber);
        EXPECT_EQ(e.Message(), "Invalid port number");
    }
}

TEST(UdpBroadcast, EnabledOnIpv4RefusedOnIpv6) {
    TBareUdpConnection v4;
    v4.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    v4.NetworkStream().EnableBroadcast();
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(v4.Socket().Handle(), SOL_SOCKET, SO_BROADCAST, &value, &len), 0);
    EXPECT_EQ(value, 1);

    TBareUdpConnection v6;
    v6.CreateSocket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    const auto e = Raised([&] { v6.NetworkStream().EnableBroadcast(); });
    EXPECT_EQ(e.ErrorCode(), zuInvalidAddressFamily);
    EXPECT_EQ(e.Message(), "Invalid address family");
}

}  // namespace
}  // namespace zu
