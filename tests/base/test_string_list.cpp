#include <gtest/gtest.h>

#include "base/zuException.h"
#include "base/zuStringList.h"

using namespace zu;

TEST(StringList, EditsIndexAndText) {
    TzuStringList l;
    int changes = 0;
    l.OnChange = [&](TzuObject*) { ++changes; };
    l.Add("One");
    l.Add("two");
    l.Insert(0, "zero");
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(l.IndexOf("ONE"), 1);
    EXPECT_EQ(l.IndexOf("three"), -1);
    EXPECT_EQ(l.Text(), "zero\r\nOne\r\ntwo\r\n");
    l.Delete(1);
    EXPECT_EQ(l.Last(), "two");
    EXPECT_THROW(l[2], EzuRangeError);
    EXPECT_THROW(l.Delete(-1), EzuRangeError);
    EXPECT_THROW(l.Insert(5, "x"), EzuRangeError);

    changes = 0;
    l.BeginUpdate();
    l.Add("a");
    l.Add("b");
    l.EndUpdate();
    EXPECT_EQ(changes, 1);

    l.SetText("a\r\nb\nc\rd");
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
    TzuStringList empty;
    EXPECT_THROW(empty.Last(), EzuRangeError);
}

TEST(StringList, SetTextSplitsLongLinesAtEveryLineEnd) {
    // Line ends of each kind at every offset of a sixteen-character block,
    // and a last line without one.
    const char* const ends[] = {"\r\n", "\n", "\r"};
    std::string text;
    std::vector<std::string> expected;
    for (int length = 0; length < 40; ++length) {
        expected.push_back(std::string(static_cast<std::size_t>(length), 'a' + length % 26));
        text += expected.back();
        text += ends[length % 3];
    }
    expected.push_back(std::string(21, 'z'));
    text += expected.back();
    TzuStringList l;
    l.SetText(text);
    EXPECT_EQ(l.Lines(), expected);
    // A CR then LF is one line end; an LF then CR is two.
    l.SetText("a\n\rb");
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a", "", "b"}));
}
