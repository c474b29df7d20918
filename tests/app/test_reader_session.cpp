// The reader's flow without a window: Login and Logout, the folders, the list
// and the message on view with its DKIM verdict found after it is shown, the
// answer about a certificate and the words of a failure, against the run's
// Dovecot and a scripted server where one must fail.
#include "app/zuReaderSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/zuReaderMailbox.h"
#include "dkim/zuDkimTestUtil.h"
#include "imap/zuImapTestServers.h"
#include "net/zuCertificate.h"

using namespace zu;
using zu::test::TScriptedServer;

namespace {

// The body goes in as given, so callers end it with CR LF. The sender's address is the one the
// verdict callback must report later.
std::string Message(const std::string& subject, const std::string& body) {
    return "From: \"Sender\" <sender@example.test>\r\nTo: reader@example.test\r\nSubject: " +
           subject + "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0100\r\n\r\n" + body;
}

// Signed by example.test, the same with its body changed, and unsigned.
std::vector<std::string> SignedMessages() {
    zu::test::TestDkim dkim;
    dkim.SetDomain("example.test");
    // Sign changes the lines in place, so the text must be read after it to hold the signature.
    TzuStringList lines = zu::test::MessageLines(Message("Signed", "Signed words.\r\n"));
    dkim.Sign(lines);
    const std::string good = lines.Text();
    std::string bad = good;
    // Replaces the six letters of "Signed" with six others, leaving the headers and the signature
    // as they were, so the body no longer fits its hash. The search uses "Signed words." because
    // the subject also holds "Signed" and comes first.
    bad.replace(bad.find("Signed words."), 6, "Forged");
    // The order fixes the message numbers the tests choose by: 1 verifies, 2 fails and 3 carries
    // no signature.
    return {good, bad, Message("Unsigned", "Plain words.\r\n")};
}

// A session whose window is a log of what it was told, and whose tree and
// list have chosen what the test says.
class ReaderSession : public ::testing::Test {
  protected:
    // One server and one mailbox serve the whole suite, so a test must not change the messages.
    // When the server does not start, this only returns; SetUp then fails each test with the
    // server's output.
    static void SetUpTestSuite() {
        fDovecot = std::make_unique<zu::test::TDovecot>();
        if (!fDovecot->Running()) return;
        zu::test::MakeReaderMailbox(*fDovecot, zu::test::kReaderUser, Own(), SignedMessages());
    }
    static void TearDownTestSuite() { fDovecot.reset(); }
    static std::string Own() { return zu::test::ReaderMailboxName("Session"); }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE(fDovecot->Running()) << "dovecot-imapd: " << fDovecot->Output();
        // The session asks for the current choice through these two callbacks instead of getting
        // it as an argument. A test therefore sets fFolder or fMessage first and reports the
        // choice afterwards.
        fSession.CurrentFolder = [this] { return fFolder; };
        fSession.CurrentMessage = [this] { return fMessage; };
        fSession.OnStatus = [this](const std::string& text) { Log("status " + text); };
        fSession.OnLoggedIn = [this](const TzuLoginRequest& r) { Log("logged in " + r.UserName); };
        fSession.OnFoldersCleared = [this] { Log("folders cleared"); };
        fSession.OnListCleared = [this] { fRows.clear(); };
        // Appends, so rows handed over in several calls add up; OnListCleared is what empties
        // them.
        fSession.OnRows = [this](std::span<const TzuMessageRowFacts> rows) {
            for (const TzuMessageRowFacts& r : rows) fRows.push_back(r.Subject);
        };
        // Reads the subject from the session's own message, so the log also proves that the
        // message was already loaded when the window was told to show it.
        fSession.OnShowMessage = [this](int n) {
            Log("show " + std::to_string(n) + " " + fSession.MailMessage.Subject());
        };
        fSession.OnVerdictChecking = [this] { Log("checking"); };
        // Adds one word per signature, in list order; any status other than vrVerified is logged
        // as failed.
        fSession.OnVerdict = [this](const TzuDkimSignatureList& s, const std::string& from) {
            std::string line = "verdict " + from;
            for (int i = 0; i < s.Count(); ++i)
                line += s[i].VerifyStatus().Status() == TzuDkimVerifyResult::vrVerified
                            ? " verified"
                            : " failed";
            Log(line);
        };
        fSession.OnAskCertificate = [this](TzuCertificate&, const std::string& text, int) {
            Log("asked " + text);
            return fAnswer;
        };
    }

    void Log(std::string what) { fLog.push_back(std::move(what)); }
    // Leaves the log empty, so the next check sees only what happened since this call.
    std::vector<std::string> TakeLog() { return std::exchange(fLog, {}); }

    static TzuLoginRequest Request(int port, const std::string& user, std::string password) {
        TzuLoginRequest r;
        r.Server = "127.0.0.1";
        r.Port = std::to_string(port);
        r.UseTLS = false;
        r.UserName = user;
        r.Password = TzuSecret::Take(password);
        return r;
    }
    // A fatal assertion in a helper ends only the helper: the failure is recorded, but the calling
    // test goes on.
    void LoginAsReader() {
        ASSERT_TRUE(fSession.Login(
            Request(fDovecot->PlainPort(), zu::test::kReaderUser, zu::test::kReaderPassword)));
    }
    // Searches the top level only. The pointer belongs to the session's tree and is good only as
    // long as that node: Logout empties the tree, so a folder must be looked up again after the
    // next Login.
    const TzuFolderTree::TNode* Folder(const std::string& name) const {
        for (const auto& node : fSession.Folders().Roots())
            if (node->Text == name) return node.get();
        return nullptr;
    }
    void OpenOwn() {
        fFolder = Folder(Own());
        ASSERT_NE(fFolder, nullptr);
        fSession.FolderChosen();
    }
    // The message chosen in the list, now.
    void Choose(int number) {
        fMessage = number;
        fSession.MessageChosen();
    }
    // What a key look-up of the message on view finds: the signer's key, and
    // before that `during` runs (once) while the look-up waits.
    void Keys(std::function<void()> during = {}) {
        // Replaces the key look-up, so no name server is involved. The lambda is mutable because
        // it uses up its own copy of `during`.
        fSession.Dkim.OnGetPublicKey = [this, during,
                                        key = zu::test::PublicKeyDer("key2048.pub.b64")](
                                           TzuObject*, TzuDkimSignature&, TzuByteArray& k) mutable {
            if (!during) {
                k = key;
                return;
            }
            Log(std::string("during: pending ") + (fSession.VerdictPending() ? "yes" : "no"));
            // Empties `during` before running it, so a look-up started from inside it, or a later
            // one, gets the key instead of running it again. This first look-up returns without
            // setting a key, which does no harm to the cases: the message is no longer on view by
            // then and no verdict is expected.
            std::exchange(during, {})();
        };
    }

    static inline std::unique_ptr<zu::test::TDovecot> fDovecot;
    // Built anew for each test with the fixture, so logins, choices and accepted certificates do
    // not pass from one test to the next.
    TzuReaderSession fSession;
    const TzuFolderTree::TNode* fFolder = nullptr;
    int fMessage = 0;
    bool fAnswer = false;
    std::vector<std::string> fLog;
    std::vector<std::string> fRows;
};

TEST_F(ReaderSession, LoginListsTheFoldersAndLogoutEmptiesThem) {
    LoginAsReader();
    // The window hears of the login before the folders are listed, so it can react while the
    // listing still runs.
    EXPECT_EQ(TakeLog(),
              (std::vector<std::string>{"status Logging in to 127.0.0.1 ...", "logged in reader",
                                        "status Listing the folders ...",
                                        "status Logged in to 127.0.0.1 as reader"}));
    EXPECT_TRUE(fSession.Imap->Active());
    ASSERT_NE(Folder("Archive"), nullptr);
    EXPECT_TRUE(Folder("Archive")->CanOpen());
    EXPECT_EQ(fSession.FolderPath(Folder("Archive")->Children.at(0).get()), "Archive/2025");
    ASSERT_NE(Folder(Own()), nullptr);

    fSession.Logout();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"folders cleared", "status Not connected"}));
    EXPECT_FALSE(fSession.Imap->Active());
    EXPECT_TRUE(fSession.Folders().Roots().empty());
    EXPECT_TRUE(fSession.Idle());
}

TEST_F(ReaderSession, AFolderIsListedAndAMessageShown) {
    LoginAsReader();
    TakeLog();
    OpenOwn();
    // The first two rows read the same because the second message differs from the first only in
    // its body.
    EXPECT_EQ(fRows, (std::vector<std::string>{"Signed", "Signed", "Unsigned"}));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"status Opening " + Own() + " ...",
                                                   "status Listing " + Own() + " ...",
                                                   "status " + Own() + ": 3 messages"}));
    Choose(3);
    // Message 3 has no signature, so neither the checking callback nor a verdict follows.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"status Fetching message 3 ...",
                                                   "show 3 Unsigned", "status Message 3 of 3"}));
    EXPECT_EQ(fSession.ShownMessage(), 3);
    // The same choice again fetches nothing.
    Choose(3);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
    // No row chosen: the view empties.
    Choose(0);
    EXPECT_EQ(fSession.ShownMessage(), 0);
    EXPECT_TRUE(fSession.Idle());
}

// A choice made while the session waits is only noted, and carried out once
// the wait is over, the latest one only.
TEST_F(ReaderSession, AChoiceDuringAWaitIsCarriedOutAfterIt) {
    LoginAsReader();
    std::vector<std::function<void()>> queued;
    // With this callback set, a choice is put off until RunQueued is called; the test keeps the
    // call and decides when it happens. The other tests leave it unset, and there choices are
    // carried out at once.
    fSession.OnQueueBrowse = [&] { queued.push_back([this] { fSession.RunQueued(); }); };
    OpenOwn();
    Choose(1);
    Choose(3);
    // One run is queued, for both.
    ASSERT_EQ(queued.size(), 1u);
    TakeLog();
    queued.front()();
    // One run carries out both kinds of choice, the folder first, since a message number has
    // meaning only within the open folder. Message 1 is never fetched, because 3 replaced it
    // before the run.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "status Opening " + Own() + " ...", "status Listing " + Own() + " ...",
                             "status " + Own() + ": 3 messages", "status Fetching message 3 ...",
                             "show 3 Unsigned", "status Message 3 of 3"}));
    EXPECT_TRUE(fSession.Idle());
}

// The message shows at once and its DKIM line says the look-ups wait; then
// the verdict comes, unless the message is no longer the one on view.
TEST_F(ReaderSession, TheVerdictFollowsTheMessageOnView) {
    struct Case {
        const char* what;
        int message;
        std::function<void()> during;  // while the key look-up waits
        std::vector<std::string> log;
    };
    const std::string from = "sender@example.test";
    // In the last three cases the look-up is still pending when the user moves on. Their logs end
    // without a verdict line, which shows that a late result is dropped instead of being put under
    // another message or an empty view.
    const Case cases[] = {
        {"signed", 1, {}, {"show 1 Signed", "checking", "verdict " + from + " verified"}},
        {"body changed", 2, {}, {"show 2 Signed", "checking", "verdict " + from + " failed"}},
        {"another message meanwhile",
         1,
         [this] { Choose(3); },
         {"show 1 Signed", "checking", "during: pending yes", "show 3 Unsigned"}},
        {"another folder meanwhile",
         1,
         [this] {
             fFolder = Folder("Archive");
             fSession.FolderChosen();
         },
         {"show 1 Signed", "checking", "during: pending yes"}},
        {"Logout meanwhile",
         1,
         [this] { fSession.Logout(); },
         {"show 1 Signed", "checking", "during: pending yes", "folders cleared",
          "status Not connected"}},
    };
    for (const Case& c : cases) {
        // Logs in for the first case, and again for a case that follows one ending in Logout.
        if (!fSession.Imap->Active()) LoginAsReader();
        // Opening the folder again gives each case the same start. The fourth case leaves Archive
        // open, for example, and without this the fifth would choose its message there.
        OpenOwn();
        // Must come before the choice: the look-up runs inside Choose.
        Keys(c.during);
        TakeLog();
        Choose(c.message);
        std::vector<std::string> log;
        // Drops the progress lines, which are checked elsewhere, but keeps "status Not connected"
        // as the sign that Logout ran during the look-up.
        for (std::string& line : TakeLog())
            if (!line.starts_with("status ") || line == "status Not connected")
                log.push_back(std::move(line));
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_TRUE(fSession.Idle()) << c.what;
        EXPECT_FALSE(fSession.VerdictPending()) << c.what;
    }
}

TEST_F(ReaderSession, ACertificateAcceptedPassesForThisLoginOnly) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zu-session-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string other = (dir / "other.pem").string();
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other "
        "-keyout " +
        (dir / "other.key").string() + " -out " + other + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl";
    auto first = TzuCertificate::LoadFromFile((fDovecot->Dir() / "cert.pem").string());
    auto second = TzuCertificate::LoadFromFile(other);
    // Both certificates are loaded by now, so the files can go before an assertion has a chance to
    // end the test and leave them behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(first && second);

    struct Case {
        const char* what;
        TzuCertificate* certificate;
        bool checkPassed;  // the client's own check
        bool answer;
        bool verified;
        bool asked;
    };
    // The rows share one session and depend on their order. A refusal is not remembered, so the
    // third row asks again. Its acceptance lets the fourth pass unasked although the answer is now
    // no, and the fifth asks because the acceptance holds for one certificate and not for whatever
    // comes next.
    const Case cases[] = {
        {"passed its check", first.get(), true, false, true, false},
        {"refused", first.get(), false, false, false, true},
        {"accepted", first.get(), false, true, true, true},
        {"the accepted one again", first.get(), false, false, true, false},
        {"another one", second.get(), false, false, false, true},
    };
    for (const Case& c : cases) {
        fAnswer = c.answer;
        // Goes in as the result of the client's own check and comes back as the decision. True
        // going in means the user is not asked.
        bool verified = c.checkPassed;
        fSession.VerifyServer(*c.certificate, "untrusted", 1, verified);
        EXPECT_EQ(verified, c.verified) << c.what;
        EXPECT_EQ(TakeLog().size(), c.asked ? 1u : 0u) << c.what;
    }
    // A new Login forgets the acceptance.
    EXPECT_TRUE(fSession.CertificateAccepted);
    // The wrong password makes this Login fail, yet the acceptance is gone afterwards: forgetting
    // it does not depend on a successful login.
    EXPECT_THROW(fSession.Login(Request(fDovecot->PlainPort(), "demo", "wrong")), std::exception);
    EXPECT_FALSE(fSession.CertificateAccepted);
    EXPECT_TRUE(fSession.AcceptedCertificate.empty());
}

// A failure is told in the words of what the session was doing.
TEST_F(ReaderSession, AFailureIsToldInTheWordsOfTheActivity) {
    const std::string greeting = "* OK [CAPABILITY IMAP4rev1] fake ready\r\n";
    // Greets, accepts one command as the login, then reads the next one and closes without a
    // reply. The scripted OK must bear the tag of the client's first command, a0001, and there is
    // room for just one command before LIST.
    const auto dropsList = [&] {
        return std::make_unique<TScriptedServer>(std::vector<TScriptedServer::Step>{
            TScriptedServer::Send(greeting), TScriptedServer::Expect(),
            TScriptedServer::Send("a0001 OK\r\n"), TScriptedServer::Expect(),
            TScriptedServer::Close()});
    };
    struct Case {
        const char* what;
        std::unique_ptr<TScriptedServer> server;  // none: Dovecot
        const char* password;
        // Logout is clicked while the folders are asked for.
        bool logout;
        std::optional<std::string> text;
    };
    Case cases[] = {
        {"wrong password", nullptr, "not-the-password", false,
         "The server refused the login: Authentication failed."},
        {"connection dropped at LIST", dropsList(), "p", false,
         "The server closed the connection."},
        // The user ended the wait: nothing to tell.
        {"Logout while the folders are asked for", dropsList(), "p", true, std::nullopt},
    };
    for (Case& c : cases) {
        fSession.Imap->OnSendCommand = [&](TzuObject*, const std::string& line) {
            // Runs as the command is sent, so the cancellation is in place before the session
            // waits for the reply. The spaces around LIST match it as the command word between the
            // tag and the arguments.
            if (c.logout && line.find(" LIST ") != std::string::npos) fSession.CancelWaits();
        };
        std::exception_ptr error;
        try {
            fSession.Login(
                Request(c.server ? c.server->Port() : fDovecot->PlainPort(), "demo", c.password));
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.what;
        // Asked before Logout, while the session's last activity is still the one that failed. A
        // cancelled login still throws, as the assertion above requires; the empty optional is
        // what tells the window to show nothing.
        const std::optional<TzuReadableError> words = fSession.ErrorText(error);
        EXPECT_EQ(words ? std::optional(words->Text) : std::nullopt, c.text) << c.what;
        EXPECT_FALSE(fSession.LoggingIn()) << c.what;
        EXPECT_FALSE(fSession.Imap->Active()) << c.what;
        // The connection is already inactive here, so Logout also has to work after a failed
        // login. It gives the next case a fresh start.
        fSession.Logout();
    }
}

}  // namespace
