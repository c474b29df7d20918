// The TLS network stream on a real connection: against `openssl s_server`
// and against a scripted server of the test's own.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/zuConnection.h"
#include "net/zuSocketUtils.h"
#include "net/zuSspi.h"
#include "net/zuTlsStream.h"
#include "net/zuTlsTestPeers.h"

using namespace zu;
using zu::test::TSServer;
using zu::test::TTestPki;

namespace {

struct TClient {
    TzuTcpClientConnection conn;
    TzuTlsNetworkStream* tls;
    int verifyCalls = 0;

    explicit TClient(TzuTlsFlags flags = zuDefaultTlsFlags | tfUseTLS13) {
        auto stream = std::make_unique<TzuTlsNetworkStream>();
        tls = stream.get();
        tls->SetTargetName("localhost");
        tls->SetTrustFile(TTestPki::Get().TrustFile());
        tls->SetTLSFlags(flags);
        conn.SetNetworkStream(std::move(stream));
        conn.SetTimeOut(10000);
    }
    // Reads until `count` bytes have come or the connection closed.
    std::string Read(std::size_t count) {
        TzuMemoryStream data;
        while (conn.Active() && static_cast<std::size_t>(data.Size()) < count) conn.ReadData(&data);
        return std::string(data.View());
    }
    void Write(const std::string& text) {
        TzuMemoryStream s(text);
        conn.WriteData(&s);
    }
};

}  // namespace

TEST(TlsStream, EchoAndCloseNotifyAgainstSServer) {
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        TSServer server("server", {version});
        ASSERT_GT(server.Port(), 0);
        TClient c;
        c.conn.Open("127.0.0.1", server.Port());
        EXPECT_TRUE(c.tls->Verified());
        EXPECT_EQ(c.tls->Engine()->ProtocolVersion(),
                  std::string(version) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3");
        c.Write("hello\n");
        EXPECT_EQ(c.Read(6), "olleh\n");
        // The server's close_notify: what came before it is delivered, then
        // the connection closes.
        c.Write("CLOSE\n");
        c.Read(1000);
        EXPECT_FALSE(c.conn.Active());
        EXPECT_EQ(c.tls->Engine()->LastStatus(), zuSEC_I_CONTEXT_EXPIRED);
    }
}

TEST(TlsStream, OwnCloseSendsCloseNotify) {
    std::atomic<bool> sawClose{false};
    {
        zu::test::TTestPeer peer([&](int fd, const std::atomic<bool>& stop) {
            sawClose = zu::test::ServeTls(fd, stop, {});
        });
        TClient c;
        c.conn.Open("127.0.0.1", peer.Port());
        c.Write("ping");
        EXPECT_EQ(c.Read(4), "ping");
        c.conn.Close(true);
        EXPECT_FALSE(c.conn.Active());
    }
    EXPECT_TRUE(sawClose);
}

TEST(TlsStream, ClientCertificateDemanded) {
    TTestPki& pki = TTestPki::Get();
    const std::vector<std::string> demand = {"-Verify", "1", "-verify_return_error", "-CAfile",
                                             pki.TrustFile()};
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        std::vector<std::string> args = demand;
        args.push_back(version);
        {
            TSServer server("server", args);
            TClient c;
            auto mine = TzuCertificate::LoadFromFile(pki.Cert("client"), pki.Key("client"));
            int asked = 0;
            c.tls->OnGetCertificate = [&](TzuObject* sender, TzuCertificate*& cert,
                                          TzuCertificateList&, bool& handled) {
                EXPECT_EQ(sender, c.tls);
                ++asked;
                cert = mine.get();
                handled = true;
            };
            c.conn.Open("127.0.0.1", server.Port());
            c.Write("with certificate\n");
            EXPECT_EQ(c.Read(17), "etacifitrec htiw\n");
            EXPECT_EQ(asked, 1);
        }
        {
            // None given: the server refuses, during the handshake or, in
            // TLS 1.3, at the first exchange after it.
            TSServer server("server", args);
            TClient c;
            EXPECT_THROW(
                {
                    c.conn.Open("127.0.0.1", server.Port());
                    c.Write("without\n");
                    c.Read(8);
                },
                EzuSSPIError);
        }
    }
}

TEST(TlsStream, ServerVerificationAndTheCallback) {
    const struct {
        const char* cert;
        std::int32_t status;
    } cases[] = {{"wrong-host", zuCERT_E_CN_NO_MATCH},
                 {"expired", zuCERT_E_EXPIRED},
                 {"self-signed", zuCERT_E_UNTRUSTEDROOT},
                 {"unknown-ca", zuCERT_E_CHAINING},
                 {"client-auth-only", zuCERT_E_WRONG_USAGE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        {
            // No callback: refused with the policy status and its text.
            TSServer server(c.cert, {"-tls1_3"});
            TClient client;
            try {
                client.conn.Open("127.0.0.1", server.Port());
                ADD_FAILURE() << "opened";
            } catch (const EzuSocketError& e) {
                EXPECT_EQ(e.ErrorCode(), c.status);
                EXPECT_FALSE(e.Message().empty());
            }
        }
        {
            // A callback that accepts: asked once, the connection works.
            TSServer server(c.cert, {"-tls1_3"});
            TClient client;
            std::vector<int> codes;
            client.tls->OnVerifyServer = [&](TzuObject*, TzuCertificate& cert, const std::string&,
                                             int code, bool& verified) {
                codes.push_back(code);
                EXPECT_FALSE(verified);
                EXPECT_FALSE(cert.FingerprintSha256().empty());
                verified = true;
            };
            client.conn.Open("127.0.0.1", server.Port());
            client.Write("ok\n");
            EXPECT_EQ(client.Read(3), "ko\n");
            EXPECT_EQ(codes, std::vector<int>{c.status});
            EXPECT_TRUE(client.tls->Verified());
        }
    }
}

TEST(TlsStream, PlaintextProgressInBatches) {
    TSServer server("server", {"-tls1_3"});
    TClient c;
    std::vector<std::int64_t> progress;
    c.conn.OnProgress = [&](TzuObject*, std::int64_t done, std::int64_t) {
        progress.push_back(done);
    };
    c.conn.Open("127.0.0.1", server.Port());
    EXPECT_TRUE(progress.empty());  // handshake bytes are not the caller's data
    c.conn.InitProgress(0, 20000);
    c.Write(std::string(19999, 'a') + "\n");
    EXPECT_EQ(progress, (std::vector<std::int64_t>{8192, 16384, 20000}));
    EXPECT_GT(c.tls->RawBytesProceed(), 20000);
    progress.clear();
    const std::string back = c.Read(20000);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 20000 + static_cast<std::int64_t>(back.size()));
}

TEST(TlsStream, ScriptedServers) {
    using zu::test::TTlsScript;
    const struct {
        const char* name;
        TTlsScript script;
    } cases[] = {
        {"handshake a byte at a time, TLS 1.3", {.piece = 1, .greeting = "* OK hi\r\n"}},
        {"handshake a byte at a time, TLS 1.2",
         {.maxVersion = TLS1_2_VERSION, .piece = 1, .greeting = "* OK hi\r\n"}},
        {"records in small pieces", {.piece = 3, .greeting = std::string(40000, 'g')}},
        {"Finished and greeting in one segment, TLS 1.2",
         {.maxVersion = TLS1_2_VERSION, .greeting = "* OK hi\r\n", .greetingWithFinished = true}},
        {"tickets and greeting in one segment, TLS 1.3",
         {.greeting = "* OK hi\r\n", .greetingWithFinished = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTlsScript script = c.script;
        zu::test::TTestPeer peer([script](int fd, const std::atomic<bool>& stop) {
            zu::test::ServeTls(fd, stop, script);
        });
        TClient client;
        client.conn.Open("127.0.0.1", peer.Port());
        EXPECT_TRUE(client.tls->Verified());
        EXPECT_EQ(client.Read(script.greeting.size()), script.greeting);
        client.Write("echo");
        EXPECT_EQ(client.Read(4), "echo");
    }
}

TEST(TlsStream, HostilePeers) {
    using zu::test::TTlsScript;
    {
        // A plain-text server: a clear error of the TLS layer, no hang.
        zu::test::TTestPeer peer([](int fd, const std::atomic<bool>& stop) {
            zu::test::ServeTls(fd, stop, {.garbage = true});
        });
        TClient client;
        try {
            client.conn.Open("127.0.0.1", peer.Port());
            ADD_FAILURE() << "opened";
        } catch (const EzuSSPIError& e) {
            EXPECT_EQ(e.ErrorCode(), zuSEC_E_ILLEGAL_MESSAGE);
            EXPECT_EQ(e.Message(), "wrong version number");
        }
    }
    {
        // A server that hangs up in the middle of the handshake.
        zu::test::TTestPeer peer([](int fd, const std::atomic<bool>& stop) {
            zu::test::ServeTls(fd, stop, {.maxVersion = TLS1_2_VERSION, .closeMidHandshake = true});
        });
        TClient client;
        try {
            client.conn.Open("127.0.0.1", peer.Port());
            ADD_FAILURE() << "opened";
        } catch (const EzuSocketError& e) {
            // The hang-up is seen as such, or as a reset of our last flight.
            EXPECT_TRUE(e.ErrorCode() == zuConnectionNotActive || e.ErrorCode() == zuWSAECONNRESET)
                << e.ErrorCode();
        }
        EXPECT_FALSE(client.conn.Active());
    }
}

TEST(TlsStream, AFailedHandshakeLeavesTheConnectionClosed) {
    using zu::test::TTlsScript;
    const struct {
        const char* name;
        TTlsScript peer;
        bool startTls;  // plain connect, then the handshake on the open socket
    } cases[] = {
        {"TLS from the first byte, plain-text server", {.garbage = true}, false},
        {"TLS on an open connection, plain-text server", {.garbage = true}, true},
        {"TLS from the first byte, hang-up mid-handshake",
         {.maxVersion = TLS1_2_VERSION, .closeMidHandshake = true},
         false},
        {"TLS on an open connection, hang-up mid-handshake",
         {.maxVersion = TLS1_2_VERSION, .closeMidHandshake = true},
         true},
    };
    // The handshake's own error reaches the caller: the provider's for a
    // plain-text answer, the socket layer's for a hang-up.
    auto expectTransportError = [](const auto& step) {
        try {
            step();
            ADD_FAILURE() << "the handshake succeeded";
        } catch (const EzuSSPIError&) {
        } catch (const EzuSocketError&) {
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTlsScript script = c.peer;
        zu::test::TTestPeer peer([script](int fd, const std::atomic<bool>& stop) {
            zu::test::ServeTls(fd, stop, script);
        });
        TClient client;
        if (c.startTls) {
            auto tls = std::make_unique<TzuTlsNetworkStream>();
            tls->SetTargetName("localhost");
            client.conn.SetNetworkStream(std::make_unique<TzuNetworkStream>());
            client.conn.Open("127.0.0.1", peer.Port());
            ASSERT_TRUE(client.conn.Active());
            client.conn.SetNetworkStream(std::move(tls));
            expectTransportError([&] { client.conn.StartStream(); });
        } else {
            expectTransportError([&] { client.conn.Open("127.0.0.1", peer.Port()); });
        }
        EXPECT_FALSE(client.conn.Active());
        EXPECT_FALSE(client.conn.Socket().IsOpen());
        // Closed, not half open: reading says so at once.
        TzuMemoryStream data;
        try {
            client.conn.ReadData(&data);
            ADD_FAILURE() << "read on a failed connection";
        } catch (const EzuSocketError& e) {
            EXPECT_EQ(e.ErrorCode(), zuWSAENOTSOCK);
        }
    }
}

TEST(TlsStream, RecordsLeftInTheEngineKeepTheStreamReadReady) {
    // Three records in one segment; the caller's room takes a little of them
    // at a time, so most of the plaintext waits in the engine while the socket
    // has nothing more to announce. A wait on the socket would time out.
    std::string greeting;
    for (int i = 0; greeting.size() < 40000; ++i) greeting += std::to_string(i) + ',';
    zu::test::TTlsScript script;
    script.greeting = greeting;
    zu::test::TTestPeer peer(
        [script](int fd, const std::atomic<bool>& stop) { zu::test::ServeTls(fd, stop, script); });
    for (const bool finishWithReadData : {false, true}) {
        SCOPED_TRACE(finishWithReadData ? "the rest by ReadData" : "all in place");
        TClient client;
        client.conn.SetTimeOut(2000);
        client.conn.Open("127.0.0.1", peer.Port());
        ASSERT_TRUE(client.conn.CanReceiveInto());
        std::string got;
        const std::size_t inPlace = finishWithReadData ? greeting.size() / 2 : greeting.size();
        char room[1000];
        while (got.size() < inPlace) {
            const std::size_t n =
                client.conn.ReceiveInto({room, std::min(sizeof room, inPlace - got.size())});
            got.append(room, n);
        }
        got += client.Read(greeting.size() - got.size());
        EXPECT_EQ(got, greeting);
        client.Write("echo");
        EXPECT_EQ(client.Read(4), "echo");
    }
}

TEST(TlsStream, AReadTakesAFewRecordsAtATimeWhateverTheSocketHolds) {
    // Many full records are waiting in the socket. A receive in place takes
    // several of them (not one per wake-up), and neither it nor a read into a
    // stream takes them all: a peer that keeps sending cannot keep the caller
    // in one read, nor have everything it sent decrypted into memory at once.
    constexpr std::size_t kRecord = 16384, kMostPerRead = 4 * kRecord;
    std::string greeting;
    for (int i = 0; greeting.size() < 40 * kRecord; ++i) greeting += std::to_string(i) + ';';
    zu::test::TTlsScript script;
    script.greeting = greeting;
    zu::test::TTestPeer peer(
        [script](int fd, const std::atomic<bool>& stop) { zu::test::ServeTls(fd, stop, script); });
    TClient client;
    client.conn.Open("127.0.0.1", peer.Port());
    const int fd = client.conn.Socket().Handle();
    const int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Until more than a read may take is queued (the peer sends all at once).
    auto waitQueued = [fd](std::size_t bytes) {
        int queued = 0;
        for (int i = 0; i < 2000 && static_cast<std::size_t>(queued) < bytes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::ioctl(fd, FIONREAD, &queued);
        }
        return static_cast<std::size_t>(queued);
    };
    std::string got;
    ASSERT_GT(waitQueued(2 * kMostPerRead), 2 * kMostPerRead);
    std::vector<char> room(greeting.size());
    const std::size_t inPlace = client.conn.ReceiveInto(room);
    EXPECT_GT(inPlace, kRecord);
    EXPECT_LE(inPlace, kMostPerRead);
    got.append(room.data(), inPlace);

    ASSERT_GT(waitQueued(2 * kMostPerRead), 2 * kMostPerRead);
    TzuMemoryStream data;
    client.conn.ReadData(&data);
    EXPECT_GT(data.Size(), 0);
    EXPECT_LE(static_cast<std::size_t>(data.Size()), kMostPerRead);
    got += data.View();

    got += client.Read(greeting.size() - got.size());
    EXPECT_EQ(got, greeting);
}
