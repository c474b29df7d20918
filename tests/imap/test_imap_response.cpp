#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/zuStringList.h"
#include "imap/zuImapError.h"
#include "imap/zuImapResponse.h"
#include "imap/zuImapResponseReader.h"

using namespace zu;

namespace {
using Lines = std::vector<std::string>;
}

TEST(ImapResponse, StatusOfLines) {
    struct Case {
        const char* line;
        bool tagged, fetch;
        int code;
    } cases[] = {
        {"* OK [ALERT] text", true, false, 0},
        {"a0003 OK LIST completed", true, false, 10},
        {"a0002 OK", true, false, 0},          // another tag
        {"A0003 NO denied", true, false, 20},  // tags compare without case
        {"a00030 OK", true, false, 0},         // a longer tag is another tag
        {"a0003 ok", true, false, 0},          // status words are upper case
        {"a0003 BAD syntax", true, false, 30},
        {"* OK Dovecot ready.", false, false, 10},
        {"* PREAUTH welcome", false, false, 40},
        {"* BYE shutting down", false, false, 50},
        {"* 3 EXISTS", false, false, 0},
        {"+ OK", true, false, 60},
        {"+", true, false, 60},
        {"  +  ", true, false, 60},
        {"+ line of a message", true, true, 0},  // message data during FETCH
        {"OK", false, false, 0},
        {" OK", false, false, 0},
        {"a0003 ", true, false, 0},
        {"", false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseImapStatus(c.line, "a0003", c.tagged, c.fetch), c.code) << c.line;
}

TEST(ImapResponse, QuotedStrings) {
    EXPECT_EQ(ImapQuotedString("alice"), "\"alice\"");
    EXPECT_EQ(ImapQuotedString(""), "\"\"");
    EXPECT_EQ(ImapQuotedString("p\"w\\d x"), "\"p\\\"w\\\\d x\"");
    EXPECT_EQ(ImapQuotedString("Entwürfe"), "\"Entwürfe\"");
    const std::string bad[] = {"a\rb", "a\nb", std::string("a\0b", 3)};
    for (const std::string& value : bad) {
        try {
            ImapQuotedString(value);
            FAIL() << "accepted a value with a line break or NUL";
        } catch (const EzuImap4Error& e) {
            EXPECT_EQ(e.ErrorCode(), zuImapInvalidArgument);
        }
    }
}

TEST(ImapResponse, LiteralAnnouncements) {
    EXPECT_EQ(ImapLiteralAnnounced("* 1 FETCH (BODY[] {1234}"), 1234);
    EXPECT_EQ(ImapLiteralAnnounced("a LOGIN {5+}"), 5);
    EXPECT_EQ(ImapLiteralAnnounced("{0}"), 0);
    EXPECT_EQ(ImapLiteralAnnounced("* 1 FETCH (BODY[] {12} x"), -1);
    EXPECT_EQ(ImapLiteralAnnounced("text {}"), -1);
    EXPECT_EQ(ImapLiteralAnnounced("text {+}"), -1);
    EXPECT_EQ(ImapLiteralAnnounced("text 12}"), -1);
    EXPECT_EQ(ImapLiteralAnnounced("{99999999999999999999999}"), INT64_MAX);
}

namespace {

// Feeds `data` in pieces of `piece` bytes and returns the lines, which of them
// may carry a status, and the literals.
struct Read {
    Lines lines;
    std::vector<bool> status;
    std::vector<std::string> literals;
    bool complete;
};

Read Feed(const std::string& data, std::size_t piece) {
    TzuStringList list;
    TzuImapResponseReader reader(list);
    reader.Reset();
    for (std::size_t i = 0; i < data.size(); i += piece)
        reader.Feed(std::string_view(data).substr(i, piece));
    Read r{list.Lines(), {}, {}, reader.IsComplete()};
    for (int i = 0; i < list.Count(); ++i) r.status.push_back(reader.CanCarryStatus(i));
    for (const auto& l : reader.Literals()) r.literals.emplace_back(l.Data.View());
    return r;
}

}  // namespace

TEST(ImapResponseReader, LiteralsAreCountedInBytes) {
    // The literal holds a line that reads like the tagged reply, a bare LF, a
    // CR inside a line and multi-byte text; it ends inside the ")" line.
    const std::string literal =
        "Subject: x\r\na0005 OK FETCH completed\r\nbare\nl\xC3\xA4ne\rx\r\nend";
    const std::string data = "* 1 FETCH (BODY[] {" + std::to_string(literal.size()) + "}\r\n" +
                             literal + ")\r\na0005 OK FETCH completed\r\n";
    for (std::size_t piece = 1; piece <= data.size(); ++piece) {
        SCOPED_TRACE(piece);
        const Read r = Feed(data, piece);
        ASSERT_EQ(r.lines, (Lines{"* 1 FETCH (BODY[] {" + std::to_string(literal.size()) + "}",
                                  "Subject: x", "a0005 OK FETCH completed", "bare", "l\xC3\xA4ne",
                                  "x", "end)", "a0005 OK FETCH completed"}));
        EXPECT_EQ(r.status,
                  (std::vector<bool>{true, false, false, false, false, false, false, true}));
        ASSERT_EQ(r.literals.size(), 1u);
        EXPECT_EQ(r.literals[0], literal);
        EXPECT_TRUE(r.complete);
    }
}

TEST(ImapResponseReader, SeveralLiteralsAndEdgeForms) {
    struct Case {
        std::string data;
        Lines lines;
        std::vector<bool> status;
        std::vector<std::string> literals;
        bool complete;
    } cases[] = {
        // Two literals in one reply line, the second announced after the first.
        {"* 2 FETCH (BODY[HEADER] {3}\r\nab\n BODY[TEXT] {2}\r\nxy)\r\n",
         {"* 2 FETCH (BODY[HEADER] {3}", "ab", " BODY[TEXT] {2}", "xy)"},
         {true, false, false, false},
         {"ab\n", "xy"},
         true},
        // A literal that ends with "{5}" does not announce another one.
        {"* LIST () \"/\" {6}\r\nabc{5}\r\na1 OK\r\n",
         {"* LIST () \"/\" {6}", "abc{5}", "a1 OK"},
         {true, false, true},
         {"abc{5}"},
         true},
        {"* 1 FETCH (BODY[] {0}\r\n)\r\n",
         {"* 1 FETCH (BODY[] {0}", ")"},
         {true, false},
         {""},
         true},
        // Bare LF line ends outside literals, and a reply cut inside a literal.
        {"* OK hi\na1 OK\n", {"* OK hi", "a1 OK"}, {true, true}, {}, true},
        {"* 1 FETCH (BODY[] {10}\r\nabc", {"* 1 FETCH (BODY[] {10}"}, {true}, {"abc"}, false},
        {"* OK partial", {}, {}, {}, false},
        {"* 1 FETCH (BODY[] {3}\r\nabc", {"* 1 FETCH (BODY[] {3}"}, {true}, {"abc"}, false},
        // The text of status lines is free: a "{n}" at its end announces nothing...
        {"a0002 NO Mailbox doesn't exist: x{3}\r\n* 2 EXISTS\r\n",
         {"a0002 NO Mailbox doesn't exist: x{3}", "* 2 EXISTS"},
         {true, true},
         {},
         true},
        {"* OK [ALERT] see {5}\r\n* bye {2}\r\n+ go on {4}\r\n* PREAUTH {1}\r\na1 OK\r\n",
         {"* OK [ALERT] see {5}", "* bye {2}", "+ go on {4}", "* PREAUTH {1}", "a1 OK"},
         {true, true, true, true, true},
         {},
         true},
        // ...unless it stands inside the response code, and only until the code closes.
        {"* NO [BADCHARSET ({5}\r\nutf-8)] bad {2}\r\na1 OK\r\n",
         {"* NO [BADCHARSET ({5}", "utf-8)] bad {2}", "a1 OK"},
         {true, false, true},
         {"utf-8"},
         true},
        // Data lines still carry literals whatever their words are.
        {"* 3 NOOK {2}\r\nab\r\n", {"* 3 NOOK {2}", "ab"}, {true, false}, {"ab"}, true},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {1ul, 2ul, 1000ul}) {
            SCOPED_TRACE(c.data + " / " + std::to_string(piece));
            const Read r = Feed(c.data, piece);
            EXPECT_EQ(r.lines, c.lines);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.literals, c.literals);
            EXPECT_EQ(r.complete, c.complete);
        }
    }
}

TEST(ImapResponseReader, LimitsAndReplies) {
    TzuStringList list;
    TzuImapResponseReader reader(list);
    reader.SetMaxLiteralSize(100);
    try {
        reader.Feed("* 1 FETCH (BODY[] {101}\r\n");
        FAIL();
    } catch (const EzuImap4Error& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapResponseTooLarge);
    }
    reader.Reset();
    EXPECT_THROW(reader.Feed("* 1 FETCH (BODY[] {99999999999999999999}\r\n"), EzuImap4Error);

    // One reply's budget covers its lines and literals together, both the
    // bytes they bring and the memory they take; each reply starts afresh.
    EXPECT_EQ(reader.MaxResponseSize(), 100 + TzuImapResponseReader::kResponseMargin);
    for (const std::string& item :
         {std::string("* 1 FETCH (BODY[] {90}\r\n") + std::string(90, 'x') + ")\r\n",
          std::string("* OK ") + std::string(80, 'y') + "\r\n"}) {
        SCOPED_TRACE(item);
        TzuStringList probe;
        TzuImapResponseReader measure(probe);
        measure.Feed(item);
        const std::int64_t cost =
            std::max<std::int64_t>(measure.StoredBytes(), static_cast<std::int64_t>(item.size()));
        // Room for two of them, not three.
        reader.SetMaxResponseSize(cost * 5 / 2);
        list.Clear();
        reader.Reset();
        reader.Feed(item);
        reader.Feed(item);
        try {
            reader.Feed(item);
            FAIL();
        } catch (const EzuImap4Error& e) {
            EXPECT_EQ(e.ErrorCode(), zuImapResponseTooLarge);
        }
        list.Clear();
        reader.Reset();
        reader.Feed(item);
        reader.Feed(item);
        list.Clear();
        reader.BeginResponse();
        reader.Feed(item);
        reader.Feed(item);
    }

    // A reply boundary inside one chunk: the next reply's bytes stay for it.
    list.Clear();
    reader.Reset();
    reader.Feed("a1 OK done\r\n* 4 EXI");
    EXPECT_EQ(list.Lines(), (Lines{"a1 OK done"}));
    EXPECT_FALSE(reader.IsComplete());
    list.Clear();
    reader.BeginResponse();
    reader.Feed("STS\r");
    EXPECT_TRUE(reader.IsComplete());
    reader.Feed("\na2 OK\r\n");
    EXPECT_EQ(list.Lines(), (Lines{"* 4 EXISTS", "a2 OK"}));
    EXPECT_TRUE(reader.CanCarryStatus(0));
    EXPECT_TRUE(reader.CanCarryStatus(1));
    EXPECT_FALSE(reader.CanCarryStatus(2));

    // Lines are decoded with the charset; the literal keeps its bytes.
    TzuStringList decoded;
    TzuImapResponseReader r2(decoded);
    r2.SetCharSet("koi8-r");
    r2.Feed("* 1 FETCH (BODY[] {2}\r\n\xF0\xD2)\r\n");
    EXPECT_EQ(decoded.Lines(), (Lines{"* 1 FETCH (BODY[] {2}", "Пр)"}));
    EXPECT_EQ(r2.Literals()[0].Data, "\xF0\xD2");
}

namespace {

// What `list` and the reader's literals hold in memory at least: the lines'
// slots and storage, the literals' slots and bytes.
std::int64_t HeldBytes(const TzuStringList& list, const TzuImapResponseReader& reader) {
    const std::size_t local = std::string().capacity();
    auto held = static_cast<std::int64_t>(list.Lines().capacity() * sizeof(std::string));
    for (const std::string& line : list)
        if (line.capacity() > local) held += static_cast<std::int64_t>(line.capacity() + 1);
    held += static_cast<std::int64_t>(reader.Literals().capacity() * sizeof(TzuImapLiteral));
    for (const auto& l : reader.Literals()) held += static_cast<std::int64_t>(l.Data.Capacity());
    return held;
}

}  // namespace

TEST(ImapResponseReader, TheBudgetCountsWhatIsStored) {
    // Replies of every shape: tiny lines, empty literals, long lines and a
    // literal whose text is kept as lines too.
    std::string reply;
    for (int i = 0; i < 2000; ++i) reply += "* 1 RECENT\r\n";
    for (int i = 0; i < 500; ++i) reply += "* 1 FETCH (BODY[] {0}\r\n)\r\n";
    reply += "* OK " + std::string(5000, 'y') + "\r\n";
    reply += "* 2 FETCH (BODY[] {3000}\r\n" + std::string(3000, '\r') + ")\r\n";
    for (std::size_t piece : {7ul, 4096ul, reply.size()}) {
        SCOPED_TRACE(piece);
        TzuStringList list;
        TzuImapResponseReader reader(list);
        for (std::size_t i = 0; i < reply.size(); i += piece)
            reader.Feed(std::string_view(reply).substr(i, piece));
        EXPECT_GE(reader.StoredBytes(), HeldBytes(list, reader));
        // Far more than the bytes: a budget of bytes alone would let this be.
        EXPECT_GT(reader.StoredBytes(), 3 * static_cast<std::int64_t>(reply.size()));
    }

    // Within its bytes, beyond its memory: refused.
    for (const std::string& line :
         {std::string("* 1 RECENT\r\n"), std::string("* 1 FETCH (BODY[] {0}\r\n)\r\n"),
          std::string("\r\n")}) {
        SCOPED_TRACE(line);
        TzuStringList list;
        TzuImapResponseReader reader(list);
        reader.SetMaxResponseSize(20000);
        std::string flood;
        while (flood.size() + line.size() < 18000) flood += line;
        try {
            reader.Feed(flood);
            FAIL() << "a reply that takes " << reader.StoredBytes() << " bytes was kept";
        } catch (const EzuImap4Error& e) {
            EXPECT_EQ(e.ErrorCode(), zuImapResponseTooLarge);
        }
        // At most the line or literal that went over is kept beyond the budget.
        EXPECT_LE(reader.StoredBytes(), 20000 + 1024);
    }

    // A literal announced beyond what is left is refused before any room is
    // set aside for it, and a refused reply's literals can be freed at once.
    TzuStringList list;
    TzuImapResponseReader reader(list);
    reader.SetMaxResponseSize(1000);
    EXPECT_THROW(reader.Feed("* 1 FETCH (BODY[] {990}\r\n"), EzuImap4Error);
    reader.Reset();
    reader.SetMaxResponseSize(100000);
    reader.Feed("* 1 FETCH (BODY[] {5000}\r\n" + std::string(5000, 'x') + ")\r\n");
    const std::int64_t withLiteral = reader.StoredBytes();
    reader.ForgetLiterals();
    EXPECT_TRUE(reader.Literals().empty());
    EXPECT_LT(reader.StoredBytes(), withLiteral - 5000);
}

TEST(ImapResponseReader, LineSearchLooksAtEachByteAFewTimesAtMost) {
    // Bare CRs end lines; each must not send the search for an LF over the
    // rest of the chunk again. Outside literals, inside one whose lines are
    // kept, with an LF only at the very end, in one chunk and in large ones.
    constexpr std::size_t kCrs = 256 * 1024;
    const std::string crs(kCrs, '\r');
    const std::string text = crs + "\n";
    const std::string literal =
        "* 1 FETCH (BODY[] {" + std::to_string(kCrs + 1) + "}\r\n" + crs + "\n)\r\n";
    // Many short literals between lines ended by bare CRs: none may make the
    // search through the text start again.
    const std::string literals = [] {
        std::string s;
        while (s.size() < kCrs) s += "* 1 X {1}\rx\r";
        return s + "\n";
    }();
    for (const std::string* data : {&text, &literal, &literals}) {
        for (std::size_t piece : {data->size(), std::size_t(64 * 1024)}) {
            TzuStringList list;
            TzuImapResponseReader reader(list);
            for (std::size_t i = 0; i < data->size(); i += piece)
                reader.Feed(std::string_view(*data).substr(i, piece));
            EXPECT_GE(list.Count(), static_cast<int>(data == &literals ? kCrs / 6 : kCrs));
            EXPECT_LE(reader.BytesExamined(), 3 * data->size()) << piece;
        }
    }
}

TEST(ImapResponseReader, ReplyLinesComeInThePiecesTheDecoderReads) {
    struct Case {
        std::string charSet, data;
        // Per reply line: its text pieces and the literal after each but the last.
        std::vector<std::pair<Lines, Lines>> replies;
    } cases[] = {
        {"",
         "* 2 FETCH (BODY[HEADER] {3}\r\nab\n BODY[TEXT] {2}\r\nxy UID 4)\r\n* LIST () \"/\" "
         "{0}\r\n\r\na1 OK\r\n",
         {{{"* 2 FETCH (BODY[HEADER] {3}", " BODY[TEXT] {2}", " UID 4)"}, {"ab\n", "xy"}},
          {{"* LIST () \"/\" {0}", ""}, {""}},
          {{"a1 OK"}, {}}}},
        // The text after a literal is found in the decoded line as well.
        {"koi8-r",
         "* 1 FETCH (BODY[] {2}\r\n\xF0\xD2 UID \xF0)\r\n",
         {{{"* 1 FETCH (BODY[] {2}", " UID \xD0\x9F)"}, {"\xF0\xD2"}}}},
    };
    for (const Case& c : cases) {
        for (const bool keep : {true, false}) {
            for (std::size_t piece : {1ul, 3ul, 1000ul}) {
                SCOPED_TRACE(c.data + " / " + std::to_string(piece) + (keep ? " kept" : ""));
                TzuStringList list;
                TzuImapResponseReader reader(list);
                reader.SetCharSet(c.charSet);
                reader.SetKeepLiteralLines(keep);
                for (std::size_t i = 0; i < c.data.size(); i += piece)
                    reader.Feed(std::string_view(c.data).substr(i, piece));
                std::vector<std::pair<Lines, Lines>> replies;
                std::vector<TzuImapReplyPart> parts;
                for (int i = 0; i < list.Count(); ++i) {
                    if (!reader.CanCarryStatus(i)) continue;
                    reader.ReplyLineParts(i, parts);
                    auto& reply = replies.emplace_back();
                    for (const auto& p : parts) {
                        reply.first.emplace_back(p.Text);
                        if (p.Literal) reply.second.emplace_back(p.Literal->View());
                    }
                }
                EXPECT_EQ(replies, c.replies);
            }
        }
    }
    // A reply line whose literal has not all come yet has no pieces.
    TzuStringList list;
    TzuImapResponseReader reader(list);
    reader.Feed("* 1 FETCH (BODY[] {5}\r\nab");
    std::vector<TzuImapReplyPart> parts{{"x"}};
    reader.ReplyLineParts(0, parts);
    EXPECT_TRUE(parts.empty());
}
