/*
 * Turns numeric address text into socket structures for system calls, and those structures back
 * into text. The factories construct an object, then fill it through SetFamily, SetAnyAddress or
 * Parse, so callers get an address that already has a family. One class keeps its sockaddr_in
 * inline, while the other owns a getaddrinfo result and edits its first entry in place. Parsing or
 * choosing a family discards the earlier address together with its port, so SetPort has to come
 * afterwards.
 */
#include "net/zuIpAddress.h"

#include <arpa/inet.h>

#include <cstring>

#include "net/zuSocketUtils.h"

namespace zu {

namespace {
// The system's parsers read NUL-terminated text: a literal with a NUL inside
// is not one (it would be read up to the NUL).
bool ToCString(std::string_view text, std::string& out) {
    if (text.find('\0') != std::string_view::npos) return false;
    out.assign(text);
    return true;
}
}  // namespace

bool IsIPv6Available() {
    return true;
}

// The value goes into in_addr unswapped because inet_ntop also expects network order. A failed
// conversion gives an empty string.
std::string Ipv4ToText(std::uint32_t addressNetworkOrder) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = addressNetworkOrder;
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
    return buf;
}

// Walks the eight groups, holding back zeros until the next non-zero group or the end shows how
// long the run is. For 2001:db8:0:0:0:0:0:1 the count reaches 5, then group 1 adds "::" and "1",
// giving "2001:DB8::1". Once a run has been written, later zero groups are printed as plain 0.
std::string Ipv6ToText(std::span<const std::uint8_t, 16> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto appendGroup = [](std::string& s, unsigned w) {
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (w >> shift) & 0xF;
            // Skips leading zeros but keeps the last digit, so 0x0DB8 gives "DB8" and 0 still
            // gives "0".
            if (digit != 0 || started || shift == 0) {
                s += kHex[digit];
                started = true;
            }
        }
    };
    std::string text;
    int zeros = 0;  // -1: the zero run has been written
    for (int i = 0; i < 8; ++i) {
        const unsigned w = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
        if (zeros >= 0 && w == 0) {
            ++zeros;
        } else if (zeros == 1) {
            if (!text.empty()) text += ':';
            text += "0:";
            appendGroup(text, w);
            zeros = -1;
        } else if (zeros > 1) {
            text += "::";
            appendGroup(text, w);
            zeros = -1;
        } else {
            if (!text.empty()) text += ':';
            appendGroup(text, w);
        }
    }
    // A run that reaches the last group has no following group to write it out, so it is finished
    // here: a single zero after 7 ends the text with "7:0".
    if (zeros == 1) {
        if (!text.empty()) text += ':';
        text += '0';
    } else if (zeros > 1) {
        text += "::";
    }
    if (text == "0") text = "::";
    return text;
}

// TzuIPAddress

void TzuIPAddress::SetPort(int port) {
    // The overrides call this before narrowing to 16 bits; without it 65536 would wrap to port 0.
    if (port < 0 || port > 65535) RaiseSocketError(zuInvalidPortNumber);
}

std::unique_ptr<TzuIPAddress> TzuIPAddress::CreateAddress(int family) {
    std::unique_ptr<TzuIPAddress> a;
    if (IsIPv6Available())
        a = std::make_unique<TzuIPAddress6>();
    else
        a = std::make_unique<TzuIPAddress4>();
    // Gives the object a sockaddr of the family's size, which getsockname can then fill. An
    // unsupported family raises, and the unique_ptr frees the object.
    a->SetFamily(family);
    return a;
}

std::unique_ptr<TzuIPAddress> TzuIPAddress::CreateAnyAddress(int family) {
    std::unique_ptr<TzuIPAddress> a;
    if (IsIPv6Available())
        a = std::make_unique<TzuIPAddress6>();
    else
        a = std::make_unique<TzuIPAddress4>();
    a->SetAnyAddress(family);
    return a;
}

std::unique_ptr<TzuIPAddress> TzuIPAddress::CreateIpAddress(std::string_view text) {
    auto a6 = std::make_unique<TzuIPAddress6>();
    // This parser accepts both families, so an IPv4 literal normally ends up in a TzuIPAddress6
    // too; the IPv4 class is tried only after a refusal.
    if (a6->Parse(text)) return a6;
    auto a4 = std::make_unique<TzuIPAddress4>();
    if (a4->Parse(text)) return a4;
    RaiseSocketError(zuInvalidHostAddress);
}

std::unique_ptr<TzuIPAddress> TzuIPAddress::CreateBindingAddress(std::string_view text,
                                                                 int family) {
    if (!text.empty()) return CreateIpAddress(text);
    return CreateAnyAddress(family);
}

bool TzuIPAddress::IsValidAddress(std::string_view text) {
    if (text.empty()) return false;
    if (TzuIPAddress6().Parse(text)) return true;
    return TzuIPAddress4().Parse(text);
}

// TzuIPAddress4

void TzuIPAddress4::Clear() {
    std::memset(&fAddress, 0, sizeof fAddress);
}

bool TzuIPAddress4::Parse(std::string_view text) {
    // Clearing first means a refused text leaves family 0 and port 0, not the previous address.
    Clear();
    std::string s;
    if (!ToCString(text, s)) return false;
    // The classic parser stops at the first blank and ignores the rest; a text
    // with anything after the address is not a literal.
    if (s.find_first_of(" \t\r\n\f\v") != std::string::npos) return false;
    const in_addr_t a = inet_addr(s.c_str());
    if (a == INADDR_NONE) return false;
    fAddress.sin_family = AF_INET;
    fAddress.sin_addr.s_addr = a;
    return true;
}

void TzuIPAddress4::SetFamily(int family) {
    // Checked before Clear, so a refused family leaves the current address untouched.
    if (family != AF_INET) RaiseSocketError(zuInvalidAddressFamily);
    Clear();
    fAddress.sin_family = static_cast<sa_family_t>(family);
}

void TzuIPAddress4::SetAnyAddress(int family) {
    SetFamily(family);
    fAddress.sin_addr.s_addr = htonl(INADDR_ANY);
}

void TzuIPAddress4::SetPort(int port) {
    TzuIPAddress::SetPort(port);
    fAddress.sin_port = htons(static_cast<std::uint16_t>(port));
}

std::string TzuIPAddress4::GetIPText() const {
    return Ipv4ToText(fAddress.sin_addr.s_addr);
}

// TzuIPAddress6

int TzuIPAddress6::GetPort() const {
    // An empty object reports family 0, so fList is dereferenced only when it holds an entry.
    const int family = GetFamily();
    if (family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(fList->ai_addr)->sin_port);
    if (family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(fList->ai_addr)->sin6_port);
    return 0;
}

bool TzuIPAddress6::Parse(std::string_view text) {
    // Frees the old list, so a pointer obtained earlier from GetSockAddr is no longer valid, even
    // if this parse fails.
    Clear();
    if (!IsIPv6Available()) return false;
    std::string s;
    if (!ToCString(text, s)) return false;
    addrinfo hints{};
    // With this flag a host name fails at once instead of starting a lookup.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    // One entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(s.c_str(), nullptr, &hints, &list) != 0) return false;
    // Ownership passes to fList only after success; from here freeaddrinfo runs on reset or
    // destruction.
    fList.reset(list);
    const int family = GetFamily();
    if (family != AF_INET && family != AF_INET6) {
        Clear();
        return false;
    }
    return true;
}

void TzuIPAddress6::SetFamily(int family) {
    if (family != AF_INET && family != AF_INET6) RaiseSocketError(zuInvalidAddressFamily);
    // Parsing the unspecified literal makes the system allocate an entry with the right family and
    // length, which a bare family number could not provide.
    if (!Parse(family == AF_INET6 ? "::" : "0.0.0.0")) RaiseSocketError(zuInvalidHostAddress);
}

void TzuIPAddress6::SetAnyAddress(int family) {
    SetFamily(family);
    if (family == AF_INET)
        reinterpret_cast<sockaddr_in*>(fList->ai_addr)->sin_addr.s_addr = htonl(INADDR_ANY);
}

void TzuIPAddress6::SetPort(int port) {
    // The range is checked before the family, so a bad number raises the port error even on an
    // empty object.
    TzuIPAddress::SetPort(port);
    const auto netPort = htons(static_cast<std::uint16_t>(port));
    switch (GetFamily()) {
        case AF_INET:
            reinterpret_cast<sockaddr_in*>(fList->ai_addr)->sin_port = netPort;
            break;
        case AF_INET6:
            reinterpret_cast<sockaddr_in6*>(fList->ai_addr)->sin6_port = netPort;
            break;
        default:
            // An empty object has no sockaddr to hold a port, so an address or family must be set
            // first.
            RaiseSocketError(zuInvalidHostAddress);
    }
}

std::string TzuIPAddress6::GetIPText() const {
    switch (GetFamily()) {
        case AF_INET:
            return Ipv4ToText(
                reinterpret_cast<const sockaddr_in*>(fList->ai_addr)->sin_addr.s_addr);
        case AF_INET6: {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(fList->ai_addr);
            // Only the sixteen address bytes are printed; the port and any scope id stay out of
            // the text.
            return Ipv6ToText(std::span<const std::uint8_t, 16>(a->sin6_addr.s6_addr, 16));
        }
        default:
            return {};
    }
}

}  // namespace zu
