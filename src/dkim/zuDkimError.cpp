#include "dkim/zuDkimError.h"

namespace zu {

const char* DkimErrorMessage(std::int32_t code) {
    switch (code) {
        // The texts are fixed: applications compare them, misspelling included.
        case kDkimInvalidFormat:
            return "The format of the DKIM-Signature header field is ivalid";
        case kDkimInvalidParams:
            return "There are errors in signature parameters";
        case kDkimInvalidAlgorithm:
            return "The SignatureAlgorithm is invalid";
        case kDkimBodyHashDiffers:
            return "Body hash values differ";
        case kDkimUnknownVersion:
            return "The version of the DKIM-Signature is unknown";
        case kDkimKeyRequired:
            return "The key is required to complete the operation";
        case kDkimKeyRevoked:
            return "The key is revoked";
        case kDkimInvalidKey:
            return "The publik key is invalid or has wrong parameters";
        default:
            return "DKIM error";
    }
}

TzuDkimAuthResult DkimAuthResultOf(std::int32_t code) {
    switch (code) {
        case kDkimBodyHashDiffers:
            return TzuDkimAuthResult::darFail;
        case kDkimKeyRequired:
        case kDkimKeyRevoked:
        case kDkimInvalidKey:
            return TzuDkimAuthResult::darPermError;
        default:
            return TzuDkimAuthResult::darNeutral;
    }
}

void RaiseDkimError(std::int32_t code) {
    throw EzuDkimError(DkimErrorMessage(code), code);
}

}  // namespace zu
