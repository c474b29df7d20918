#include "dns/zuDnsHostList.h"

#include "base/zuException.h"

namespace zu {

TzuHostInfo& TzuHostList::Add(std::string ipAddress, std::string name) {
    fItems.push_back(std::make_unique<TzuHostInfo>(std::move(ipAddress), std::move(name)));
    return *fItems.back();
}

TzuHostInfo& TzuHostList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EzuRangeError("List index out of bounds (" + std::to_string(index) + ")");
    return *fItems[static_cast<std::size_t>(index)];
}

}  // namespace zu
