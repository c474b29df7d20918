// The replies of a SOCKS proxy, read as far as their bytes go: how long the
// reply is (a SOCKS5 connect reply says so only by its address type), and
// whether it grants the step. A refusal raises as soon as its code is there,
// so a proxy that says no and hangs up is heard before the close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/zuCodedError.h"
#include "net/zuSocketUtils.h"

namespace zu {

// A user name, password or host name over the 255 bytes a one-byte length
// can say.
inline constexpr std::int32_t zuSocksFieldTooLong = -110;
// A user id or host name with a zero byte, which would end the field early.
inline constexpr std::int32_t zuSocksFieldHasZeroByte = -111;
// A reply whose version byte is not the protocol's: whatever answered is no
// SOCKS proxy of the version asked for, and its other bytes mean nothing.
inline constexpr std::int32_t zuSocksReplyNotSocks = -112;

// A refusal by the proxy, with its reply code as ErrorCode; also a request
// that cannot be put into the protocol's fields (negative codes above).
class EzuSocksFirewallError : public TzuCodedError<EzuSocksFirewallError, EzuSocketError> {
  public:
    using TzuCodedError::TzuCodedError;

    // The codes of a SOCKS5 reply, and a reply that is no SOCKS reply at all.
    static constexpr TzuErrorText kTexts[] = {
        {0, "Succeeded"},
        {1, "General SOCKS server failure"},
        {2, "SOCKS error: connection not allowed by ruleset"},
        {3, "SOCKS error: Network unreachable"},
        {4, "SOCKS error: Host unreachable"},
        {5, "SOCKS error: Connection refused"},
        {6, "SOCKS error: TTL expired"},
        {7, "SOCKS error: Command not supported"},
        {8, "SOCKS error: Address type not supported"},
        {zuSocksReplyNotSocks, "SOCKS error: the proxy's reply is not SOCKS"},
    };
    static constexpr TzuErrorTexts kCodeTexts{kTexts, "Unknown SOCKS error occured"};
    // The codes of a SOCKS4 reply.
    static constexpr TzuErrorText kSocks4Texts[] = {
        {90, "Request granted"},
        {91, "SOCKS error: request rejected or failed"},
        {92,
         "SOCKS error: request rejected becasue SOCKS server cannot connect to identd on the "
         "client"},
        {93,
         "SOCKS error: request rejected because the client program and identd report different "
         "user-ids"},
    };
    static constexpr TzuErrorTexts kSocks4CodeTexts{kSocks4Texts, "Unknown SOCKS error occured"};
};

enum class TzuSocksReplyKind : std::uint8_t {
    srSocks4,         // the SOCKS4 and SOCKS4a connect reply
    srSocks5Method,   // the SOCKS5 method selection
    srSocks5Auth,     // the user name and password sub-negotiation
    srSocks5Connect,  // the SOCKS5 connect reply
};

inline constexpr std::uint8_t zuSocks5NoAuthentication = 0;
inline constexpr std::uint8_t zuSocks5UserPassword = 2;

// Wire values both the request writer and the reply reader need.
inline constexpr std::uint8_t zuSocks5Version = 5;
inline constexpr std::uint8_t zuSocks5AuthVersion = 1;
inline constexpr std::uint8_t zuSocksAddressIPv4 = 1;
inline constexpr std::uint8_t zuSocksAddressDomain = 3;
inline constexpr std::uint8_t zuSocksAddressIPv6 = 4;

// The reply texts, by reply code.
std::string Socks4ReplyText(std::uint8_t code);
std::string Socks5ReplyText(std::uint8_t code);

// The size of the whole reply of `kind`, as far as `head` (the bytes received
// so far) tells it: for a SOCKS5 connect reply, a lower bound until its
// address type and length are there. Raises for an address type it cannot
// read.
std::size_t SocksReplySize(TzuSocksReplyKind kind, std::span<const std::uint8_t> head);

// Checks the reply received so far; raises EzuSocksFirewallError for a refusal
// as soon as its bytes are there, and for a reply of another version
// (zuSocksReplyNotSocks) as soon as its first byte is. True when the whole
// reply is there and grants the step. For the method selection the granted
// method (reply[1]) must be one of `offeredMethods`: a proxy that picks one we
// did not offer is refused as having no acceptable method, with its pick as
// ErrorCode.
bool CheckSocksReply(TzuSocksReplyKind kind, std::span<const std::uint8_t> reply,
                     std::span<const std::uint8_t> offeredMethods = {});

}  // namespace zu
