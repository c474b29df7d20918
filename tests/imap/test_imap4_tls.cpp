// The IMAP client over TLS against the suite's Dovecot: TLS from the first
// byte, STARTTLS on the plain port, and the server-certificate decision.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "net/zuCertificate.h"
#include "net/zuSspi.h"
#include "net/zuTlsStream.h"

using namespace zu;
using zu::test::TDovecot;

namespace {

struct TVerifyCall {
    std::string fingerprint;
    std::string text;
    int code;
    bool verified;
};

class Imap4Tls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fServer = new TDovecot(); }
    static void TearDownTestSuite() {
        delete fServer;
        fServer = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fServer->Running()) << fServer->Output();
        fClient = std::make_unique<TzuImap4>();
        fClient->SetServer("127.0.0.1");
        fClient->SetTimeOut(10000);
        fClient->SetUserName("alice");
        fClient->SetPassword("alice-secret");
        fClient->OnSendCommand = [this](TzuObject*, const std::string& line) {
            fSent.push_back(line);
        };
        fClient->OnVerifyServer = [this](TzuObject* sender, TzuCertificate& cert,
                                         const std::string& text, int code, bool& verified) {
            EXPECT_EQ(sender, fClient.get());
            fCalls.push_back({cert.FingerprintSha256(), text, code, verified});
            if (fDecision >= 0) verified = fDecision == 1;
        };
    }
    void TearDown() override { fClient.reset(); }

    std::string ServerCertFile() const { return (fServer->Dir() / "cert.pem").string(); }
    std::string ServerFingerprint() const {
        return TzuCertificate::LoadFromFile(ServerCertFile())->FingerprintSha256();
    }
    TzuTlsNetworkStream* TlsStream() const {
        return dynamic_cast<TzuTlsNetworkStream*>(fClient->GetConnection().NetworkStreamOrNull());
    }
    void ExpectLoggedInOverTls(const std::string& protocol) {
        EXPECT_TRUE(fClient->Active());
        EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsAuthenticated);
        TzuTlsNetworkStream* tls = TlsStream();
        ASSERT_NE(tls, nullptr);
        EXPECT_TRUE(tls->Verified());
        ASSERT_NE(tls->Engine(), nullptr);
        EXPECT_EQ(tls->Engine()->ProtocolVersion(), protocol);
        fClient->Noop();
        TzuStringList caps;
        fClient->GetCapabilities(caps);
        EXPECT_GE(caps.IndexOf("IMAP4rev1"), 0);
        fClient->Close();
        EXPECT_FALSE(fClient->Active());
    }

    static TDovecot* fServer;
    std::unique_ptr<TzuImap4> fClient;
    std::vector<std::string> fSent;
    std::vector<TVerifyCall> fCalls;
    int fDecision = -1;  // -1: leave the verdict as it is; 0 refuse; 1 accept
};

TDovecot* Imap4Tls::fServer = nullptr;

}  // namespace

TEST_F(Imap4Tls, ImplicitTlsLoginWithTrustedCertificate) {
    // Dovecot speaks first: its greeting comes only once the client's last
    // handshake flight has reached it, in TLS 1.3 as in TLS 1.2.
    struct TCase {
        TzuTlsFlags flags;
        const char* server;
        const char* protocol;
    };
    std::vector<TCase> cases = {
        {zuDefaultTlsFlags, "127.0.0.1", "TLSv1.2"},
        {zuDefaultTlsFlags | tfUseTLS13, "127.0.0.1", "TLSv1.3"},
        {tfUseTLS13, "localhost", "TLSv1.3"},
    };
    // A proxy may look localhost up as ::1: the server is there too, under a
    // certificate that names the address.
    if (TDovecot::ListensOnIpv6Loopback())
        cases.push_back({zuDefaultTlsFlags | tfUseTLS13, "::1", "TLSv1.3"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + std::string(" ") + c.protocol);
        fCalls.clear();
        fSent.clear();
        fClient->SetServer(c.server);
        fClient->SetPort(fServer->TlsPort());
        fClient->SetUseTLS(TzuClientTlsMode::ctImplicit);
        fClient->SetTLSFlags(c.flags);
        fClient->SetTrustFile(ServerCertFile());
        fClient->Open();
        ASSERT_EQ(fCalls.size(), 1u);
        EXPECT_EQ(fCalls[0].code, 0);
        EXPECT_TRUE(fCalls[0].verified);
        EXPECT_EQ(fCalls[0].fingerprint, ServerFingerprint());
        ASSERT_FALSE(fSent.empty());
        EXPECT_EQ(fSent[0], "a0001 LOGIN \"alice\" ***\r\n");
        ExpectLoggedInOverTls(c.protocol);
    }
}

TEST_F(Imap4Tls, StartTlsOnThePlainPort) {
    fClient->SetPort(fServer->PlainPort());
    fClient->SetUseTLS(TzuClientTlsMode::ctExplicit);
    fClient->SetTLSFlags(zuDefaultTlsFlags | tfUseTLS13);
    fClient->SetTrustFile(ServerCertFile());
    fClient->Open();
    ASSERT_GE(fSent.size(), 2u);
    EXPECT_EQ(fSent[0], "a0001 STARTTLS\r\n");
    // Capabilities are asked again under TLS before LOGIN goes out.
    EXPECT_NE(fSent[1].find("CAPABILITY"), std::string::npos);
    EXPECT_TRUE(fSent.back().ends_with(" LOGIN \"alice\" ***\r\n")) << fSent.back();
    EXPECT_EQ(fCalls.size(), 1u);
    // The addresses of the plain connection stay.
    EXPECT_EQ(fClient->GetConnection().PeerPort(), fServer->PlainPort());
    EXPECT_EQ(TlsStream()->PeerPort(), fServer->PlainPort());
    ExpectLoggedInOverTls("TLSv1.3");
}

TEST_F(Imap4Tls, UntrustedCertificateIsReportedOnceAndDecidedByTheHandler) {
    // Without the trust file the self-signed certificate of the server is an
    // untrusted root; the handler is asked once, with the chain check's verdict.
    const struct {
        int decision;
        bool loggedIn;
    } cases[] = {{1, true}, {0, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decision);
        fCalls.clear();
        fDecision = c.decision;
        fClient->SetPort(fServer->TlsPort());
        fClient->SetUseTLS(TzuClientTlsMode::ctImplicit);
        if (c.loggedIn) {
            fClient->Open();
            EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsAuthenticated);
            fClient->Noop();
            fClient->Close();
        } else {
            try {
                fClient->Open();
                ADD_FAILURE() << "opened";
            } catch (const EzuSocketError& e) {
                EXPECT_EQ(e.ErrorCode(), zuCERT_E_UNTRUSTEDROOT);
                EXPECT_EQ(e.Message(), fCalls.at(0).text);
            }
            EXPECT_FALSE(fClient->Active());
        }
        ASSERT_EQ(fCalls.size(), 1u);
        EXPECT_EQ(fCalls[0].code, zuCERT_E_UNTRUSTEDROOT);
        EXPECT_EQ(fCalls[0].text, "self-signed certificate");
        EXPECT_FALSE(fCalls[0].verified);
        EXPECT_EQ(fCalls[0].fingerprint, ServerFingerprint());
    }
    // Without a handler the untrusted server is refused the same way.
    fClient->OnVerifyServer = nullptr;
    try {
        fClient->Open();
        ADD_FAILURE() << "opened";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuCERT_E_UNTRUSTEDROOT);
    }
}

TEST_F(Imap4Tls, HandlerCanRefuseACleanCertificate) {
    fClient->SetPort(fServer->TlsPort());
    fClient->SetUseTLS(TzuClientTlsMode::ctImplicit);
    fClient->SetTrustFile(ServerCertFile());
    fDecision = 0;
    try {
        fClient->Open();
        ADD_FAILURE() << "opened";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), 0);
        EXPECT_EQ(e.Message(), "ok");
    }
    EXPECT_FALSE(fClient->Active());
}

namespace {
// The automatic mode decides by the client's default port; one whose default is
// the test server's plain port takes the port-143 branch without root.
class TImap4WithDefaultPort : public TzuImap4 {
  public:
    explicit TImap4WithDefaultPort(int port) : fDefaultPort(port) {}
    int GetDefaultPort() const override { return fDefaultPort; }

  private:
    int fDefaultPort;
};
}  // namespace

TEST(Imap4TlsDefaultPort, AutomaticModeOnTheDefaultPortUsesStartTls) {
    // The window's "Use SSL / TLS" box is the automatic mode: on the protocol's
    // own port it means STARTTLS.
    TDovecot server;
    ASSERT_TRUE(server.Running()) << server.Output();
    std::vector<std::string> sent;
    TImap4WithDefaultPort client(server.PlainPort());
    client.OnSendCommand = [&](TzuObject*, const std::string& line) { sent.push_back(line); };
    client.SetServer("127.0.0.1");
    client.SetPort(server.PlainPort());
    client.SetUseTLS(TzuClientTlsMode::ctAutomatic);
    client.SetTrustFile((server.Dir() / "cert.pem").string());
    client.SetUserName("alice");
    client.SetPassword("alice-secret");
    client.Open();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "a0001 STARTTLS\r\n");
    EXPECT_EQ(client.ConnectionState(), TzuImapState::imsAuthenticated);
    client.Close();
    client.OnSendCommand = nullptr;
}
