// SASL login: the mechanism chosen from the capabilities and each exchange on
// the wire against a scripted server (for capability sets and replies no real
// server gives), and every mechanism against Dovecot.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>

#include <functional>
#include <string>
#include <vector>

#include "crypto/zuCryptMac.h"
#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "mail/zuEncoder.h"

using namespace zu;
using Server = zu::test::TScriptedServer;
using Lines = std::vector<std::string>;

namespace {

std::string B64(std::string_view s) {
    return TzuEncoder::QuickEncodeString(s, TzuEncodeMethod::cmBase64);
}

// Greeting without capabilities, the CAPABILITY reply, then `rest`.
std::vector<Server::Step> WithCapabilities(const std::string& caps,
                                           std::vector<Server::Step> rest) {
    std::vector<Server::Step> script{Server::Send("* OK fake ready\r\n"), Server::Expect(),
                                     Server::Send("* CAPABILITY " + caps + "\r\na0001 OK\r\n")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

struct TSaslClient {
    explicit TSaslClient(int port, const std::string& user = "u", const std::string& pw = "p") {
        c.SetServer("127.0.0.1");
        c.SetPort(port);
        c.SetTimeOut(5000);
        c.SetUserName(user);
        c.SetPassword(pw);
        c.SetUseSasl(true);
    }
    TzuImap4 c;
};

// Runs `f`, which must raise E with `code`.
template <typename E>
void ExpectError(const std::function<void()>& f, int code) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected code " << code;
    } catch (const E& e) {
        EXPECT_EQ(e.ErrorCode(), code) << e.Message();
    }
}

}  // namespace

TEST(ImapSasl, XOAuth2StringAndCramMd5Digest) {
    TzuImap4 c;
    c.SetUserName("u");
    c.SetAuthorization("a");
    EXPECT_EQ(c.GetXOAuth2String(), B64(std::string("user=u\x01"
                                                    "auth=a\x01\x01",
                                                    15)));
    // RFC 2195's example.
    EXPECT_EQ(GetCramMd5Digest("<1896.697170952@postoffice.reston.mci.net>", "tanstaaftanstaaf"),
              "b913a602c7eda7a495b4e6e7334d3890");
    EXPECT_EQ(GetCramMd5Digest("", "pw"), "");
    EXPECT_EQ(GetCramMd5Digest("<1@x>", ""), "");
}

TEST(ImapSasl, AuthorizationTurnsSaslOnExceptWhileLoading) {
    TzuImap4 c;
    c.SetAuthorization("Bearer t");
    EXPECT_TRUE(c.UseSasl());
    TzuImap4 loading;
    loading.BeginLoad();
    loading.SetAuthorization("Bearer t");
    loading.EndLoad();
    EXPECT_FALSE(loading.UseSasl());
}

// Which command follows the CAPABILITY reply. The server refuses it, so the
// login ends with its NO (or with our own error before anything is sent).
TEST(ImapSasl, MechanismChoice) {
    struct Case {
        const char* caps;
        const char* authorization;
        bool saslOnly;
        const char* command;  // nullptr: none after CAPABILITY
        int code;
    } cases[] = {
        {"IMAP4rev1 STARTTLS AUTH=PLAIN", "", false, "a0002 AUTHENTICATE PLAIN", zuImapNO},
        {"IMAP4rev1 AUTH=XOAUTH2 SASL-IR AUTH=PLAIN", "", false, "a0002 AUTHENTICATE PLAIN",
         zuImapNO},
        {"IMAP4rev1 AUTH=XOAUTH2 AUTH=CRAM-MD5 AUTH=PLAIN", "t", false,
         "a0002 AUTHENTICATE CRAM-MD5", zuImapNO},
        {"IMAP4rev1 AUTH=PLAIN AUTH=CRAM-MD5 auth=ntlm", "", false, "a0002 AUTHENTICATE NTLM",
         zuImapNO},
        {"IMAP4rev1 AUTH=PLAIN AUTH=CRAM-MD5 AUTH=NTLM SASL-IR AUTH=XOAUTH2", "t", false, nullptr,
         zuImapNO},  // XOAUTH2: checked below
        {"IMAP4rev1 AUTH=PLAINX AUTH=GSSAPI", "", false, "a0002 LOGIN \"u\" \"p\"", zuImapNO},
        {"IMAP4rev1 AUTH=GSSAPI", "", true, nullptr, zuImapSpaLogonFailed},
        {"IMAP4rev1 LOGINDISABLED", "", false, nullptr, zuImapLoginDisabled},
        {"IMAP4rev1 LOGINDISABLED AUTH=PLAIN", "", false, "a0002 AUTHENTICATE PLAIN", zuImapNO},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.caps);
        Server server(
            WithCapabilities(k.caps, {Server::Expect(), Server::Send("a0002 NO no\r\n")}));
        TSaslClient client(server.Port());
        client.c.SetAuthorization(k.authorization);
        client.c.SetSaslOnly(k.saslOnly);
        if (k.code < 0)
            ExpectError<EzuImap4Error>([&] { client.c.Open(); }, k.code);
        else
            ExpectError<EzuTcpClientError>([&] { client.c.Open(); }, k.code);
        const Lines got = server.Received();
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0], "a0001 CAPABILITY");
        if (k.command) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1], k.command);
        } else if (k.code < 0) {
            EXPECT_EQ(got.size(), 1u);
        } else {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_TRUE(got[1].starts_with("a0002 AUTHENTICATE XOAUTH2 ")) << got[1];
        }
    }
}

// The exchanges on the wire: what the client answers to the server's
// continuations, and how each one ends.
TEST(ImapSasl, Exchanges) {
    const std::string cramChallenge = B64("<1896.697170952@postoffice.reston.mci.net>");
    struct Case {
        const char* name;
        std::string caps;
        std::string user, password, authorization;
        std::vector<Server::Step> rest;
        Lines expected;  // after CAPABILITY
        Lines shown;     // what OnSendCommand saw of them: no secret
        int code;        // 0: logged in
    } cases[] = {
        {"plain",
         "AUTH=PLAIN",
         "u",
         "p",
         "",
         {Server::Expect(), Server::Send("+ \r\n"), Server::Expect(),
          Server::Send("* OK [ALERT] not the end\r\na0002 OK done\r\n")},
         {"a0002 AUTHENTICATE PLAIN", B64(std::string("\0u\0p", 4))},
         {"a0002 AUTHENTICATE PLAIN\r\n", "***\r\n"},
         0},
        {"cram-md5",
         "AUTH=CRAM-MD5",
         "tim",
         "tanstaaftanstaaf",
         "",
         {Server::Expect(), Server::Send("+ " + cramChallenge + "\r\n"), Server::Expect(),
          Server::Send("a0002 OK done\r\n")},
         {"a0002 AUTHENTICATE CRAM-MD5", B64("tim b913a602c7eda7a495b4e6e7334d3890")},
         {"a0002 AUTHENTICATE CRAM-MD5\r\n", "***\r\n"},
         0},
        {"cram-md5, empty password",
         "AUTH=CRAM-MD5",
         "tim",
         "",
         "",
         {Server::Expect(), Server::Send("+ " + cramChallenge + "\r\n"), Server::Expect(),
          Server::Send("a0002 NO wrong\r\n")},
         {"a0002 AUTHENTICATE CRAM-MD5", B64("tim ")},
         {"a0002 AUTHENTICATE CRAM-MD5\r\n", "***\r\n"},
         zuImapNO},
        {"cram-md5, challenge not base64",
         "AUTH=CRAM-MD5",
         "tim",
         "x",
         "",
         {Server::Expect(), Server::Send("+ PDE4OTY*Lj==\r\n"), Server::Expect(),
          Server::Send("a0002 BAD cancelled\r\n")},
         {"a0002 AUTHENTICATE CRAM-MD5", "*"},
         {"a0002 AUTHENTICATE CRAM-MD5\r\n", "*\r\n"},
         zuImapChallengeInvalid},
        {"xoauth2 accepted",
         "SASL-IR AUTH=XOAUTH2",
         "u",
         "",
         "Bearer tok",
         {Server::Expect(), Server::Send("a0002 OK done\r\n")},
         {"a0002 AUTHENTICATE XOAUTH2 " + B64(std::string("user=u\x01"
                                                          "auth=Bearer tok\x01\x01"))},
         {"a0002 AUTHENTICATE XOAUTH2 ***\r\n"},
         0},
        {"xoauth2 refused",
         "SASL-IR AUTH=XOAUTH2",
         "u",
         "",
         "tok",
         {Server::Expect(), Server::Send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), Server::Expect(),
          Server::Send("a0002 NO refused\r\n")},
         {"a0002 AUTHENTICATE XOAUTH2 " + B64(std::string("user=u\x01"
                                                          "auth=tok\x01\x01")),
          ""},
         {"a0002 AUTHENTICATE XOAUTH2 ***\r\n", "\r\n"},
         zuImapNO},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        Server server(WithCapabilities(k.caps, k.rest));
        TSaslClient client(server.Port(), k.user, k.password);
        client.c.SetAuthorization(k.authorization);
        Lines shown;
        client.c.OnSendCommand = [&shown](TzuObject*, const std::string& line) {
            shown.push_back(line);
        };
        if (k.code == 0) {
            client.c.Open();
            EXPECT_EQ(client.c.ConnectionState(), TzuImapState::imsAuthenticated);
            client.c.Close();
        } else if (k.code < 0) {
            ExpectError<EzuImap4Error>([&] { client.c.Open(); }, k.code);
        } else {
            ExpectError<EzuTcpClientError>([&] { client.c.Open(); }, k.code);
        }
        client.c.OnSendCommand = nullptr;
        Lines got = server.Received();
        ASSERT_GE(got.size(), 1u + k.expected.size());
        EXPECT_EQ(Lines(got.begin() + 1, got.begin() + 1 + k.expected.size()), k.expected);
        ASSERT_GE(shown.size(), 1u + k.shown.size());
        EXPECT_EQ(Lines(shown.begin() + 1, shown.begin() + 1 + k.shown.size()), k.shown);
    }
}

namespace {

// A client that runs one given exchange in place of the choice, so that each
// mechanism Dovecot offers can be tried (the choice would always take NTLM).
class TMechanismClient : public TzuImap4 {
  public:
    std::function<void(TzuImap4&)> mechanism;

  protected:
    void Authenticate() override {
        if (mechanism)
            mechanism(*this);
        else
            TzuImap4::Authenticate();
    }
};

std::string Base64Url(std::string_view s) {
    std::string t = B64(s);
    while (!t.empty() && t.back() == '=') t.pop_back();
    for (char& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return t;
}

// A token for Dovecot's oauth2 passdb: a JWT signed with HMAC-SHA256.
std::string Jwt(const std::string& subject, const std::string& key) {
    const std::string signedPart = Base64Url(R"({"typ":"JWT","alg":"HS256"})") + "." +
                                   Base64Url(R"({"sub":")" + subject + R"(","exp":)" +
                                             std::to_string(std::time(nullptr) + 3600) + "}");
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), mac,
         &macLength);
    return signedPart + "." + Base64Url(std::string(reinterpret_cast<char*>(mac), macLength));
}

class ImapSaslDovecot : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fServer = new zu::test::TDovecot(); }
    static void TearDownTestSuite() {
        delete fServer;
        fServer = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fServer->Running()) << fServer->Output();
        fClient.SetServer("127.0.0.1");
        fClient.SetPort(fServer->PlainPort());
        fClient.SetTimeOut(10000);
        fClient.SetUseSasl(true);
        fClient.OnSendCommand = [this](TzuObject*, const std::string& line) {
            fSent.push_back(line);
        };
    }
    static std::string OAuth2Key() {
        const std::string& out = fServer->Output();
        const std::string k = "\"oauth2_key\": \"";
        const auto p = out.find(k);
        return p == std::string::npos
                   ? std::string()
                   : out.substr(p + k.size(), out.find('"', p + k.size()) - p - k.size());
    }

    static zu::test::TDovecot* fServer;
    // Before the client: its LOGOUT on destruction still reports here.
    Lines fSent;
    TMechanismClient fClient;
};

zu::test::TDovecot* ImapSaslDovecot::fServer = nullptr;

}  // namespace

TEST_F(ImapSaslDovecot, EachMechanismSucceedsAndFailsWithAWrongSecret) {
    using M = void (TzuImap4::*)();
    struct Case {
        const char* name;
        M run;
        bool token;
    } cases[] = {
        {"PLAIN", &TzuImap4::AuthenticatePlain, false},
        {"CRAM-MD5", &TzuImap4::AuthenticateCramMd5, false},
        {"NTLM", &TzuImap4::AuthenticateNtlm, false},
        {"XOAUTH2", &TzuImap4::AuthenticateXOAuth2, true},
    };
    ASSERT_FALSE(OAuth2Key().empty()) << fServer->Output();
    for (const Case& k : cases) {
        for (const bool right : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (right ? " right" : " wrong"));
            fClient.mechanism = [&k](TzuImap4& c) { (c.*k.run)(); };
            fClient.SetUserName("alice");
            fClient.SetPassword(k.token ? "" : right ? "alice-secret" : "alice-secreT");
            fClient.SetAuthorization(
                k.token ? "Bearer " + Jwt("alice", right ? OAuth2Key() : "another key") : "");
            if (right) {
                fClient.Open();
                EXPECT_EQ(fClient.ConnectionState(), TzuImapState::imsAuthenticated);
                TzuStringList boxes;
                fClient.GetMailBoxes(boxes);
                EXPECT_GE(boxes.IndexOf("INBOX"), 0);
                fClient.Close();
            } else {
                ExpectError<EzuTcpClientError>([&] { fClient.Open(); }, zuImapNO);
                EXPECT_FALSE(fClient.Active());
            }
        }
    }
}

// The choice itself against Dovecot's capabilities: XOAUTH2 with a token,
// otherwise NTLM, its preferred mechanism.
TEST_F(ImapSaslDovecot, AuthenticateChoosesFromDovecotsCapabilities) {
    fClient.SetUserName("bob");
    fClient.SetPassword("p\"w\\d x");
    fClient.Open();
    ASSERT_GE(fSent.size(), 2u);
    EXPECT_EQ(fSent[0], "a0001 CAPABILITY\r\n");
    EXPECT_EQ(fSent[1], "a0002 AUTHENTICATE NTLM\r\n");
    fClient.Close();
    fSent.clear();
    fClient.SetPassword("");
    fClient.SetUserName("bob");
    fClient.SetAuthorization("Bearer " + Jwt("bob", OAuth2Key()));
    fClient.Open();
    EXPECT_EQ(fClient.ConnectionState(), TzuImapState::imsAuthenticated);
    ASSERT_GE(fSent.size(), 2u);
    EXPECT_TRUE(fSent[1].starts_with("a0002 AUTHENTICATE XOAUTH2 ")) << fSent[1];
}
