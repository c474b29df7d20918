// The folder tree's rules, apart from any widget: a listed mailbox name becomes
// one node per path segment, a segment already there is the same node (the
// last one too, so a mailbox listed after its children is the node they made),
// a leading separator is dropped, and a node's path is its segments joined by
// the separator again. Only a node the server listed as a mailbox that can be
// selected is opened: one made for a segment alone, or listed as \Noselect or
// \NonExistent, is only a parent. A listed node keeps the name the server
// sent, which is what selects it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zu {

class TzuFolderTree {
  public:
    // Orders siblings by their text and counts the comparisons it makes, so
    // that the cost of a large level can be checked.
    struct TTextOrder {
        std::uint64_t* Count = nullptr;
        bool operator()(std::string_view a, std::string_view b) const {
            ++*Count;
            return a < b;
        }
    };
    struct TNode;
    using TNodes = std::vector<std::unique_ptr<TNode>>;
    // One level's nodes by their text: a sibling is found without walking
    // the level.
    using TIndex = std::map<std::string_view, TNode*, TTextOrder>;

    struct TNode {
        explicit TNode(std::uint64_t* comparisons) : Index(TTextOrder{comparisons}) {}
        std::string Text;
        const TNode* Parent = nullptr;
        TNodes Children;  // in the order they were made
        TIndex Index;     // the children by text
        // The server listed this very name...
        bool Listed = false;
        // ... but said it cannot be selected.
        bool NoSelect = false;
        // The name as the server sent it, when the lister gave it.
        std::string WireName;
        bool CanOpen() const { return Listed && !NoSelect; }
    };

    TzuFolderTree() = default;
    // The nodes' indexes count into this tree.
    TzuFolderTree(const TzuFolderTree&) = delete;
    TzuFolderTree& operator=(const TzuFolderTree&) = delete;

    // Adds the mailbox `name` as the server listed it, split at `separator`
    // ('\0': the server has no hierarchy), with the form the server sent it
    // in (`wireName`, empty when unknown). Returns the nodes this made, each
    // after its parent, for a view to mirror. A name listed twice can be
    // opened when either listing allows it; two mailboxes the server sent
    // apart that would fall on one node (a leading separator dropped) stay
    // apart, the later one with a number after its text.
    std::vector<const TNode*> Add(std::string_view name, char separator, bool noSelect = false,
                                  std::string_view wireName = {});
    // The mailbox name of `node`; empty for none.
    static std::string Path(const TNode* node, char separator);

    const TNodes& Roots() const { return fRoots; }
    void Clear();

    // Sibling texts compared since the tree was made.
    std::uint64_t Comparisons() const { return fComparisons; }

  private:
    // The child of `parent` (a root for none) with `text`, made when missing.
    TNode& Child(TNode* parent, std::string_view text, std::vector<const TNode*>& created);

    std::uint64_t fComparisons = 0;
    TNodes fRoots;
    TIndex fRootIndex{TTextOrder{&fComparisons}};
};

}  // namespace zu
