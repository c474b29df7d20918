// The exception of the DKIM classes, with the conditions they report.
#pragma once

#include <cstdint>
#include <string>

#include "base/zuCodedError.h"
#include "base/zuException.h"

namespace zu {

// What a signature's verification came to, in the words of an
// Authentication-Results field (RFC 8601 section 2.7.1).
enum class TzuDkimAuthResult {
    darNone,       // not checked
    darPass,       // verified
    darFail,       // the signature or the body hash does not match
    darPolicy,     // well formed, but refused by this verifier's rules
    darNeutral,    // malformed, or not otherwise processed
    darTempError,  // the key could not be had for now (the name server)
    darPermError,  // the key record is missing, revoked or unusable
};

inline constexpr std::int32_t kDkimInvalidFormat = -10;
inline constexpr std::int32_t kDkimInvalidParams = -11;
inline constexpr std::int32_t kDkimInvalidAlgorithm = -12;
inline constexpr std::int32_t kDkimBodyHashDiffers = -13;
inline constexpr std::int32_t kDkimUnknownVersion = -14;
inline constexpr std::int32_t kDkimKeyRequired = -15;
inline constexpr std::int32_t kDkimKeyRevoked = -18;
inline constexpr std::int32_t kDkimInvalidKey = -19;

// The result a failure with `code` stands for, when nothing more is said.
TzuDkimAuthResult DkimAuthResultOf(std::int32_t code);

class EzuDkimError : public TzuCodedError<EzuDkimError, EzuException> {
  public:
    EzuDkimError(std::string message, std::int32_t code)
        : TzuCodedError(std::move(message), code), fAuthResult(DkimAuthResultOf(code)) {}
    EzuDkimError(std::string message, std::int32_t code, TzuDkimAuthResult result)
        : TzuCodedError(std::move(message), code), fAuthResult(result) {}
    explicit EzuDkimError(std::string message) : EzuDkimError(std::move(message), 0) {}
    explicit EzuDkimError(std::int32_t code) : EzuDkimError(CodeText(code), code) {}

    TzuDkimAuthResult AuthResult() const { return fAuthResult; }

    // The texts are fixed: applications compare them, misspelling included.
    static constexpr TzuErrorText kTexts[] = {
        {kDkimInvalidFormat, "The format of the DKIM-Signature header field is ivalid"},
        {kDkimInvalidParams, "There are errors in signature parameters"},
        {kDkimInvalidAlgorithm, "The SignatureAlgorithm is invalid"},
        {kDkimBodyHashDiffers, "Body hash values differ"},
        {kDkimUnknownVersion, "The version of the DKIM-Signature is unknown"},
        {kDkimKeyRequired, "The key is required to complete the operation"},
        {kDkimKeyRevoked, "The key is revoked"},
        {kDkimInvalidKey, "The publik key is invalid or has wrong parameters"},
    };
    static constexpr TzuErrorTexts kCodeTexts{kTexts, "DKIM error"};

  private:
    TzuDkimAuthResult fAuthResult;
};

// The fixed message of one of the codes above.
inline const char* DkimErrorMessage(std::int32_t code) {
    return EzuDkimError::CodeText(code);
}

// Raises EzuDkimError with the fixed message of `code`.
[[noreturn]] inline void RaiseDkimError(std::int32_t code) {
    EzuDkimError::Raise(code);
}

}  // namespace zu
