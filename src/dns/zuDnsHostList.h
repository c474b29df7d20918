// Hosts that come back with a DNS answer: an address and the name it belongs
// to, in the order the reply gave them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/zuTypes.h"

namespace zu {

class TzuHostInfo : public TzuObject {
  public:
    TzuHostInfo() = default;
    TzuHostInfo(std::string ipAddress, std::string name)
        : fIPAddress(std::move(ipAddress)), fName(std::move(name)) {}

    const std::string& IPAddress() const { return fIPAddress; }
    void SetIPAddress(std::string value) { fIPAddress = std::move(value); }
    const std::string& Name() const { return fName; }
    void SetName(std::string value) { fName = std::move(value); }

  private:
    std::string fIPAddress;
    std::string fName;
};

class TzuHostList : public TzuObject {
  public:
    TzuHostList() = default;
    TzuHostList(const TzuHostList&) = delete;
    TzuHostList& operator=(const TzuHostList&) = delete;

    TzuHostInfo& Add(std::string ipAddress, std::string name);
    void Clear() { fItems.clear(); }
    int Count() const { return static_cast<int>(fItems.size()); }
    bool Empty() const { return fItems.empty(); }
    // An index outside 0..Count()-1 raises EzuRangeError.
    TzuHostInfo& Items(int index) const;
    TzuHostInfo& operator[](int index) const { return Items(index); }

    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

  private:
    std::vector<std::unique_ptr<TzuHostInfo>> fItems;
};

// The mail servers of a domain (its MX hosts).
class TzuMailServerList : public TzuHostList {};

}  // namespace zu
