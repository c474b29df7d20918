// The TCP client component: proxies, firewall and TLS modes, as the IMAP
// client drives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "net/zuSspi.h"
#include "net/zuTcpClient.h"

using namespace zu;
using Server = zu::test::TScriptedServer;

namespace {

// A proxy whose tunnel is a plain connection to the target itself.
class DirectProxy : public TzuTcpProxy {
  public:
    using TzuTcpProxy::TzuTcpProxy;
    std::vector<std::string> tunnels;
    void OpenTunnel(const std::string& host, int port) override {
        tunnels.push_back(host + ":" + std::to_string(port));
        SetServer(host);
        SetPort(port);
        Open();
    }
};

}  // namespace

TEST(TcpClient, ProxyLendsItsConnection) {
    Server server({Server::Send("* PREAUTH hi\r\n")});
    auto proxy = std::make_unique<DirectProxy>();
    TzuImap4 imap;
    proxy->SetTimeOut(1234);
    imap.SetProxy(proxy.get());
    EXPECT_EQ(imap.TimeOut(), 1234);  // the proxy connection's value
    imap.SetServer("127.0.0.1");
    imap.SetPort(server.Port());
    imap.Open();
    EXPECT_EQ(proxy->tunnels,
              (std::vector<std::string>{"127.0.0.1:" + std::to_string(server.Port())}));
    EXPECT_TRUE(imap.Active());
    EXPECT_TRUE(proxy->Active());
    EXPECT_EQ(imap.ConnectionState(), TzuImapState::imsAuthenticated);
    imap.Close();
    EXPECT_FALSE(proxy->Active());

    // Freeing the proxy clears the reference.
    proxy.reset();
    EXPECT_EQ(imap.Proxy(), nullptr);
    EXPECT_EQ(imap.TimeOut(), 60000);
}

TEST(TcpClient, FirewallAndTlsModes) {
    {
        // A firewall type of no known protocol is refused before any
        // connection is made.
        TzuImap4 imap;
        imap.SetServer("127.0.0.1");
        imap.FirewallSettings().SetServer("127.0.0.1");
        imap.FirewallSettings().SetFirewallType(static_cast<TzuFirewallType>(7));
        try {
            imap.Open();
            FAIL();
        } catch (const EzuTcpClientError& e) {
            EXPECT_EQ(e.ErrorCode(), zuUnsupportedFirewallType);
        }
    }
    {
        // Explicit TLS: STARTTLS is the first command after the greeting; a
        // server that then goes away ends the handshake with an error.
        Server server({Server::Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n"),
                       Server::Expect(), Server::Send("a0001 OK Begin TLS negotiation now\r\n"),
                       Server::Close()});
        TzuImap4 imap;
        imap.SetServer("127.0.0.1");
        imap.SetPort(server.Port());
        imap.SetUseTLS(TzuClientTlsMode::ctExplicit);
        EXPECT_THROW(imap.Open(), EzuSocketError);
        EXPECT_FALSE(imap.Active());
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"a0001 STARTTLS"}));
    }
    {
        // Implicit TLS, and automatic TLS off the protocol's port, run TLS from
        // the first byte: a plain greeting is no handshake.
        for (TzuClientTlsMode mode :
             {TzuClientTlsMode::ctImplicit, TzuClientTlsMode::ctAutomatic}) {
            Server server({Server::Send("* OK IMAP4rev1 ready\r\n")});
            TzuImap4 imap;
            imap.SetServer("127.0.0.1");
            imap.SetPort(server.Port());
            imap.SetUseTLS(mode);
            EXPECT_THROW(imap.Open(), EzuSSPIError);
            EXPECT_FALSE(imap.Active());
        }
    }
}
