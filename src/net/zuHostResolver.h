// Host names to address texts: one address for connecting, or all of them.
#pragma once

#include <netdb.h>

#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "base/zuTypes.h"

namespace zu {

class TzuHostResolver : public TzuObject {
  public:
    // One address literal for `host`; a literal is returned as it is.
    virtual std::string GetIPAddress(std::string_view host) = 0;
    // Every address of `host`, in the resolver's order, replacing `list`.
    virtual void GetIPAddresses(std::string_view host, TzuStringList& list) = 0;

    // One-shot: the address to connect to, IPv6 first when `useIpV6`.
    static std::string GetIPAddress(std::string_view host, bool useIpV6);
};

// Resolves through getaddrinfo. Raises EzuSocketError (11001-11004 and the
// like) when the name does not resolve.
class TzuHostResolver6 : public TzuHostResolver {
  public:
    explicit TzuHostResolver6(bool preferIPv6) : fPreferIPv6(preferIPv6) {}

    std::string GetIPAddress(std::string_view host) override;
    void GetIPAddresses(std::string_view host, TzuStringList& list) override;

    // The entry to connect to: the first of the preferred family, else the
    // first IPv4 or IPv6 entry; nullptr when there is none.
    static const addrinfo* SelectAddress(const addrinfo* list, bool preferIPv6);
    // The text of an IPv4 or IPv6 entry.
    static std::string AddressText(const addrinfo& entry);

  private:
    bool fPreferIPv6;
};

}  // namespace zu
