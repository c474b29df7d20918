#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "text/trickle_stream.h"
#include "text/zuStringsUtils.h"
#include "text/zuTranslator.h"

using namespace zu;

namespace {
using Lines = std::vector<std::string>;
}

TEST(StringsUtils, AddTextStrLinesAndResult) {
    struct Case {
        std::string text;
        Lines lines;
        bool incomplete;
    } cases[] = {
        {"a\r\nb", {"a", "b"}, true},
        {"a\r\n", {"a"}, false},
        {"a\n\rb", {"a", "", "b"}, true},
        {"a\rb", {"a", "b"}, true},
        {"a\nb\n", {"a", "b"}, false},
        {"\r\n", {""}, false},
        {"\n", {""}, false},
        {"\r", {""}, true},
        {"x", {"x"}, true},
        {"a\r", {"a"}, true},
        {std::string("a\0b\r\nc", 6), {std::string("a\0b", 3), "c"}, true},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TzuStringList list;
        EXPECT_EQ(AddTextToStrings(list, c.text, false), c.incomplete);
        EXPECT_EQ(list.Lines(), c.lines);
    }
}

TEST(StringsUtils, AppendToLastContinuesTheLine) {
    TzuStringList list;
    TzuStringsUtils u(list);
    EXPECT_TRUE(u.AddTextStr("a\r\nb", false));
    EXPECT_FALSE(u.AddTextStr("c\r\n", true));
    EXPECT_EQ(list.Lines(), (Lines{"a", "bc"}));
    // A CR LF cut between two texts ends one line.
    EXPECT_TRUE(u.AddTextStr("d\r", false));
    EXPECT_TRUE(u.AddTextStr("\ne", true));
    EXPECT_EQ(list.Lines(), (Lines{"a", "bc", "d", "e"}));
    EXPECT_EQ(u.GetStringsSize(), 3 + 4 + 3 + 3);
    EXPECT_EQ(u.IndexOfText("BC", true), 1);
    EXPECT_EQ(u.IndexOfText("b", true), -1);
    EXPECT_EQ(u.IndexOfText("C", false), 1);
    EXPECT_EQ(u.IndexOfText("zz", false), -1);
}

TEST(StringsUtils, ChunkedLoadMatchesWholeLoad) {
    // Every kind of line end, and multi-byte characters, cut at every offset.
    const std::string text =
        "first\r\nsecond\nthird\rfourth\n\rfifth\r\r\nПривет мир\r\n€😀 end\r\n\r\nlast";
    struct Case {
        const char* charSet;
    } cases[] = {{""}, {"utf-8"}, {"koi8-r"}, {"utf-16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charSet);
        const TzuByteArray bytes = std::string(c.charSet).empty()
                                       ? TzuByteArray(text.begin(), text.end())
                                       : TzuTranslator::GetBytes(text, c.charSet);
        TzuStringList whole;
        {
            TzuMemoryStream s(bytes);
            TzuStringsUtils(whole, c.charSet).LoadStrings(s);
        }
        ASSERT_EQ(whole.Count(), 11);
        EXPECT_EQ(whole[4], "");
        for (int batch = 1; batch <= 9; ++batch) {
            TzuStringList list;
            TzuStringsUtils u(list, c.charSet);
            u.SetBatchSize(batch);
            TzuMemoryStream s(bytes);
            EXPECT_TRUE(u.LoadStrings(s));
            EXPECT_EQ(list.Lines(), whole.Lines()) << "batch " << batch;
        }
    }
}

TEST(StringsUtils, LoadStringsDetails) {
    // Reads from the current position; NUL becomes a space; progress per chunk.
    TzuMemoryStream s(std::string("skip|a\0b\r\ncd\r\n", 14));
    s.SetPosition(5);
    TzuStringList list;
    list.Add("old ");
    TzuStringsUtils u(list);
    u.SetBatchSize(4);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    u.OnProgress = [&](TzuObject* sender, std::int64_t done, std::int64_t total) {
        EXPECT_EQ(sender, &u);
        progress.emplace_back(done, total);
    };
    EXPECT_FALSE(u.LoadStrings(s, true));
    EXPECT_EQ(list.Lines(), (Lines{"old a b", "cd"}));
    EXPECT_EQ(progress,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 9}, {4, 9}, {8, 9}}));

    TzuMemoryStream empty;
    EXPECT_FALSE(u.LoadStrings(empty));

    // A chunk border right after a bare CR does not join the next line to it.
    TzuStringList bare;
    TzuStringsUtils b(bare);
    b.SetBatchSize(2);
    TzuMemoryStream cr(std::string("a\rc\rd"));
    b.LoadStrings(cr);
    EXPECT_EQ(bare.Lines(), (Lines{"a", "c", "d"}));

    // An invalid byte in UTF-8 text becomes U+FFFD, also across a chunk border.
    TzuStringList bad;
    TzuStringsUtils v(bad, "utf-8");
    v.SetBatchSize(1);
    TzuMemoryStream badText(std::string("a\xE2\x82z\r\n"));
    v.LoadStrings(badText);
    EXPECT_EQ(bad.Lines(), (Lines{"a\xEF\xBF\xBDz"}));
}

using zu::test::TrickleStream;

TEST(StringsUtils, ShortReadsFromOtherStreams) {
    const std::string text("Привет\r\nмир\r\n\0end", 26);
    for (const char* cs : {"", "utf-8"}) {
        for (int batch : {0, 2, 5}) {
            TzuStringList list;
            TzuStringsUtils u(list, cs);
            u.SetBatchSize(batch);
            TrickleStream s(text);
            EXPECT_TRUE(u.LoadStrings(s));
            EXPECT_EQ(list.Lines(), (Lines{"Привет", "мир", " end"})) << cs << " " << batch;
        }
    }
}
