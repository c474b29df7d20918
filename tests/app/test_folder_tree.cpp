// The folder tree's rules, without a window or a server.
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(FolderTree, ManySiblingsCostAboutLogComparisonsEach) {
    // 40,000 names at the top and 40,000 under one parent, in an order that
    // is neither sorted nor reversed.
    constexpr int kNames = 40000;
    TzuFolderTree tree;
    for (int i = 0; i < kNames; ++i) {
        const std::string name = "box" + std::to_string((i * 7919) % kNames);
        tree.Add(name, '/');
        tree.Add("Lists/" + name, '/');
    }
    ASSERT_EQ(tree.Roots().size(), static_cast<std::size_t>(kNames) + 1);
    const auto& lists = *tree.Roots()[1];
    EXPECT_EQ(lists.Text, "Lists");
    EXPECT_EQ(lists.Children.size(), static_cast<std::size_t>(kNames));
    // Each name is found again, not made twice.
    EXPECT_TRUE(tree.Add("Lists/box123", '/').empty());
    // Three lookups per pair of names (two at the top, one below), each about
    // log2(40,000) = 16 comparisons and a few more to insert.
    EXPECT_LE(tree.Comparisons(), static_cast<std::uint64_t>(3 * kNames * 24));
}

TEST(FolderTree, ListedNodesKeepTheServersNameAndStayApart) {
    TzuFolderTree tree;
    const auto first = tree.Add("x", '/', false, "x");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->WireName, "x");
    // The same mailbox again is the same node.
    EXPECT_TRUE(tree.Add("x", '/', false, "x").empty());
    // Another one that lands on the same node (its leading separator
    // dropped) gets a node of its own, and keeps it when listed again.
    const auto second = tree.Add("/x", '/', false, "/x");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->Text, "x (2)");
    EXPECT_EQ(second[0]->WireName, "/x");
    EXPECT_TRUE(tree.Add("/x", '/', false, "/x").empty());
    // Parents made for a segment have no name of the server's.
    const auto child = tree.Add("p/q", '/', false, "p/q");
    ASSERT_EQ(child.size(), 2u);
    EXPECT_EQ(child[0]->WireName, "");
    EXPECT_EQ(child[1]->WireName, "p/q");
    EXPECT_FALSE(child[0]->CanOpen());
}
