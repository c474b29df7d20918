// The command client on its own, against Dovecot, with a protocol of the
// test's making: its lines are classified by OnGetResponseCode, its arguments
// go as the plain line protocol writes them. And the mail message that a mail
// client refers to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "imap/zuTcpCommandClient.h"
#include "mail/zuMailMessage.h"

using namespace zu;

namespace {

// Keeps the bytes each read brought, as the client asks for their charset.
class TRecordingClient : public TzuTcpCommandClient {
  public:
    mutable std::string Seen;

  protected:
    std::string GetResponseCharSet(TzuStream& stream) const override {
        std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
        stream.Read(bytes.data(), stream.Size());
        Seen += bytes;
        return TzuTcpCommandClient::GetResponseCharSet(stream);
    }
};

template <typename F>
int ErrorCodeOf(F&& f) {
    try {
        f();
    } catch (const EzuSocketError& e) {
        return e.ErrorCode();
    }
    return 0;
}

}  // namespace

TEST(TcpCommandClient, FormatsCommandsAndClassifiesTheirReplies) {
    test::TDovecot dovecot;
    ASSERT_TRUE(dovecot.Running()) << dovecot.Output();
    TRecordingClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(dovecot.PlainPort());
    client.SetTimeOut(10000);
    client.OnGetResponseCode = [](TzuObject*, const std::string& line, int& code) {
        for (const auto& [status, value] : {std::pair{"t1 OK", 10}, {"t1 NO", 20}, {"t1 BAD", 30}})
            if (line.starts_with(status)) code = value;
    };
    std::vector<std::string> sent;
    client.OnSendCommand = [&](TzuObject*, const std::string& text) { sent.push_back(text); };
    // Nothing of a session runs: the greeting waits for the first reply.
    client.Open();
    EXPECT_TRUE(sent.empty());

    client.SendCommandSyncFmt("t1 LOGIN %s %s", {"alice", std::string("alice-secret")}, {10});
    EXPECT_EQ(sent.back(), "t1 LOGIN alice alice-secret\r\n");
    // The greeting is data of the first reply: the last line before the tagged
    // one (a busy Dovecot may say "* OK Waiting for authentication ..." first).
    const int lines = client.ResponseLines().Count();
    ASSERT_GE(lines, 2) << client.ResponseLines().Text();
    EXPECT_TRUE(client.ResponseLines()[lines - 2].starts_with("* OK ["));
    EXPECT_TRUE(client.ResponseLines()[lines - 1].starts_with("t1 OK"));
    EXPECT_EQ(client.LastResponseCode(), 10);
    EXPECT_NE(client.Seen.find("t1 OK"), std::string::npos);

    client.SendCommandSyncFmt("t1 FETCH %d:%d (FLAGS)", {1, 2u}, {20, 30});
    EXPECT_EQ(sent.back(), "t1 FETCH 1:2 (FLAGS)\r\n");
    EXPECT_EQ(client.LastResponseCode(), 30);  // no mailbox selected

    // A plain line protocol cannot quote: a value with spaces goes as words
    // of the line, and the server says what it makes of them.
    EXPECT_NE(ErrorCodeOf([&] { client.SendCommandSyncFmt("t1 SELECT %s", {"no box"}, {10}); }), 0);
    EXPECT_EQ(sent.back(), "t1 SELECT no box\r\n");

    // What would end or cut the line, and formats that do not fit their
    // arguments, are refused before anything is sent.
    sent.clear();
    EXPECT_EQ(ErrorCodeOf(
                  [&] { client.SendCommandSyncFmt("t1 SELECT %s", {"INBOX\r\nt2 LOGOUT"}, {10}); }),
              zuCommandArgumentInvalid);
    for (const char* format : {"t1 SELECT %s %s", "t1 SELECT", "t1 SELECT %x", "t1 SELECT %"}) {
        EXPECT_EQ(ErrorCodeOf([&] { client.SendCommandSyncFmt(format, {"INBOX"}, {10}); }),
                  zuCommandFormatInvalid)
            << format;
    }
    EXPECT_EQ(ErrorCodeOf([&] { client.SendCommandSyncFmt("t1 FETCH %d", {"1"}, {10}); }),
              zuCommandFormatInvalid);
    EXPECT_TRUE(sent.empty());

    client.SendCommandSyncFmt("t1 SELECT %s", {"INBOX"}, {10});
    EXPECT_EQ(client.LastResponseCode(), 10);
    client.Close();
    EXPECT_FALSE(client.Active());
}

TEST(TcpCommandClient, ImapArgumentsAreQuotedOrSentAsLiterals) {
    test::TDovecot dovecot;
    ASSERT_TRUE(dovecot.Running()) << dovecot.Output();
    std::vector<std::string> sent;  // outlives the client, whose LOGOUT it sees
    TzuImap4 imap;
    imap.SetServer("127.0.0.1");
    imap.SetPort(dovecot.PlainPort());
    imap.SetUserName("alice");
    imap.SetPassword("alice-secret");
    imap.Open();
    imap.OnSendCommand = [&](TzuObject*, const std::string& text) { sent.push_back(text); };
    // The server answers a quoted name and a literal alike: a mailbox that
    // does not exist.
    for (const std::string name : {"no \"such\" \\box", "n\xC3\xBC such box"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            ErrorCodeOf([&] { imap.SendTaggedCommandFmt("STATUS %s (MESSAGES)", {name}, {10}); }),
            zuImapNO);
    }
    // Non-synchronising (the server announces LITERAL+): one line with its literal.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "a0002 STATUS \"no \\\"such\\\" \\\\box\" (MESSAGES)\r\n",
                        "a0003 STATUS {12+}\r\nn\xC3\xBC such box (MESSAGES)\r\n"}));
    EXPECT_EQ(ErrorCodeOf([&] { imap.SendTaggedCommandFmt("SELECT %s", {"a\nb"}, {10}); }),
              zuImapInvalidArgument);
    EXPECT_EQ(sent.size(), 2u);
}

TEST(CustomMail, TheMailMessageIsAReferenceClearedWhenItGoes) {
    TzuImap4 imap;
    int changes = 0;
    imap.OnChanged = [&](TzuObject*) { ++changes; };
    auto message = std::make_unique<TzuMailMessage>();
    imap.SetMailMessage(message.get());
    EXPECT_EQ(imap.MailMessage(), message.get());
    EXPECT_EQ(changes, 0);
    message.reset();
    EXPECT_EQ(imap.MailMessage(), nullptr);

    // The other way round: a client that goes first leaves the message no link.
    TzuMailMessage kept;
    {
        TzuImap4 other;
        other.SetMailMessage(&kept);
        TzuImap4 replaced;
        replaced.SetMailMessage(&kept);
        replaced.SetMailMessage(nullptr);
    }
    TzuImap4 last;
    last.SetMailMessage(&kept);
    EXPECT_EQ(last.MailMessage(), &kept);
}
