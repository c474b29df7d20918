// The cryptography library under the hashes, the keys, the certificate checks
// and the TLS engine: owning handles for its objects, and the exception its
// failures raise.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/zuException.h"
#include "base/zuTypes.h"

namespace zu {

class EzuCryptError : public EzuException {
  public:
    using EzuException::EzuException;
};

// Raises EzuCryptError for the library's most recent error (its reason text,
// trimmed), or "<function> error - <code>" when the library recorded none.
// The library's error queue is emptied.
[[noreturn]] void RaiseCryptError(std::string_view functionName);
[[noreturn]] void RaiseCryptError(const std::string& message, std::int32_t code);

// The reason text of a library error code: at most 256 characters, trailing
// control characters, blanks and periods removed.
std::string CryptErrorText(unsigned long code);

template <auto Free>
struct TzuCryptDeleter {
    template <typename T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

using TzuX509Ptr = std::unique_ptr<X509, TzuCryptDeleter<X509_free>>;
using TzuX509StorePtr = std::unique_ptr<X509_STORE, TzuCryptDeleter<X509_STORE_free>>;
using TzuX509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, TzuCryptDeleter<X509_STORE_CTX_free>>;
using TzuEvpPKeyPtr = std::unique_ptr<EVP_PKEY, TzuCryptDeleter<EVP_PKEY_free>>;
using TzuBioPtr = std::unique_ptr<BIO, TzuCryptDeleter<BIO_free_all>>;

struct TzuX509StackDeleter {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
// A stack that owns a reference to each of its certificates.
using TzuX509StackPtr = std::unique_ptr<STACK_OF(X509), TzuX509StackDeleter>;

// A new reference to `cert` (which may be null).
inline TzuX509Ptr X509Ref(X509* cert) {
    if (cert) X509_up_ref(cert);
    return TzuX509Ptr(cert);
}
inline TzuEvpPKeyPtr PKeyRef(EVP_PKEY* key) {
    if (key) EVP_PKEY_up_ref(key);
    return TzuEvpPKeyPtr(key);
}

// Upper-case hexadecimal, two digits a byte.
std::string CryptHex(std::span<const std::uint8_t> bytes);

}  // namespace zu
