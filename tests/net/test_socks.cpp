// The SOCKS streams through the TCP client: the requests each variant puts on
// the wire, every reply code, replies cut at every byte, bound addresses of
// each type, tunnel bytes in the reply's own packet and the refusals made
// before anything is sent, against a scripted proxy; then Dante and
// microsocks, the real thing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/zuSocks.h"
#include "net/zuTcpClient.h"
#include "zuSocksTestProxy.h"

namespace zu {
namespace {

using test::Bytes;
using test::TScriptedSocksProxy;
using test::TSocksPeers;
using test::TTestPeer;
using TStep = TScriptedSocksProxy::TStep;
using TRequest = TScriptedSocksProxy::TRequest;

const std::string kSocks4Granted = Bytes({0, 90, 0, 0, 0, 0, 0, 0});
const std::string kSocks5NoAuth = Bytes({5, 0});
const std::string kSocks5Login = Bytes({5, 2});
const std::string kAuthOk = Bytes({1, 0});
const std::string kSocks5Granted = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34});

std::string Port(int port) {
    return Bytes({(port >> 8) & 0xFF, port & 0xFF});
}

// A client whose firewall is the proxy at `port`.
std::unique_ptr<TzuTcpClient> Client(TzuFirewallType type, int port, std::string target,
                                     int targetPort, std::string user = {},
                                     std::string password = {}) {
    auto client = std::make_unique<TzuTcpClient>();
    client->SetServer(std::move(target));
    client->SetPort(targetPort);
    client->SetTimeOut(10000);
    TzuFirewallSettings& f = client->FirewallSettings();
    f.SetFirewallType(type);
    f.SetServer("127.0.0.1");
    f.SetPort(port);
    f.SetUserName(std::move(user));
    f.SetPassword(std::move(password));
    return client;
}

std::string ReadBytes(TzuTcpClientConnection& c, std::size_t size) {
    TzuMemoryStream dest;
    while (static_cast<std::size_t>(dest.Size()) < size && c.Active()) c.ReadData(&dest);
    return std::string(dest.View());
}

// Sends a line through the tunnel and reads it back from an echoing target.
void ExpectEcho(TzuTcpClient& client) {
    auto& c = client.GetConnection();
    c.WriteString("ping through the tunnel\r\n", "");
    EXPECT_EQ(ReadBytes(c, 25), "ping through the tunnel\r\n");
}

// The requests of every connection the proxy saw, once each has been read to
// its end (the client's close ends a request cut short).
std::vector<std::string> Requests(TScriptedSocksProxy& proxy, std::size_t count) {
    for (int i = 0; i < 1000 && proxy.Requests().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return proxy.Requests();
}

template <typename F>
EzuSocksFirewallError SocksRefusal(F&& f) {
    try {
        f();
    } catch (const EzuSocksFirewallError& e) {
        return e;
    }
    ADD_FAILURE() << "no SOCKS error";
    return EzuSocksFirewallError("none", 0);
}

// What goes on the wire

struct TRequestCase {
    const char* name;
    TzuFirewallType type;
    std::string target;
    int port;
    std::string user;
    std::string password;
    bool needResolveIP;
    std::vector<TStep> script;
    std::vector<std::string> requests;
};

TEST(Socks, EachVariantSendsItsRequestsAndTunnels) {
    const std::string localhost = Bytes({127, 0, 0, 1});
    const std::string loopback6 = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const std::vector<TRequestCase> cases = {
        {"socks4 literal",
         TzuFirewallType::ftSocks4,
         "127.0.0.1",
         0x1234,
         "u",
         "",
         true,
         {{TRequest::Socks4, kSocks4Granted}},
         {Bytes({4, 1, 0x12, 0x34}) + localhost + "u" + Bytes({0})}},
        // The address bytes are those of the parsed address, whatever its
        // text form.
        {"socks4 short form",
         TzuFirewallType::ftSocks4,
         "127.1",
         143,
         "",
         "",
         true,
         {{TRequest::Socks4, kSocks4Granted}},
         {Bytes({4, 1}) + Port(143) + localhost + Bytes({0})}},
        {"socks4 resolves the name itself",
         TzuFirewallType::ftSocks4,
         "localhost",
         143,
         "id",
         "",
         true,
         {{TRequest::Socks4, kSocks4Granted}},
         {Bytes({4, 1}) + Port(143) + localhost + "id" + Bytes({0})}},
        {"socks4a by name",
         TzuFirewallType::ftSocks4a,
         "imap.example.test",
         993,
         "user",
         "",
         true,
         {{TRequest::Socks4, kSocks4Granted}},
         {Bytes({4, 1}) + Port(993) + Bytes({0, 0, 0, 1}) + "user" + Bytes({0}) +
          "imap.example.test" + Bytes({0})}},
        {"socks4a literal",
         TzuFirewallType::ftSocks4a,
         "127.0.0.1",
         143,
         "",
         "",
         true,
         {{TRequest::Socks4, kSocks4Granted}},
         {Bytes({4, 1}) + Port(143) + localhost + Bytes({0})}},
        {"socks5 ipv4",
         TzuFirewallType::ftSocks5,
         "127.0.0.1",
         143,
         "",
         "",
         true,
         {{TRequest::Socks5Methods, kSocks5NoAuth}, {TRequest::Socks5Connect, kSocks5Granted}},
         {Bytes({5, 1, 0}), Bytes({5, 1, 0, 1}) + localhost + Port(143)}},
        {"socks5 ipv6",
         TzuFirewallType::ftSocks5,
         "::1",
         143,
         "",
         "",
         true,
         {{TRequest::Socks5Methods, kSocks5NoAuth}, {TRequest::Socks5Connect, kSocks5Granted}},
         {Bytes({5, 1, 0}), Bytes({5, 1, 0, 4}) + loopback6 + Port(143)}},
        {"socks5 name",
         TzuFirewallType::ftSocks5,
         "localhost",
         143,
         "",
         "",
         true,
         {{TRequest::Socks5Methods, kSocks5NoAuth}, {TRequest::Socks5Connect, kSocks5Granted}},
         {Bytes({5, 1, 0}), Bytes({5, 1, 0, 3, 9}) + "localhost" + Port(143)}},
        {"socks5 name resolved by the client",
         TzuFirewallType::ftSocks5,
         "localhost",
         143,
         "",
         "",
         false,
         {{TRequest::Socks5Methods, kSocks5NoAuth}, {TRequest::Socks5Connect, kSocks5Granted}},
         {Bytes({5, 1, 0}), Bytes({5, 1, 0, 1}) + localhost + Port(143)}},
        {"socks5 login",
         TzuFirewallType::ftSocks5,
         "127.0.0.1",
         143,
         "alice",
         "secret",
         true,
         {{TRequest::Socks5Methods, kSocks5Login},
          {TRequest::Socks5Auth, kAuthOk},
          {TRequest::Socks5Connect, kSocks5Granted}},
         {Bytes({5, 2, 0, 2}), Bytes({1, 5}) + "alice" + Bytes({6}) + "secret",
          Bytes({5, 1, 0, 1}) + localhost + Port(143)}},
        // The login is offered beside no authentication; a proxy that needs
        // none takes that, and no login follows.
        {"socks5 login offered, none needed",
         TzuFirewallType::ftSocks5,
         "127.0.0.1",
         143,
         "alice",
         "secret",
         true,
         {{TRequest::Socks5Methods, kSocks5NoAuth}, {TRequest::Socks5Connect, kSocks5Granted}},
         {Bytes({5, 2, 0, 2}), Bytes({5, 1, 0, 1}) + localhost + Port(143)}},
        {"a port above 65535 goes as its low 16 bits",
         TzuFirewallType::ftSocks5,
         "127.0.0.1",
         0x12345,
         "",
         "",
         true,
         {{TRequest::Socks5Methods, kSocks5NoAuth}, {TRequest::Socks5Connect, kSocks5Granted}},
         {Bytes({5, 1, 0}), Bytes({5, 1, 0, 1}) + localhost + Bytes({0x23, 0x45})}},
    };
    for (const TRequestCase& t : cases) {
        SCOPED_TRACE(t.name);
        TScriptedSocksProxy proxy(t.script, test::Echo);
        auto client = Client(t.type, proxy.Port(), t.target, t.port, t.user, t.password);
        client->FirewallSettings().SetNeedResolveIP(t.needResolveIP);
        client->Open();
        ASSERT_TRUE(client->Active());
        auto* socks =
            dynamic_cast<TzuSocksNetworkStream*>(&client->GetConnection().NetworkStream());
        ASSERT_NE(socks, nullptr);
        EXPECT_EQ(socks->State(), TzuSocksNetworkStream::ssTunnel);
        ExpectEcho(*client);
        client->Close();
        EXPECT_EQ(proxy.Requests(), t.requests);
    }
}

// Replies as proxies may send them

TEST(Socks, RepliesOfEveryShapeAreReadToTheirEndAndTheTunnelKeepsWhatFollows) {
    const std::string greeting = "* OK the target speaks first\r\n";
    struct TCase {
        const char* name;
        TzuFirewallType type;
        std::vector<TStep> script;
        bool bytewise;
    };
    const std::string name = "proxy.example.test";
    const std::string boundName =
        Bytes({5, 0, 0, 3, static_cast<int>(name.size())}) + name + Bytes({0x04, 0x38});
    const std::string boundIPv6 =
        Bytes({5, 0, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x04, 0x38});
    const std::string boundEmptyName = Bytes({5, 0, 0, 3, 0, 0x04, 0x38});
    std::vector<TCase> cases;
    for (bool bytewise : {false, true}) {
        cases.push_back({"socks4",
                         TzuFirewallType::ftSocks4,
                         {{TRequest::Socks4, kSocks4Granted + greeting}},
                         bytewise});
        cases.push_back({"socks4a",
                         TzuFirewallType::ftSocks4a,
                         {{TRequest::Socks4, kSocks4Granted + greeting}},
                         bytewise});
        for (const std::string* bound : {&kSocks5Granted, &boundName, &boundIPv6, &boundEmptyName})
            cases.push_back({"socks5",
                             TzuFirewallType::ftSocks5,
                             {{TRequest::Socks5Methods, kSocks5Login},
                              {TRequest::Socks5Auth, kAuthOk},
                              {TRequest::Socks5Connect, *bound + greeting}},
                             bytewise});
    }
    for (const TCase& t : cases) {
        SCOPED_TRACE(std::string(t.name) + (t.bytewise ? " byte by byte" : " at once"));
        TScriptedSocksProxy proxy(t.script, test::Echo, t.bytewise);
        auto client = Client(t.type, proxy.Port(), "localhost", 143, "u", "p");
        client->Open();
        ASSERT_TRUE(client->Active());
        // The greeting came behind the reply, in the same packet when sent at
        // once: it is the tunnel's first bytes, not the proxy's.
        EXPECT_EQ(ReadBytes(client->GetConnection(), greeting.size()), greeting);
        ExpectEcho(*client);
        client->Close();
    }
}

TEST(Socks, EveryRefusalRaisesItsTextAndCode) {
    struct TCase {
        TzuFirewallType type;
        std::vector<TStep> script;
        std::string text;
        int code;
        // With a user name and password (then the login is offered).
        bool login = true;
    };
    const std::string notSocks = "SOCKS error: the proxy's reply is not SOCKS";
    std::vector<TCase> cases = {
        {TzuFirewallType::ftSocks4,
         {{TRequest::Socks4, Bytes({0, 91, 0, 0, 0, 0, 0, 0})}},
         "SOCKS error: request rejected or failed",
         91},
        {TzuFirewallType::ftSocks4a,
         {{TRequest::Socks4, Bytes({0, 92, 0, 0, 0, 0, 0, 0})}},
         "SOCKS error: request rejected becasue SOCKS server cannot connect to identd on the "
         "client",
         92},
        {TzuFirewallType::ftSocks4,
         {{TRequest::Socks4, Bytes({0, 93, 0, 0, 0, 0, 0, 0})}},
         "SOCKS error: request rejected because the client program and identd report different "
         "user-ids",
         93},
        {TzuFirewallType::ftSocks4,
         {{TRequest::Socks4, Bytes({0, 94, 0, 0, 0, 0, 0, 0})}},
         "Unknown SOCKS error occured",
         94},
        // A reply of another version is no SOCKS reply: neither its grant
        // nor its refusal code means anything.
        {TzuFirewallType::ftSocks4,
         {{TRequest::Socks4, Bytes({4, 90, 0, 0, 0, 0, 0, 0})}},
         notSocks,
         zuSocksReplyNotSocks},
        {TzuFirewallType::ftSocks4a,
         {{TRequest::Socks4, Bytes({4, 91, 0, 0, 0, 0, 0, 0})}},
         notSocks,
         zuSocksReplyNotSocks},
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, Bytes({4, 0})}},
         notSocks,
         zuSocksReplyNotSocks},
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, kSocks5Login}, {TRequest::Socks5Auth, Bytes({5, 0})}},
         notSocks,
         zuSocksReplyNotSocks},
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, kSocks5NoAuth},
          {TRequest::Socks5Connect, Bytes({4, 0, 0, 1, 127, 0, 0, 1, 0, 80})}},
         notSocks,
         zuSocksReplyNotSocks},
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, Bytes({5, 0xFF})}},
         "SOCKS error: No acceptable authentication methods",
         255},
        // Only a method that was offered is taken.
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, Bytes({5, 1})}},
         "SOCKS error: No acceptable authentication methods",
         1},
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, kSocks5Login}},
         "SOCKS error: No acceptable authentication methods",
         2,
         false},
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, kSocks5Login}, {TRequest::Socks5Auth, Bytes({1, 1})}},
         "SOCKS error: authentication failed",
         1},
        {TzuFirewallType::ftSocks5,
         {{TRequest::Socks5Methods, kSocks5NoAuth},
          {TRequest::Socks5Connect, Bytes({5, 0, 0, 7, 0, 0, 0, 0, 0, 0})}},
         "SOCKS error: Address type not supported",
         7},
    };
    const char* const socks5Texts[] = {
        "General SOCKS server failure",       "SOCKS error: connection not allowed by ruleset",
        "SOCKS error: Network unreachable",   "SOCKS error: Host unreachable",
        "SOCKS error: Connection refused",    "SOCKS error: TTL expired",
        "SOCKS error: Command not supported", "SOCKS error: Address type not supported",
        "Unknown SOCKS error occured"};
    for (int code = 1; code <= 9; ++code)
        cases.push_back({TzuFirewallType::ftSocks5,
                         {{TRequest::Socks5Methods, kSocks5NoAuth},
                          {TRequest::Socks5Connect, Bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0})}},
                         socks5Texts[code - 1],
                         code});
    for (bool bytewise : {false, true}) {
        for (const TCase& t : cases) {
            SCOPED_TRACE(t.text + (bytewise ? " byte by byte" : ""));
            TScriptedSocksProxy proxy(t.script, test::Silent, bytewise);
            auto client = Client(t.type, proxy.Port(), "127.0.0.1", 143, t.login ? "u" : "",
                                 t.login ? "p" : "");
            const EzuSocksFirewallError e = SocksRefusal([&] { client->Open(); });
            EXPECT_EQ(e.Message(), t.text);
            EXPECT_EQ(e.ErrorCode(), t.code);
            EXPECT_FALSE(client->Active());
        }
    }
}

TEST(Socks, FieldsThatCannotBeSentAreRefusedBeforeAnything) {
    struct TCase {
        TzuFirewallType type;
        std::string target;
        std::string user;
        std::string password;
        std::string text;
        int code;
    };
    const std::string zero("a\0b", 3);
    const std::vector<TCase> cases = {
        {TzuFirewallType::ftSocks5, "127.0.0.1", std::string(256, 'u'), "p",
         "SOCKS error: user name longer than 255 bytes", zuSocksFieldTooLong},
        {TzuFirewallType::ftSocks5, "127.0.0.1", "u", std::string(256, 'p'),
         "SOCKS error: password longer than 255 bytes", zuSocksFieldTooLong},
        {TzuFirewallType::ftSocks5, std::string(251, 'h') + ".test", "", "",
         "SOCKS error: host name longer than 255 bytes", zuSocksFieldTooLong},
        {TzuFirewallType::ftSocks4, "127.0.0.1", zero, "",
         "SOCKS error: user id contains a zero byte", zuSocksFieldHasZeroByte},
        {TzuFirewallType::ftSocks4a, "host.test", zero, "",
         "SOCKS error: user id contains a zero byte", zuSocksFieldHasZeroByte},
        {TzuFirewallType::ftSocks4a, "host" + zero, "", "",
         "SOCKS error: host name contains a zero byte", zuSocksFieldHasZeroByte},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.text);
        TScriptedSocksProxy proxy({{TRequest::Socks5Methods, kSocks5NoAuth}});
        auto client = Client(t.type, proxy.Port(), t.target, 143, t.user, t.password);
        const EzuSocksFirewallError e = SocksRefusal([&] { client->Open(); });
        EXPECT_EQ(e.Message(), t.text);
        EXPECT_EQ(e.ErrorCode(), t.code);
        EXPECT_FALSE(client->Active());
        EXPECT_EQ(Requests(proxy, 1), std::vector<std::string>{""});
    }
    // The longest fields that fit go out whole.
    TScriptedSocksProxy proxy({{TRequest::Socks5Methods, kSocks5Login},
                               {TRequest::Socks5Auth, kAuthOk},
                               {TRequest::Socks5Connect, kSocks5Granted}},
                              test::Echo);
    auto client = Client(TzuFirewallType::ftSocks5, proxy.Port(), std::string(255, 'h'), 143,
                         std::string(255, 'u'), std::string(255, 'p'));
    client->Open();
    ExpectEcho(*client);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1],
              Bytes({1, 255}) + std::string(255, 'u') + Bytes({255}) + std::string(255, 'p'));
    EXPECT_EQ(requests[2], Bytes({5, 1, 0, 3, 255}) + std::string(255, 'h') + Port(143));
}

TEST(Socks, Socks4NeedsAnIPv4Target) {
    TScriptedSocksProxy proxy({{TRequest::Socks4, kSocks4Granted}});
    auto client = Client(TzuFirewallType::ftSocks4, proxy.Port(), "::1", 143);
    try {
        client->Open();
        FAIL() << "an IPv6 target was sent";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuInvalidAddressFamily);
        EXPECT_EQ(e.Message(), "Invalid address family");
    }
    EXPECT_EQ(Requests(proxy, 1), std::vector<std::string>{""});
}

TEST(Socks, AProxyThatAnswersTooLittleTimesOut) {
    TScriptedSocksProxy proxy({{TRequest::Socks5Methods, Bytes({5})}}, test::Silent);
    auto client = Client(TzuFirewallType::ftSocks5, proxy.Port(), "127.0.0.1", 143);
    client->SetTimeOut(200);
    try {
        client->Open();
        FAIL();
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
    }
    EXPECT_FALSE(client->Active());
}

TEST(Socks, AProxyThatHangsUpInItsReplyEndsTheOpen) {
    const std::vector<std::vector<TStep>> scripts = {
        {{TRequest::Socks5Methods, Bytes({5})}},
        {{TRequest::Socks5Methods, kSocks5NoAuth},
         {TRequest::Socks5Connect, Bytes({5, 0, 0, 3, 9})}},
        {{TRequest::Socks4, Bytes({0, 90, 0})}},
    };
    for (const auto& script : scripts) {
        TScriptedSocksProxy proxy(script);
        const TzuFirewallType type = script[0].request == TRequest::Socks4
                                         ? TzuFirewallType::ftSocks4
                                         : TzuFirewallType::ftSocks5;
        auto client = Client(type, proxy.Port(), "127.0.0.1", 143);
        try {
            client->Open();
            FAIL() << "a cut reply was taken";
        } catch (const EzuSocketError& e) {
            EXPECT_EQ(e.ErrorCode(), zuConnectionNotActive);
        }
        EXPECT_FALSE(client->Active());
    }
}

// The target is resolved before the proxy is called; a failure there frees
// the SOCKS stream made so far and never reaches the proxy.
TEST(Socks, ATargetTheClientCannotResolveStopsBeforeTheProxy) {
    TScriptedSocksProxy proxy({{TRequest::Socks5Methods, kSocks5NoAuth}});
    auto client = Client(TzuFirewallType::ftSocks5, proxy.Port(), std::string("bad\0name", 8), 143);
    client->FirewallSettings().SetNeedResolveIP(false);
    EXPECT_THROW(client->Open(), EzuSocketError);
    EXPECT_FALSE(client->Active());
    EXPECT_EQ(proxy.Accepted(), 0);
}

TEST(Socks, AssignCarriesTheTargetAndTheLogin) {
    TzuSocks5NetworkStream from(nullptr);
    from.SetTargetServer("imap.example.test");
    from.SetTargetPort(993);
    from.SetUserName("u");
    from.SetPassword("p");
    TzuSocks4aNetworkStream to(nullptr);
    to.Assign(from);
    EXPECT_EQ(to.TargetServer(), "imap.example.test");
    EXPECT_EQ(to.TargetPort(), 993);
    EXPECT_EQ(to.UserName(), "u");
    EXPECT_EQ(to.Password(), "p");
    // A stream of no proxy has none of these to give.
    to.Assign(TzuNetworkStream());
    EXPECT_EQ(to.TargetServer(), "imap.example.test");
}

TEST(Socks, AnUnknownFirewallTypeIsRefused) {
    auto client = Client(static_cast<TzuFirewallType>(7), 1, "127.0.0.1", 143);
    try {
        client->Open();
        FAIL();
    } catch (const EzuTcpClientError& e) {
        EXPECT_EQ(e.Message(), "Unsupported firewall type");
        EXPECT_EQ(e.ErrorCode(), zuUnsupportedFirewallType);
    }
}

// The real proxies

class SocksPeers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fPeers = new TSocksPeers(); }
    static void TearDownTestSuite() {
        delete fPeers;
        fPeers = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(fPeers->Running()) << fPeers->Output(); }
    static TSocksPeers* fPeers;
};
TSocksPeers* SocksPeers::fPeers = nullptr;

TEST_F(SocksPeers, EachProxyTunnelsToTheTarget) {
    TTestPeer target(test::Echo);
    struct TCase {
        const char* name;
        TzuFirewallType type;
        int port;
        std::string user;
        std::string password;
    };
    const std::vector<TCase> cases = {
        {"dante socks4", TzuFirewallType::ftSocks4, fPeers->DantePort(), "", ""},
        {"dante socks5", TzuFirewallType::ftSocks5, fPeers->DantePort(), "", ""},
        {"microsocks with a login", TzuFirewallType::ftSocks5, fPeers->MicrosocksPort(),
         fPeers->User(), fPeers->Password()},
        // A login set for a proxy that needs none: offered, and not used.
        {"dante socks5 with a login it does not need", TzuFirewallType::ftSocks5,
         fPeers->DantePort(), "someone", "unused"},
        {"microsocks with a login it does not need", TzuFirewallType::ftSocks5,
         fPeers->MicrosocksOpenPort(), "someone", "unused"},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        auto client = Client(t.type, t.port, "127.0.0.1", target.Port(), t.user, t.password);
        client->Open();
        ASSERT_TRUE(client->Active());
        EXPECT_EQ(client->GetConnection().PeerPort(), t.port);
        ExpectEcho(*client);
        client->Close();
    }
    // Dante resolves a name it is given.
    auto client =
        Client(TzuFirewallType::ftSocks5, fPeers->DantePort(), "localhost", target.Port());
    client->Open();
    ExpectEcho(*client);
}

TEST_F(SocksPeers, EachProxyRefusesWithItsCode) {
    struct TCase {
        const char* name;
        TzuFirewallType type;
        int port;
        int targetPort;
        std::string user;
        std::string password;
        std::string text;
        int code;
    };
    const int closed = test::ClosedPort();
    const std::vector<TCase> cases = {
        {"dante socks4 blocked", TzuFirewallType::ftSocks4, fPeers->DantePort(),
         fPeers->BlockedPort(), "", "", "SOCKS error: request rejected or failed", 91},
        {"dante socks5 blocked", TzuFirewallType::ftSocks5, fPeers->DantePort(),
         fPeers->BlockedPort(), "", "", "SOCKS error: connection not allowed by ruleset", 2},
        {"dante socks5 closed port", TzuFirewallType::ftSocks5, fPeers->DantePort(), closed, "", "",
         "SOCKS error: Connection refused", 5},
        {"microsocks closed port", TzuFirewallType::ftSocks5, fPeers->MicrosocksPort(), closed,
         fPeers->User(), fPeers->Password(), "SOCKS error: Connection refused", 5},
        {"microsocks wrong password", TzuFirewallType::ftSocks5, fPeers->MicrosocksPort(), closed,
         fPeers->User(), "wrong", "SOCKS error: authentication failed", 2},
        // Dante checks the system's accounts: this one has no password.
        {"dante wrong password", TzuFirewallType::ftSocks5, fPeers->DanteAuthPort(), closed,
         "nobody", "wrong", "SOCKS error: authentication failed", 1},
        {"microsocks without a login", TzuFirewallType::ftSocks5, fPeers->MicrosocksPort(), closed,
         "", "", "SOCKS error: No acceptable authentication methods", 255},
        {"dante without a login", TzuFirewallType::ftSocks5, fPeers->DanteAuthPort(), closed, "",
         "", "SOCKS error: No acceptable authentication methods", 255},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        auto client = Client(t.type, t.port, "127.0.0.1", t.targetPort, t.user, t.password);
        const EzuSocksFirewallError e = SocksRefusal([&] { client->Open(); });
        EXPECT_EQ(e.Message(), t.text);
        EXPECT_EQ(e.ErrorCode(), t.code);
        EXPECT_FALSE(client->Active());
    }
}

}  // namespace
}  // namespace zu
