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
