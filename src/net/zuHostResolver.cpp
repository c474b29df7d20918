#include "net/zuHostResolver.h"

#include <cerrno>
#include <memory>

#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"

namespace zu {

namespace {
struct TFreeList {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using TAddrList = std::unique_ptr<addrinfo, TFreeList>;

TAddrList Lookup(std::string_view host) {
    const std::string name(host);
    // A name with a NUL inside would be looked up as its first part.
    if (name.find('\0') != std::string::npos) RaiseAddrInfoError(EAI_NONAME, 0);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    errno = 0;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) RaiseAddrInfoError(rc, errno);
    return TAddrList(list);
}
}  // namespace

std::string TzuHostResolver::GetIPAddress(std::string_view host, bool useIpV6) {
    TzuHostResolver6 resolver(useIpV6);
    return resolver.GetIPAddress(host);
}

const addrinfo* TzuHostResolver6::SelectAddress(const addrinfo* list, bool preferIPv6) {
    const int preferred = preferIPv6 ? AF_INET6 : AF_INET;
    for (const addrinfo* p = list; p; p = p->ai_next)
        if (p->ai_family == preferred && p->ai_addr) return p;
    for (const addrinfo* p = list; p; p = p->ai_next)
        if ((p->ai_family == AF_INET || p->ai_family == AF_INET6) && p->ai_addr) return p;
    return nullptr;
}

std::string TzuHostResolver6::AddressText(const addrinfo& entry) {
    if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in))
        return Ipv4ToText(reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr.s_addr);
    if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6))
        return Ipv6ToText(std::span<const std::uint8_t, 16>(
            reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr.s6_addr, 16));
    return {};
}

std::string TzuHostResolver6::GetIPAddress(std::string_view host) {
    if (TzuIPAddress::IsValidAddress(host)) return std::string(host);
    const TAddrList list = Lookup(host);
    const addrinfo* entry = SelectAddress(list.get(), fPreferIPv6);
    // A successful lookup without an address of either family is no address.
    if (!entry) RaiseAddrInfoError(EAI_NODATA, 0);
    return AddressText(*entry);
}

void TzuHostResolver6::GetIPAddresses(std::string_view host, TzuStringList& list) {
    list.Clear();
    const TAddrList result = Lookup(host);
    for (const addrinfo* p = result.get(); p; p = p->ai_next)
        if (p->ai_family == AF_INET || p->ai_family == AF_INET6) {
            std::string text = AddressText(*p);
            if (!text.empty()) list.Add(std::move(text));
        }
}

}  // namespace zu
