#include "dns/zuDnsError.h"

namespace zu {

EzuDnsError::EzuDnsError(std::int32_t responseCode)
    : EzuSocketError(ResponseCodeMessage(responseCode), responseCode) {}

const char* EzuDnsError::ResponseCodeMessage(std::int32_t responseCode) {
    switch (responseCode) {
        case zuDnsFormatError:
            return "Format error";
        case zuDnsServerFailure:
            return "Server failure";
        case zuDnsNameError:
            return "No such name";
        case zuDnsNotImplemented:
            return "Not implemented";
        case zuDnsRefused:
            return "Refused";
        default:
            return "Unspecified error";
    }
}

void RaiseDatagramSizeError() {
    throw EzuDnsError("The size of the datagram is invalid", zuDnsInvalidDatagramSize);
}

void RaiseNameInDatagramError() {
    throw EzuDnsError("The domain name in the datagram is invalid", zuDnsInvalidNameInDatagram);
}

void RaiseBuildError() {
    throw EzuDnsError(zuDnsServerFailure);
}

}  // namespace zu
