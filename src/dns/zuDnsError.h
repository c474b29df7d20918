// The resolver's exception: a name server's response code, or one of the
// resolver's own conditions (a malformed reply, a name that cannot be asked).
#pragma once

#include <cstdint>
#include <string>

#include "net/zuSocketUtils.h"

namespace zu {

// The resolver's own conditions.
inline constexpr std::int32_t zuDnsInvalidDatagramSize = -1;
inline constexpr std::int32_t zuDnsInvalidDomainName = -2;
inline constexpr std::int32_t zuDnsInvalidNameInDatagram = -3;
inline constexpr std::int32_t zuDnsMessageTooLarge = -4;
inline constexpr std::int32_t zuDnsReplyMismatch = -5;

// The response codes a reply may carry.
inline constexpr std::int32_t zuDnsFormatError = 1;
inline constexpr std::int32_t zuDnsServerFailure = 2;
inline constexpr std::int32_t zuDnsNameError = 3;
inline constexpr std::int32_t zuDnsNotImplemented = 4;
inline constexpr std::int32_t zuDnsRefused = 5;
// An extended code (RFC 6891): the server does not take our EDNS version.
inline constexpr std::int32_t zuDnsBadVersion = 16;

class EzuDnsError : public EzuSocketError {
  public:
    using EzuSocketError::EzuSocketError;
    // The error a reply with this response code stands for.
    explicit EzuDnsError(std::int32_t responseCode);

    static const char* ResponseCodeMessage(std::int32_t responseCode);
};

// "The size of the datagram is invalid" (-1): something runs past the end of
// the datagram or of its record.
[[noreturn]] void RaiseDatagramSizeError();
// A name in the datagram that breaks the rules of the wire form (a forward or
// looping compression pointer, a reserved label type, more than 255 bytes).
[[noreturn]] void RaiseNameInDatagramError();
// Missing or malformed data in a record being built: code 2, "Server failure".
[[noreturn]] void RaiseBuildError();

}  // namespace zu
