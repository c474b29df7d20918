// Key records looked up through the DNS query, from a private unbound that
// serves the tests' zone: a key in several strings of one record, a revoked
// key, a short key, a selector with two records and an Ed25519 key.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "dkim/zuDkim.h"
#include "dns/zuDnsQuery.h"
#include "zuDkimEd25519TestUtil.h"
#include "zuDkimTestUtil.h"

namespace zu {
namespace {

// A name server that takes the questions and never answers.
class TSilentServer {
  public:
    TSilentServer() {
        fSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fSocket >= 0 &&
            ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            fPort = ntohs(address.sin_port);
    }
    ~TSilentServer() {
        if (fSocket >= 0) ::close(fSocket);
    }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    int Port() const { return fPort; }

  private:
    int fSocket = -1;
    int fPort = 0;
};

// The run's DKIM name server (a CTest fixture), or a private one for a test
// program run on its own.
class TDkimUnbound {
  public:
    TDkimUnbound() {
        std::string json =
            test::ReadFile(std::string(ZU_TEST_PEERS_DIR) + "/unbound-dkim/server.json");
        if (json.empty()) {
            fDir = std::filesystem::temp_directory_path() /
                   ("zu-dkim-unbound-" + std::to_string(::getpid()));
            if (test::RunCommand("python3 " ZU_SOURCE_DIR "/scripts/dns_server.py start " +
                                     fDir.string() + " --fresh --zone " +
                                     test::DkimDataPath("example.test.zone") + " 2>&1",
                                 json) != 0) {
                fError = "unbound did not start (apt-get install unbound): " + json;
                return;
            }
        }
        std::smatch m;
        if (std::regex_search(json, m, std::regex("\"port\": (\\d+)"))) fPort = std::stoi(m[1]);
        if (fPort == 0) fError = "no port in " + json;
    }
    ~TDkimUnbound() {
        if (fDir.empty()) return;
        std::string out;
        test::RunCommand("python3 " ZU_SOURCE_DIR "/scripts/dns_server.py stop " + fDir.string() +
                             " --remove 2>&1",
                         out);
    }
    int Port() const { return fPort; }
    const std::string& Error() const { return fError; }

  private:
    std::filesystem::path fDir;
    int fPort = 0;
    std::string fError;
};

class DkimDns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fServer = std::make_unique<TDkimUnbound>(); }
    static void TearDownTestSuite() { fServer.reset(); }
    void SetUp() override { ASSERT_TRUE(fServer->Error().empty()) << fServer->Error(); }

    // A message signed for example.test with `selector`, verified through DNS.
    TzuDkimSignatureVerifyStatus SignAndVerify(const std::string& selector,
                                               std::string_view pem = "key2048.pem") {
        test::TestDkim signer(pem);
        signer.SetDomain("example.test");
        signer.SetSelector(selector);
        TzuStringList message = test::MessageLines(test::kPlainMessage);
        signer.Sign(message);

        TzuDkim dkim;
        dkim.UseDnsServer("127.0.0.1:" + std::to_string(fServer->Port()));
        dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
        dkim.OnKeyRevoked = [&](TzuObject*, TzuDkimSignature&, TzuDkimKey&) { ++fRevoked; };
        dkim.Verify(message);
        EXPECT_EQ(dkim.Signatures().Count(), 1);
        return dkim.Signatures()[0].VerifyStatus();
    }

    int fRevoked = 0;
    static inline std::unique_ptr<TDkimUnbound> fServer;
};

TEST_F(DkimDns, AKeyInSeveralStringsVerifies) {
    const auto st = SignAndVerify("sel");
    EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified) << st.StatusText();
}

TEST_F(DkimDns, RecordsAreTriedUntilOneVerifies) {
    EXPECT_EQ(SignAndVerify("two").Status(), TzuDkimVerifyResult::vrVerified);
}

TEST_F(DkimDns, RevokedShortAndMissingKeys) {
    auto st = SignAndVerify("revoked");
    EXPECT_EQ(st.StatusCode(), -18);
    EXPECT_EQ(fRevoked, 1);
    st = SignAndVerify("short", "key512.pem");
    EXPECT_EQ(st.StatusCode(), -19);
    st = SignAndVerify("absent");
    EXPECT_EQ(st.StatusCode(), -15);
    EXPECT_EQ(st.StatusText(), "The key is required to complete the operation");
}

TEST_F(DkimDns, AnAnswerIsKeptForTheNextMessage) {
    test::TestDkim signer;
    signer.SetDomain("example.test");
    TzuStringList message = test::MessageLines(test::kPlainMessage);
    signer.Sign(message);
    TzuDkim dkim;
    dkim.UseDnsServer("127.0.0.1:" + std::to_string(fServer->Port()));
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    int queries = 0;
    dkim.DnsQuery().OnSendPacket = [&](TzuObject*, TzuStream&) { ++queries; };
    for (int i = 0; i < 3; ++i) {
        dkim.Verify(message);
        EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified);
    }
    EXPECT_EQ(queries, 1);
    // Another server may publish other keys.
    dkim.UseDnsServer("127.0.0.1:" + std::to_string(fServer->Port()));
    dkim.Verify(message);
    EXPECT_EQ(queries, 2);
}

TEST_F(DkimDns, ASilentNameServerCostsAMessageNoMoreThanItsBudget) {
    const TSilentServer silent;
    ASSERT_GT(silent.Port(), 0);

    test::TestDkim signer;
    signer.SetDomain("example.test");
    TzuStringList message = test::MessageLines(test::kPlainMessage);
    for (const char* selector : {"a", "b", "c"}) {
        signer.SetSelector(selector);
        signer.Sign(message);
    }
    TzuDkim dkim;
    dkim.UseDnsServer("127.0.0.1:" + std::to_string(silent.Port()));
    dkim.DnsQuery().SetProtocol(TzuDnsProtocol::dpUseUdp);
    dkim.Policy().SetMessageTimeBudget(300);
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    int queries = 0;
    dkim.DnsQuery().OnSendPacket = [&](TzuObject*, TzuStream&) { ++queries; };
    dkim.Verify(message);
    ASSERT_EQ(dkim.Signatures().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& st = dkim.Signatures()[i].VerifyStatus();
        EXPECT_EQ(st.StatusText(), "The signer's name server did not answer in time") << i;
        EXPECT_EQ(st.AuthResult(), TzuDkimAuthResult::darTempError) << i;
    }
    // The first look-up took the whole budget; the others were not sent.
    EXPECT_EQ(queries, 1);
}

TEST_F(DkimDns, AnAbortEndsTheLookUpsOfTheMessage) {
    const TSilentServer silent;
    ASSERT_GT(silent.Port(), 0);

    test::TestDkim signer;
    signer.SetDomain("example.test");
    TzuStringList message = test::MessageLines(test::kPlainMessage);
    for (const char* selector : {"a", "b", "c"}) {
        signer.SetSelector(selector);
        signer.Sign(message);
    }
    TzuDkim dkim;
    dkim.UseDnsServer("127.0.0.1:" + std::to_string(silent.Port()));
    dkim.DnsQuery().SetProtocol(TzuDnsProtocol::dpUseUdp);
    // Only the abort can end the wait in the time a test takes.
    dkim.DnsQuery().SetTimeOut(3600000);
    dkim.Policy().SetLookupTimeOut(0);
    dkim.Policy().SetMessageTimeBudget(3600000);
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    int queries = 0;
    dkim.DnsQuery().OnSendPacket = [&](TzuObject*, TzuStream&) {
        if (++queries == 1) dkim.Abort();
    };
    dkim.Verify(message);
    ASSERT_EQ(dkim.Signatures().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& st = dkim.Signatures()[i].VerifyStatus();
        EXPECT_EQ(st.StatusText(), "The key look-up was cancelled") << i;
        EXPECT_EQ(st.AuthResult(), TzuDkimAuthResult::darTempError) << i;
    }
    EXPECT_EQ(queries, 1);
    // The next message is looked up again.
    dkim.Policy().SetMessageTimeBudget(300);
    dkim.Verify(message);
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().StatusText(),
              "The signer's name server did not answer in time");
    EXPECT_EQ(queries, 2);
}

TEST_F(DkimDns, AnEd25519KeyRecordVerifies) {
    test::TestEd25519Dkim signer;
    signer.SetDomain("example.test");
    signer.SetSelector("ed25519");
    TzuStringList message = test::MessageLines(test::kPlainMessage);
    signer.Sign(message);
    TzuDkim dkim;
    dkim.UseDnsServer("127.0.0.1:" + std::to_string(fServer->Port()));
    dkim.Verify(message);
    ASSERT_EQ(dkim.Signatures().Count(), 1);
    const auto& st = dkim.Signatures()[0].VerifyStatus();
    EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified) << st.StatusText();
}

TEST_F(DkimDns, ServerNames) {
    TzuDkim dkim;
    dkim.UseDnsServer("127.0.0.1:5353");
    EXPECT_EQ(dkim.DnsQuery().Server(), "127.0.0.1");
    EXPECT_EQ(dkim.DnsQuery().Port(), 5353);
    dkim.UseDnsServer("[::1]:54");
    EXPECT_EQ(dkim.DnsQuery().Server(), "::1");
    EXPECT_EQ(dkim.DnsQuery().Port(), 54);
    dkim.UseDnsServer("::1");
    EXPECT_EQ(dkim.DnsQuery().Server(), "::1");
    EXPECT_EQ(dkim.DnsQuery().Port(), 53);
    dkim.UseDnsServer("");
    EXPECT_EQ(dkim.DnsQuery().Server(), "");
    EXPECT_TRUE(dkim.DnsQuery().IsRecursiveDesired());
    for (const char* bad :
         {"host:", "host:0", "host:70000", "host:x", "[::1", "[::1]x", ":53", "[]:53"})
        EXPECT_THROW(dkim.UseDnsServer(bad), EzuDkimError) << bad;
}

}  // namespace
}  // namespace zu
