// The DER forms RSA keys travel in (PKCS#1 RSAPrivateKey and RSAPublicKey,
// PKCS#8 PrivateKeyInfo, X.509 SubjectPublicKeyInfo), read and written by
// OpenSSL's decoders and encoders, and the errors the key and signature
// objects raise.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/zuTypes.h"
#include "net/zuCryptAPI.h"

namespace zu {

// The one error of the key and signature objects that is their own, not the
// library's: an operation that needs a key found none.
inline constexpr std::int32_t zuKeyRequired = -4;
inline constexpr const char* zuKeyRequiredText = "A key is required to complete the operation";

// Codes of the key and signature operations when the library has no error of
// its own to tell.
inline constexpr std::int32_t zuNTE_BAD_KEY = static_cast<std::int32_t>(0x80090003u);
inline constexpr std::int32_t zuNTE_BAD_DATA = static_cast<std::int32_t>(0x80090005u);
inline constexpr std::int32_t zuNTE_BAD_SIGNATURE = static_cast<std::int32_t>(0x80090006u);
inline constexpr std::int32_t zuNTE_BAD_FLAGS = static_cast<std::int32_t>(0x80090009u);
inline constexpr std::int32_t zuNTE_BAD_KEY_STATE = static_cast<std::int32_t>(0x8009000Bu);
inline constexpr std::int32_t zuNTE_NO_KEY = static_cast<std::int32_t>(0x8009000Du);
inline constexpr std::int32_t zuCRYPT_E_ASN1_BADTAG = static_cast<std::int32_t>(0x8009310Bu);
inline constexpr std::int32_t zuCRYPT_E_ASN1_CORRUPT = static_cast<std::int32_t>(0x80093103u);

// RSA moduli outside these sizes are neither generated nor worked with by the
// library.
inline constexpr int zuRsaMinKeyBits = 512;
inline constexpr int zuRsaMaxKeyBits = 16384;

using TzuEvpKeyMgmtPtr = std::unique_ptr<EVP_KEYMGMT, TzuCryptDeleter<EVP_KEYMGMT_free>>;
using TzuEvpSignaturePtr = std::unique_ptr<EVP_SIGNATURE, TzuCryptDeleter<EVP_SIGNATURE_free>>;
using TzuEvpPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TzuCryptDeleter<EVP_PKEY_CTX_free>>;

// Raises "A key is required to complete the operation", code -4.
[[noreturn]] void RaiseKeyRequired();
// Raises EzuCryptError in `functionName`'s name with `code`, the provider's
// code for what failed (callers see the same code whatever the library's
// version calls its error): the message is the reason text of the first error
// the library recorded (the cause; later ones only say which layer passed it
// on), or "<function> error - <code>" when it recorded none. The library's
// error queue is emptied.
[[noreturn]] void RaiseRsaError(std::string_view functionName, std::int32_t code);

enum class TzuRsaKeyForm {
    rkfPrivateKey,      // PKCS#1 RSAPrivateKey
    rkfPrivateKeyInfo,  // PKCS#8 PrivateKeyInfo, unencrypted
    rkfRsaPublicKey,    // PKCS#1 RSAPublicKey
    rkfPublicKeyInfo,   // X.509 SubjectPublicKeyInfo of rsaEncryption
};

// The RSA key that `der` holds, as one whole structure of `form` with nothing
// after it; the private forms must carry the private key. Anything else
// raises the "CryptDecodeObjectEx" error; a modulus or exponent of zero, or a
// modulus beyond zuRsaMaxKeyBits, the "CryptImportKey" error.
// `properties` chooses the providers (none: any).
TzuEvpPKeyPtr DecodeRsaKey(std::span<const std::uint8_t> der, TzuRsaKeyForm form,
                           const char* properties);
// The private key, first as PKCS#1 RSAPrivateKey, else as PKCS#8.
TzuEvpPKeyPtr DecodeRsaPrivateKey(std::span<const std::uint8_t> der, const char* properties);
// `key` in `form` (PKCS#8 is not written), or the "CryptEncodeObjectEx" error.
// The library's buffer of a private key is cleansed before it is freed.
TzuByteArray EncodeRsaKey(const EVP_PKEY* key, TzuRsaKeyForm form, const char* properties);

// Whether `key` holds the private exponent, not only the public half.
bool HasRsaPrivateKey(const EVP_PKEY* key);

}  // namespace zu
