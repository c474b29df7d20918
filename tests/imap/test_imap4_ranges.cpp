// Listing by ranges against replies no real server gives on demand: cut at
// every byte, answered out of order, interleaved with unsolicited data, and
// hostile (numbers not asked for, items given twice, garbage). The bytes come
// from a connection without a socket, so every cut is exactly where the test
// puts it; the commands (three in flight) are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imap/zuImap4.h"
#include "net/zuSocketUtils.h"

using namespace zu;

namespace {

class TCannedConnection : public TzuTcpClientConnection {
  public:
    TCannedConnection(std::string_view data, std::size_t piece) : fData(data), fPiece(piece) {
        SetNetworkStream(std::make_unique<TzuNetworkStream>());
        SetActive(true);
    }
    bool ReadData(TzuStream* destination) override {
        const std::string_view next = Take(fPiece);
        destination->WriteBuffer(next.data(), static_cast<std::int64_t>(next.size()));
        return true;
    }
    bool CanReceiveInto() const override { return true; }
    std::size_t ReceiveInto(std::span<char> room) override {
        const std::string_view next = Take(std::min(fPiece, room.size()));
        std::copy(next.begin(), next.end(), room.begin());
        ++fInPlace;
        return next.size();
    }
    bool WriteData(TzuStream*) override {
        if (!Active()) RaiseNotSocket();
        return true;
    }
    int InPlace() const { return fInPlace; }

  private:
    std::string_view Take(std::size_t n) {
        if (!Active()) RaiseNotSocket();
        if (fData.empty()) {
            SetActive(false);
            RaiseNotSocket();
        }
        const std::string_view next = fData.substr(0, n);
        fData.remove_prefix(next.size());
        IncProgress(static_cast<std::int64_t>(next.size()));
        return next;
    }
    std::string_view fData;
    std::size_t fPiece;
    int fInPlace = 0;
};

class TCannedClient : public TzuImap4 {
  public:
    TCannedClient(std::string_view data, std::size_t piece) : fConnection(data, piece) {
        SetConnectionState(TzuImapState::imsSelected);
    }
    ~TCannedClient() override {
        try {
            Close();
        } catch (const EzuSocketError&) {
        }
    }
    TzuTcpClientConnection& GetConnection() const override { return fConnection; }
    TCannedConnection& Canned() { return fConnection; }

  private:
    mutable TCannedConnection fConnection;
};

// "* n FETCH (...)" with a header literal.
std::string Fetch(int n, const std::string& header, const std::string& more = "") {
    return "* " + std::to_string(n) + " FETCH (FLAGS (\\Seen) RFC822.SIZE " +
           std::to_string(header.size() + 10) + " BODY[HEADER] {" + std::to_string(header.size()) +
           "}\r\n" + header + more + ")\r\n";
}
std::string Header(int n) {
    return "Subject: s" + std::to_string(n) + "\r\n\r\n";
}

struct Expected {
    int number;
    bool present;
    std::string header;
};

struct RangeCase {
    const char* name;
    int rangeSize;
    int last;
    std::string reply;
    std::vector<Expected> expected;  // empty: an error is expected
    int errorCode = 0;
};

std::vector<RangeCase> Cases() {
    // A header that holds what looks like the end of the reply and a FETCH.
    const std::string trap =
        "Subject: trap\r\nX: a0001 OK done\r\n* 2 FETCH (RFC822.SIZE 1)\r\n\r\n";
    return {
        {"TwoRangesInOrder",
         2,
         3,
         Fetch(1, Header(1)) + Fetch(2, Header(2)) + "a0001 OK\r\n" + Fetch(3, Header(3)) +
             "a0002 OK\r\n",
         {{1, true, Header(1)}, {2, true, Header(2)}, {3, true, Header(3)}}},
        {"ExpungedMessageIsMissingNotShifted",
         10,
         3,
         Fetch(1, Header(1)) + Fetch(3, Header(3)) + "a0001 OK\r\n",
         {{1, true, Header(1)}, {2, false, ""}, {3, true, Header(3)}}},
        {"ExpungeIssuedKeepsTheOthers",
         10,
         2,
         Fetch(2, Header(2)) + "a0001 NO [EXPUNGEISSUED] Some messages were expunged\r\n",
         {{1, false, ""}, {2, true, Header(2)}}},
        // Sent for the gone message, without contents, and told after.
        {"ExpungeIssuedAfterAnEmptyReply",
         10,
         3,
         Fetch(1, Header(1)) + "* 2 FETCH (FLAGS (\\Deleted) RFC822.SIZE 0 BODY[HEADER] NIL)\r\n" +
             Fetch(3, Header(3)) + "* 2 FETCH (FLAGS (\\Deleted))\r\n" +
             "a0001 OK [EXPUNGEISSUED] Some messages were already expunged\r\n",
         {{1, true, Header(1)}, {2, false, ""}, {3, true, Header(3)}}},
        {"InterleavedAndOutOfOrder",
         1,
         3,
         "* 4 EXISTS\r\n" + Fetch(2, Header(2)) + "* OK [ALERT] hello\r\n" +
             "* 9 FETCH (FLAGS (\\Deleted))\r\na0002 OK\r\n* 1 FETCH (FLAGS (\\Seen))\r\n" +
             "* 1 FETCH (RFC822.SIZE 23 BODY[HEADER] {" + std::to_string(trap.size()) + "}\r\n" +
             trap + " UID 7)\r\na0099 OK not ours\r\n" + "a0001 OK\r\n" + Fetch(3, Header(3)) +
             "a0003 OK\r\n",
         {{1, true, trap}, {2, true, Header(2)}, {3, true, Header(3)}}},
        {"NilHeaderIsEmpty",
         10,
         1,
         "* 1 FETCH (RFC822.SIZE 0 FLAGS () BODY[HEADER] NIL)\r\na0001 OK\r\n",
         {{1, true, ""}}},
        {"NumberNotAsked",
         10,
         2,
         Fetch(1, Header(1)) + Fetch(7, Header(7)) + "a0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"NumberOfACompleteRange",
         1,
         2,
         Fetch(1, Header(1)) + "a0001 OK\r\n" + Fetch(1, Header(1)) + "a0002 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"SizeTwice",
         10,
         1,
         "* 1 FETCH (RFC822.SIZE 5)\r\n* 1 FETCH (RFC822.SIZE 5)\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"HeaderTwiceInOneReply",
         10,
         1,
         "* 1 FETCH (RFC822.SIZE 5 BODY[HEADER] \"a\" BODY[HEADER] \"b\")\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"GarbageSize",
         10,
         1,
         "* 1 FETCH (RFC822.SIZE 12x)\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"NoParentheses",
         10,
         1,
         "* 1 FETCH RFC822.SIZE 5\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"UnclosedList",
         10,
         1,
         "* 1 FETCH (FLAGS (\\Seen RFC822.SIZE 5\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"TextAfterTheList",
         10,
         1,
         "* 1 FETCH (RFC822.SIZE 5) junk\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"NumberZero",
         10,
         1,
         "* 0 FETCH (RFC822.SIZE 5)\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"HugeNumber",
         10,
         1,
         "* 99999999999 FETCH (RFC822.SIZE 5)\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"DeepLists",
         10,
         1,
         "* 1 FETCH (X " + std::string(100, '(') + std::string(100, ')') +
             " RFC822.SIZE 5)\r\na0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"ExpungeDuringTheListing",
         10,
         2,
         Fetch(1, Header(1)) + "* 1 EXPUNGE\r\n" + Fetch(1, Header(2)) + "a0001 OK\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"TaggedLineWithoutStatus",
         10,
         1,
         Fetch(1, Header(1)) + "a0001 DONE\r\n",
         {},
         zuImapFetchReplyInvalid},
        {"RangeRefused",
         1,
         3,
         Fetch(1, Header(1)) + "a0001 OK\r\na0002 NO no such message\r\n" + Fetch(3, Header(3)) +
             "a0003 OK\r\n",
         {},
         zuImapNO},
        {"RangeRejected", 10, 1, "a0001 BAD Invalid messageset\r\n", {}, zuImapBAD},
    };
}

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Imap4Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Imap4Ranges, SameAnswerWhereverTheReplyIsCut) {
    const RangeCase& c = GetParam();
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(5), c.reply.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TCannedClient client(c.reply, piece);
        client.SetFetchRangeSize(c.rangeSize);
        std::vector<int> delivered;
        auto onRange = [&](std::span<const TzuImapMessageSummary> range) {
            for (const auto& s : range) delivered.push_back(s.Number);
        };
        if (c.expected.empty()) {
            try {
                client.RetrieveHeaders(1, c.last, onRange);
                ADD_FAILURE() << "no error";
            } catch (const EzuTcpClientError& e) {
                EXPECT_EQ(e.ErrorCode(), c.errorCode) << e.Message();
                if (c.errorCode == zuImapFetchReplyInvalid) {
                    EXPECT_EQ(e.Message(), "The server sent an invalid FETCH reply");
                    // The replies still due cannot be told apart: the session ends.
                    EXPECT_FALSE(client.Active());
                    EXPECT_EQ(client.ConnectionState(), TzuImapState::imsNotAuthenticated);
                }
            }
            continue;
        }
        const auto listed = client.RetrieveHeaders(1, c.last, onRange);
        ASSERT_EQ(listed.size(), c.expected.size());
        std::sort(delivered.begin(), delivered.end());
        EXPECT_EQ(delivered.size(), listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(listed[i].Number, c.expected[i].number);
            EXPECT_EQ(listed[i].Present, c.expected[i].present);
            EXPECT_EQ(listed[i].Header, c.expected[i].header);
            if (listed[i].Present && !listed[i].Header.empty()) {
                EXPECT_EQ(listed[i].Flags, imfSeen);
            }
        }
        // All came and the session is in step.
        EXPECT_TRUE(client.Active());
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, Imap4Ranges, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Imap4RangesCommands, RangesOfTheSizeAskedThreeInFlight) {
    std::string reply;
    for (int r = 0; r < 5; ++r) reply += "a000" + std::to_string(r + 1) + " OK\r\n";
    TCannedClient client(reply, reply.size());
    client.SetFetchRangeSize(4);
    std::vector<std::string> sent;
    client.OnSendCommand = [&](TzuObject*, const std::string& line) { sent.push_back(line); };
    const auto listed = client.GetMessageSizes(3, 20);
    client.OnSendCommand = nullptr;
    ASSERT_EQ(listed.size(), 18u);
    EXPECT_FALSE(listed[0].Present);
    EXPECT_EQ(listed[17].Number, 20);
    EXPECT_EQ(sent, (std::vector<std::string>{"a0001 FETCH 3:6 (FLAGS RFC822.SIZE)\r\n",
                                              "a0002 FETCH 7:10 (FLAGS RFC822.SIZE)\r\n",
                                              "a0003 FETCH 11:14 (FLAGS RFC822.SIZE)\r\n",
                                              "a0004 FETCH 15:18 (FLAGS RFC822.SIZE)\r\n",
                                              "a0005 FETCH 19:20 (FLAGS RFC822.SIZE)\r\n"}));
    // Nothing to list: nothing sent.
    EXPECT_TRUE(client.RetrieveHeaders(5, 4).empty());
    EXPECT_THROW(client.RetrieveHeaders(0, 4), EzuImap4Error);
}

TEST(Imap4RangesCommands, AHeaderWhereOnlySizesWereAskedIsRejected) {
    const std::string reply = Fetch(1, Header(1)) + "a0001 OK\r\n";
    TCannedClient client(reply, reply.size());
    try {
        client.GetMessageSizes(1, 1);
        FAIL();
    } catch (const EzuImap4Error& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapFetchReplyInvalid);
    }
}

TEST(Imap4RangesCommands, LargeLiteralsAreReceivedInPlace) {
    const std::string body(100000, 'z');
    const std::string reply =
        "* 1 FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\na0001 OK\r\n";
    TCannedClient client(reply, 4096);
    client.RetrieveMessage(1, nullptr);
    ASSERT_EQ(client.ResponseLiterals().size(), 1u);
    EXPECT_EQ(client.ResponseLiterals()[0].Data, body);
    // All but the first piece, which also held the FETCH line.
    EXPECT_EQ(client.Canned().InPlace(), static_cast<int>(body.size() / 4096));
}

}  // namespace

TEST(Imap4RangesCommands, AHandlerThatRaisesWithRangesDueEndsTheSession) {
    const std::string reply =
        Fetch(1, Header(1)) + "a0001 OK\r\n" + Fetch(2, Header(2)) + "a0002 OK\r\n";
    TCannedClient client(reply, reply.size());
    client.SetFetchRangeSize(1);
    EXPECT_THROW(
        client.RetrieveHeaders(1, 2, [](auto) { throw std::runtime_error("handler failed"); }),
        std::runtime_error);
    EXPECT_FALSE(client.Active());
}
