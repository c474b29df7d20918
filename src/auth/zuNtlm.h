// NTLM messages (MS-NLMP) as the client side of an NTLMv2 login needs them:
// the negotiate message, the server's challenge read from untrusted bytes,
// the NTLMv2 and LMv2 responses and the authenticate message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/zuTypes.h"

namespace zu {

inline constexpr std::uint32_t zuNTLMSSP_NEGOTIATE_UNICODE = 0x00000001;
inline constexpr std::uint32_t zuNTLM_NEGOTIATE_OEM = 0x00000002;
inline constexpr std::uint32_t zuNTLMSSP_REQUEST_TARGET = 0x00000004;
inline constexpr std::uint32_t zuNTLMSSP_NEGOTIATE_NTLM = 0x00000200;
inline constexpr std::uint32_t zuNTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000;
inline constexpr std::uint32_t zuNTLMSSP_NEGOTIATE_TARGET_INFO = 0x00800000;

// What the client asks for: names in Unicode (or OEM), the target's name,
// NTLM with extended session security. Never LM, key exchange, signing or
// sealing.
inline constexpr std::uint32_t zuNtlmClientFlags =
    zuNTLMSSP_NEGOTIATE_UNICODE | zuNTLM_NEGOTIATE_OEM | zuNTLMSSP_REQUEST_TARGET |
    zuNTLMSSP_NEGOTIATE_NTLM | zuNTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY;

using TzuNtlmKey = std::array<std::uint8_t, 16>;
using TzuNtlmNonce = std::array<std::uint8_t, 8>;

struct TzuNtlmChallenge {
    std::uint32_t Flags = 0;
    TzuNtlmNonce ServerChallenge{};
    TzuByteArray TargetName;
    // The AV pairs as the server sent them, checked to be well formed.
    TzuByteArray TargetInfo;
    // The server's MsvAvTimestamp, when it sent one.
    std::optional<std::uint64_t> Timestamp;
};

// Reads a CHALLENGE_MESSAGE. Every length and offset is checked against the
// message; anything short, out of bounds or of another type raises
// EzuSSPIError 0x80090308.
TzuNtlmChallenge NtlmParseChallenge(std::span<const std::uint8_t> message);

TzuByteArray NtlmNegotiateMessage();

// The password's NT hash: MD4 of its UTF-16LE form.
TzuNtlmKey NtlmNtHash(std::string_view password);
// NTOWFv2: HMAC-MD5 under the NT hash of the upper-cased user name followed by
// the domain as given, both UTF-16LE.
TzuNtlmKey NtlmV2Hash(std::string_view user, std::string_view domain, std::string_view password);

struct TzuNtlmResponses {
    TzuByteArray NtResponse;  // NTProofStr followed by the client's blob
    TzuByteArray LmResponse;  // LMv2: 16 bytes of HMAC and the client challenge
};

// `time` is in 100-nanosecond ticks since 1601-01-01 (UTC).
TzuNtlmResponses NtlmV2Responses(const TzuNtlmKey& responseKey, const TzuNtlmChallenge& challenge,
                                 std::uint64_t time, const TzuNtlmNonce& clientChallenge);

struct TzuNtlmAuthenticateInput {
    std::string_view User;
    std::string_view Domain;
    std::string_view Workstation;
    std::uint64_t Time = 0;
    TzuNtlmNonce ClientChallenge{};
};

// The AUTHENTICATE_MESSAGE answering `challenge`, with the flags both sides
// share and no session key.
TzuByteArray NtlmAuthenticateMessage(const TzuNtlmKey& responseKey,
                                     const TzuNtlmChallenge& challenge,
                                     const TzuNtlmAuthenticateInput& input);

}  // namespace zu
