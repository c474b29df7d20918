// The resolver's exception: a name server's response code, or one of the
// resolver's own conditions (a malformed reply, a name that cannot be asked).
#pragma once

#include <cstdint>

#include "base/zuCodedError.h"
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

// Made from a code alone, as the error a reply with that response code stands
// for, it takes the code's text; "Unspecified error" for a code without one.
class EzuDnsError : public TzuCodedError<EzuDnsError, EzuSocketError> {
  public:
    using TzuCodedError::TzuCodedError;

    static constexpr TzuErrorText kTexts[] = {
        {zuDnsInvalidDatagramSize, "The size of the datagram is invalid"},
        {zuDnsInvalidNameInDatagram, "The domain name in the datagram is invalid"},
        {zuDnsMessageTooLarge, "The message does not fit into the buffer"},
        {zuDnsReplyMismatch, "The reply does not match the query"},
        {zuDnsFormatError, "Format error"},
        {zuDnsServerFailure, "Server failure"},
        {zuDnsNameError, "No such name"},
        {zuDnsNotImplemented, "Not implemented"},
        {zuDnsRefused, "Refused"},
    };
    static constexpr TzuErrorTexts kCodeTexts{kTexts, "Unspecified error"};

    static const char* ResponseCodeMessage(std::int32_t responseCode) {
        return CodeText(responseCode);
    }
};

// "The size of the datagram is invalid" (-1): something runs past the end of
// the datagram or of its record.
[[noreturn]] inline void RaiseDatagramSizeError() {
    EzuDnsError::Raise(zuDnsInvalidDatagramSize);
}
// A name in the datagram that breaks the rules of the wire form (a forward or
// looping compression pointer, a reserved label type, more than 255 bytes).
[[noreturn]] inline void RaiseNameInDatagramError() {
    EzuDnsError::Raise(zuDnsInvalidNameInDatagram);
}
// Missing or malformed data in a record being built: code 2, "Server failure".
[[noreturn]] inline void RaiseBuildError() {
    EzuDnsError::Raise(zuDnsServerFailure);
}

}  // namespace zu
