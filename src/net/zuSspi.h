// The security provider's exception, its status codes and their texts, and
// the base of the provider's security contexts (the TLS engine derives from
// it; NTLM will).
#pragma once

#include <cstdint>
#include <string>

#include "base/zuException.h"
#include "base/zuTypes.h"

namespace zu {

class EzuSSPIError : public EzuException {
  public:
    using EzuException::EzuException;
};

// The system's own conditions.
inline constexpr std::int32_t zuSspiCouldNotLoadDll = -1;
inline constexpr std::int32_t zuSspiNoInitRoutine = -2;
inline constexpr std::int32_t zuSspiCouldNotInitialize = -3;
inline constexpr std::int32_t zuSspiAcquireCredentialsFailed = -4;
inline constexpr std::int32_t zuSspiNoPackage = -5;
inline constexpr std::int32_t zuSspiQueryPackageFailed = -6;
inline constexpr std::int32_t zuSspiLocalCertificateError = -9;
inline constexpr std::int32_t zuSspiServerCredentialsError = -11;
inline constexpr std::int32_t zuSspiNotSupported = -12;
inline constexpr std::int32_t zuSspiOutOfMemory = 20;

constexpr std::int32_t SspiCode(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// Provider status values, kept whatever library stands behind the engine.
inline constexpr std::int32_t zuSEC_E_OK = 0;
inline constexpr std::int32_t zuSEC_I_CONTINUE_NEEDED = SspiCode(0x00090312);
inline constexpr std::int32_t zuSEC_I_COMPLETE_NEEDED = SspiCode(0x00090313);
inline constexpr std::int32_t zuSEC_I_CONTEXT_EXPIRED = SspiCode(0x00090317);
inline constexpr std::int32_t zuSEC_I_INCOMPLETE_CREDENTIALS = SspiCode(0x00090320);
inline constexpr std::int32_t zuSEC_I_RENEGOTIATE = SspiCode(0x00090321);
inline constexpr std::int32_t zuSEC_E_INSUFFICIENT_MEMORY = SspiCode(0x80090300);
inline constexpr std::int32_t zuSEC_E_INVALID_HANDLE = SspiCode(0x80090301);
inline constexpr std::int32_t zuSEC_E_UNSUPPORTED_FUNCTION = SspiCode(0x80090302);
inline constexpr std::int32_t zuSEC_E_INTERNAL_ERROR = SspiCode(0x80090304);
inline constexpr std::int32_t zuSEC_E_SECPKG_NOT_FOUND = SspiCode(0x80090305);
inline constexpr std::int32_t zuSEC_E_INVALID_TOKEN = SspiCode(0x80090308);
inline constexpr std::int32_t zuSEC_E_NO_CREDENTIALS = SspiCode(0x8009030E);
inline constexpr std::int32_t zuSEC_E_MESSAGE_ALTERED = SspiCode(0x8009030F);
inline constexpr std::int32_t zuSEC_E_CONTEXT_EXPIRED = SspiCode(0x80090317);
inline constexpr std::int32_t zuSEC_E_INCOMPLETE_MESSAGE = SspiCode(0x80090318);
inline constexpr std::int32_t zuSEC_E_ILLEGAL_MESSAGE = SspiCode(0x80090326);
inline constexpr std::int32_t zuSEC_E_CERT_UNKNOWN = SspiCode(0x80090327);
inline constexpr std::int32_t zuSEC_E_ALGORITHM_MISMATCH = SspiCode(0x80090331);

// Chain and SSL policy status values.
inline constexpr std::int32_t zuCERT_E_EXPIRED = SspiCode(0x800B0101);
inline constexpr std::int32_t zuCERT_E_CRITICAL = SspiCode(0x800B0105);
inline constexpr std::int32_t zuCERT_E_UNTRUSTEDROOT = SspiCode(0x800B0109);
inline constexpr std::int32_t zuCERT_E_CHAINING = SspiCode(0x800B010A);
inline constexpr std::int32_t zuTRUST_E_FAIL = SspiCode(0x800B010B);
inline constexpr std::int32_t zuCERT_E_CN_NO_MATCH = SspiCode(0x800B010F);
inline constexpr std::int32_t zuCERT_E_WRONG_USAGE = SspiCode(0x800B0110);
inline constexpr std::int32_t zuCRYPT_E_REVOKED = SspiCode(0x80092010);
inline constexpr std::int32_t zuCRYPT_E_NO_REVOCATION_CHECK = SspiCode(0x80092012);
inline constexpr std::int32_t zuTRUST_E_CERT_SIGNATURE = SspiCode(0x80096004);
inline constexpr std::int32_t zuTRUST_E_BASIC_CONSTRAINTS = SspiCode(0x80096019);

// The message for a code: the fixed texts of the negative codes and 20, the
// library's own wording for the status values it produces, else "The unknown
// error was occured: <hex>".
std::string SspiErrorText(std::int32_t code);
// True when SspiErrorText has a text of the code's own.
bool SspiHasErrorText(std::int32_t code);
// Raises EzuSSPIError with ErrorCode `code` and the text of `code`, or of
// `fallback` when `code` has none.
[[noreturn]] void RaiseSspiError(std::int32_t code, std::int32_t fallback);
// Raises EzuSSPIError with a message of the library's (a failure it reported).
[[noreturn]] void RaiseSspiError(std::int32_t code, const std::string& message);

// The base of the provider's security contexts. The provider here is linked
// in, so there is nothing to load; the class keeps the place of the shared
// base.
class TzuSspi : public TzuObject {
  public:
    TzuSspi() = default;
    TzuSspi(const TzuSspi&) = delete;
    TzuSspi& operator=(const TzuSspi&) = delete;
};

}  // namespace zu
