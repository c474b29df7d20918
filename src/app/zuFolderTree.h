// The folder tree's rules, apart from any widget: a listed mailbox name becomes
// one node per path segment, a segment already there is the same node (the
// last one too, so a mailbox listed after its children is the node they made),
// a leading separator is dropped, and a node's path is its segments joined by
// the separator again. Only a node the server listed as a mailbox that can be
// selected is opened: one made for a segment alone, or listed as \Noselect or
// \NonExistent, is only a parent.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zu {

class TzuFolderTree {
  public:
    struct TNode {
        std::string Text;
        const TNode* Parent = nullptr;
        std::vector<std::unique_ptr<TNode>> Children;
        // The server listed this very name.
        bool Listed = false;
        // ... but said it cannot be selected.
        bool NoSelect = false;
        bool CanOpen() const { return Listed && !NoSelect; }
    };

    // Adds the mailbox `name` as the server listed it, split at `separator`
    // ('\0': the server has no hierarchy). Returns the nodes this made, each
    // after its parent, for a view to mirror. A name listed twice can be opened
    // when either listing allows it.
    std::vector<const TNode*> Add(std::string_view name, char separator, bool noSelect = false);
    // The mailbox name of `node`; empty for none.
    static std::string Path(const TNode* node, char separator);

    const std::vector<std::unique_ptr<TNode>>& Roots() const { return fRoots; }
    void Clear() { fRoots.clear(); }

  private:
    std::vector<std::unique_ptr<TNode>> fRoots;
};

}  // namespace zu
