// Message retrieval against a real Dovecot: sizes, headers and whole messages of
// the sample mailbox, a message whose body holds a line that reads like the
// tagged reply, a large message, and a message expunged by another session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "mail/zuMailMessage.h"
#include "zuTestFiles.h"

using zu::test::ReadFile;

using namespace zu;
using zu::test::TDovecot;

namespace {

class Imap4Retrieval : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fServer = new TDovecot("/"); }
    static void TearDownTestSuite() {
        delete fServer;
        fServer = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(fServer->Running()) << fServer->Output(); }
    std::unique_ptr<TzuImap4> Login(const std::string& user = "alice") {
        auto c = std::make_unique<TzuImap4>();
        c->SetServer("127.0.0.1");
        c->SetPort(fServer->PlainPort());
        c->SetUserName(user);
        c->SetPassword(user == "alice" ? "alice-secret" : "p\"w\\d x");
        c->Open();
        return c;
    }
    // Delivers `text` into `mailbox` of `user` through the server's own tool.
    static void Deliver(const std::string& user, const std::string& mailbox,
                        const std::string& text) {
        // Test programs run side by side on the one server: each its own file.
        static int count = 0;
        const std::string file = (fServer->Dir() / ("deliver-" + std::to_string(getpid()) + "-" +
                                                    std::to_string(++count) + ".eml"))
                                     .string();
        std::ofstream(file, std::ios::binary) << text;
        const std::string cmd = "doveadm -c " + (fServer->Dir() / "dovecot.conf").string() +
                                " save -u " + user + " -m " + mailbox + " < " + file;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::remove(file.c_str());
    }
    static TDovecot* fServer;
};

TDovecot* Imap4Retrieval::fServer = nullptr;

}  // namespace

TEST_F(Imap4Retrieval, SampleMessagesMatchTheirFiles) {
    auto c = Login();
    c->SelectMailBox("INBOX");
    const char* files[] = {"01-welcome.eml", "02-utf8.eml", "03-multipart.eml", "04-koi8.eml",
                           "05-japanese.eml"};
    ASSERT_EQ(c->CurrentMailBox().ExistsMessages, 5);
    TzuMailMessage fetched, header, local;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(files[i]);
        std::string text = ReadFile(std::string(ZU_SOURCE_DIR "/scripts/demo-mail/") + files[i]);
        local.LoadMessageBytes(text);
        c->RetrieveMessage(i + 1, &fetched);
        c->RetrieveHeader(i + 1, &header);
        for (TzuMailMessage* m : {&fetched, &header}) {
            EXPECT_EQ(m->Subject(), local.Subject());
            EXPECT_EQ(m->From().FullAddress(), local.From().FullAddress());
            EXPECT_DOUBLE_EQ(m->Date(), local.Date());
        }
        EXPECT_EQ(fetched.GetBodyText().Lines(), local.GetBodyText().Lines());
        // The server counts the message with CR LF line ends.
        EXPECT_EQ(
            c->GetMessageSize(i + 1),
            static_cast<std::int64_t>(text.size() + std::count(text.begin(), text.end(), '\n')));
    }
    EXPECT_EQ(fetched.Subject(), "こんにちは");
}

TEST_F(Imap4Retrieval, NumbersAreCheckedBeforeSending) {
    // Declared first: the client's LOGOUT on destruction still reports to them.
    std::vector<std::string> sent;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto c = Login();
    c->OnSendCommand = [&](TzuObject*, const std::string& line) { sent.push_back(line); };
    TzuMailMessage m;
    for (std::int32_t bad : {0, -1}) {
        try {
            c->RetrieveMessage(bad, &m);
            FAIL();
        } catch (const EzuImap4Error& e) {
            EXPECT_EQ(e.ErrorCode(), zuImapMessageNumberInvalid);
            EXPECT_EQ(e.Message(), "Message number is invalid, must be greater than 0");
        }
        EXPECT_THROW(c->GetMessageSize(bad), EzuImap4Error);
        EXPECT_THROW(c->RetrieveHeader(bad, &m), EzuImap4Error);
    }
    EXPECT_TRUE(sent.empty());
    c->SelectMailBox("INBOX");
    EXPECT_THROW(c->RetrieveMessage(99, &m), EzuTcpClientError);
    // Without a progress handler one FETCH; with one, the size is asked first.
    sent.clear();
    c->RetrieveMessage(1, &m);
    EXPECT_EQ(sent.size(), 1u);
    c->OnProgress = [&](TzuObject*, std::int64_t done, std::int64_t total) {
        progress.emplace_back(done, total);
    };
    sent.clear();
    c->RetrieveMessage(1, &m);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("RFC822.SIZE"), std::string::npos);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_GT(progress.back().second, 0);
}

TEST_F(Imap4Retrieval, TrapLinesLargeMessagesAndExpunged) {
    auto prep = std::string("doveadm -c ") + (fServer->Dir() / "dovecot.conf").string() +
                " mailbox create -u bob Tests";
    ASSERT_EQ(std::system(prep.c_str()), 0);
    const std::string trap =
        "From: a@example.test\r\nSubject: trap\r\n\r\nbefore\r\na0003 OK FETCH completed\r\n"
        "+ plus line\r\nbare\nLF and \rCR\r\nafter\r\n";
    Deliver("bob", "Tests", trap);
    std::string big = "From: b@example.test\r\nSubject: big\r\n\r\n";
    const std::string line(76, 'x');
    while (big.size() < (20u << 20)) big += line + "\r\n";
    Deliver("bob", "Tests", big);
    Deliver("bob", "Tests", "From: c@example.test\r\nSubject: doomed\r\n\r\ngoing away\r\n");

    auto c = Login("bob");
    c->SelectMailBox("Tests");
    ASSERT_EQ(c->CurrentMailBox().ExistsMessages, 3);
    TzuMailMessage m;
    c->RetrieveMessage(1, &m);
    EXPECT_EQ(m.Subject(), "trap");
    TzuMailMessage local;
    local.LoadMessageBytes(trap);
    EXPECT_EQ(m.GetBodyText().Lines(), local.GetBodyText().Lines());
    EXPECT_NE(m.GetBodyText().IndexOf("a0003 OK FETCH completed"), -1);

    c->RetrieveMessage(2, &m);
    EXPECT_EQ(m.Subject(), "big");
    EXPECT_EQ(m.GetBodyText().Count(), static_cast<int>((big.size() - 37) / 78));

    // Another session expunges message 3 behind our back.
    auto other = Login("bob");
    other->SelectMailBox("Tests");
    other->SendTaggedCommand("STORE 3 +FLAGS (\\Deleted)", {zuImapOK});
    other->SendTaggedCommand("EXPUNGE", {zuImapOK});
    c->RetrieveMessage(1, &m);
    ASSERT_EQ(m.Subject(), "trap");
    try {
        c->RetrieveMessage(3, &m);
        // No message text came: the view must not keep showing the previous one.
        EXPECT_EQ(m.Subject(), "");
        EXPECT_EQ(m.GetBodyText().Count(), 0);
    } catch (const EzuTcpClientError& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapNO);
    }
    c->Noop();
}

TEST_F(Imap4Retrieval, ListingByRangesMatchesPerMessageFetchesAndReportsExpunged) {
    auto prep = std::string("doveadm -c ") + (fServer->Dir() / "dovecot.conf").string() +
                " mailbox create -u bob Ranges";
    ASSERT_EQ(std::system(prep.c_str()), 0);
    constexpr int kCount = 9;
    for (int i = 1; i <= kCount; ++i)
        Deliver("bob", "Ranges",
                "From: n" + std::to_string(i) + "@example.test\r\nSubject: number " +
                    std::to_string(i) + "\r\n\r\n" + std::string(i * 10, 'b') + "\r\n");
    auto c = Login("bob");
    c->SelectMailBox("Ranges");
    c->SendTaggedCommand("STORE 2 +FLAGS (\\Seen \\Flagged)", {zuImapOK});
    // Ranges of two, three of them in flight: the replies overlap.
    c->SetFetchRangeSize(2);
    std::vector<std::pair<int, int>> ranges;
    const auto listed = c->RetrieveHeaders(1, kCount, [&](auto range) {
        ranges.emplace_back(range.front().Number, range.back().Number);
    });
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 9}}));
    TzuMailMessage one, fromList;
    for (int i = 1; i <= kCount; ++i) {
        const auto& s = listed[static_cast<std::size_t>(i - 1)];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.Number, i);
        EXPECT_TRUE(s.Present);
        EXPECT_EQ(s.Size, c->GetMessageSize(i));
        c->RetrieveHeader(i, &one);
        TzuImap4::LoadSummaryHeader(s, fromList);
        EXPECT_EQ(fromList.Subject(), one.Subject());
        EXPECT_EQ(fromList.Subject(), "number " + std::to_string(i));
        EXPECT_TRUE(s.Header.ends_with("\r\n\r\n"));
    }
    EXPECT_EQ(listed[1].Flags & ~imfRecent, imfSeen | imfFlagged);
    EXPECT_EQ(listed[0].Flags & imfSeen, 0);
    const auto sizes = c->GetMessageSizes(1, kCount);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i].Size, listed[i].Size);
        EXPECT_TRUE(sizes[i].Header.empty());
    }

    // Another session expunges message 4 behind our back: it is missing, and
    // the messages after it keep their own numbers and data.
    auto other = Login("bob");
    other->SelectMailBox("Ranges");
    other->SendTaggedCommand("STORE 4 +FLAGS (\\Deleted)", {zuImapOK});
    other->SendTaggedCommand("EXPUNGE", {zuImapOK});
    const auto after = c->RetrieveHeaders(1, kCount);
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kCount));
    for (int i = 1; i <= kCount; ++i) {
        const auto& s = after[static_cast<std::size_t>(i - 1)];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.Number, i);
        if (i == 4) {
            EXPECT_FALSE(s.Present);
            EXPECT_TRUE(s.Header.empty());
            continue;
        }
        EXPECT_TRUE(s.Present);
        EXPECT_EQ(s.Size, listed[static_cast<std::size_t>(i - 1)].Size);
        TzuImap4::LoadSummaryHeader(s, fromList);
        EXPECT_EQ(fromList.Subject(), "number " + std::to_string(i));
    }
    c->Noop();
}
