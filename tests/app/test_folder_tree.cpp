// The folder tree's rules, without a window or a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/zuFolderTree.h"

using zu::TzuFolderTree;

namespace {

// The tree as text: each node's path, depth first, in the order made.
void Walk(const std::vector<std::unique_ptr<TzuFolderTree::TNode>>& level, char separator,
          std::vector<std::string>& out) {
    for (const auto& node : level) {
        out.push_back(TzuFolderTree::Path(node.get(), separator));
        Walk(node->Children, separator, out);
    }
}

std::vector<std::string> Build(const std::vector<std::string>& names, char separator) {
    TzuFolderTree tree;
    for (const std::string& name : names) tree.Add(name, separator);
    std::vector<std::string> out;
    Walk(tree.Roots(), separator, out);
    return out;
}

}  // namespace

TEST(FolderTree, SegmentsBecomeNodesAndAreReused) {
    const struct {
        std::vector<std::string> names;
        char separator;
        std::vector<std::string> expected;
    } cases[] = {
        // A child listed before its parent: the parent is the node it made.
        {{"INBOX/Sent", "INBOX", "INBOX/Drafts"}, '/', {"INBOX", "INBOX/Sent", "INBOX/Drafts"}},
        {{"a/b/c", "a/b"}, '/', {"a", "a/b", "a/b/c"}},
        // A leading separator is dropped; only one.
        {{"/Lead", "//Two"}, '/', {"Lead", "", "/Two"}},
        {{"Archive.2025", "Archive"}, '.', {"Archive", "Archive.2025"}},
        // No hierarchy: a name is one node, whatever it holds.
        {{"a/b", "a.b"}, '\0', {"a/b", "a.b"}},
        // Empty segments are nodes of their own and join back the same way.
        {{"a//b", "a/"}, '/', {"a", "a/", "a//b"}},
        {{"x", "x"}, '/', {"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Build(c.names, c.separator), c.expected);
}

TEST(FolderTree, AddReturnsWhatItMadeParentsFirst) {
    TzuFolderTree tree;
    auto made = tree.Add("a/b/c", '/');
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->Text, "a");
    EXPECT_EQ(made[1]->Parent, made[0]);
    EXPECT_EQ(made[2]->Parent, made[1]);
    EXPECT_TRUE(tree.Add("a/b", '/').empty());
    made = tree.Add("a/d", '/');
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(TzuFolderTree::Path(made[0], '/'), "a/d");
    EXPECT_EQ(TzuFolderTree::Path(nullptr, '/'), "");
    tree.Clear();
    EXPECT_TRUE(tree.Roots().empty());
}

TEST(FolderTree, OnlyListedSelectableNamesOpen) {
    TzuFolderTree tree;
    // A child first: its parent is made for the segment alone.
    const auto made = tree.Add("a/b", '/');
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[0]->CanOpen());
    EXPECT_TRUE(made[1]->CanOpen());
    tree.Add("a", '/', true);
    EXPECT_FALSE(made[0]->CanOpen());
    EXPECT_TRUE(made[0]->Listed);
    // Listed again as selectable: either listing allows it.
    tree.Add("a", '/', false);
    EXPECT_TRUE(made[0]->CanOpen());
    tree.Add("a", '/', true);
    EXPECT_TRUE(made[0]->CanOpen());
}
