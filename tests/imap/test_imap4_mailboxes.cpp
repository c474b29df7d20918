// LIST and SELECT against real Dovecots, one with "/" and one with "." as the
// hierarchy separator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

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
    std::unique_ptr<TzuImap4> Login(const TDovecot& server, const std::string& user = "alice",
                                    const std::string& password = "alice-secret") {
        auto c = std::make_unique<TzuImap4>();
        c->SetServer("127.0.0.1");
        c->SetPort(server.PlainPort());
        c->SetUserName(user);
        c->SetPassword(password);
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

TEST_F(Imap4Mailboxes, ListedMailboxesSelectByTheNameTheServerSent) {
    ASSERT_TRUE(fSlash->Running()) << fSlash->Output();
    // Bob's mailboxes: no other test here walks all of them, so the one made
    // and removed here meets no one.
    auto c = Login(*fSlash, "bob", "p\"w\\d x");
    // A name of this run's own with "&", which travels as "&-".
    const std::string name = "R&D " + std::to_string(::getpid());
    const std::string wire = "R&-D " + std::to_string(::getpid());
    c->SendTaggedCommand(c->CommandWithArguments("CREATE", {wire}), {zuImapOK});
    std::vector<TzuImapMailBox> boxes;
    c->GetMailBoxes(boxes);
    bool seen = false;
    for (const TzuImapMailBox& box : boxes) {
        SCOPED_TRACE(box.Name);
        // Dovecot sends every name in its one encoded form.
        EXPECT_EQ(box.WireName, TzuImapUtf7Encoder::Encode(box.Name));
        if (box.Name == "日本語") continue;  // \Noselect: only a parent
        c->SelectMailBox(box);
        EXPECT_EQ(c->CurrentMailBox().Name, box.Name);
        EXPECT_EQ(c->ConnectionState(), TzuImapState::imsSelected);
        if (box.Name == name) {
            EXPECT_EQ(box.WireName, wire);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    // The name as shown is not what the server knows the mailbox by.
    try {
        c->SelectMailBox(TzuImapMailBox{name, name});
        ADD_FAILURE() << "selected by the decoded name";
    } catch (const EzuTcpClientError& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapNO);
    }
    c->SendTaggedCommand(c->CommandWithArguments("DELETE", {wire}), {zuImapOK});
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
