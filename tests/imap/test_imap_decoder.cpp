// The wire decoder of reply lines, rule by rule, and the reply parsers on it
// where a reading of substrings went wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/zuImapDecoder.h"
#include "imap/zuImapError.h"
#include "imap/zuImapFetch.h"
#include "imap/zuImapResponse.h"
#include "imap/zuImapUtils.h"

using namespace zu;

namespace {

// A reply line made of text pieces, each but the last followed by a literal.
class TLine {
  public:
    TLine(std::vector<std::string> texts, std::vector<std::string> literals)
        : fTexts(std::move(texts)), fBytes(literals.size()) {
        for (std::size_t i = 0; i < literals.size(); ++i)
            fBytes[i].Append(literals[i], literals[i].size());
        for (std::size_t i = 0; i < fTexts.size(); ++i)
            fParts.push_back({fTexts[i], i < fBytes.size() ? &fBytes[i] : nullptr});
    }
    std::span<const TzuImapReplyPart> Parts() const { return fParts; }

  private:
    std::vector<std::string> fTexts;
    std::vector<TzuImapLiteralBytes> fBytes;
    std::vector<TzuImapReplyPart> fParts;
};

}  // namespace

TEST(ImapDecoder, AtomsNumbersAndFlags) {
    TzuImapDecoder d("FETCH \\Seen \\* 4294967295 12x 4294967296");
    std::string_view atom;
    std::uint32_t n = 0;
    EXPECT_TRUE(d.AtomIs("fetch"));
    EXPECT_TRUE(d.SP());
    EXPECT_TRUE(d.Flag(atom));
    EXPECT_EQ(atom, "\\Seen");
    EXPECT_TRUE(d.SP());
    EXPECT_TRUE(d.Flag(atom));
    EXPECT_EQ(atom, "\\*");
    EXPECT_TRUE(d.SP());
    EXPECT_TRUE(d.Number(n));
    EXPECT_EQ(n, 4294967295u);
    EXPECT_TRUE(d.SP());
    // A number ends where its digits do; what follows is the caller's to read.
    EXPECT_TRUE(d.Number(n));
    EXPECT_EQ(n, 12u);
    EXPECT_FALSE(d.SP());
    EXPECT_TRUE(d.Atom(atom));
    EXPECT_EQ(atom, "x");
    EXPECT_TRUE(d.SP());
    EXPECT_FALSE(d.Number(n));
    EXPECT_TRUE(d.Failed());

    // Rules that do not match take nothing and leave no error.
    TzuImapDecoder e("(a) \"q\"");
    EXPECT_FALSE(e.Atom(atom));
    EXPECT_FALSE(e.AtomIs("a"));
    EXPECT_FALSE(e.Number(n));
    EXPECT_FALSE(e.Failed());
    EXPECT_TRUE(e.Special('('));
    EXPECT_FALSE(e.AtomIs("ab"));  // a whole atom or nothing
    EXPECT_TRUE(e.AtomIs("A"));
}

TEST(ImapDecoder, QuotedStrings) {
    struct Case {
        std::string text;
        bool ok;
        std::string value;
    } cases[] = {
        {"\"plain\"", true, "plain"},
        {"\"\"", true, ""},
        {R"("a\"b\\c")", true, "a\"b\\c"},
        {"\"Entw\xC3\xBCrfe\"", true, "Entw\xC3\xBCrfe"},
        {"\"tab\there\"", true, "tab\there"},
        // Only \" and \\ are escapes.
        {R"("a\b")", false, ""},
        {R"("a\)", false, ""},
        {"\"unclosed", false, ""},
        {std::string("\"nul\0\"", 6), false, ""},
    };
    for (const Case& c : cases) {
        TzuImapDecoder d(c.text);
        std::string value;
        EXPECT_EQ(d.Quoted(value), c.ok) << c.text;
        EXPECT_EQ(d.Failed(), !c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_TRUE(d.AtEnd()) << c.text;
        }
    }
}

TEST(ImapDecoder, LiteralsOnlyWhereAStringIs) {
    // A string read as a literal: its bytes stay where they are, and the line
    // goes on after them.
    const TLine line({"* 1 FETCH (BODY[] {5}", " UID 3)"}, {"a\r\n)b"});
    TzuImapDecoder d(line.Parts());
    std::string_view atom;
    EXPECT_TRUE(d.Special('*') && d.SP() && d.Atom(atom) && d.SP() && d.AtomIs("FETCH") && d.SP() &&
                d.Special('('));
    std::string_view name, section;
    bool spansLiteral = true;
    EXPECT_TRUE(d.ExpectFetchItemName(name));
    EXPECT_TRUE(d.Section(section, spansLiteral));
    EXPECT_EQ(name, "BODY");
    EXPECT_EQ(section, "");
    EXPECT_FALSE(spansLiteral);
    TzuImapString s;
    EXPECT_TRUE(d.SP() && d.ExpectNString(s));
    EXPECT_EQ(s.Literal, line.Parts()[0].Literal);
    EXPECT_EQ(s.View(), "a\r\n)b");
    EXPECT_TRUE(d.SP() && d.AtomIs("UID") && d.SP() && d.Atom(atom) && d.Special(')'));
    EXPECT_TRUE(d.ExpectEnd());

    // Free text keeps its "{n}": the literal after it is not the text's.
    const TLine status({"* OK see {3}", ""}, {"abc"});
    TzuImapDecoder t(status.Parts());
    std::string_view tag;
    EXPECT_EQ(DecodeStatusResponse(t, tag), zuImapOK);
    EXPECT_TRUE(t.SP());
    EXPECT_EQ(t.Text(), "see {3}");
    EXPECT_FALSE(t.AtEnd());

    // A literal must be announced at the end of its piece, with the size
    // received, and received at all.
    const std::pair<std::vector<std::string>, std::vector<std::string>> bad[] = {
        {{"{4}", ""}, {"abc"}},
        {{"{3} x", ""}, {"abc"}},
        {{"{3}"}, {}},
        {{"{}", ""}, {""}},
        {{"{99999999999999999999}", ""}, {""}},
    };
    for (const auto& [texts, literals] : bad) {
        const TLine badLine(texts, literals);
        TzuImapDecoder b(badLine.Parts());
        TzuImapString v;
        EXPECT_FALSE(b.String(v));
        EXPECT_TRUE(b.Failed());
    }
}

TEST(ImapDecoder, StringsOfEachKind) {
    struct Case {
        std::string text;
        bool nil;
        std::string value;
    } nstrings[] = {{"NIL", true, ""}, {"nil", true, ""}, {"\"NIL\"", false, "NIL"}};
    for (const Case& c : nstrings) {
        TzuImapDecoder d(c.text);
        TzuImapString s;
        ASSERT_TRUE(d.ExpectNString(s)) << c.text;
        EXPECT_EQ(s.Nil, c.nil) << c.text;
        EXPECT_EQ(s.View(), c.value) << c.text;
    }
    TzuImapDecoder atom("INBOX] x");
    TzuImapString s;
    EXPECT_TRUE(atom.AString(s));  // "]" is an astring character
    EXPECT_EQ(s.View(), "INBOX]");
    TzuImapDecoder notNil("NILS");
    EXPECT_FALSE(notNil.ExpectNString(s));
}

TEST(ImapDecoder, ListsAreCappedAndTheFirstErrorStays) {
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "x" +
               std::string(static_cast<std::size_t>(depth), ')');
    };
    const std::string deepest = nested(TzuImapDecoder::kMaxListDepth);
    const std::string tooDeep = nested(TzuImapDecoder::kMaxListDepth + 1);
    TzuImapDecoder ok(deepest);
    EXPECT_TRUE(ok.SkipValue());
    EXPECT_TRUE(ok.AtEnd());
    TzuImapDecoder deep(tooDeep);
    EXPECT_FALSE(deep.SkipValue());
    EXPECT_TRUE(deep.Failed());

    // Items are separated by one SP; an empty list is a list.
    std::vector<std::string_view> items;
    TzuImapDecoder list("(a b  c)");
    EXPECT_FALSE(list.ExpectList([&] {
        std::string_view a;
        if (!list.Atom(a)) return false;
        items.push_back(a);
        return true;
    }));
    EXPECT_EQ(items, (std::vector<std::string_view>{"a", "b"}));
    TzuImapDecoder empty("()");
    EXPECT_TRUE(empty.ExpectList([] { return false; }));

    // Once failed, nothing more is read, even what would match.
    TzuImapDecoder d("\"bad\\q\" rest");
    std::string q;
    std::string_view atom;
    EXPECT_FALSE(d.Quoted(q));
    const std::string error = d.Error();
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(d.SP());
    EXPECT_FALSE(d.Atom(atom));
    EXPECT_FALSE(d.ExpectEnd());
    EXPECT_EQ(d.Error(), error);
    EXPECT_TRUE(d.Text().empty());
}

TEST(ImapDecoder, ResponseCodesAndSections) {
    TzuImapDecoder d("a0002 OK [UIDVALIDITY 1234] UIDs valid [READ-ONLY]");
    std::string_view tag, code, validity;
    EXPECT_EQ(DecodeStatusResponse(d, tag), zuImapOK);
    EXPECT_EQ(tag, "a0002");
    EXPECT_TRUE(d.SP() && d.ResponseCode(code));
    EXPECT_EQ(code, "UIDVALIDITY");
    EXPECT_TRUE(d.SP() && d.Atom(validity) && d.EndResponseCode());
    EXPECT_EQ(validity, "1234");
    EXPECT_TRUE(d.SP());
    EXPECT_EQ(d.Text(), "UIDs valid [READ-ONLY]");
    EXPECT_TRUE(d.AtEnd());

    // Arguments of a code nobody reads pass with it.
    TzuImapDecoder other("* NO [LIMIT 5 per day] slow down");
    EXPECT_EQ(DecodeStatusResponse(other, tag), zuImapNO);
    EXPECT_TRUE(other.SP() && other.ResponseCode(code) && other.EndResponseCode());
    EXPECT_EQ(code, "LIMIT");

    // A "]" inside a quoted header name does not end the section.
    TzuImapDecoder s("BODY[HEADER.FIELDS (SUBJECT \"X]\")]<0> x");
    std::string_view name, section;
    bool spansLiteral = false;
    EXPECT_TRUE(s.ExpectFetchItemName(name) && s.Section(section, spansLiteral));
    EXPECT_EQ(section, "HEADER.FIELDS (SUBJECT \"X]\")");
    EXPECT_TRUE(s.SkipValue());  // "<0>"
}

TEST(ImapDecoder, RepliesReadByTheirGrammar) {
    // Each reply once went wrong when read by searching its text.
    TzuImap4MailBoxInfo info;
    ParseSelectResponse(TzuStringList{"* 2 RECENT", "* OK [ALERT] 7 RECENT, not [READ-ONLY]",
                                      "* 5 FETCH (FLAGS (\\SeenX))", "* FLAGS (\\SeenX \\Draft)",
                                      "* OK [PERMANENTFLAGS (\\Deleted)] with \\Seen", "x OK"},
                        "INBOX", info);
    EXPECT_EQ(info.RecentMessages, 2);
    EXPECT_EQ(info.ExistsMessages, 0);
    EXPECT_FALSE(info.ReadOnly);
    EXPECT_EQ(info.Flags, imfDraft);
    EXPECT_EQ(info.PermanentFlags, imfDeleted);

    struct ListCase {
        std::string line;
        char separator;
        std::string name;
    } lists[] = {
        // Extended data (RFC 5258) after an atom name is not part of the name.
        {R"(* LIST () "/" INBOX ("CHILDINFO" ("SUBSCRIBED")))", '/', "INBOX"},
        {R"(* LIST () "/" two words)", '/', ""},
        {R"(* LIST () "/" "bad\escape")", '/', ""},
        {R"(* LSUB (\Noselect) "." "Lists.x")", '.', "Lists.x"},
    };
    for (const ListCase& c : lists) {
        char separator = 'x';
        EXPECT_EQ(ParseListLine(c.line, separator), c.name) << c.line;
        EXPECT_EQ(separator, c.separator) << c.line;
    }

    // A size is an item's value, not text that reads like one.
    const TzuStringList sized{R"(* 3 FETCH (X-LABEL "RFC822.SIZE 999" RFC822.SIZE 5))"};
    EXPECT_EQ(ParseMessageSize(sized, "3"), 5);
    EXPECT_EQ(GetFetchMessageId("* 3 FETCHED (RFC822.SIZE 5)"), "0");

    // Capabilities come from the code of the status line, not its text.
    std::vector<std::string_view> words;
    const TzuImapReplyPart mention{"* OK see [CAPABILITY LOGINDISABLED] in the docs"};
    EXPECT_FALSE(ParseCapabilityCode(std::span(&mention, 1), words));
    const TzuImapReplyPart code{"* OK [CAPABILITY IMAP4rev1 LITERAL+] ready"};
    EXPECT_TRUE(ParseCapabilityCode(std::span(&code, 1), words));
    EXPECT_EQ(words, (std::vector<std::string_view>{"IMAP4rev1", "LITERAL+"}));
    EXPECT_EQ(ResponseCodeName("a1 OK done, no [EXPUNGEISSUED] here"), "");
    EXPECT_EQ(ResponseCodeName("a1 NO [EXPUNGEISSUED] gone"), "EXPUNGEISSUED");
    EXPECT_TRUE(IsExpungeReply("* 4 EXPUNGE"));
    EXPECT_FALSE(IsExpungeReply("* 4 EXPUNGED"));
}
