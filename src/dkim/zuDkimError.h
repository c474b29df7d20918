// The exception of the DKIM classes, with the conditions they report.
#pragma once

#include <cstdint>
#include <string>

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

class EzuDkimError : public EzuException {
  public:
    EzuDkimError(std::string message, std::int32_t code)
        : EzuException(std::move(message), code), fAuthResult(DkimAuthResultOf(code)) {}
    EzuDkimError(std::string message, std::int32_t code, TzuDkimAuthResult result)
        : EzuException(std::move(message), code), fAuthResult(result) {}
    explicit EzuDkimError(std::string message) : EzuDkimError(std::move(message), 0) {}

    TzuDkimAuthResult AuthResult() const { return fAuthResult; }

  private:
    TzuDkimAuthResult fAuthResult;
};

// The fixed message of one of the codes above.
const char* DkimErrorMessage(std::int32_t code);

// Raises EzuDkimError with the fixed message of `code`.
[[noreturn]] void RaiseDkimError(std::int32_t code);

}  // namespace zu
