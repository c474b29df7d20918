/*
 * Runs a TCP client connection against peers on the loopback interface and checks what it
 * delivers, reports and raises. A peer is a behaviour function that gets the accepted descriptor
 * and a stop flag and works while the test drives the client, so the two sides share atomics, or a
 * locked buffer that is compared after the peer has gone. The connection moves bytes through a
 * replaceable network stream, and its waits pass through a host loop whose timers and hooks let a
 * test abort, close or even destroy the connection in the middle of a call. Later parts swap in
 * streams that send too little, or that run an exchange of their own inside open, read and close.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/zuComponent.h"
#include "base/zuDateTime.h"
#include "base/zuHostLoop.h"
#include "net/zuConnection.h"
#include "net/zuSocketUtils.h"
#include "zuTestPeer.h"

namespace zu {
namespace {

using test::TTestPeer;

// Position decides the letter, so a short pattern is a prefix of a longer one. The i / 251 term
// breaks the 26-letter cycle: index 250 gives 'i', and index 251 gives (1757 + 1) % 26 = 16, 'q',
// where the plain cycle would give 'p'. The text first repeats after 3263 bytes, so a lost or
// doubled piece of 3000, 4096 or 8192 bytes shows up in a comparison.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// A peer that keeps what it received, readable once it has been stopped.
struct TReceived {
    // Guards Data because the peer's behaviour fills it while the test may already be calling Get.
    std::mutex Lock;
    std::string Data;
    std::string Get() {
        std::lock_guard g(Lock);
        return Data;
    }
};

// Keeps a reference, so the TReceived must be declared before the peer and outlive it. Bytes
// gather in a local string and are published in one step after ReadAll returns; until then Get
// shows nothing of them.
TTestPeer::TBehaviour Sink(TReceived& into) {
    return [&into](int fd, const std::atomic<bool>& stop) {
        std::string got;
        test::ReadAll(fd, got, stop);
        std::lock_guard g(into.Lock);
        into.Data += got;
    };
}

// The text is copied into the behaviour, so a caller may pass a temporary. The stop flag is
// ignored, as there is nothing to wait for once the data is sent.
TTestPeer::TBehaviour SendThenClose(std::string data) {
    return [data](int fd, const std::atomic<bool>&) { test::SendAll(fd, data); };
}

class ConnectionTest : public ::testing::Test {
  protected:
    ConnectionTest() {
        // Keeps a broken exchange from hanging the run: it ends in a time-out error instead. Tests
        // that measure time-outs set shorter values.
        fConn.SetTimeOut(20000);
        // Open raises zuNetworkStreamRequired on a connection that has no stream, so the fixture
        // supplies a plain one.
        fConn.SetNetworkStream(std::make_unique<TzuNetworkStream>());
    }

    // Reads until `size` bytes have arrived or the connection closes.
    std::string ReadUpTo(size_t size) {
        // Nothing trims the result to size. Surplus bytes from the last read stay in it, so
        // comparing with an exact text also catches data that should not have come.
        TzuMemoryStream dest;
        while (static_cast<size_t>(dest.Size()) < size && fConn.Active()) fConn.ReadData(&dest);
        return std::string(dest.View());
    }

    // Lives longer than the local variables of a test body. Callbacks that capture such locals by
    // reference must not fire after the body has returned.
    TzuTcpClientConnection fConn;
};

// Turns an error into a value that can be inspected. Code 0 means nothing was raised, which lets
// tables and loops use 0 for success. Exceptions of other types pass through and fail the test.
template <class F>
EzuSocketError Raised(F&& f) {
    try {
        f();
    } catch (const EzuSocketError& e) {
        return e;
    }
    return EzuSocketError("nothing raised", 0);
}

// ---- open, transfer, close

TEST_F(ConnectionTest, OpensExchangesDataReportsProgressAndCloses) {
    TTestPeer peer(test::Echo);
    fConn.Open("127.0.0.1", peer.Port());
    ASSERT_TRUE(fConn.Active());
    EXPECT_EQ(fConn.PeerIP(), "127.0.0.1");
    EXPECT_EQ(fConn.PeerPort(), peer.Port());
    EXPECT_EQ(fConn.LocalIP(), "127.0.0.1");
    EXPECT_GT(fConn.LocalPort(), 0);
    EXPECT_EQ(fConn.NetworkStream().PeerPort(), peer.Port());

    std::vector<std::int64_t> progress;
    fConn.OnProgress = [&](TzuObject* sender, std::int64_t done, std::int64_t total) {
        EXPECT_EQ(sender, &fConn);
        // One counter covers both directions: 20000 bytes written plus the same 20000 echoed back
        // make 40000.
        EXPECT_EQ(total, 40000);
        progress.push_back(done);
    };
    fConn.InitProgress(0, 40000);
    const std::string data = Pattern(20000);
    TzuMemoryStream source(data);
    EXPECT_TRUE(fConn.WriteData(&source));
    EXPECT_EQ(source.Position(), source.Size());
    EXPECT_EQ(ReadUpTo(data.size()), data);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 40000);
    // Strict growth means that no report comes without new bytes, also where writing turns into
    // reading.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);

    // Text goes out in the character set asked for.
    fConn.WriteString("h\xC3\xA9llo", "ISO-8859-1");
    // The accented letter is two bytes in UTF-8 (C3 A9) but one in ISO-8859-1 (E9), so six bytes
    // in memory become five on the wire.
    EXPECT_EQ(ReadUpTo(5), "h\xE9llo");

    fConn.Close(true);
    EXPECT_FALSE(fConn.Active());
    EXPECT_FALSE(fConn.Socket().IsOpen());
}

TEST_F(ConnectionTest, OpensOverIpv6Loopback) {
    // Declared outside the try block so that the peer outlives it. A host without IPv6 fails in
    // the constructor, which leads to a skip rather than a failure.
    std::unique_ptr<TTestPeer> peer;
    try {
        peer = std::make_unique<TTestPeer>(test::Echo, "::1", AF_INET6);
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    fConn.Open("::1", peer->Port());
    EXPECT_EQ(fConn.PeerIP(), "::1");
    EXPECT_EQ(fConn.LocalIP(), "::1");
    fConn.WriteString("ping", "");
    EXPECT_EQ(ReadUpTo(4), "ping");
}

TEST_F(ConnectionTest, ClosedPortIsRefusedWithTheSystemText) {
    const auto e = Raised([&] { fConn.Open("127.0.0.1", test::ClosedPort()); });
    // The code is compared with the library's own constant, while the text is the one strerror
    // gives for the system's errno.
    EXPECT_EQ(e.ErrorCode(), zuWSAECONNREFUSED);
    EXPECT_EQ(e.Message(), std::strerror(ECONNREFUSED));
    EXPECT_FALSE(fConn.Active());
}

TEST_F(ConnectionTest, UnusableSettingsRaiseTheirOwnErrors) {
    TTestPeer peer(test::Echo);
    TzuTcpClientConnection bare;
    // A listening peer is there, so the missing stream is the one thing that can stop this Open.
    auto e = Raised([&] { bare.Open("127.0.0.1", peer.Port()); });
    EXPECT_EQ(e.ErrorCode(), zuNetworkStreamRequired);
    EXPECT_EQ(e.Message(), "NetworkStream is required");

    e = Raised([&] { fConn.Open("imap.example.com", 143); });
    EXPECT_EQ(e.ErrorCode(), zuInvalidHostAddress);

    e = Raised([&] { fConn.StartStream(); });
    EXPECT_EQ(e.ErrorCode(), zuConnectionNotActive);
    EXPECT_EQ(e.Message(), "The connection to the server is not active");

    fConn.Open("127.0.0.1", peer.Port());
    // Sent while the batch size is still valid; the echo gives the later ReadData something to
    // fetch.
    fConn.WriteString("x", "");
    TzuMemoryStream source("abc");
    fConn.SetBatchSize(0);
    // The unary plus turns each captureless lambda into a plain function pointer. Both then have
    // the same type, which the braced list needs.
    for (auto* f : {+[](TzuTcpClientConnection&c, TzuMemoryStream&s) { c.WriteData(&s); },
                    +[](TzuTcpClientConnection&c, TzuMemoryStream&s) { c.ReadData(&s); }}) {
        e = Raised([&] { f(fConn, source); });
        EXPECT_EQ(e.ErrorCode(), zuInvalidBatchSize);
        EXPECT_EQ(e.Message(), "Invalid Batch Size");
    }
}

TEST_F(ConnectionTest, LocalBinding) {
    const struct {
        const char* binding;
        std::int32_t code;
        const char* localIP;
    } cases[] = {
        {"   ", 0, "127.0.0.1"},
        {" 127.0.0.2 ", 0, "127.0.0.2"},
        {"not-an-address", -2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        TTestPeer peer(test::Echo);
        fConn.SetLocalBinding(c.binding);
        const auto e = Raised([&] { fConn.Open("127.0.0.1", peer.Port()); });
        EXPECT_EQ(e.ErrorCode(), c.code);
        if (c.localIP) {
            EXPECT_EQ(fConn.LocalIP(), c.localIP);
        }
        // The same connection serves all the cases, so it is closed here even when Open has
        // raised.
        fConn.Close(false);
        if (c.code != 0) {
            // The binding has to be checked before connecting; a peer that had accepted someone
            // would prove the opposite order.
            EXPECT_EQ(peer.Accepted(), 0) << "connected before the binding failed";
        }
    }
}

TEST_F(ConnectionTest, ReplacingTheStreamHandsOverItsAddresses) {
    TTestPeer peer(test::Echo);
    fConn.Open("127.0.0.1", peer.Port());
    TzuNetworkStream* first = &fConn.NetworkStream();
    // The temporary is a second owner of a stream that the connection already holds. The setter
    // has to recognise it and let go without deleting, or fConn would be left with a freed stream.
    fConn.SetNetworkStream(std::unique_ptr<TzuNetworkStream>(first));  // the same: nothing happens
    EXPECT_EQ(&fConn.NetworkStream(), first);

    // A new stream would not be expected to carry this flag by itself, so finding it on the second
    // one shows that read state moves over along with the addresses.
    fConn.NetworkStream().SetHasReadData(true);
    fConn.SetNetworkStream(std::make_unique<TzuNetworkStream>());
    const TzuNetworkStream& second = fConn.NetworkStream();
    EXPECT_EQ(second.Connection(), &fConn);
    EXPECT_EQ(second.PeerPort(), peer.Port());
    EXPECT_EQ(second.LocalPort(), fConn.LocalPort());
    EXPECT_TRUE(second.HasReadData());
}

// The port the system gave the socket, asked for directly.
int BoundPort(const TzuSocket& socket) {
    // sockaddr_storage has room for either address family. The port lies at the same offset in the
    // IPv4 and IPv6 structures, so reading it through sockaddr_in serves both.
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // The failure value -1 cannot equal a real port, so a failed query does not pass for a match.
    if (::getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

TEST_F(ConnectionTest, LocalAddressIsReadWhenAskedAndForgottenWhenNeverAsked) {
    TTestPeer peer(test::Echo);
    // Asked while open: the socket's own, and still there after the close.
    fConn.Open("127.0.0.1", peer.Port());
    // Goes straight to the socket handle, so it does not count as asking the connection for its
    // address.
    const int port = BoundPort(fConn.Socket());
    EXPECT_EQ(fConn.NetworkStream().LocalPort(), port);
    EXPECT_EQ(fConn.LocalPort(), port);
    fConn.Close(true);
    EXPECT_EQ(fConn.LocalPort(), port);
    EXPECT_EQ(fConn.LocalIP(), "127.0.0.1");

    // Never asked while open: nothing of the earlier socket is reported.
    fConn.Open("127.0.0.1", peer.Port());
    // Closed without a query in between. Port 0 and an empty address are expected then, not the
    // values remembered from the first socket.
    fConn.Close(true);
    EXPECT_EQ(fConn.LocalPort(), 0);
    EXPECT_EQ(fConn.LocalIP(), "");
    EXPECT_EQ(fConn.NetworkStream().LocalPort(), 0);

    // A stream set before anyone asked reads the address on its own.
    fConn.Open("127.0.0.1", peer.Port());
    // The new stream has no earlier answer to take over here, so it must get the port from the
    // open socket.
    fConn.SetNetworkStream(std::make_unique<TzuNetworkStream>());
    EXPECT_EQ(fConn.NetworkStream().LocalPort(), BoundPort(fConn.Socket()));
    EXPECT_EQ(fConn.LocalIP(), "127.0.0.1");
}

// ---- time-outs

TEST_F(ConnectionTest, SilentPeerTimesOutWithOrWithoutTheHook) {
    TTestPeer peer(test::Silent);
    for (const bool noGui : {false, true}) {
        SCOPED_TRACE(noGui);
        fConn.Open("127.0.0.1", peer.Port());
        // Set after Open, so the short limit applies to the read in the first pass; the second
        // pass also opens under it.
        fConn.SetTimeOut(300);
        fConn.SetDisableGuiProcessing(noGui);
        bool timerRan = false;
        // Fires well inside the 300 ms wait, so timerRan tells whether the wait went through the
        // host loop.
        const int timer = TzuHostLoop::Current().StartTimer(10, [&] { timerRan = true; });
        TzuMemoryStream dest;
        const auto e = Raised([&] { fConn.ReadData(&dest); });
        // The callback writes to a variable of this pass, so the timer must be gone before the
        // pass ends.
        TzuHostLoop::Current().StopTimer(timer);
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
        EXPECT_EQ(e.Message(), "Timeout error occured");
        EXPECT_EQ(timerRan, !noGui) << "the hook runs only when GUI processing is on";
        EXPECT_TRUE(fConn.Active()) << "a time-out leaves the connection to the caller";
        fConn.Close(false);
    }
}

TEST_F(ConnectionTest, ConnectTimesOutAfterConnectTimeOutElseTimeOut) {
    // A listener with a full backlog that never accepts: the handshake gets no answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind choose a free one; getsockname then reports which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    // Linux lets a listener with backlog 0 hold one finished connection. The filler takes that
    // place and must stay open during the loop, so that later attempts find the queue full.
    TzuTcpClientConnection filler;
    filler.SetNetworkStream(std::make_unique<TzuNetworkStream>());
    filler.Open("127.0.0.1", port);

    // In the first case the connect limit of 300 applies although the general one is 60000. In the
    // second, a connect limit of 0 falls back to the general 300.
    const struct { int connectTimeOut, timeOut; } cases[] = {{300, 60000}, {0, 300}};
    for (const auto& c : cases) {
        fConn.SetConnectTimeOut(c.connectTimeOut);
        fConn.SetTimeOut(c.timeOut);
        const auto start = std::chrono::steady_clock::now();
        const auto e = Raised([&] { fConn.Open("127.0.0.1", port); });
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
        // Far above 300 ms and well below 60000 ms, so it shows which limit was used without
        // depending on exact timing.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_FALSE(fConn.Active());
    }
    ::close(listener);
}

TEST_F(ConnectionTest, AReadReturnsAfterAMebibyteWhateverTheSocketHolds) {
    // Megabytes wait in the socket and the peer keeps sending: one read
    // takes about a mebibyte, not all of it, and the rest follows intact.
    const std::string data = Pattern(12 << 20);
    TTestPeer peer(SendThenClose(data));
    fConn.Open("127.0.0.1", peer.Port());
    const int fd = fConn.Socket().Handle();
    // Asks for a receive buffer large enough to let several mebibytes queue up while the client is
    // not reading.
    const int buffer = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    int queued = 0;
    // Polls for about two seconds at least until 3 MiB wait in the socket. With less queued, a
    // read could stop because the data ran out, and the limit would not be tested.
    for (int i = 0; i < 2000 && queued < (3 << 20); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::ioctl(fd, FIONREAD, &queued);
    }
    ASSERT_GE(queued, 3 << 20);
    TzuMemoryStream dest;
    fConn.ReadData(&dest);
    EXPECT_GE(dest.Size(), 1 << 20);
    // One batch of slack allows for a last batch that starts below the mebibyte and ends above it.
    EXPECT_LE(dest.Size(), (1 << 20) + fConn.BatchSize());
    const std::string rest = ReadUpTo(data.size() - static_cast<std::size_t>(dest.Size()));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 12 MiB strings on failure.
    EXPECT_TRUE(std::string(dest.View()) + rest == data);
}

// ---- peer going away

TEST_F(ConnectionTest, PeerClosingMidTransferDeliversTheDataThenNotASocket) {
    const std::string data = Pattern(300000);
    TTestPeer peer(SendThenClose(data));
    fConn.Open("127.0.0.1", peer.Port());
    TzuMemoryStream dest;
    // The call that meets the end of the stream also returns true and closes the connection
    // without raising. The count keeps a connection that stays active from looping forever.
    for (int i = 0; i < 100000 && fConn.Active(); ++i) EXPECT_TRUE(fConn.ReadData(&dest));
    EXPECT_TRUE(dest.View() == data) << dest.Size() << " bytes";
    EXPECT_FALSE(fConn.Active());
    EXPECT_FALSE(fConn.Socket().IsOpen());

    TzuMemoryStream source("more");
    // Once closed, a further read or write raises an error rather than returning quietly as that
    // last read did.
    for (auto* f : {+[](TzuTcpClientConnection&c, TzuMemoryStream&s) { c.ReadData(&s); },
                    +[](TzuTcpClientConnection&c, TzuMemoryStream&s) { c.WriteData(&s); }}) {
        const auto e = Raised([&] { f(fConn, source); });
        EXPECT_EQ(e.ErrorCode(), zuWSAENOTSOCK);
        EXPECT_EQ(e.Message(), std::strerror(ENOTSOCK));
    }
}

TEST_F(ConnectionTest, WritingToAResetPeerRaisesResetWithoutASignal) {
    std::atomic<bool> peerGone{false};
    std::atomic<bool> opened{false};
    TTestPeer peer([&](int fd, const std::atomic<bool>& stop) {
        // A reset before the client has seen its connect complete fails Open
        // itself, which is another test's business.
        while (!opened && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const linger hard{1, 0};  // close with a reset
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::shutdown(fd, SHUT_RD);
        // Set before the behaviour returns, so a client that has seen the reset must also find
        // this true.
        peerGone = true;
    });
    fConn.Open("127.0.0.1", peer.Port());
    opened = true;
    ASSERT_TRUE(test::WaitForPeerNews(fConn.Socket().Handle())) << "the reset never came";
    EXPECT_TRUE(peerGone);

    const std::string data = Pattern(1 << 20);
    std::int32_t code = 0;
    // Data may still be accepted into the send buffer before the error surfaces, so the write is
    // repeated while the code stays 0.
    for (int i = 0; i < 50 && code == 0; ++i) {
        TzuMemoryStream source(data);
        // Writing to a reset socket can raise SIGPIPE, whose default action ends the process.
        // Getting as far as an error code is therefore part of the check.
        code = Raised([&] { fConn.WriteData(&source); }).ErrorCode();
    }
    EXPECT_EQ(code, 10054);
    EXPECT_FALSE(fConn.Active()) << "a reset connection is closed on the way out";
}

// ---- partial sends

// Takes at most 3000 bytes of a chunk, and refuses every second call as if
// the socket buffer were full.
class TStingyStream : public TzuNetworkStream {
  public:
    // Records the sizes as asked for, before they are cut to 3000, so the test can see the batches
    // the connection makes.
    std::vector<int> Requested;
    TzuIoResult SendBuffer(const void* buffer, int size) override {
        Requested.push_back(size);
        // The counter is raised first, so calls 1, 3, 5 send and calls 2, 4, 6 report a full
        // buffer with 0 bytes taken.
        if (++fCalls % 2 == 0) return {0, EWOULDBLOCK};
        return TzuNetworkStream::SendBuffer(buffer, std::min(size, 3000));
    }

  private:
    int fCalls = 0;
};

TEST_F(ConnectionTest, PartialSendsRewindTheSourceToTheFirstUnsentByte) {
    TReceived received;
    {
        TTestPeer peer(Sink(received));
        auto stingy = std::make_unique<TStingyStream>();
        // The raw pointer stays usable after the move because the connection keeps its stream
        // through Close; the log is read after that.
        TStingyStream* stream = stingy.get();
        fConn.SetNetworkStream(std::move(stingy));
        fConn.Open("127.0.0.1", peer.Port());
        std::vector<std::int64_t> progress;
        fConn.OnProgress = [&](TzuObject*, std::int64_t done, std::int64_t) {
            progress.push_back(done);
        };
        const std::string data = Pattern(100000);
        TzuMemoryStream source(data);
        // Of a first batch of 8192 bytes 3000 leave, so the source must step back 5192 to offset
        // 3000 before the next batch is read. Without that step those bytes would be missing from
        // what the peer gets.
        EXPECT_TRUE(fConn.WriteData(&source));
        EXPECT_EQ(source.Position(), source.Size());
        fConn.Close(true);
        EXPECT_EQ(stream->Requested.front(), 8192);
        for (int size : stream->Requested) EXPECT_LE(size, 8192);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100000);
        // Progress counts bytes that were sent, not bytes offered, so no step may exceed the 3000
        // that one call lets through.
        for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i] - progress[i - 1], 3000);
    }
    // Read outside the block: the peer's data is complete once the peer has gone.
    EXPECT_TRUE(received.Get() == Pattern(100000)) << received.Get().size() << " bytes";
}

TEST_F(ConnectionTest, TinySendBufferAndSlowReaderStillDeliverEveryByteInOrder) {
    TReceived received;
    const std::string data = Pattern(2 << 20);
    {
        TTestPeer peer([&](int fd, const std::atomic<bool>& stop) {
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            char buf[4096];
            std::string got;
            while (!stop && got.size() < data.size()) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
                // A read brings at most 4096 bytes, so the total lands within 4096 past a 64 KiB
                // boundary whenever it crosses one: 65000 + 4096 = 69096 leaves 3560, and the
                // reader pauses there.
                if (got.size() % 65536 < 4096)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::lock_guard g(received.Lock);
            received.Data = got;
        });
        fConn.Open("127.0.0.1", peer.Port());
        const int small = 4096;
        ::setsockopt(fConn.Socket().Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        TzuMemoryStream source(data);
        EXPECT_TRUE(fConn.WriteData(&source));
        EXPECT_EQ(source.Position(), source.Size());
        // WriteData returns when the kernel has the last bytes, not when the peer has read them.
        // Leaving the block now would stop the reader early, so the test waits here. The size
        // jumps from 0 to the full count because the peer publishes once. After 3000 rounds of 10
        // ms, some 30 s, it gives up.
        while (received.Get().size() < data.size() && peer.Accepted() == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (received.Get().size() == data.size()) break;
            static int spins = 0;
            if (++spins > 3000) break;
        }
    }
    EXPECT_TRUE(received.Get() == data) << "received " << received.Get().size() << " bytes";
}

// ---- limits and throttling

TEST_F(ConnectionTest, BytesToProceedStopsReadingAtTheLimit) {
    TTestPeer peer(SendThenClose(Pattern(1000)));
    fConn.Open("127.0.0.1", peer.Port());
    fConn.InitProgress(0, 300);
    fConn.SetBytesToProceed(300);
    TzuMemoryStream dest;
    for (int i = 0; i < 1000 && dest.Size() < 300; ++i) fConn.ReadData(&dest);
    // One more read at the limit must add nothing, although the peer has sent 700 bytes more.
    fConn.ReadData(&dest);
    EXPECT_EQ(dest.View(), Pattern(300));
    EXPECT_EQ(fConn.BytesProceed(), 300);

    // A limit of -1 means none. The rest must continue at byte 300, so the whole again equals the
    // pattern.
    fConn.SetBytesToProceed(-1);
    for (int i = 0; i < 1000 && fConn.Active(); ++i) fConn.ReadData(&dest);
    EXPECT_EQ(dest.View(), Pattern(1000));
}

TEST_F(ConnectionTest, BitsPerSecPausesAfterEachBatch) {
    // 80000 bit/s and 1000-byte batches: 100 ms per batch, measured loosely.
    const std::string data = Pattern(3000);
    TReceived received;
    {
        TTestPeer peer(Sink(received));
        fConn.Open("127.0.0.1", peer.Port());
        fConn.SetBatchSize(1000);
        fConn.SetBitsPerSec(80000);
        TzuMemoryStream source(data);
        const std::uint64_t start = TickCount();
        fConn.WriteData(&source);
        // Three batches of 1000 bytes at 100 ms come to about 300 ms. The bound is lower to allow
        // for coarse timers, and there is no upper one because a busy machine only adds time.
        EXPECT_GE(TickCount() - start, 250u);
        fConn.Close(true);
    }
    EXPECT_EQ(received.Get(), data);

    TTestPeer sender(SendThenClose(data));
    // The batch size and bit rate set above stay in force across Close and Open, so the reading
    // side is throttled in the same way.
    fConn.Open("127.0.0.1", sender.Port());
    const std::uint64_t start = TickCount();
    EXPECT_EQ(ReadUpTo(data.size()), data);
    EXPECT_GE(TickCount() - start, 250u);
}

// ---- abort, re-entrancy and the hook

TEST_F(ConnectionTest, AbortFromTheHookEndsAReadWaitQuietly) {
    TTestPeer peer(test::Silent);
    fConn.Open("127.0.0.1", peer.Port());
    // Fires while ReadData waits, because that wait runs the host loop's timers on the calling
    // thread.
    const int timer = TzuHostLoop::Current().StartTimer(50, [&] { fConn.Abort(); });
    TzuMemoryStream dest;
    const std::uint64_t start = TickCount();
    // An abort is no error: the read returns true with nothing delivered. Callers tell it from
    // success through IsAborted.
    EXPECT_TRUE(fConn.ReadData(&dest));
    TzuHostLoop::Current().StopTimer(timer);
    // Less than the fixture's 20000 time-out, so the abort must have ended the wait.
    EXPECT_LT(TickCount() - start, 15000u);
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_TRUE(fConn.IsAborted());
    // Until the next Open, reads and writes stop without waiting.
    const std::uint64_t again = TickCount();
    EXPECT_TRUE(fConn.ReadData(&dest));
    EXPECT_LT(TickCount() - again, 15000u);

    fConn.Open("127.0.0.1", peer.Port());
    // Open clears the aborted state, which makes the connection usable again.
    EXPECT_FALSE(fConn.IsAborted());
}

TEST_F(ConnectionTest, AbortOutsideAWaitLeavesNothingToWakeTheNextOpen) {
    TTestPeer peer(test::Echo);
    fConn.Open("127.0.0.1", peer.Port());
    // No wait is running to consume this signal. If Open left it pending, the first wait of the
    // new connection would end at once.
    fConn.Abort();
    fConn.Close(true);
    fConn.Open("127.0.0.1", peer.Port());
    pollfd abort{fConn.AbortHandle(), POLLIN, 0};
    // With a time-out of 0, poll returns 0 when nothing is readable, so the abort signal must have
    // been drained.
    EXPECT_EQ(::poll(&abort, 1, 0), 0);
    fConn.WriteString("still answered", "");
    EXPECT_EQ(ReadUpTo(14), "still answered");
}

TEST_F(ConnectionTest, AbortFromTheHookEndsABitRatePause) {
    // 1000 bytes at 8 bit/s: a pause of 1000 s after the first batch.
    TReceived received;
    TTestPeer peer(Sink(received));
    fConn.Open("127.0.0.1", peer.Port());
    fConn.SetBatchSize(1000);
    fConn.SetBitsPerSec(8);
    const int timer = TzuHostLoop::Current().StartTimer(50, [&] { fConn.Abort(); });
    TzuMemoryStream source(Pattern(3000));
    const std::uint64_t start = TickCount();
    // Returns true although 2000 bytes are unsent, so the result alone does not prove a complete
    // transfer.
    EXPECT_TRUE(fConn.WriteData(&source));
    TzuHostLoop::Current().StopTimer(timer);
    EXPECT_LT(TickCount() - start, 15000u);
    EXPECT_TRUE(fConn.IsAborted());
    // The first batch went out before the pause, and the source stays just behind it.
    EXPECT_EQ(source.Position(), 1000);
}

TEST_F(ConnectionTest, CloseFromTheHookEndsTheWaitWithNotASocket) {
    TTestPeer peer(test::Silent);
    fConn.Open("127.0.0.1", peer.Port());
    // Unlike Abort, closing during a wait makes the interrupted call raise, since its socket no
    // longer exists.
    const int timer = TzuHostLoop::Current().StartTimer(50, [&] { fConn.Close(false); });
    TzuMemoryStream dest;
    const auto e = Raised([&] { fConn.ReadData(&dest); });
    TzuHostLoop::Current().StopTimer(timer);
    EXPECT_EQ(e.ErrorCode(), zuWSAENOTSOCK);
    EXPECT_FALSE(fConn.Active());
}

// An owner that a window handler might destroy while its connection waits.
class TOwner : public TzuComponent {
  public:
    explicit TOwner(bool& destroyed) : fDestroyed(destroyed) {
        Connection->SetNetworkStream(std::make_unique<TzuNetworkStream>());
        // The callback holds the owner's address, so a progress report after the owner is
        // destroyed would use freed memory.
        Connection->OnProgress = [this](TzuObject*, std::int64_t, std::int64_t) { ++Progress; };
    }
    // Writes through a reference, so the caller's flag must outlive the owner.
    ~TOwner() override { fDestroyed = true; }
    // The smart pointer puts off freeing a connection that is inside a wait, so the owner can be
    // deleted from a handler while a call further down the stack still uses the connection.
    TzuDeferredPtr<TzuTcpClientConnection> Connection{new TzuTcpClientConnection};
    int Progress = 0;

  private:
    bool& fDestroyed;
};

TEST(DeferredFree, OwnerDestroyedInsideAReadWaitLeavesNoDanglingAccess) {
    // The peer answers only once the owner is gone.
    std::atomic<bool> ownerGone{false};
    TTestPeer peer([&ownerGone](int fd, const std::atomic<bool>& stop) {
        while (!ownerGone && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        test::SendAll(fd, "late");
        test::Silent(fd, stop);
    });
    bool destroyed = false;
    auto* owner = new TOwner(destroyed);
    // Taken in advance because owner is null by the time ReadData returns.
    TzuTcpClientConnection* conn = owner->Connection.get();
    conn->SetTimeOut(20000);
    conn->Open("127.0.0.1", peer.Port());
    const int timer = TzuHostLoop::Current().StartTimer(30, [&] {
        delete owner;
        owner = nullptr;
        // Set after the delete, so the peer's text cannot arrive while the owner still exists.
        ownerGone = true;
    });
    TzuMemoryStream dest;
    // The connection is freed on the way out of this call; it is not touched after.
    const bool result = conn->ReadData(&dest);
    TzuHostLoop::Current().StopTimer(timer);
    EXPECT_TRUE(result);
    EXPECT_TRUE(destroyed);
    // The text sent after the deletion must not reach the destination, which is a local of the
    // test and still valid.
    EXPECT_EQ(dest.Size(), 0);
}

TEST(DeferredFree, FreeOutsideAWaitIsImmediate) {
    bool destroyed = false;
    auto* owner = new TOwner(destroyed);
    delete owner;
    EXPECT_TRUE(destroyed);
}

// Counts the waits that go through it.
class TCountingHook : public TzuHostLoop {
  public:
    TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) override {
        ++Waits;
        // Runs on the waiting thread before the real wait begins, so a test can act at exactly
        // that point without a timer.
        if (BeforeWait) BeforeWait();
        return fInner.Wait(fd, events, abortFd, timeoutMs);
    }
    int StartTimer(int intervalMs, std::function<void()> callback) override {
        // Timers go to the same inner loop that does the waiting.
        return fInner.StartTimer(intervalMs, std::move(callback));
    }
    void StopTimer(int id) override { fInner.StopTimer(id); }

    // Atomic because a peer's behaviour reads it while the client is waiting.
    std::atomic<int> Waits{0};
    std::function<void()> BeforeWait;

  private:
    TzuPollHostLoop fInner;
};

class HookTest : public ConnectionTest {
  protected:
    HookTest() { fPrevious = TzuHostLoop::Install(&fHook); }
    // Runs before fHook and the inherited connection are destroyed, so the installed loop never
    // points to a dead hook and the connection is torn down under the previous one.
    ~HookTest() override { TzuHostLoop::Install(fPrevious); }
    TCountingHook fHook;
    TzuHostLoop* fPrevious = nullptr;
};

TEST_F(HookTest, WaitsGoThroughTheInstalledHookUnlessGuiProcessingIsDisabled) {
    TTestPeer peer(test::Echo);
    for (const bool noGui : {false, true}) {
        fHook.Waits = 0;
        fConn.SetDisableGuiProcessing(noGui);
        fConn.Open("127.0.0.1", peer.Port());
        fConn.WriteString("round trip", "");
        EXPECT_EQ(ReadUpTo(10), "round trip");
        // With GUI processing disabled the waits bypass the installed loop, so the count stays 0
        // although the round trip still works.
        EXPECT_EQ(fHook.Waits > 0, !noGui);
        fConn.Close(true);
    }
}

TEST_F(HookTest, AbortFromTheInstalledHookEndsTheWait) {
    TTestPeer peer(test::Silent);
    fConn.Open("127.0.0.1", peer.Port());
    // Installed after Open, so that the waits for connecting are not aborted. The signal is
    // already pending when the real wait starts and must still end it.
    fHook.BeforeWait = [&] { fConn.Abort(); };
    TzuMemoryStream dest;
    EXPECT_TRUE(fConn.ReadData(&dest));
    EXPECT_EQ(dest.Size(), 0);
}

TEST_F(HookTest, CloseFromTheHookWhileASendWaitsIsNotASocketAtOnce) {
    // The peer reads nothing, so the send fills the socket buffer and waits;
    // a window handler closing the connection inside that wait must end it
    // at once, not after the time-out on a socket that is gone.
    TTestPeer peer(test::Silent);
    // Short, so that a wait which overlooked the close would soon show up as a time-out error
    // instead of the expected code.
    fConn.SetTimeOut(2000);
    fConn.Open("127.0.0.1", peer.Port());
    fHook.BeforeWait = [&] { fConn.Close(false); };
    const std::string data = Pattern(16 << 20);
    TzuMemoryStream source(data);
    const auto e = Raised([&] { fConn.WriteData(&source); });
    fHook.BeforeWait = nullptr;
    EXPECT_EQ(e.ErrorCode(), zuWSAENOTSOCK) << e.Message();
    EXPECT_FALSE(fConn.Active());
}

TEST_F(HookTest, WriteWaitDoesNotSpinOnPendingInput) {
    // The peer talks first, then reads nothing for a while: the client's write
    // blocks with input pending, which must not wake its waits again and again.
    std::atomic<bool> reading{false};
    // The value -1 means that no count has been taken yet, which the lower bound further down
    // would catch.
    std::atomic<int> waitsBeforeReading{-1};
    const std::string data = Pattern(4 << 20);
    TTestPeer peer([&](int fd, const std::atomic<bool>& stop) {
        test::SendAll(fd, "greeting");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Taken before the peer reads anything, so it covers the time in which the writer was
        // blocked with the greeting unread.
        waitsBeforeReading = fHook.Waits.load();
        reading = true;
        std::string ignored;
        test::ReadAll(fd, ignored, stop);
    });
    fConn.Open("127.0.0.1", peer.Port());
    const int small = 4096;
    ::setsockopt(fConn.Socket().Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Drops the waits of Open, leaving those of the write to be counted.
    fHook.Waits = 0;
    TzuMemoryStream source(data);
    EXPECT_TRUE(fConn.WriteData(&source));
    // Four mebibytes exceed what the socket buffers are expected to hold, so the write can finish
    // only after the peer has begun to read.
    EXPECT_TRUE(reading);
    EXPECT_GE(waitsBeforeReading, 1);
    // Each wait that returns frees some send space; spinning would be
    // thousands of waits in that time.
    EXPECT_LE(waitsBeforeReading, 200);
    // What arrived while writing is read from where it waits.
    EXPECT_TRUE(fConn.NetworkStream().HasReadData());
    EXPECT_EQ(ReadUpTo(8), "greeting");
}

// ---- the next-action protocol

// A stream with an exchange of its own: a greeting when connecting, a ping it
// answers while reading, and a farewell when closing with notification.
class THandshakeStream : public TzuNetworkStream {
  public:
    std::vector<std::string> Log;

    // A stream names the step it needs next and the connection carries it out before returning to
    // its caller. Here the greeting is queued and a write requested, so Open sends it by itself.
    void BeginClient() override {
        Queue("HELLO\n", sHello);
        SetNextAction(TzuNextAction::naWrite);
    }
    bool Write(TzuStream* source) override {
        // In these states queued protocol text goes out first and the caller's source is left
        // untouched.
        if (fState == sHello || fState == sPong || fState == sBye) {
            // False means that part of the text is still in fOut. Asking for another write resumes
            // from its position, and the state stays the same until all of it has gone.
            if (!WriteBytes(&fOut, -1)) {
                SetNextAction(TzuNextAction::naWrite);
                return false;
            }
            Log.push_back("wrote " + std::string(fOut.View()));
            if (fState == sHello) {
                fState = sAwaitOk;
                SetNextAction(TzuNextAction::naRead);
            } else {
                // After the PONG normal traffic goes on; after the BYE the exchange is over.
                fState = fState == sBye ? sClosed : sReady;
            }
            return true;
        }
        return TzuNetworkStream::Write(source);
    }
    bool Read(TzuStream* destination) override {
        if (fState == sAwaitOk) {
            const bool r = TzuNetworkStream::Read(&fIn);
            // fIn gathers bytes over several calls, so a reply that comes in pieces, say "O" and
            // then "K\n", leads to another read before the state moves on.
            if (fIn.View() == "OK\n") {
                Log.push_back("read OK");
                fState = sReady;
            } else {
                SetNextAction(TzuNextAction::naRead);
            }
            return r;
        }
        if (fState != sReady || !destination) return TzuNetworkStream::Read(destination);
        // Read into a buffer of its own, so the ping can be taken out before the caller sees the
        // data.
        TzuMemoryStream chunk;
        const bool r = TzuNetworkStream::Read(&chunk);
        std::string text(chunk.View());
        if (const auto at = text.find("PING?\n"); at != std::string::npos) {
            // Six is the length of "PING?\n". Text around it is kept, and a chunk that held
            // nothing else gives the caller no bytes.
            text.erase(at, 6);
            Log.push_back("read PING?");
            Queue("PONG\n", sPong);
            SetNextAction(TzuNextAction::naWrite);
        }
        destination->WriteText(text);
        return r;
    }
    void Close(bool notifyPeer) override {
        TzuNetworkStream::Close(notifyPeer);
        // The farewell is queued only from the ready state. A repeated close finds sBye or sClosed
        // and does not queue it again.
        if (notifyPeer && fState == sReady) {
            Queue("BYE\n", sBye);
            SetNextAction(TzuNextAction::naWrite);
        }
    }

  private:
    // The usual path is sIdle, sHello, sAwaitOk, sReady. A ping leads through sPong back to
    // sReady, and a notified close through sBye to sClosed.
    enum TState { sIdle, sHello, sAwaitOk, sReady, sPong, sBye, sClosed };
    void Queue(std::string_view text, TState state) {
        fOut.Clear();
        fOut.WriteText(text);
        // Writing the text moves the position to its end; sending starts at the position, so it
        // must go back to 0.
        fOut.SetPosition(0);
        fState = state;
    }
    TState fState = sIdle;
    TzuMemoryStream fOut, fIn;
};

// Plays a fixed dialogue: waits for each expected text, then answers.
TTestPeer::TBehaviour Dialogue(std::vector<std::pair<std::string, std::string>> steps,
                               TReceived& received) {
    return [steps, &received](int fd, const std::atomic<bool>& stop) {
        std::string got;
        size_t consumed = 0;
        for (const auto& [expect, reply] : steps) {
            char buf[4096];
            // Counts bytes and does not compare them; the test checks the content at the end.
            // Bytes that come early count for the next step: after "HELLO\n" consumed is 6, and
            // "go\n" is complete at 9.
            while (!stop && got.size() < consumed + expect.size()) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            consumed += expect.size();
            // An empty reply makes a step that waits without answering.
            if (!reply.empty()) test::SendAll(fd, reply);
        }
        std::string rest;
        test::ReadAll(fd, rest, stop);
        std::lock_guard g(received.Lock);
        received.Data = got + rest;
    };
}

TEST_F(ConnectionTest, StreamRunsItsExchangeInsideOpenReadAndClose) {
    TReceived received;
    std::vector<std::string> log;
    {
        TTestPeer peer(Dialogue(
            {{"HELLO\n", "OK\n"}, {"go\n", "PING?\n"}, {"PONG\n", "data\n"}, {"BYE\n", ""}},
            received));
        auto owned = std::make_unique<THandshakeStream>();
        THandshakeStream* stream = owned.get();
        fConn.SetNetworkStream(std::move(owned));
        int ready = 0;
        fConn.OnReady = [&](TzuObject*) { ++ready; };
        fConn.Open("127.0.0.1", peer.Port());
        // Fires once, after the greeting has been answered, and not for the bare TCP connection.
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(stream->Log, (std::vector<std::string>{"wrote HELLO\n", "read OK"}));

        fConn.WriteString("go\n", "");
        // Inside this read the ping is removed and the PONG written, and only then does the peer
        // send the data.
        EXPECT_EQ(ReadUpTo(5), "data\n");
        fConn.Close(true);
        EXPECT_FALSE(fConn.Active());
        // Copied after Close, so the farewell is included.
        log = stream->Log;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"wrote HELLO\n", "read OK", "read PING?",
                                             "wrote PONG\n", "wrote BYE\n"}));
    EXPECT_EQ(received.Get(), "HELLO\ngo\nPONG\nBYE\n");
}

TEST_F(ConnectionTest, CloseWithNotificationToAGonePeerStillCloses) {
    TReceived received;
    std::atomic<bool> gone{false}, resetNow{false};
    TTestPeer peer([&](int fd, const std::atomic<bool>& stop) {
        // The peer takes the six bytes of "HELLO\n" and answers, so that Open can finish before
        // anything goes wrong.
        char buf[16];
        ::recv(fd, buf, 6, MSG_WAITALL);
        test::SendAll(fd, "OK\n");
        while (!resetNow && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        gone = true;
    });
    fConn.SetNetworkStream(std::make_unique<THandshakeStream>());
    fConn.Open("127.0.0.1", peer.Port());
    // Allowed only now, because a reset during the greeting would make Open itself fail.
    resetNow = true;
    ASSERT_TRUE(test::WaitForPeerNews(fConn.Socket().Handle())) << "the reset never came";
    EXPECT_TRUE(gone);
    // Close may raise when the farewell cannot be sent, but the connection and its socket must be
    // closed even then.
    try {
        fConn.Close(true);
    } catch (const EzuSocketError&) {
        // The farewell may or may not fail to go out; either way it is closed.
    }
    EXPECT_FALSE(fConn.Active());
    EXPECT_FALSE(fConn.Socket().IsOpen());
}

}  // namespace
}  // namespace zu
