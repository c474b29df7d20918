#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/zuStringList.h"
#include "text/zuTextUtils.h"

using namespace zu;

namespace {
using Lines = std::vector<std::string>;
}

TEST(TextUtils, Searches) {
    EXPECT_EQ(TextPos("b", "abcb", 1), 2);
    EXPECT_EQ(TextPos("b", "abcb", 3), 4);
    EXPECT_EQ(TextPos("B", "abcb", 1), 0);
    EXPECT_EQ(TextPos("", "abc", 1), 0);
    EXPECT_EQ(TextPos("a", "abc", 0), 0);
    EXPECT_EQ(TextPos("a", "abc", 9), 0);
    EXPECT_EQ(RTextPos("b", "abcb"), 4);
    EXPECT_EQ(RTextPos("B", "abcb", 3), 2);
    EXPECT_EQ(RTextPos("cb", "abcb", 99), 3);
    EXPECT_EQ(RTextPos("x", "abcb"), 0);
    EXPECT_EQ(RTextPos("abcbx", "abcb"), 0);
}

TEST(TextUtils, Words) {
    const TzuCharSet d(" ,");
    EXPECT_EQ(WordCount("  one, two  three,", d), 3);
    EXPECT_EQ(WordPosition(2, "  one, two", d), 8);
    EXPECT_EQ(WordPosition(3, "  one, two", d), 0);
    EXPECT_EQ(WordPosition(0, "one", d), 0);
    EXPECT_EQ(ExtractWord(2, "  one, two  three", d), "two");
    EXPECT_EQ(ExtractWord(4, "one", d), "");
    EXPECT_EQ(WordCount("", d), 0);
}

TEST(TextUtils, SplitText) {
    struct Case {
        std::string text;
        Lines items;
    } cases[] = {
        {"a, b", {"a", " b"}},
        {"a,", {"a", ""}},
        {"a,,b", {"a", "", "b"}},
        {"\x01\x02"
         "a\x03,\x04"
         "b",
         {"a", "b"}},
        {"a\tb", {"a\tb"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TzuStringList l;
        l.Add("previous");
        SplitText(c.text, l, ',');
        EXPECT_EQ(l.Lines(), c.items) << c.text;
    }
    TzuStringList l;
    SplitText("a;b,c", l, TzuCharSet(";,"));
    EXPECT_EQ(l.Lines(), (Lines{"a", "b", "c"}));
}

TEST(TextUtils, SplitQuotedText) {
    struct Case {
        std::string text;
        bool keep;
        Lines items;
    } cases[] = {
        {"\"Doe, John\" (home), Ann", true, {"\"Doe, John\" ", "(home)", " Ann"}},
        {"\"Doe, John\" (home), Ann", false, {"Doe, John ", "home", " Ann"}},
        {"(a (b, c) d), e", true, {"(a (b, c) d)", " e"}},
        {"a,,b", false, {"a", "b"}},
        {"\"\",x", false, {"", "x"}},
        {"\"open, never closed", false, {"open, never closed"}},
    };
    for (const auto& c : cases) {
        TzuStringList l;
        SplitQuotedText(c.text, l, ',', "\"(", "\")", c.keep);
        EXPECT_EQ(l.Lines(), c.items) << c.text;
    }
}

TEST(TextUtils, QuotesAndSmallHelpers) {
    EXPECT_EQ(GetQuotedString("abc"), "\"abc\"");
    EXPECT_EQ(GetQuotedString("\"abc"), "\"abc");
    EXPECT_EQ(GetQuotedString(""), "\"\"");
    EXPECT_EQ(GetQuotedString("abc", '<', '>'), "<abc>");
    EXPECT_EQ(ExtractQuotedString("\"abc\""), "abc");
    EXPECT_EQ(ExtractQuotedString("\""), "\"");
    EXPECT_EQ(ExtractQuotedString("\"abc"), "\"abc");
    EXPECT_EQ(ExtractQuotedString("<a>", '<', '>'), "a");
    EXPECT_EQ(TrimRightChars("abc. \t", TzuCharSet(". \t")), "abc");
    EXPECT_EQ(ExtractNumeric("ab123c", 3), "123");
    EXPECT_EQ(ExtractNumeric("ab123c", 1), "");
    EXPECT_EQ(ExtractNumeric("ab", 9), "");
    EXPECT_EQ(IndexOfName("plain", {"LOGIN", "PLAIN"}), 1);
    EXPECT_EQ(IndexOfName("ntlm", {"LOGIN", "PLAIN"}), -1);
}
