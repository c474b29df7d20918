#include "crypto/zuEd25519Key.h"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "crypto/zuCryptProvider.h"
#include "crypto/zuRsaDer.h"

namespace zu {

namespace {

using TzuDecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, TzuCryptDeleter<OSSL_DECODER_CTX_free>>;
using TzuEncoderCtxPtr = std::unique_ptr<OSSL_ENCODER_CTX, TzuCryptDeleter<OSSL_ENCODER_CTX_free>>;

// SubjectPublicKeyInfo of id-Ed25519 (1.3.101.112) up to the key bits: RFC
// 8410 leaves the parameters out and the 32-byte key fills its BIT STRING,
// so every such structure starts with exactly these bytes.
constexpr std::uint8_t kPublicKeyInfoPrefix[] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

[[noreturn]] void RaiseWrongLength(const char* what, std::size_t size) {
    RaiseCryptError(std::string("An Ed25519 ") + what + " is " + std::to_string(zuEd25519KeyBytes) +
                        " bytes, not " + std::to_string(size),
                    zuNTE_BAD_DATA);
}

bool HoldsEd25519(const EVP_PKEY* key) {
    return key && EVP_PKEY_is_a(key, "ED25519") && EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
}

}  // namespace

void TzuCryptApiEd25519Key::Init() {
    fKey.reset();
    fHasPrivateKey = false;
}

const EVP_PKEY* TzuCryptApiEd25519Key::RequireKey() const {
    if (!fKey) RaiseKeyRequired();
    return fKey.get();
}

void TzuCryptApiEd25519Key::GenerateKey() {
    Init();
    ERR_clear_error();
    EVP_PKEY* generated = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!generated) RaiseRsaError("CryptGenKey", zuNTE_BAD_FLAGS);
    fKey.reset(generated);
    fHasPrivateKey = true;
}

TzuEvpPKeyPtr TzuCryptApiEd25519Key::ShareKey(bool withPrivateKey) const {
    const EVP_PKEY* key = RequireKey();
    if (withPrivateKey && !fHasPrivateKey) RaiseHashError("CryptExportKey", zuNTE_BAD_KEY_STATE);
    return PKeyRef(const_cast<EVP_PKEY*>(key));
}

TzuByteArray TzuCryptApiEd25519Key::GetPrivateKey() const {
    const TzuEvpPKeyPtr key = ShareKey(true);
    ERR_clear_error();
    TzuEncoderCtxPtr ctx(OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "DER",
                                                       "PrivateKeyInfo", nullptr));
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0)
        RaiseRsaError("CryptEncodeObjectEx", zuNTE_BAD_KEY);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    if (OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1 || !data)
        RaiseRsaError("CryptEncodeObjectEx", zuNTE_BAD_KEY);
    TzuByteArray der;
    try {
        der.assign(data, data + length);
    } catch (...) {
        OPENSSL_clear_free(data, length);
        throw;
    }
    OPENSSL_clear_free(data, length);
    return der;
}

TzuByteArray TzuCryptApiEd25519Key::GetPublicKey() const {
    const EVP_PKEY* key = RequireKey();
    TzuByteArray raw(zuEd25519KeyBytes);
    std::size_t length = raw.size();
    ERR_clear_error();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size())
        RaiseRsaError("CryptExportKey", zuNTE_BAD_KEY);
    return raw;
}

TzuByteArray TzuCryptApiEd25519Key::GetPublicKeyInfo() const {
    TzuByteArray der(std::begin(kPublicKeyInfoPrefix), std::end(kPublicKeyInfoPrefix));
    const TzuByteArray raw = GetPublicKey();
    der.insert(der.end(), raw.begin(), raw.end());
    return der;
}

void TzuCryptApiEd25519Key::SetPrivateKey(std::span<const std::uint8_t> data) {
    Init();
    if (data.empty()) RaiseKeyRequired();
    ERR_clear_error();
    EVP_PKEY* decoded = nullptr;
    TzuDecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", "PrivateKeyInfo", "ED25519",
                                                       EVP_PKEY_KEYPAIR, nullptr, nullptr));
    if (!ctx || OSSL_DECODER_CTX_get_num_decoders(ctx.get()) == 0)
        RaiseRsaError("CryptDecodeObjectEx", zuNTE_BAD_ALGID);
    const unsigned char* p = data.data();
    std::size_t left = data.size();
    const int ok = OSSL_DECODER_from_data(ctx.get(), &p, &left);
    TzuEvpPKeyPtr key(decoded);
    // One whole PrivateKeyInfo of an Ed25519 key: bytes after it, or a key of
    // another type the decoders let through, are not what was asked for.
    if (ok != 1 || !key || left != 0) RaiseRsaError("CryptDecodeObjectEx", zuCRYPT_E_ASN1_CORRUPT);
    if (!HoldsEd25519(key.get())) RaiseRsaError("CryptDecodeObjectEx", zuNTE_BAD_ALGID);
    fKey = std::move(key);
    fHasPrivateKey = true;
}

void TzuCryptApiEd25519Key::SetRawPrivateKey(std::span<const std::uint8_t> data) {
    Init();
    if (data.empty()) RaiseKeyRequired();
    if (data.size() != zuEd25519KeyBytes) RaiseWrongLength("private key", data.size());
    ERR_clear_error();
    EVP_PKEY* key =
        EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, data.data(), data.size());
    if (!key) RaiseRsaError("CryptImportKey", zuNTE_BAD_DATA);
    fKey.reset(key);
    fHasPrivateKey = true;
}

void TzuCryptApiEd25519Key::SetPublicKey(std::span<const std::uint8_t> data) {
    Init();
    if (data.empty()) RaiseKeyRequired();
    if (data.size() != zuEd25519KeyBytes) RaiseWrongLength("public key", data.size());
    ERR_clear_error();
    EVP_PKEY* key =
        EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, data.data(), data.size());
    if (!key) RaiseRsaError("CryptImportKey", zuNTE_BAD_DATA);
    fKey.reset(key);
}

void TzuCryptApiEd25519Key::SetPublicKeyInfo(std::span<const std::uint8_t> data) {
    Init();
    if (data.empty()) RaiseKeyRequired();
    constexpr std::size_t prefix = sizeof kPublicKeyInfoPrefix;
    if (data.size() != prefix + zuEd25519KeyBytes ||
        !std::equal(std::begin(kPublicKeyInfoPrefix), std::end(kPublicKeyInfoPrefix), data.begin()))
        RaiseHashError("CryptDecodeObjectEx", zuCRYPT_E_ASN1_BADTAG);
    SetPublicKey(data.subspan(prefix));
}

}  // namespace zu
