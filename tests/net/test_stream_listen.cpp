#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "base/zuStream.h"
#include "net/zuConnection.h"
#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"

namespace zu {
namespace {

template <class F>
EzuSocketError Raised(F&& f) {
    try {
        f();
    } catch (const EzuSocketError& e) {
        return e;
    }
    return EzuSocketError("nothing raised", 0);
}

int OpenDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

// The server side of a TCP connection: a socket bound to a loopback port and
// listening, with the stream's Accept taking clients from it.
class TServerConnection : public TzuTcpConnection {
  public:
    TServerConnection() {
        SetTimeOut(5000);
        SetNetworkStream(std::make_unique<TzuNetworkStream>());
        CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        auto address = TzuIPAddress::CreateIpAddress("127.0.0.1");
        NetworkStream().Bind(*address, 0);
        NetworkStream().Listen();
    }
    // Takes the next client and makes it this connection's peer.
    void TakeClient() {
        NetworkStream().Accept();
        SetActive(true);
        NetworkStream().AcceptComplete();
    }
};

std::unique_ptr<TzuTcpClientConnection> Client(int port) {
    auto c = std::make_unique<TzuTcpClientConnection>();
    c->SetTimeOut(5000);
    c->SetNetworkStream(std::make_unique<TzuNetworkStream>());
    c->Open("127.0.0.1", port);
    return c;
}

std::string Read(TzuConnection& c) {
    TzuMemoryStream dest;
    c.ReadData(&dest);
    return std::string(dest.View());
}

TEST(StreamListen, AcceptedClientIsThePeerAndTheListenerStaysForTheNext) {
    TServerConnection server;
    const int port = server.LocalPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(server.LocalIP(), "127.0.0.1");
    EXPECT_EQ(server.NetworkStream().LocalPort(), port);

    // Nobody waiting: said so, and the listener is not harmed.
    auto e = Raised([&] { server.NetworkStream().Accept(); });
    EXPECT_EQ(e.ErrorCode(), zuWSAEWOULDBLOCK);

    auto first = Client(port);
    server.TakeClient();
    EXPECT_EQ(server.PeerIP(), "127.0.0.1");
    EXPECT_EQ(server.PeerPort(), first->LocalPort());
    EXPECT_EQ(server.LocalPort(), port);
    server.WriteString("hello", "");
    EXPECT_EQ(Read(*first), "hello");
    first->WriteString("hi", "");
    EXPECT_EQ(Read(server), "hi");

    // A second client while the first is held: refused, the first kept.
    auto second = Client(port);
    e = Raised([&] { server.NetworkStream().Accept(); });
    EXPECT_EQ(e.ErrorCode(), 10056);
    EXPECT_EQ(e.Message(), std::strerror(EISCONN));
    server.WriteString("still you", "");
    EXPECT_EQ(Read(*first), "still you");

    // Closing the accepted connection leaves the listener open.
    server.Close(false);
    EXPECT_EQ(Read(*first), "");
    EXPECT_FALSE(first->Active());
    server.TakeClient();
    EXPECT_EQ(server.PeerPort(), second->LocalPort());
    second->WriteString("second", "");
    EXPECT_EQ(Read(server), "second");

    // Its owner closes it.
    server.CloseListening();
    e = Raised([&] { Client(port); });
    EXPECT_EQ(e.ErrorCode(), zuWSAECONNREFUSED);
}

TEST(StreamListen, NothingIsLeftOpenWhateverStateTheServerIsIn) {
    const struct {
        const char* name;
        int clientsTaken;
        bool closeAccepted;
    } cases[] = {
        {"listening only", 0, false},
        {"holding a client", 1, false},
        {"between clients", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = OpenDescriptors();
        {
            TServerConnection server;
            std::unique_ptr<TzuTcpClientConnection> client;
            if (c.clientsTaken > 0) {
                client = Client(server.LocalPort());
                server.TakeClient();
            }
            if (c.closeAccepted) server.Close(false);
        }
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST(StreamListen, AcceptOnASocketThatDoesNotListenIsRefused) {
    class TBare : public TzuTcpConnection {
      public:
        using TzuConnection::CreateSocket;
    } conn;
    conn.SetNetworkStream(std::make_unique<TzuNetworkStream>());
    EXPECT_EQ(Raised([&] { conn.NetworkStream().Accept(); }).ErrorCode(), zuWSAENOTSOCK);
    conn.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(Raised([&] { conn.NetworkStream().Accept(); }).ErrorCode(), 10022);
    EXPECT_TRUE(conn.Socket().IsOpen());
    EXPECT_FALSE(conn.ListeningSocket().IsOpen());
}

}  // namespace
}  // namespace zu
