// The IMAP session against a real Dovecot started for this suite.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "base/zuDateTime.h"
#include "base/zuHostLoop.h"
#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"

using namespace zu;
using zu::test::TDovecot;

namespace {

class Imap4Dovecot : public ::testing::Test {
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
        fClient->SetPort(fServer->PlainPort());
        fClient->SetTimeOut(10000);
        fClient->OnSendCommand = [this](TzuObject*, const std::string& line) {
            fSent.push_back(line);
        };
    }
    void TearDown() override { fClient.reset(); }  // its LOGOUT still reports to fSent
    void Login(const std::string& user, const std::string& password) {
        fClient->SetUserName(user);
        fClient->SetPassword(password);
        fClient->Open();
    }

    static TDovecot* fServer;
    std::unique_ptr<TzuImap4> fClient;
    std::vector<std::string> fSent;
};

TDovecot* Imap4Dovecot::fServer = nullptr;

}  // namespace

TEST_F(Imap4Dovecot, LoginCapabilitiesNoopLogout) {
    int opened = 0, closed = 0;
    fClient->OnOpen = [&](TzuObject*) { ++opened; };
    fClient->OnClose = [&](TzuObject*) { ++closed; };
    Login("alice", "alice-secret");
    EXPECT_TRUE(fClient->Active());
    EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsAuthenticated);
    EXPECT_EQ(opened, 1);
    // The greeting announced the capabilities, so LOGIN is the first command.
    ASSERT_EQ(fSent.size(), 1u);
    // What OnSendCommand sees keeps the password out.
    EXPECT_EQ(fSent[0], "a0001 LOGIN \"alice\" ***\r\n");

    TzuStringList caps;
    fClient->GetCapabilities(caps);
    EXPECT_GE(caps.IndexOf("IMAP4rev1"), 0);
    EXPECT_GE(caps.IndexOf("IDLE"), 0);
    EXPECT_EQ(caps[0], "IMAP4rev1");  // the server's letter case is kept

    fClient->Noop();
    EXPECT_EQ(fSent.back(), "a0003 NOOP\r\n");
    fClient->Open();  // already open: nothing happens
    EXPECT_EQ(opened, 1);

    fClient->Close();
    EXPECT_EQ(fSent.back(), "a0004 LOGOUT\r\n");
    EXPECT_FALSE(fClient->Active());
    EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsNotAuthenticated);
    EXPECT_EQ(closed, 1);
    fClient->Close();  // closed: no second OnClose
    EXPECT_EQ(closed, 1);
}

TEST_F(Imap4Dovecot, WrongPasswordIsTheServersNo) {
    try {
        Login("alice", "wrong-4711");
        FAIL() << "logged in with a wrong password";
    } catch (const EzuTcpClientError& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapNO);
        EXPECT_NE(e.Message().find("a0001 NO"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("Authentication failed"), std::string::npos) << e.Message();
        EXPECT_EQ(e.Message().find("4711"), std::string::npos) << e.Message();
    }
    for (const std::string& line : fSent) EXPECT_EQ(line.find("4711"), std::string::npos) << line;
    EXPECT_FALSE(fClient->Active());
    EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsNotAuthenticated);
    // No LOGOUT after a failed open; and the client can be opened again.
    EXPECT_EQ(fSent.size(), 1u);
    Login("alice", "alice-secret");
    EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsAuthenticated);
}

TEST_F(Imap4Dovecot, ArgumentsAreQuoted) {
    // Logged in: the quoted password was the one Dovecot keeps.
    Login("bob", "p\"w\\d x");
    EXPECT_EQ(fSent[0], "a0001 LOGIN \"bob\" ***\r\n");
    EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsAuthenticated);
    fClient->Close();

    // An empty password is an empty quoted string; a line break is refused
    // before anything is sent.
    fSent.clear();
    EXPECT_THROW(Login("alice", ""), EzuTcpClientError);
    EXPECT_EQ(fSent[0], "a0001 LOGIN \"alice\" ***\r\n");
    fSent.clear();
    try {
        Login("alice\r\na0002 LOGOUT", "x");
        FAIL();
    } catch (const EzuImap4Error& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapInvalidArgument);
    }
    EXPECT_TRUE(fSent.empty());
    EXPECT_FALSE(fClient->Active());
}

TEST_F(Imap4Dovecot, StateChecksAndReconnect) {
    try {
        fClient->CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        FAIL();
    } catch (const EzuImap4Error& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapInvalidState);
        EXPECT_EQ(e.Message(), "The command is not valid in this state");
    }
    EXPECT_FALSE(fClient->Active());

    fClient->SetAutoReconnect(true);
    fClient->SetUserName("alice");
    fClient->SetPassword("alice-secret");
    fClient->CheckState({TzuImapState::imsAuthenticated});
    EXPECT_TRUE(fClient->Active());
    EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsAuthenticated);

    // A server that went away is noticed on the next command, and a reconnect
    // brings the session back.
    fClient->Close();
    fClient->CheckState({TzuImapState::imsAuthenticated});
    fClient->Noop();
    EXPECT_EQ(fClient->ConnectionState(), TzuImapState::imsAuthenticated);
}

namespace {

// Runs `action` once inside the next wait of the process, as a window event
// would, then waits like the poll loop.
class ActionInWait : public TzuPollHostLoop {
  public:
    std::function<void()> action;
    TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) override {
        if (action) {
            auto a = std::move(action);
            action = nullptr;
            a();
        }
        return TzuPollHostLoop::Wait(fd, events, abortFd, timeoutMs);
    }
};

struct InstalledLoop {
    explicit InstalledLoop(TzuHostLoop* loop) { TzuHostLoop::Install(loop); }
    ~InstalledLoop() { TzuHostLoop::Install(nullptr); }
};

}  // namespace

TEST_F(Imap4Dovecot, NestedCommandIsRefusedAsBusy) {
    Login("alice", "alice-secret");
    ActionInWait loop;
    InstalledLoop installed(&loop);
    int busy = 0;
    loop.action = [&] {
        try {
            fClient->Noop();
        } catch (const EzuImap4Error& e) {
            if (e.ErrorCode() == zuImapBusy) ++busy;
        }
    };
    TzuStringList caps;
    fClient->GetCapabilities(caps);
    EXPECT_EQ(busy, 1);
    EXPECT_GE(caps.IndexOf("IMAP4rev1"), 0);
    // The refused command took no tag and sent nothing.
    EXPECT_EQ(fSent.back(), "a0002 CAPABILITY\r\n");
    fClient->Noop();
    EXPECT_EQ(fSent.back(), "a0003 NOOP\r\n");
}

TEST_F(Imap4Dovecot, KeepAliveSendsNoopBetweenCommands) {
    fClient->SetKeepAlive(30);
    Login("alice", "alice-secret");
    EXPECT_TRUE(fClient->KeepAliveRunning());
    // Timers of the poll loop run inside waits: wait for nothing for a while.
    const auto start = TickCount();
    while (TickCount() - start < 400 && fSent.size() < 2)
        TzuHostLoop::Current().Wait(-1, 0, -1, 50);
    ASSERT_GE(fSent.size(), 2u);
    EXPECT_EQ(fSent[1], "a0002 NOOP\r\n");
    fClient->Close();
    EXPECT_FALSE(fClient->KeepAliveRunning());
}

TEST_F(Imap4Dovecot, DefaultsAndChangeNotifications) {
    TzuImap4 imap;
    EXPECT_EQ(imap.Port(), 143);
    EXPECT_EQ(imap.BatchSize(), 8192);
    EXPECT_EQ(imap.TimeOut(), 60000);
    EXPECT_EQ(imap.UseTLS(), TzuClientTlsMode::ctNone);
    EXPECT_EQ(imap.TLSFlags(), 28u);
    EXPECT_EQ(imap.GetTag(), "a0000");
    TzuTcpClient plain;
    EXPECT_EQ(plain.Port(), 0);

    int changes = 0;
    imap.OnChanged = [&](TzuObject*) { ++changes; };
    imap.SetTimeOut(60000);
    imap.SetPort(143);
    imap.SetServer("");
    EXPECT_EQ(changes, 0);
    imap.SetTimeOut(100);
    imap.SetBatchSize(100);
    imap.SetAutoReconnect(true);
    imap.SetUserName("u");
    EXPECT_EQ(changes, 4);

    // Setting a token at run time turns SASL on; while loading it does not.
    imap.SetAuthorization("token");
    EXPECT_TRUE(imap.UseSasl());
    TzuImap4 loading;
    loading.BeginLoad();
    loading.SetAuthorization("token");
    loading.EndLoad();
    EXPECT_FALSE(loading.UseSasl());

    imap.SetBatchSize(0);
    imap.SetServer("127.0.0.1");
    imap.SetPort(fServer->PlainPort());
    try {
        imap.Open();
        FAIL();
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuInvalidBatchSize);
        EXPECT_EQ(e.Message(), "Invalid Batch Size");
    }
}
