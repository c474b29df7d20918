// Text bodies read as views: the lines and the text a body gives without a
// string list are those of its string list, and text that needs no decoding
// is the received bytes themselves, not a copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/zuStringList.h"
#include "mail/zuMailMessage.h"
#include "text/zuStringsUtils.h"

using namespace zu;

namespace {

std::vector<std::string> LinesOfStrings(const TzuStringList& list) {
    return {list.begin(), list.end()};
}

std::vector<std::string> ViewLines(const TzuTextBody& body) {
    std::vector<std::string> lines;
    for (int i = 0; i < body.LineCount(); ++i) lines.emplace_back(body.Line(i));
    return lines;
}

std::vector<std::string> SplitText(std::string_view text) {
    TzuStringList list;
    AddTextToStrings(list, text, false);
    return LinesOfStrings(list);
}

void TextBodies(const TzuMessageBodies& bodies, std::vector<const TzuTextBody*>& out) {
    for (const auto& body : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(body.get()))
            TextBodies(mp->GetBodies(), out);
        else if (auto* text = dynamic_cast<const TzuTextBody*>(body.get()))
            out.push_back(text);
    }
}

// Whether `view` lies inside [begin, begin + size).
bool Inside(std::string_view view, const char* begin, std::size_t size) {
    return !view.empty() && view.data() >= begin && view.data() + view.size() <= begin + size;
}

// Views first, so that the list is built only afterwards, from the text.
void ExpectViewsEqualStrings(const TzuTextBody& body) {
    const std::vector<std::string> views = ViewLines(body);
    const std::vector<std::string> ofText = SplitText(body.Text());
    const std::vector<std::string> strings = LinesOfStrings(body.Strings());
    EXPECT_EQ(views, strings);
    EXPECT_EQ(ofText, strings);
    EXPECT_EQ(ViewLines(body), strings) << "the views changed when the list was built";
}

}  // namespace

TEST(TextViews, EqualTheStringsOnTheCorpus) {
    namespace fs = std::filesystem;
    const fs::path corpus = fs::path(ZU_SOURCE_DIR) / "tests/mail/data";
    ASSERT_TRUE(fs::exists(corpus / "mime")) << "the MIME corpus tests/mail/data/mime is missing";
    int files = 0, bodies = 0, shared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus / "mime")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream data;
        data << in.rdbuf();
        SCOPED_TRACE(entry.path().string());
        for (bool asLines : {false, true}) {
            std::string bytes = data.str();
            const char* const begin = bytes.data();
            const std::size_t size = bytes.size();
            TzuMailMessage msg;
            if (asLines) {
                TzuStringList lines;
                lines.SetText(bytes);
                msg.LoadMessageLines(lines);
            } else {
                msg.LoadMessageBytes(std::move(bytes));
            }
            std::vector<const TzuTextBody*> texts;
            TextBodies(msg.Bodies(), texts);
            for (const TzuTextBody* text : texts) {
                ++bodies;
                if (!asLines && Inside(text->Text(), begin, size)) ++shared;
                ExpectViewsEqualStrings(*text);
            }
        }
    }
    EXPECT_GT(files, 50);
    EXPECT_GT(bodies, 100);
    // Most of the corpus is plain text that needs no decoding.
    EXPECT_GT(shared, bodies / 4);
}

TEST(TextViews, LineEndsCharsetsAndEncodings) {
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> lines;
        bool received;  // the text is a range of the loaded bytes
    };
    const std::string plain = "Content-Type: text/plain\r\n\r\n";
    const std::vector<Case> cases = {
        {"CR LF", plain + "one\r\ntwo\r\n", {"one", "two"}, true},
        {"LF", "Content-Type: text/plain\n\none\n\ntwo\n", {"one", "", "two"}, true},
        {"CR", "Content-Type: text/plain\r\rone\rtwo", {"one", "two"}, true},
        {"mixed", plain + "a\rb\nc\r\n\rd", {"a", "b", "c", "", "d"}, true},
        {"empty last line", plain + "one\r\n\r\n\r\n", {"one", ""}, true},
        {"empty first line", plain + "\r\none\r\n", {"", "one"}, true},
        {"in a multipart, LF",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst\nsecond\n\n--b--\n",
         {"first", "second"},
         true},
        {"ASCII in a single-byte charset",
         "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nplain words\r\n",
         {"plain words"},
         true},
        {"UTF-8 where UTF-8 is meant",
         "Content-Type: text/plain; charset=utf-8\r\n\r\ncaf\xC3\xA9\r\n",
         {"caf\xC3\xA9"},
         true},
        {"8-bit text in a single-byte charset",
         "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9\r\nna\xEFve\r\n",
         {"caf\xC3\xA9", "na\xC3\xAFve"},
         false},
        {"UTF-8 bytes in a single-byte charset",
         "Content-Type: text/plain; charset=windows-1252\r\n\r\n\xC3\xA9\r\n",
         {"\xC3\x83\xC2\xA9"},
         false},
        // In EBCDIC "PK" is "&.".
        {"ASCII in an EBCDIC charset",
         "Content-Type: text/plain; charset=ibm037\r\n\r\nPK\r\n",
         {"&."},
         false},
        {"quoted-printable",
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9 =\r\nau lait\r\n",
         {"caf\xC3\xA9 au lait"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.message;
        const char* const begin = bytes.data();
        const std::size_t size = bytes.size();
        TzuMailMessage msg;
        msg.LoadMessageBytes(std::move(bytes));
        ASSERT_EQ(msg.Bodies().Count(), 1);
        auto* text = dynamic_cast<TzuTextBody*>(&msg.Bodies()[0]);
        ASSERT_TRUE(text);
        EXPECT_EQ(Inside(text->Text(), begin, size), c.received);
        EXPECT_EQ(ViewLines(*text), c.lines);
        ExpectViewsEqualStrings(*text);
        EXPECT_EQ(LinesOfStrings(msg.GetBodyText()), c.lines);
        EXPECT_THROW(text->Line(text->LineCount()), EzuRangeError);
    }
}

TEST(TextViews, ChangedLinesAreTheText) {
    TzuMailMessage msg;
    msg.LoadMessageBytes(std::string("Content-Type: text/plain\n\none\ntwo\n"));
    auto& text = dynamic_cast<TzuTextBody&>(msg.Bodies()[0]);
    EXPECT_EQ(text.Text(), "one\ntwo");
    text.Strings().Add("three");
    EXPECT_EQ(ViewLines(text), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(text.Text(), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(msg.GetBodyText().Count(), 3);

    // A copy shares the text; the original's change stays its own.
    TzuMailMessage copy;
    copy.LoadMessageBytes(std::string("Content-Type: text/plain\n\nkept\n"));
    TzuMailMessage other;
    other.SetBodies(copy.Bodies());
    dynamic_cast<TzuTextBody&>(copy.Bodies()[0]).Strings().Clear();
    EXPECT_EQ(ViewLines(dynamic_cast<TzuTextBody&>(other.Bodies()[0])),
              std::vector<std::string>{"kept"});
}

TEST(TextViews, TextAroundUuencodedBlocksIsLines) {
    TzuMailMessage msg;
    msg.LoadMessageBytes(
        std::string("Subject: uu\r\n\r\nbefore\r\nbegin 644 a\r\n"
                    "#86)C\r\n`\r\nend\r\nafter\r\n"));
    auto& text = dynamic_cast<TzuTextBody&>(msg.Bodies()[0]);
    EXPECT_EQ(ViewLines(text), (std::vector<std::string>{"before", "after"}));
    ExpectViewsEqualStrings(text);
}

TEST(TextViews, CopiedBytesNeedLiveOnlyForTheCall) {
    TzuMailMessage msg;
    {
        const std::string bytes = "Content-Type: text/plain\r\n\r\nstill here\r\n";
        msg.LoadMessageBytes(std::string_view(bytes));
    }
    EXPECT_EQ(dynamic_cast<TzuTextBody&>(msg.Bodies()[0]).Line(0), "still here");
    // A body outlives the message's next load: it keeps the bytes it reads.
    TzuMailMessage copy;
    copy.SetBodies(msg.Bodies());
    msg.LoadMessageBytes(std::string("Content-Type: text/plain\r\n\r\nnext\r\n"));
    EXPECT_EQ(dynamic_cast<TzuTextBody&>(copy.Bodies()[0]).Line(0), "still here");
}

TEST(TextViews, BlankTextMakesNoBody) {
    for (const auto& [body, bodies] :
         {std::pair{" \t\r\n\r\r\n\n \x01\r\n", 0}, std::pair{" \r\n\r x\r\n", 1}}) {
        const std::string text = std::string("Content-Type: text/plain\r\n\r\n") + body;
        TzuMailMessage bytes, lines;
        bytes.LoadMessageBytes(std::string(text));
        TzuStringList list;
        list.SetText(text);
        lines.LoadMessageLines(list);
        EXPECT_EQ(bytes.Bodies().Count(), bodies) << body;
        EXPECT_EQ(lines.Bodies().Count(), bodies) << body;
    }
}
