#include "crypto/zuRsaKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "base/zuAscii.h"
#include "crypto/zuBigIntegerHelper.h"
#include "crypto/zuCryptProvider.h"

namespace zu {

namespace {

using TzuBignumPtr = std::unique_ptr<BIGNUM, TzuCryptDeleter<BN_free>>;
using TzuParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, TzuCryptDeleter<OSSL_PARAM_BLD_free>>;
using TzuParamsPtr = std::unique_ptr<OSSL_PARAM, TzuCryptDeleter<OSSL_PARAM_free>>;

// The public exponent as a 32-bit number, by the length it is written in:
// one to three bytes as they stand, four or more by their first four.
std::uint32_t ExponentValue(std::span<const std::uint8_t> exponent) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < exponent.size() && i < 4; ++i) value = value << 8 | exponent[i];
    return value;
}

TzuByteArray BignumBytes(const BIGNUM* n, int length) {
    TzuByteArray bytes(static_cast<std::size_t>(length));
    if (BN_bn2binpad(n, bytes.data(), length) != length)
        RaiseRsaError("CryptExportKey", zuNTE_BAD_KEY);
    return bytes;
}

TzuBignumPtr KeyParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1 || !value)
        RaiseRsaError("CryptExportKey", zuNTE_BAD_KEY);
    return TzuBignumPtr(value);
}

}  // namespace

TzuCryptApiRsaKey::~TzuCryptApiRsaKey() {
    ReleaseHandles();
}

void TzuCryptApiRsaKey::ReleaseHandles() {
    fKey.reset();
    fProvider.reset();
    fProviderName.reset();
}

const char* TzuCryptApiRsaKey::ProviderProperties() const {
    if (!fProviderName) fProviderName = std::string(Trim(GetProviderName()));
    return fProviderName->empty() ? nullptr : fProviderName->c_str();
}

void TzuCryptApiRsaKey::Init() {
    ReleaseHandles();
    ERR_clear_error();
    fProvider.reset(EVP_KEYMGMT_fetch(nullptr, "RSA", ProviderProperties()));
    if (!fProvider) RaiseRsaError("CryptAcquireContext", zuNTE_BAD_UID);
}

void TzuCryptApiRsaKey::RequireProvider(std::string_view functionName) const {
    if (!fProvider) RaiseHashError(functionName, zuNTE_BAD_UID);
}

const EVP_PKEY* TzuCryptApiRsaKey::RequireKey() const {
    if (!fKey) RaiseKeyRequired();
    return fKey.get();
}

void TzuCryptApiRsaKey::ReadKeyParams() {
    if (!fKey) return;
    SetKeySpec(zuAT_KEYEXCHANGE);
    const int bits = EVP_PKEY_get_bits(fKey.get());
    if (bits > 0) SetKeyLength(bits);
}

void TzuCryptApiRsaKey::Import(TzuEvpPKeyPtr key) {
    RequireProvider("CryptImportKey");
    fKey = std::move(key);
    ReadKeyParams();
}

void TzuCryptApiRsaKey::GenerateKey() {
    fKey.reset();
    RequireProvider("CryptGenKey");
    // Beyond these the library refuses the size or takes minutes over it.
    if (KeyLength() < zuRsaMinKeyBits || KeyLength() > zuRsaMaxKeyBits)
        RaiseHashError("CryptGenKey", zuNTE_BAD_FLAGS);
    ERR_clear_error();
    TzuEvpPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", ProviderProperties()));
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), KeyLength()) != 1 ||
        EVP_PKEY_generate(ctx.get(), &generated) != 1 || !generated)
        RaiseRsaError("CryptGenKey", zuNTE_BAD_FLAGS);
    fKey.reset(generated);
    ReadKeyParams();
}

TzuEvpPKeyPtr TzuCryptApiRsaKey::ShareKey(bool withPrivateKey) const {
    const EVP_PKEY* key = RequireKey();
    if (withPrivateKey && !HasRsaPrivateKey(key))
        RaiseHashError("CryptExportKey", zuNTE_BAD_KEY_STATE);
    return PKeyRef(const_cast<EVP_PKEY*>(key));
}

TzuByteArray TzuCryptApiRsaKey::Export(TzuRsaKeyForm form, bool withPrivateKey) const {
    const TzuEvpPKeyPtr key = ShareKey(withPrivateKey);
    return EncodeRsaKey(key.get(), form, ProviderProperties());
}

TzuByteArray TzuCryptApiRsaKey::GetPrivateKey() const {
    return Export(TzuRsaKeyForm::rkfPrivateKey, true);
}

TzuByteArray TzuCryptApiRsaKey::GetRsaPublicKey() const {
    return Export(TzuRsaKeyForm::rkfRsaPublicKey, false);
}

TzuByteArray TzuCryptApiRsaKey::GetPublicKeyInfo() const {
    return Export(TzuRsaKeyForm::rkfPublicKeyInfo, false);
}

void TzuCryptApiRsaKey::SetPrivateKey(std::span<const std::uint8_t> data) {
    if (data.empty()) RaiseKeyRequired();
    fKey.reset();
    Import(DecodeRsaPrivateKey(data, ProviderProperties()));
}

void TzuCryptApiRsaKey::SetRsaPublicKey(std::span<const std::uint8_t> data) {
    if (data.empty()) RaiseKeyRequired();
    fKey.reset();
    Import(DecodeRsaKey(data, TzuRsaKeyForm::rkfRsaPublicKey, ProviderProperties()));
}

void TzuCryptApiRsaKey::SetPublicKeyInfo(std::span<const std::uint8_t> data) {
    if (data.empty()) RaiseKeyRequired();
    fKey.reset();
    TzuEvpPKeyPtr key = DecodeRsaKey(data, TzuRsaKeyForm::rkfPublicKeyInfo, ProviderProperties());
    RequireProvider("CryptImportPublicKeyInfoEx");
    Import(std::move(key));
}

void TzuCryptApiRsaKey::SetPublicKeyParams(std::span<const std::uint8_t> modulus,
                                           std::span<const std::uint8_t> exponent) {
    fKey.reset();
    RequireProvider("CryptImportKey");
    // The zero a DER INTEGER puts in front of a modulus whose top bit is set
    // is no part of it.
    const TzuByteArray n = TzuBigIntegerHelper::TrimLeadingZeros(modulus);
    const std::uint32_t e = ExponentValue(exponent);
    // A zero modulus or exponent is no key; the library would take it and
    // fail only later, in every verification.
    if (TzuBigIntegerHelper::FirstNonZeroIndex(n) < 0 || e == 0)
        RaiseHashError("CryptImportKey", zuNTE_BAD_DATA);
    if (n.size() * 8 > static_cast<std::size_t>(zuRsaMaxKeyBits))
        RaiseHashError("CryptImportKey", zuNTE_BAD_DATA);

    ERR_clear_error();
    TzuBignumPtr nValue(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
    TzuBignumPtr eValue(BN_new());
    TzuParamBldPtr build(OSSL_PARAM_BLD_new());
    if (!nValue || !eValue || !build || BN_set_word(eValue.get(), e) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, nValue.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, eValue.get()) != 1)
        RaiseRsaError("CryptImportKey", zuNTE_BAD_DATA);
    TzuParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    TzuEvpPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", ProviderProperties()));
    EVP_PKEY* imported = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &imported, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 ||
        !imported)
        RaiseRsaError("CryptImportKey", zuNTE_BAD_DATA);
    Import(TzuEvpPKeyPtr(imported));
}

void TzuCryptApiRsaKey::GetPublicKeyParams(TzuByteArray& modulus, TzuByteArray& exponent) const {
    modulus.clear();
    exponent.clear();
    const EVP_PKEY* key = RequireKey();
    RequireProvider("CryptExportKey");
    ERR_clear_error();
    const TzuBignumPtr n = KeyParam(key, OSSL_PKEY_PARAM_RSA_N);
    const TzuBignumPtr e = KeyParam(key, OSSL_PKEY_PARAM_RSA_E);
    modulus = BignumBytes(n.get(), BN_num_bytes(n.get()));
    exponent = BignumBytes(e.get(), BN_num_bytes(e.get()));
}

}  // namespace zu
