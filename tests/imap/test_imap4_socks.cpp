// The IMAP session through each kind of SOCKS proxy against the suite's
// Dovecot: plain, TLS from the first byte and STARTTLS, all inside the tunnel.
// Dante for SOCKS4 and SOCKS5, microsocks for SOCKS5 with a login, and a
// scripted relay for SOCKS4a, which neither speaks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "net/zuSocks.h"
#include "net/zuSocksTestProxy.h"
#include "net/zuTlsStream.h"

using namespace zu;
using zu::test::TDovecot;
using zu::test::TScriptedSocksProxy;
using zu::test::TSocksPeers;

namespace {

class Imap4Socks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fServer = new TDovecot();
        fPeers = new TSocksPeers();
    }
    static void TearDownTestSuite() {
        delete fServer;
        delete fPeers;
        fServer = nullptr;
        fPeers = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fServer->Running()) << fServer->Output();
        ASSERT_TRUE(fPeers->Running()) << fPeers->Output();
    }

    static TDovecot* fServer;
    static TSocksPeers* fPeers;
};

TDovecot* Imap4Socks::fServer = nullptr;
TSocksPeers* Imap4Socks::fPeers = nullptr;

struct TMode {
    const char* name;
    TzuClientTlsMode tls;
    bool tlsPort;
};

}  // namespace

TEST_F(Imap4Socks, ASessionRunsThroughEachProxyInEachTlsMode) {
    const TMode modes[] = {{"plain", TzuClientTlsMode::ctNone, false},
                           {"implicit TLS", TzuClientTlsMode::ctImplicit, true},
                           {"STARTTLS", TzuClientTlsMode::ctExplicit, false}};
    struct TProxy {
        const char* name;
        TzuFirewallType type;
        int port;  // 0: the scripted SOCKS4a relay
        bool login;
    };
    const TProxy proxies[] = {
        {"dante socks4", TzuFirewallType::ftSocks4, fPeers->DantePort(), false},
        {"dante socks5", TzuFirewallType::ftSocks5, fPeers->DantePort(), false},
        {"microsocks socks5 with a login", TzuFirewallType::ftSocks5, fPeers->MicrosocksPort(),
         true},
        {"scripted socks4a", TzuFirewallType::ftSocks4a, 0, false},
    };
    for (const TProxy& p : proxies) {
        for (const TMode& m : modes) {
            SCOPED_TRACE(std::string(p.name) + ", " + m.name);
            const int target = m.tlsPort ? fServer->TlsPort() : fServer->PlainPort();
            // The relay answers the way Dante does: a grant, then the target's
            // bytes (here the greeting may follow in the grant's packet).
            std::unique_ptr<TScriptedSocksProxy> relay;
            if (p.port == 0)
                relay = std::make_unique<TScriptedSocksProxy>(
                    std::vector<TScriptedSocksProxy::TStep>{
                        {TScriptedSocksProxy::TRequest::Socks4,
                         test::Bytes({0, 90, 0, 0, 0, 0, 0, 0})}},
                    [target](int fd, const std::atomic<bool>& stop) {
                        test::Relay(fd, target, stop);
                    });
            TzuImap4 client;
            // By name: SOCKS4a and SOCKS5 hand it to the proxy.
            client.SetServer("localhost");
            client.SetPort(target);
            client.SetTimeOut(10000);
            client.SetUserName("alice");
            client.SetPassword("alice-secret");
            client.SetUseTLS(m.tls);
            client.SetTLSFlags(zuDefaultTlsFlags | tfUseTLS13);
            client.SetTrustFile((fServer->Dir() / "cert.pem").string());
            TzuFirewallSettings& f = client.FirewallSettings();
            f.SetFirewallType(p.type);
            f.SetServer("127.0.0.1");
            f.SetPort(p.port ? p.port : relay->Port());
            if (p.login) {
                f.SetUserName(fPeers->User());
                f.SetPassword(fPeers->Password());
            }
            client.Open();
            ASSERT_TRUE(client.Active());
            EXPECT_EQ(client.ConnectionState(), TzuImapState::imsAuthenticated);
            auto& c = client.GetConnection();
            EXPECT_EQ(c.PeerPort(), f.Port());
            // TLS from the first byte runs inside the SOCKS stream; STARTTLS
            // puts a TLS stream on the tunnel the SOCKS stream opened.
            TzuNetworkStream* stream = &c.NetworkStream();
            if (auto* socks = dynamic_cast<TzuSocksNetworkStream*>(stream))
                stream = &socks->InnerStream();
            auto* tls = dynamic_cast<TzuTlsNetworkStream*>(stream);
            EXPECT_EQ(tls != nullptr, m.tls != TzuClientTlsMode::ctNone);
            if (tls) {
                EXPECT_TRUE(tls->Verified());
            }
            TzuStringList folders;
            client.GetMailBoxes(folders);
            EXPECT_GE(folders.IndexOf("INBOX"), 0);
            client.Close();
            EXPECT_FALSE(client.Active());
        }
    }
}
