// LIST and SELECT against real Dovecots, one with "/" and one with "." as the
// hierarchy separator.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"

using namespace zu;
using zu::test::TDovecot;

namespace {

class Imap4Mailboxes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fSlash = new TDovecot("/");
        fDot = new TDovecot(".");
    }
    static void TearDownTestSuite() {
        delete fSlash;
        delete fDot;
    }
    std::unique_ptr<TzuImap4> Login(const TDovecot& server) {
        auto c = std::make_unique<TzuImap4>();
        c->SetServer("127.0.0.1");
        c->SetPort(server.PlainPort());
        c->SetUserName("alice");
        c->SetPassword("alice-secret");
        c->Open();
        return c;
    }
    static TDovecot* fSlash;
    static TDovecot* fDot;
};

TDovecot* Imap4Mailboxes::fSlash = nullptr;
TDovecot* Imap4Mailboxes::fDot = nullptr;

}  // namespace

TEST_F(Imap4Mailboxes, ListsTheHierarchyWithDecodedNames) {
    ASSERT_TRUE(fSlash->Running()) << fSlash->Output();
    auto c = Login(*fSlash);
    TzuStringList names;
    c->GetMailBoxes(names);
    for (const char* expected :
         {"INBOX", "INBOX/Sub", "Archive", "Archive/2025", "Empty", "Drafts", "Sent", "Quote\"d",
          "Back\\slash", "Entwürfe", "日本語", "日本語/Unter"})
        EXPECT_GE(names.IndexOf(expected), 0) << expected;
    EXPECT_EQ(c->MailBoxSeparator(), '/');
    // The server lists a child before its parent.
    EXPECT_LT(names.IndexOf("INBOX/Sub"), names.IndexOf("INBOX"));

    // Every listed name selects again as it was listed.
    for (const std::string& name : names) {
        if (name == "日本語") continue;  // \Noselect: only a parent
        SCOPED_TRACE(name);
        c->SelectMailBox(name);
        EXPECT_EQ(c->CurrentMailBox().Name, name);
        EXPECT_EQ(c->ConnectionState(), TzuImapState::imsSelected);
    }

    c->ListMailBoxes(names, "", "Archive/%");
    EXPECT_EQ(names.Lines(), (std::vector<std::string>{"Archive/2025"}));
    c->ListMailBoxes(names, "", "Entw*");
    EXPECT_EQ(names.Lines(), (std::vector<std::string>{"Entwürfe"}));
}

TEST_F(Imap4Mailboxes, SelectFullEmptyAndMissing) {
    ASSERT_TRUE(fSlash->Running()) << fSlash->Output();
    auto c = Login(*fSlash);
    c->SelectMailBox("INBOX");
    const auto& box = c->CurrentMailBox();
    EXPECT_EQ(box.ExistsMessages, 5);
    EXPECT_FALSE(box.ReadOnly);
    EXPECT_FALSE(box.UIDValidity.empty());
    EXPECT_NE(box.Flags & imfSeen, 0);
    EXPECT_NE(box.PermanentFlags & imfDeleted, 0);

    c->SelectMailBox("Empty");
    EXPECT_EQ(c->CurrentMailBox().ExistsMessages, 0);
    EXPECT_EQ(c->CurrentMailBox().Name, "Empty");

    try {
        c->SelectMailBox("No such box");
        FAIL();
    } catch (const EzuTcpClientError& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapNO);
    }
    EXPECT_EQ(c->CurrentMailBox().Name, "");
    EXPECT_EQ(c->ConnectionState(), TzuImapState::imsAuthenticated);

    // Line breaks in a name travel encoded: a name cannot add a command.
    EXPECT_THROW(c->SelectMailBox("a\r\na0009 DELETE INBOX"), EzuTcpClientError);
    c->Noop();  // the session is still in step
    c->SelectMailBox("INBOX");
    EXPECT_EQ(c->CurrentMailBox().ExistsMessages, 5);
}

TEST_F(Imap4Mailboxes, DotSeparator) {
    ASSERT_TRUE(fDot->Running()) << fDot->Output();
    auto c = Login(*fDot);
    TzuStringList names;
    c->GetMailBoxes(names);
    EXPECT_EQ(c->MailBoxSeparator(), '.');
    EXPECT_GE(names.IndexOf("INBOX.Sub"), 0);
    EXPECT_GE(names.IndexOf("Archive.2025"), 0);
    c->SelectMailBox("Archive.2025");
    EXPECT_EQ(c->CurrentMailBox().ExistsMessages, 1);
}

TEST_F(Imap4Mailboxes, StateIsChecked) {
    TzuImap4 c;
    TzuStringList names;
    try {
        c.GetMailBoxes(names);
        FAIL();
    } catch (const EzuImap4Error& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapInvalidState);
    }
    EXPECT_THROW(c.SelectMailBox("INBOX"), EzuImap4Error);
}
