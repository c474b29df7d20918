#include "net/zuSocksReply.h"

#include <algorithm>

namespace zu {

namespace {

constexpr std::size_t kSocks4ReplySize = 8;
constexpr std::uint8_t kSocks4Granted = 90;
constexpr std::uint8_t kSocks5AddressTypeNotSupported = 8;

constexpr std::uint8_t kSocks4ReplyVersion = 0;

[[noreturn]] void Refuse(std::string text, std::uint8_t code) {
    throw EzuSocksFirewallError(std::move(text), code);
}

// Read as a refusal, a foreign reply's second byte would name a reason (or
// a grant: "Succeeded") that nobody gave.
void CheckVersion(std::span<const std::uint8_t> reply, std::uint8_t version) {
    if (!reply.empty() && reply[0] != version) EzuSocksFirewallError::Raise(zuSocksReplyNotSocks);
}

}  // namespace

std::string Socks4ReplyText(std::uint8_t code) {
    return EzuSocksFirewallError::kSocks4CodeTexts.Text(code);
}

std::string Socks5ReplyText(std::uint8_t code) {
    return EzuSocksFirewallError::CodeText(code);
}

std::size_t SocksReplySize(TzuSocksReplyKind kind, std::span<const std::uint8_t> head) {
    switch (kind) {
        case TzuSocksReplyKind::srSocks4:
            return kSocks4ReplySize;
        case TzuSocksReplyKind::srSocks5Method:
        case TzuSocksReplyKind::srSocks5Auth:
            return 2;
        case TzuSocksReplyKind::srSocks5Connect:
            break;
    }
    // Version, reply, reserved, address type, then the bound address and
    // port; a name's length is its first byte.
    if (head.size() < 4) return 5;
    switch (head[3]) {
        case zuSocksAddressIPv4:
            return 4 + 4 + 2;
        case zuSocksAddressIPv6:
            return 4 + 16 + 2;
        case zuSocksAddressDomain:
            return head.size() < 5 ? 5 : 4 + 1 + std::size_t{head[4]} + 2;
        default:
            Refuse(Socks5ReplyText(kSocks5AddressTypeNotSupported), head[3]);
    }
}

bool CheckSocksReply(TzuSocksReplyKind kind, std::span<const std::uint8_t> reply,
                     std::span<const std::uint8_t> offeredMethods) {
    switch (kind) {
        case TzuSocksReplyKind::srSocks4:
            CheckVersion(reply, kSocks4ReplyVersion);
            if (reply.size() >= 2 && reply[1] != kSocks4Granted)
                Refuse(Socks4ReplyText(reply[1]), reply[1]);
            return reply.size() >= kSocks4ReplySize;
        case TzuSocksReplyKind::srSocks5Method:
            CheckVersion(reply, zuSocks5Version);
            if (reply.size() < 2) return false;
            if (std::find(offeredMethods.begin(), offeredMethods.end(), reply[1]) ==
                offeredMethods.end())
                Refuse("SOCKS error: No acceptable authentication methods", reply[1]);
            return true;
        case TzuSocksReplyKind::srSocks5Auth:
            CheckVersion(reply, zuSocks5AuthVersion);
            if (reply.size() < 2) return false;
            if (reply[1] != 0) Refuse("SOCKS error: authentication failed", reply[1]);
            return true;
        case TzuSocksReplyKind::srSocks5Connect:
            CheckVersion(reply, zuSocks5Version);
            if (reply.size() >= 2 && reply[1] != 0) Refuse(Socks5ReplyText(reply[1]), reply[1]);
            // The address type is checked by the size.
            return reply.size() >= SocksReplySize(kind, reply);
    }
    return false;
}

}  // namespace zu
