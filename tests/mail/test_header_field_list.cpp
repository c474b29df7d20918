#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/zuStringList.h"
#include "mail/zuHeaderFieldList.h"

using namespace zu;

namespace {

using Lines = std::vector<std::string>;

// A header list bound to its own lines.
struct Header {
    explicit Header(Lines lines, int charsPerLine = 0) {
        for (auto& l : lines) source.Add(std::move(l));
        list.SetCharsPerLine(charsPerLine);
        list.Parse(0, source);
    }
    TzuStringList source;
    TzuHeaderFieldList list;
};

}  // namespace

TEST(HeaderFieldList, Indexing) {
    Header h({" stray continuation", "Subject: hi", "no colon here", "Content-Type: text/plain",
              "Received: first", "\tfolded", "received: second", "", "Body: not a field"});
    EXPECT_EQ(h.list.HeaderEnd(), 7);
    ASSERT_EQ(h.list.FieldCount(), 4);
    EXPECT_EQ(h.list.FieldNames()[0].Name, "subject");
    EXPECT_EQ(h.list.IndexOfField("content-type"), 1);
    EXPECT_EQ(h.list.IndexOfField("CONTENT-TYPE"), 1);
    EXPECT_EQ(h.list.IndexOfField("received"), 2);
    EXPECT_EQ(h.list.IndexOfField("body"), -1);
    EXPECT_EQ(h.list.GetFieldName(1), "Content-Type");
    EXPECT_EQ(h.list.GetFieldName(3), "received");
    EXPECT_EQ(h.list.GetFieldValue("Received"), "first\tfolded");
    EXPECT_EQ(h.list.GetFieldLineIndex(2), 4);
    EXPECT_EQ(h.list.GetFieldEndLine(2), 5);
    EXPECT_EQ(h.list.GetFieldEndLine(3), 6);
    TzuStringList lines;
    lines.Add("stale");
    h.list.GetFieldLines(2, lines);
    EXPECT_EQ(lines.Lines(), (Lines{"Received: first", "\tfolded"}));
    for (int bad : {-1, 4}) {
        EXPECT_EQ(h.list.GetFieldLineIndex(bad), -1);
        EXPECT_EQ(h.list.GetFieldEndLine(bad), -1);
        EXPECT_EQ(h.list.GetFieldName(bad), "");
        EXPECT_EQ(h.list.GetFieldValue(bad), "");
        h.list.GetFieldLines(bad, lines);
        EXPECT_TRUE(lines.Empty());
    }
    EXPECT_EQ(h.list.GetFieldValue("absent"), "");

    // Lines deleted or rewritten behind the index: reads and edits do nothing.
    h.source[4] = "short";
    h.list.RemoveFieldItem(2, "x");
    EXPECT_EQ(h.source[4], "short");
    while (h.source.Count() > 2) h.source.Delete(2);
    EXPECT_EQ(h.list.GetFieldValue(2), "");
    EXPECT_EQ(h.list.GetFieldEndLine(3), -1);
    h.list.AddFieldItem("received", "x", "1");
    EXPECT_EQ(h.source.Count(), 2);

    // A body's header starts after its boundary line, which has no colon; a header
    // without an empty line ends with the list, its last field folded to the end.
    TzuStringList part{"--b1", "Content-Type: a/b", " ;x=1", "\ty=2"};
    TzuHeaderFieldList body;
    EXPECT_EQ(body.Parse(0, part), 4);
    EXPECT_EQ(body.HeaderStart(), 0);
    EXPECT_EQ(body.GetFieldEndLine(0), 3);
    EXPECT_EQ(body.Parse(1, part), 4);
    EXPECT_EQ(body.HeaderStart(), 1);
    EXPECT_EQ(body.GetFieldValue(0), "a/b ;x=1\ty=2");
}

TEST(HeaderFieldList, BlanksBeforeTheColon) {
    // RFC 5322 section 4.5's obsolete form: the field is found by its name; the
    // line and the name as written stay as they were received.
    Header h({"Subject : Spaced", "To\t: b@example.net", "Date \t : Mon, 1 Jan 2024 10:00:00 +0000",
              ""});
    EXPECT_EQ(h.list.IndexOfField("subject"), 0);
    EXPECT_EQ(h.list.IndexOfField("to"), 1);
    EXPECT_EQ(h.list.IndexOfField("date"), 2);
    EXPECT_EQ(h.list.GetFieldValue("Subject"), "Spaced");
    EXPECT_EQ(h.list.GetFieldValue("To"), "b@example.net");
    EXPECT_EQ(h.list.GetFieldValue("Date"), "Mon, 1 Jan 2024 10:00:00 +0000");
    EXPECT_EQ(h.list.GetFieldName(0), "Subject ");
    EXPECT_EQ(h.source[1], "To\t: b@example.net");
    EXPECT_EQ(TzuHeaderFieldList::LookupName("to \t"), "to");
}

TEST(HeaderFieldList, OneFieldsValueIsBounded) {
    // A field of many megabytes, in one line or folded, reads as its first
    // kMaxFieldValueSize bytes, cut between characters; its lines keep the rest.
    const std::string e = "\xC3\xA9";
    std::string longLine = "Subject: a" + std::string(kMaxFieldValueSize, 'x');
    std::string utf8Line = "Subject: ";
    while (utf8Line.size() < 2 * kMaxFieldValueSize) utf8Line += e;
    Lines folded = {"Subject: a"};
    for (std::size_t size = 0; size < 2 * kMaxFieldValueSize; size += 2) folded.push_back(" b");
    Lines exact = {"Subject: " + std::string(kMaxFieldValueSize - 2, 'x'), " y"};
    for (const Lines& lines : {Lines{longLine, ""}, Lines{utf8Line}, folded, exact}) {
        Header h(lines);
        const std::string value = h.list.GetUnfoldedValue(0);
        EXPECT_LE(value.size(), kMaxFieldValueSize);
        EXPECT_GE(value.size(), kMaxFieldValueSize - 3);
        EXPECT_TRUE(value.starts_with(lines[0].substr(9, 100)));
        EXPECT_EQ(h.source[0], lines[0]);
    }
    Header utf8({utf8Line});
    EXPECT_EQ(utf8.list.GetUnfoldedValue(0).size() % 2, 0u);  // no character cut in two
    Header whole(exact);  // a value of exactly the limit is not cut
    EXPECT_TRUE(whole.list.GetUnfoldedValue(0).ends_with(" y"));
}

TEST(HeaderFieldList, Unfolding) {
    // Only the line break of a fold goes; the white space after it is part of
    // the value. One blank after the colon is not.
    const struct {
        Lines lines;
        std::string unfolded;
    } cases[] = {
        {{"Subject: about", "\tthe"}, "about\tthe"},
        {{"Subject: a", " b"}, "a b"},
        {{"Subject:a"}, "a"},
        {{"Subject:  two "}, " two "},
        {{"Subject:\tx"}, "x"},
        {{"Subject:"}, ""},
        {{"Subject: a", "", " not folded"}, "a"},
        {{"Subject: a", "  ", "\t\tb"}, "a  \t\tb"},
    };
    for (const auto& c : cases) {
        Header h(c.lines);
        EXPECT_EQ(h.list.GetUnfoldedValue(0), c.unfolded) << c.lines[0];
    }
}

TEST(HeaderFieldList, Items) {
    TzuHeaderFieldList l;
    const struct {
        const char* value;
        const char* name;
        const char* item;
    } cases[] = {
        {"attachment; filename=\"a b.txt\"", "filename", "a b.txt"},
        {"multipart/mixed;boundary=xyz", "", "multipart/mixed"},
        {"multipart/mixed;boundary=xyz", "BOUNDARY", "xyz"},
        {"x; filename=a", "name", ""},
        {"x; filename=a", "filename", "a"},
        {"text/plain; charset=\"x\"", "charset", "x"},
        {"text/plain; charset = utf-8 ; format=flowed", "charset", "utf-8"},
        {"text/plain;\r\n\tcharset=us-ascii", "charset", "us-ascii"},
        {"a; n=\"x;y, z\"; m=2", "m", "2"},
        {"a; n=\"x;y, z\"; m=2", "n", "x;y, z"},
        {"a; n=\"m=1\"", "m", ""},
        {"a; n='q; r'", "n", "q; r"},
        {"a; n=\"say \\\"hi\\\"; ok\"; m=1", "n", "say \"hi\"; ok"},
        {"a; n=\"C:\\\\dir\\\\f\"", "n", "C:\\dir\\f"},
        {"a; n", "n", ""},
        {"a; n=", "n", ""},
        {"\"quoted, lead\"; n=1", "", "quoted, lead"},
        {"", "n", ""},
        {"", "", ""},
        {"v=1; bh=abc; b=def", "b", "def"},
        {"v=1; bh=abc; b=def", "h", ""},
        {"v=1; bh=abc; b=def", "v", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l.GetFieldItem(c.value, c.name), c.item) << c.value << " / " << c.name;

    int length = -1, pos = -1;
    std::string value;
    l.ParseItem("a; name=\"x y\"; z=1", "name", length, pos, value);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(value, "\"x y\"");
    l.ParseItem("a/b ; z=1", "", length, pos, value);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(value, "a/b ");
    l.ParseItem("a; z=1", "q", length, pos, value);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(value, "");
}

namespace {
// As a reader of RFC 2231 values sees them: the single quotes of
// charset'language'text are ordinary characters.
class TDoubleQuotesOnly : public TzuHeaderFieldList {
  protected:
    TzuCharSet GetQuoteChars() const override { return TzuCharSet("\""); }
};
}  // namespace

TEST(HeaderFieldList, ItemsInOnePass) {
    TDoubleQuotesOnly l;
    const auto items = l.GetFieldItems(
        "attachment; filename*0*=utf-8''na%C3%AF; filename*1*=ve.txt;; x = \"a;b\"junk; flag");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].Name, "");
    EXPECT_FALSE(items[0].HasEquals);
    EXPECT_EQ(items[0].Value, "attachment");
    EXPECT_EQ(items[1].Name, "filename*0*");
    EXPECT_EQ(items[1].Value, "utf-8''na%C3%AF");
    EXPECT_EQ(items[2].Name, "filename*1*");
    EXPECT_EQ(items[3].Name, "x");
    EXPECT_EQ(items[3].Value, "\"a;b\"");
    EXPECT_EQ(items[4].Value, "flag");
    EXPECT_TRUE(l.GetFieldItems("").empty());
    // With the single quote as a quote character the same value stops early, as
    // GetFieldItem does.
    TzuHeaderFieldList base;
    EXPECT_EQ(base.GetFieldItems("a; n*=utf-8''x%20y")[1].Value, "utf-8''");
    EXPECT_EQ(base.GetFieldItem("a; n*=utf-8''x%20y", "n*"), "utf-8''");
}

TEST(HeaderFieldList, Building) {
    EXPECT_EQ(TzuHeaderFieldList::BuildField("Subject", "Hello"), "Subject: Hello");
    EXPECT_EQ(TzuHeaderFieldList::BuildField("Received", ""), "Received:");
    EXPECT_EQ(TzuHeaderFieldList::BuildItem("p", ""), "p=");
    EXPECT_EQ(TzuHeaderFieldList::BuildItem("p=", "x"), "p=x");
    EXPECT_EQ(TzuHeaderFieldList::BuildItem("", "x"), "x");

    Header h({"From: a@b", "", "body"});
    h.list.AddField("Subject", "Hello");
    h.list.AddField("Empty", "");
    h.list.AddEmptyField("Received");
    h.list.InsertEmptyField(0, "Return-Path");
    h.list.InsertEmptyField(99, "X-Late");
    h.list.AddFields(TzuStringList{"A: 1", "", "B: 2"});
    EXPECT_EQ(h.source.Lines(), (Lines{"Return-Path:", "From: a@b", "Subject: Hello",
                                       "Received:", "X-Late:", "A: 1", "B: 2", "", "body"}));
    EXPECT_EQ(h.list.HeaderEnd(), 7);
    EXPECT_EQ(h.list.IndexOfField("b"), 6);

    // A line break inside a value could add a field or end the header: it is
    // written as a fold instead.
    Header i({"From: a@b"});
    i.list.AddField("Subject", "x\r\nBcc: someone@else\r\n\r\nbody?");
    EXPECT_EQ(i.source.Lines(), (Lines{"From: a@b", "Subject: x Bcc: someone@else body?"}));
    EXPECT_EQ(i.list.IndexOfField("bcc"), -1);

    TzuHeaderFieldList none;
    none.AddField("Subject", "x");
    none.AddEndOfHeader();
    EXPECT_EQ(none.InsertLine(0, "A: b", false), 0);
}

TEST(HeaderFieldList, FoldingReadsBack) {
    const std::string value =
        "a rather long subject line that will not fit into one line of the header, "
        "with a verylongwordthatcannotbebrokenanywhereatallbecauseithasnospaces in it";
    for (int width : {10, 20, 40, 76, 200}) {
        Header h({"From: a@b", ""}, width);
        h.list.AddField("Subject", value);
        EXPECT_EQ(h.list.GetFieldValue("Subject"), value) << width;
        const int first = h.list.GetFieldLineIndex(1), last = h.list.GetFieldEndLine(1);
        EXPECT_EQ(h.list.HeaderEnd(), last + 1);
        for (int i = first; i <= last; ++i) {
            const std::string& line = h.source[i];
            if (line.find("verylongword") == std::string::npos) {
                EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
            }
        }
        if (width < 76) {
            EXPECT_GT(last, first) << width;
        }
    }
}

TEST(HeaderFieldList, AddingItems) {
    Header h({"Content-Type: multipart/mixed", "To: x@y", ""}, 76);
    h.list.AddQuotedFieldItem("Content-Type", "boundary", "b1");
    EXPECT_EQ(h.source[0], "Content-Type: multipart/mixed; boundary=\"b1\"");

    Header n({"Content-Type: multipart/mixed", "To: x@y", ""}, 40);
    n.list.AddQuotedFieldItem("content-type", "boundary", "----=_Part_0123456789");
    EXPECT_EQ(n.source.Lines(), (Lines{"Content-Type: multipart/mixed;",
                                       "\tboundary=\"----=_Part_0123456789\"", "To: x@y", ""}));
    // The later field was indexed again: items go to the right line.
    n.list.AddFieldItem("To", "x", "1");
    EXPECT_EQ(n.source[2], "To: x@y; x=1");
    EXPECT_EQ(n.list.HeaderEnd(), 3);

    Header d({"DKIM-Signature: v=1;", "Subject: s", ""});
    d.list.AddFieldItem("DKIM-Signature", "a", " rsa-sha256 ");
    d.list.AddFieldItem("DKIM-Signature", "b");
    d.list.AddFieldItem("DKIM-Signature", "c", "  ");
    d.list.AddFieldItem("Absent", "c", "1");
    d.list.AddQuotedFieldItem("Subject", "q", "");
    d.list.AddQuotedFieldItem("Subject", "r", "say \"hi\"");
    d.list.InsertFieldItem(0, "z", true, "9");
    EXPECT_EQ(d.source.Lines(), (Lines{"DKIM-Signature: v=1; a=rsa-sha256; b=;", "\tz=9",
                                       "Subject: s; q=\"\"; r=\"say \\\"hi\\\"\"", ""}));
    EXPECT_EQ(d.list.GetFieldItem(d.list.GetFieldValue("Subject"), "r"), "say \"hi\"");
    EXPECT_EQ(d.list.GetFieldItem(d.list.GetFieldValue("DKIM-Signature"), "z"), "9");

    Header e({"X-Empty:", ""});
    e.list.AddFieldItem("X-Empty", "a", "1");
    EXPECT_EQ(e.source[0], "X-Empty: a=1");
}

TEST(HeaderFieldList, RemovingItems) {
    const struct {
        Lines lines;
        const char* item;
        Lines after;
    } cases[] = {
        {{"DKIM-Signature: v=1; b=abc; d=x"}, "b", {"DKIM-Signature: v=1; d=x"}},
        {{"DKIM-Signature: v=1; d=x"}, "d", {"DKIM-Signature: v=1"}},
        {{"DKIM-Signature: v=1; d=x"}, "v", {"DKIM-Signature: d=x"}},
        {{"DKIM-Signature: v=1; d=x"}, "q", {"DKIM-Signature: v=1; d=x"}},
        {{"X: a=1;", "\tb=2;", "\tc=3"}, "b", {"X: a=1;", "\tc=3"}},
        {{"X: a=1;", "\tb=2"}, "b", {"X: a=1"}},
        {{"X: a=1"}, "a", {"X:"}},
        {{"X: a=\"1; b=2\"; b=3"}, "b", {"X: a=\"1; b=2\""}},
    };
    for (const auto& c : cases) {
        Lines lines = c.lines;
        lines.push_back("Next: field");
        lines.push_back("");
        Header h(lines);
        h.list.RemoveFieldItem(h.list.GetFieldName(0), c.item);
        Lines expected = c.after;
        expected.push_back("Next: field");
        expected.push_back("");
        EXPECT_EQ(h.source.Lines(), expected) << c.lines[0] << " - " << c.item;
        EXPECT_EQ(h.list.IndexOfField("next"), 1);
        EXPECT_EQ(h.list.GetFieldLineIndex(1), static_cast<int>(c.after.size()));
    }

    TzuHeaderFieldList l;
    EXPECT_EQ(l.RemoveItem("a; b=1; c=2", "b"), "a; c=2");
    EXPECT_EQ(l.ClearItemValue("v=1; b = \"x y\" ; d=2", "b"), "v=1; b = ; d=2");
}

TEST(HeaderFieldList, ClearingAFoldedValue) {
    // A signature's b= value folded over many lines is blanked as the verifier
    // does; the fields after it keep their places.
    Lines lines{"DKIM-Signature: v=1; d=example.org;", "\tb="};
    for (int i = 0; i < 40; ++i) lines.push_back("\t" + std::string(60, char('A' + i % 26)));
    lines.back() += ";";
    lines.push_back("\tbh=xyz");
    lines.push_back("From: a@b");
    lines.push_back("");
    Header h(lines);
    h.list.ClearFieldItemValue(0, "b");
    EXPECT_EQ(h.source.Lines(),
              (Lines{"DKIM-Signature: v=1; d=example.org;", "\tb=;", "\tbh=xyz", "From: a@b", ""}));
    EXPECT_EQ(h.list.GetFieldValue("from"), "a@b");
    EXPECT_EQ(h.list.HeaderEnd(), 4);
    h.list.ClearFieldItemValue(7, "b");
    h.list.RemoveFieldItem(-1, "b");
    EXPECT_EQ(h.source.Count(), 5);
}

TEST(HeaderFieldList, EditingLines) {
    Header h({"A: 1", " 1b", "B: 2", ""});
    h.list.DeleteFieldLines(0);
    EXPECT_EQ(h.source.Lines(), (Lines{"B: 2", ""}));
    h.list.Parse(0, h.source);
    h.list.InsertLines(0, TzuStringList{"C: 3", "", "\tc"});
    EXPECT_EQ(h.list.HeaderEnd(), 3);
    h.list.InsertPrefixedLines(h.list.HeaderEnd(), TzuStringList{"x=1;", "y=2"}, "\t", "D: ");
    EXPECT_EQ(h.source.Lines(), (Lines{"C: 3", "\tc", "B: 2", "D: x=1;", "\ty=2", ""}));
    EXPECT_EQ(h.list.HeaderEnd(), 5);
}

TEST(HeaderFieldList, EndOfHeader) {
    const struct {
        Lines lines;
        Lines after;
    } cases[] = {
        {{"A: 1"}, {"A: 1", ""}},
        {{}, {}},
        {{"A: 1", "", "body"}, {"A: 1", "", "body"}},
    };
    for (const auto& c : cases) {
        Header h(c.lines);
        h.list.AddEndOfHeader();
        EXPECT_EQ(h.source.Lines(), c.after);
    }
    // Lines added after indexing: the empty line goes where the header ends.
    Header late({"A: 1"});
    late.source.Add("body");
    late.list.AddEndOfHeader();
    EXPECT_EQ(late.source.Lines(), (Lines{"A: 1", "", "body"}));
    Header gap({"A: 1", "", "body"});
    gap.source[1] = "B: 2";
    gap.list.AddEndOfHeader();
    EXPECT_EQ(gap.source.Lines(), (Lines{"A: 1", "", "B: 2", "body"}));
}
