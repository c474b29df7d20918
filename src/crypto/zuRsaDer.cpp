#include "crypto/zuRsaDer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "crypto/zuCryptProvider.h"

namespace zu {

namespace {

using TzuDecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, TzuCryptDeleter<OSSL_DECODER_CTX_free>>;
using TzuEncoderCtxPtr = std::unique_ptr<OSSL_ENCODER_CTX, TzuCryptDeleter<OSSL_ENCODER_CTX_free>>;

struct TzuFormInfo {
    const char* Structure;
    int Selection;
};

TzuFormInfo FormInfo(TzuRsaKeyForm form) {
    switch (form) {
        case TzuRsaKeyForm::rkfPrivateKey:
            return {"type-specific", EVP_PKEY_KEYPAIR};
        case TzuRsaKeyForm::rkfPrivateKeyInfo:
            return {"PrivateKeyInfo", EVP_PKEY_KEYPAIR};
        case TzuRsaKeyForm::rkfRsaPublicKey:
            return {"type-specific", EVP_PKEY_PUBLIC_KEY};
        case TzuRsaKeyForm::rkfPublicKeyInfo:
            break;
    }
    return {"SubjectPublicKeyInfo", EVP_PKEY_PUBLIC_KEY};
}

// One DER value's tag and content at the start of `der`.
struct TzuDerValue {
    std::uint8_t Tag = 0;
    std::span<const std::uint8_t> Content;
    std::size_t Size = 0;  // header and content
};

bool ReadDerValue(std::span<const std::uint8_t> der, TzuDerValue& value) {
    if (der.size() < 2) return false;
    value.Tag = der[0];
    std::size_t length = der[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        // Keys fit in four length octets; 0x80 alone is BER's indefinite form.
        if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = length << 8 | der[2 + i];
        header += octets;
    }
    if (length > der.size() - header) return false;
    value.Content = der.subspan(header, length);
    value.Size = header + length;
    return true;
}

// The decoders take either public form for the other, and read the inside of
// a SubjectPublicKeyInfo loosely (unused bits, bytes after the key in its bit
// string, any algorithm parameters), so the shape decides: the whole input is
// one SEQUENCE whose first element is the modulus INTEGER (RSAPublicKey), or
// the AlgorithmIdentifier of rsaEncryption with NULL parameters (or none, as
// some encoders leave them out) followed by a BIT STRING with no unused bits
// that holds exactly one SEQUENCE, the RSAPublicKey (SubjectPublicKeyInfo).
bool HasPublicKeyShape(std::span<const std::uint8_t> der, TzuRsaKeyForm form) {
    static constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                      0x0D, 0x01, 0x01, 0x01};
    TzuDerValue outer, first;
    if (!ReadDerValue(der, outer) || outer.Tag != 0x30 || outer.Size != der.size() ||
        !ReadDerValue(outer.Content, first))
        return false;
    if (form == TzuRsaKeyForm::rkfRsaPublicKey) return first.Tag == 0x02;
    TzuDerValue oid;
    if (first.Tag != 0x30 || !ReadDerValue(first.Content, oid) || oid.Tag != 0x06 ||
        !std::equal(oid.Content.begin(), oid.Content.end(), std::begin(kRsaEncryption),
                    std::end(kRsaEncryption)))
        return false;
    const std::span<const std::uint8_t> parameters = first.Content.subspan(oid.Size);
    if (!parameters.empty() &&
        !(parameters.size() == 2 && parameters[0] == 0x05 && parameters[1] == 0x00))
        return false;
    const std::span<const std::uint8_t> rest = outer.Content.subspan(first.Size);
    TzuDerValue keyBits, key;
    if (!ReadDerValue(rest, keyBits) || keyBits.Tag != 0x03 || keyBits.Size != rest.size() ||
        keyBits.Content.empty() || keyBits.Content[0] != 0)
        return false;
    const std::span<const std::uint8_t> keyDer = keyBits.Content.subspan(1);
    return ReadDerValue(keyDer, key) && key.Tag == 0x30 && key.Size == keyDer.size();
}

// Whether neither the modulus nor the public exponent is zero: the decoders
// take a zero INTEGER, which no operation can use. (An INTEGER whose top bit
// is set, a modulus written without its leading zero byte, counts as the
// unsigned number its bytes spell, as the library reads it.)
bool HasNonZeroParams(const EVP_PKEY* key) {
    bool nonZero = true;
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E}) {
        BIGNUM* value = nullptr;
        nonZero =
            nonZero && EVP_PKEY_get_bn_param(key, name, &value) == 1 && value && !BN_is_zero(value);
        BN_free(value);
    }
    return nonZero;
}

bool IsPrivateForm(TzuRsaKeyForm form) {
    return form == TzuRsaKeyForm::rkfPrivateKey || form == TzuRsaKeyForm::rkfPrivateKeyInfo;
}

}  // namespace

void RaiseKeyRequired() {
    RaiseCryptError(zuKeyRequiredText, zuKeyRequired);
}

void RaiseRsaError(std::string_view functionName, std::int32_t code) {
    const unsigned long error = ERR_peek_error();
    std::string text = error ? CryptErrorText(error) : std::string();
    ERR_clear_error();
    if (text.empty()) RaiseHashError(functionName, code);
    RaiseCryptError(text, code);
}

bool HasRsaPrivateKey(const EVP_PKEY* key) {
    BIGNUM* d = nullptr;
    const bool has = key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1 && d;
    BN_clear_free(d);
    ERR_clear_error();  // a public key's missing exponent is no error to report later
    return has;
}

TzuEvpPKeyPtr DecodeRsaKey(std::span<const std::uint8_t> der, TzuRsaKeyForm form,
                           const char* properties) {
    ERR_clear_error();
    if (!IsPrivateForm(form) && !HasPublicKeyShape(der, form))
        RaiseHashError("CryptDecodeObjectEx", zuCRYPT_E_ASN1_BADTAG);
    const TzuFormInfo info = FormInfo(form);
    EVP_PKEY* decoded = nullptr;
    TzuDecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", info.Structure, "RSA",
                                                       info.Selection, nullptr, properties));
    if (!ctx || OSSL_DECODER_CTX_get_num_decoders(ctx.get()) == 0)
        RaiseRsaError("CryptDecodeObjectEx", zuNTE_BAD_ALGID);
    const unsigned char* data = der.data();
    std::size_t left = der.size();
    const int ok = OSSL_DECODER_from_data(ctx.get(), &data, &left);
    TzuEvpPKeyPtr key(decoded);
    if (ok != 1 || !key) RaiseRsaError("CryptDecodeObjectEx", zuCRYPT_E_ASN1_CORRUPT);
    // The decoders read one DER value: whatever follows it is not part of
    // the key, and a key with more after it is not the structure asked for.
    if (left != 0) RaiseRsaError("CryptDecodeObjectEx", zuCRYPT_E_ASN1_CORRUPT);
    // RSA-PSS keys share the decoders but are restricted to one padding.
    if (!EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        RaiseRsaError("CryptDecodeObjectEx", zuNTE_BAD_ALGID);
    if (!HasNonZeroParams(key.get())) {
        ERR_clear_error();
        RaiseHashError("CryptImportKey", zuNTE_BAD_DATA);
    }
    // Larger moduli the library works with in no operation.
    if (EVP_PKEY_get_bits(key.get()) > zuRsaMaxKeyBits)
        RaiseHashError("CryptImportKey", zuNTE_BAD_DATA);
    if (IsPrivateForm(form) && !HasRsaPrivateKey(key.get()))
        RaiseRsaError("CryptDecodeObjectEx", zuNTE_BAD_KEY);
    return key;
}

TzuEvpPKeyPtr DecodeRsaPrivateKey(std::span<const std::uint8_t> der, const char* properties) {
    try {
        return DecodeRsaKey(der, TzuRsaKeyForm::rkfPrivateKey, properties);
    } catch (const EzuCryptError&) {
        // What key generators of other tools write; its error is the one to
        // tell, since PKCS#1 was only the first guess.
    }
    return DecodeRsaKey(der, TzuRsaKeyForm::rkfPrivateKeyInfo, properties);
}

TzuByteArray EncodeRsaKey(const EVP_PKEY* key, TzuRsaKeyForm form, const char* properties) {
    ERR_clear_error();
    const TzuFormInfo info = FormInfo(form);
    TzuEncoderCtxPtr ctx(
        OSSL_ENCODER_CTX_new_for_pkey(key, info.Selection, "DER", info.Structure, properties));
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

}  // namespace zu
