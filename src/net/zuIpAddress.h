// Socket addresses parsed from address literals and printed back, with their
// port. Host names are never looked up here (see zuHostResolver.h).
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/zuTypes.h"

namespace zu {

// Whether the protocol-independent resolver is there; it always is here, so the
// IPv6-capable classes serve every family.
bool IsIPv6Available();

// Dotted decimal of an IPv4 address in network byte order.
std::string Ipv4ToText(std::uint32_t addressNetworkOrder);
// The address's own text form: upper-case groups, only the first run of two or
// more zero groups compressed.
std::string Ipv6ToText(std::span<const std::uint8_t, 16> bytes);

class TzuIPAddress : public TzuObject {
  public:
    virtual bool IsIPv6() const = 0;
    // The structure to pass to the system; nullptr when empty.
    virtual sockaddr* GetSockAddr() = 0;
    const sockaddr* GetSockAddr() const { return const_cast<TzuIPAddress*>(this)->GetSockAddr(); }
    // AF_INET, AF_INET6, or 0 when empty.
    virtual int GetFamily() const = 0;
    virtual socklen_t GetSockAddrSize() const = 0;
    // In host byte order.
    virtual int GetPort() const = 0;
    virtual void Clear() = 0;
    // False when `text` is not an address literal.
    virtual bool Parse(std::string_view text) = 0;
    // The unspecified address of a family.
    virtual void SetFamily(int family) = 0;
    virtual void SetAnyAddress(int family) = 0;
    // Only checks the number: outside 0..65535 raises "Invalid port number".
    virtual void SetPort(int port);
    virtual std::string GetIPText() const = 0;

    static std::unique_ptr<TzuIPAddress> CreateAddress(int family);
    static std::unique_ptr<TzuIPAddress> CreateAnyAddress(int family);
    // Raises "Invalid host address" when `text` is no literal.
    static std::unique_ptr<TzuIPAddress> CreateIpAddress(std::string_view text);
    // `text` when it is not empty, else the any-address of `family`.
    static std::unique_ptr<TzuIPAddress> CreateBindingAddress(std::string_view text, int family);
    static bool IsValidAddress(std::string_view text);
};

// One IPv4 socket address, parsed the classic way (dotted forms with fewer
// parts, octal and hex). 255.255.255.255 is not accepted: its value is the
// classic parser's failure mark.
class TzuIPAddress4 : public TzuIPAddress {
  public:
    TzuIPAddress4() { Clear(); }
    bool IsIPv6() const override { return false; }
    sockaddr* GetSockAddr() override { return reinterpret_cast<sockaddr*>(&fAddress); }
    int GetFamily() const override { return fAddress.sin_family; }
    socklen_t GetSockAddrSize() const override { return sizeof fAddress; }
    int GetPort() const override { return ntohs(fAddress.sin_port); }
    void Clear() override;
    bool Parse(std::string_view text) override;
    void SetFamily(int family) override;
    void SetAnyAddress(int family) override;
    void SetPort(int port) override;
    std::string GetIPText() const override;

  private:
    sockaddr_in fAddress;
};

// An address of either family, from the system's numeric address parser; the
// first entry of its result is the address.
class TzuIPAddress6 : public TzuIPAddress {
  public:
    bool IsIPv6() const override { return GetFamily() == AF_INET6; }
    sockaddr* GetSockAddr() override { return fList ? fList->ai_addr : nullptr; }
    int GetFamily() const override { return fList ? fList->ai_family : 0; }
    socklen_t GetSockAddrSize() const override { return fList ? fList->ai_addrlen : 0; }
    int GetPort() const override;
    void Clear() override { fList.reset(); }
    bool Parse(std::string_view text) override;
    void SetFamily(int family) override;
    void SetAnyAddress(int family) override;
    void SetPort(int port) override;
    std::string GetIPText() const override;

  private:
    struct TFreeList {
        void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
    };
    std::unique_ptr<addrinfo, TFreeList> fList;
};

}  // namespace zu
