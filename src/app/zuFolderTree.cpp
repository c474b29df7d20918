#include "app/zuFolderTree.h"

#include <algorithm>

namespace zu {

std::vector<const TzuFolderTree::TNode*> TzuFolderTree::Add(std::string_view name, char separator,
                                                            bool noSelect) {
    if (separator != '\0' && !name.empty() && name.front() == separator) name.remove_prefix(1);
    std::vector<const TNode*> created;
    std::vector<std::unique_ptr<TNode>>* level = &fRoots;
    const TNode* parent = nullptr;
    for (;;) {
        const std::size_t end = separator == '\0' ? std::string_view::npos : name.find(separator);
        const std::string_view segment = name.substr(0, end);
        auto it = std::find_if(level->begin(), level->end(),
                               [&](const std::unique_ptr<TNode>& n) { return n->Text == segment; });
        if (it == level->end()) {
            auto node = std::make_unique<TNode>();
            node->Text = std::string(segment);
            node->Parent = parent;
            created.push_back(node.get());
            level->push_back(std::move(node));
            it = level->end() - 1;
        }
        if (end == std::string_view::npos) {
            TNode& listed = **it;
            listed.NoSelect = listed.Listed ? listed.NoSelect && noSelect : noSelect;
            listed.Listed = true;
            break;
        }
        name.remove_prefix(end + 1);
        parent = it->get();
        level = &(*it)->Children;
    }
    return created;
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
