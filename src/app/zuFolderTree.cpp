#include "app/zuFolderTree.h"

namespace zu {

TzuFolderTree::TNode& TzuFolderTree::Child(TNode* parent, std::string_view text,
                                           std::vector<const TNode*>& created) {
    TIndex& index = parent ? parent->Index : fRootIndex;
    const auto at = index.lower_bound(text);
    if (at != index.end() && at->first == text) return *at->second;
    auto node = std::make_unique<TNode>(&fComparisons);
    node->Text = std::string(text);
    node->Parent = parent;
    TNode& made = *node;
    // The key is the node's own text, which lives as long as the node.
    index.emplace_hint(at, made.Text, &made);
    (parent ? parent->Children : fRoots).push_back(std::move(node));
    created.push_back(&made);
    return made;
}

std::vector<const TzuFolderTree::TNode*> TzuFolderTree::Add(std::string_view name, char separator,
                                                            bool noSelect,
                                                            std::string_view wireName) {
    if (separator != '\0' && !name.empty() && name.front() == separator) name.remove_prefix(1);
    std::vector<const TNode*> created;
    TNode* parent = nullptr;
    for (;;) {
        const std::size_t end = separator == '\0' ? std::string_view::npos : name.find(separator);
        const std::string_view segment = name.substr(0, end);
        TNode* node = &Child(parent, segment, created);
        if (end == std::string_view::npos) {
            if (node->Listed && !wireName.empty() && !node->WireName.empty() &&
                node->WireName != wireName) {
                // Another mailbox that reads the same here: a node of its own.
                std::string text;
                for (int n = 2; text.empty() || node->Listed; ++n) {
                    text = std::string(segment) + " (" + std::to_string(n) + ")";
                    node = &Child(parent, text, created);
                    if (node->Listed && node->WireName == wireName) break;
                }
            }
            node->NoSelect = node->Listed ? node->NoSelect && noSelect : noSelect;
            node->Listed = true;
            if (node->WireName.empty()) node->WireName = std::string(wireName);
            break;
        }
        name.remove_prefix(end + 1);
        parent = node;
    }
    return created;
}

void TzuFolderTree::Clear() {
    fRootIndex.clear();
    fRoots.clear();
}

std::string TzuFolderTree::Path(const TNode* node, char separator) {
    std::vector<const TNode*> chain;
    for (const TNode* p = node; p; p = p->Parent) chain.push_back(p);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin() && separator != '\0') path += separator;
        path += (*it)->Text;
    }
    return path;
}

}  // namespace zu
