#include <gtest/gtest.h>

#include <string>

#include "base/zuStringList.h"
#include "imap/zuImapUtils.h"

using namespace zu;

TEST(ImapUtf7, EncodeAndDecode) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Entwürfe", "Entw&APw-rfe"},
        {"A&B", "A&-B"},
        {"&", "&-"},
        {"日本語", "&ZeVnLIqe-"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},  // RFC 3501's example
        {"😀", "&2D3eAA-"},
        {"a\tb", "a&AAk-b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TzuImapUtf7Encoder::Encode(c.text), c.encoded) << c.text;
        EXPECT_EQ(TzuImapUtf7Encoder::Decode(c.encoded), c.text) << c.encoded;
    }
    // Loose input from a server still decodes to something.
    EXPECT_EQ(TzuImapUtf7Encoder::Decode("a&"), "a");
    EXPECT_EQ(TzuImapUtf7Encoder::Decode("&APw"), "ü");              // no closing "-"
    EXPECT_EQ(TzuImapUtf7Encoder::Decode("&2D0-"), "\xEF\xBF\xBD");  // a lone surrogate
    EXPECT_EQ(TzuImapUtf7Encoder::Decode("&-&-"), "&&");
    EXPECT_EQ(TzuImapUtf7Encoder::Decode("&A*Pw-"), "ü");  // a bad character is passed over
}

TEST(ImapUtils, ListLines) {
    struct Case {
        std::string line;
        char separator;
        std::string name;
    } cases[] = {
        {"* LIST (\\HasNoChildren) \"/\" \"INBOX/Sent\"", '/', "INBOX/Sent"},
        {"* LIST (\\HasNoChildren) \".\" INBOX.Sub", '.', "INBOX.Sub"},
        {"* LIST (\\Noselect) NIL \"\"", '\0', ""},
        {"* LIST () \"\\\\\" Mail\\Box", '\\', "Mail\\Box"},
        {"* LIST () \"\\\" Mail", '\\', "Mail"},
        {"* LIST (\\HasNoChildren) \"/\" \"Quote\\\"d\"", '/', "Quote\"d"},
        {"* LIST (\\HasNoChildren) \"/\" \"Back\\\\slash\"", '/', "Back\\slash"},
        {"* LIST (\\HasNoChildren) \"/\" Entw&APw-rfe", '/', "Entwürfe"},
        {"* LIST no parenthesis", '\0', ""},
        {"* LIST ()", '\0', ""},
    };
    for (const auto& c : cases) {
        char sep = 'x';
        EXPECT_EQ(ParseListLine(c.line, sep), c.name) << c.line;
        EXPECT_EQ(sep, c.separator) << c.line;
    }
    char sep;
    const std::string literal = "odd \"name\"";
    EXPECT_EQ(ParseListLine("* LIST () \"/\" {10}", sep, &literal), literal);
}

TEST(ImapUtils, SelectReply) {
    const TzuStringList lines{"* 172 EXISTS",
                              "* 1 RECENT",
                              "* OK [UNSEEN 12] Message 12 is first unseen",
                              "* OK [UIDVALIDITY 1234] UIDs valid",
                              "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
                              "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited",
                              "a0002 OK [READ-WRITE] SELECT completed"};
    TzuImap4MailBoxInfo info;
    info.ReadOnly = true;
    ParseSelectResponse(lines, "INBOX", info);
    EXPECT_EQ(info.Name, "INBOX");
    EXPECT_EQ(info.ExistsMessages, 172);
    EXPECT_EQ(info.RecentMessages, 1);
    EXPECT_EQ(info.FirstUnseenMessage, 12);
    EXPECT_EQ(info.UIDValidity, "1234");
    EXPECT_EQ(info.Flags, imfAnswered | imfFlagged | imfDeleted | imfSeen | imfDraft);
    EXPECT_EQ(info.PermanentFlags, imfDeleted | imfSeen);
    EXPECT_FALSE(info.ReadOnly);

    // Hostile or odd lines read as zero, never out of bounds.
    ParseSelectResponse(TzuStringList{"EXISTS", "* x RECENT", "* OK [UNSEEN", "[UIDVALIDITY",
                                      "FLAGS (\\Recent", "a1 OK [READ-ONLY]"},
                        "X", info);
    EXPECT_EQ(info.ExistsMessages, 0);
    EXPECT_EQ(info.RecentMessages, 0);
    EXPECT_EQ(info.FirstUnseenMessage, 0);
    // No untagged FLAGS reply, and no closed list: no flags.
    EXPECT_EQ(info.Flags, 0);
    EXPECT_TRUE(info.ReadOnly);
}

TEST(ImapUtils, FetchReplies) {
    EXPECT_EQ(GetFetchMessageId("* 12 FETCH (RFC822.SIZE 3028)"), "12");
    EXPECT_EQ(GetFetchMessageId("* 12 fetch (FLAGS ())"), "12");
    EXPECT_EQ(GetFetchMessageId("* x FETCH ()"), "0");
    EXPECT_EQ(GetFetchMessageId("* FETCH"), "0");
    EXPECT_EQ(GetFetchMessageId("a0001 OK FETCH completed"), "0");
    EXPECT_EQ(GetFetchMessageId("* 99999999999999999999999 FETCH"), "0");

    EXPECT_EQ(GetLiteralSize("* 1 FETCH (BODY[] {3028}"), 3028);
    EXPECT_EQ(GetLiteralSize("* 1 FETCH (BODY[] {12+}"), 12);
    EXPECT_EQ(GetLiteralSize("* 1 FETCH (BODY[] {x}"), 0);
    EXPECT_EQ(GetLiteralSize("* 1 FETCH (BODY[] 12}"), 0);
    EXPECT_EQ(GetLiteralSize("no braces"), 0);

    const TzuStringList reply{"* 3 FETCH (RFC822.SIZE 3028)", "a0004 OK FETCH completed"};
    EXPECT_EQ(ParseMessageSize(reply, "3"), 3028);
    EXPECT_EQ(ParseMessageSize(reply, "4"), 0);
    EXPECT_EQ(ParseMessageSize(TzuStringList{"* 3 FETCH (FLAGS ())"}, "3"), 0);
}
