#include "net/zuSspi.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

#include "crypto/zuCryptAPI.h"

namespace zu {

namespace {

const char* FixedText(std::int32_t code) {
    switch (code) {
        case zuSspiCouldNotLoadDll:
            return "Could not load the dll (schannel.dll, security.dll or secur32.dll)";
        case zuSspiNoInitRoutine:
            return "Could not get security initialization routine";
        case zuSspiCouldNotInitialize:
            return "Could not initialize the security package";
        case zuSspiAcquireCredentialsFailed:
            return "AcquireCredentials failed";
        case zuSspiNoPackage:
            return "None of needed security package was found";
        case zuSspiQueryPackageFailed:
            return "Could not query package information";
        case zuSspiLocalCertificateError:
            return "Error querying local certificate";
        case zuSspiServerCredentialsError:
            return "Error occured when authenticating server credentials";
        case zuSspiNotSupported:
            return "Not supported";
        case zuSspiOutOfMemory:
            return "Out of memory";
        default:
            return nullptr;
    }
}

// The library condition each status value stands for, worded as the library
// words it.
std::string LibraryText(std::int32_t code) {
    auto verify = [](int err) { return std::string(X509_verify_cert_error_string(err)); };
    auto ssl = [](int reason) { return CryptErrorText(ERR_PACK(ERR_LIB_SSL, 0, reason)); };
    switch (code) {
        case zuSEC_E_OK:
            return verify(X509_V_OK);
        case zuCERT_E_EXPIRED:
            return verify(X509_V_ERR_CERT_HAS_EXPIRED);
        case zuCERT_E_CRITICAL:
            return verify(X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION);
        case zuCERT_E_UNTRUSTEDROOT:
            return verify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
        case zuCERT_E_CHAINING:
            return verify(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
        case zuTRUST_E_FAIL:
            return verify(X509_V_ERR_CERT_REJECTED);
        case zuCERT_E_CN_NO_MATCH:
            return verify(X509_V_ERR_HOSTNAME_MISMATCH);
        case zuCERT_E_WRONG_USAGE:
            return verify(X509_V_ERR_INVALID_PURPOSE);
        case zuCRYPT_E_REVOKED:
            return verify(X509_V_ERR_CERT_REVOKED);
        case zuCRYPT_E_NO_REVOCATION_CHECK:
            return verify(X509_V_ERR_UNABLE_TO_GET_CRL);
        case zuTRUST_E_CERT_SIGNATURE:
            return verify(X509_V_ERR_CERT_SIGNATURE_FAILURE);
        case zuTRUST_E_BASIC_CONSTRAINTS:
            return verify(X509_V_ERR_INVALID_CA);
        case zuSEC_E_ILLEGAL_MESSAGE:
            return ssl(SSL_R_UNEXPECTED_MESSAGE);
        case zuSEC_E_ALGORITHM_MISMATCH:
            return ssl(SSL_R_NO_SHARED_CIPHER);
        case zuSEC_E_MESSAGE_ALTERED:
            return ssl(SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
        case zuSEC_E_CERT_UNKNOWN:
            return ssl(SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN);
        case zuSEC_E_CONTEXT_EXPIRED:
            return ssl(SSL_R_PROTOCOL_IS_SHUTDOWN);
        case zuSEC_E_INTERNAL_ERROR:
            return CryptErrorText(ERR_PACK(ERR_LIB_SSL, 0, ERR_R_INTERNAL_ERROR));
        case zuSEC_E_INSUFFICIENT_MEMORY:
            return CryptErrorText(ERR_PACK(ERR_LIB_SSL, 0, ERR_R_MALLOC_FAILURE));
        case zuSEC_E_NO_CREDENTIALS:
            return ssl(SSL_R_NO_CERTIFICATE_ASSIGNED);
        default:
            return {};
    }
}

}  // namespace

bool SspiHasErrorText(std::int32_t code) {
    return FixedText(code) != nullptr || !LibraryText(code).empty();
}

std::string SspiErrorText(std::int32_t code) {
    if (const char* fixed = FixedText(code)) return fixed;
    std::string text = LibraryText(code);
    if (!text.empty()) return text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "The unknown error was occured: %x",
                  static_cast<std::uint32_t>(code));
    return buf;
}

void RaiseSspiError(std::int32_t code, std::int32_t fallback) {
    throw EzuSSPIError(SspiErrorText(SspiHasErrorText(code) ? code : fallback), code);
}

void RaiseSspiError(std::int32_t code, const std::string& message) {
    throw EzuSSPIError(message.empty() ? SspiErrorText(code) : message, code);
}

}  // namespace zu
