#include "crypto/zuCryptSignature.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "base/zuSecret.h"

namespace zu {

void TzuSignature::Update(const TzuByteArray& buffer, int index, int count) {
    if (index < 0 || count < 0 || static_cast<std::size_t>(index) > buffer.size() ||
        static_cast<std::size_t>(count) > buffer.size() - static_cast<std::size_t>(index))
        throw EzuRangeError("Signature data range outside the buffer");
    Update(std::span<const std::uint8_t>(buffer).subspan(index, count));
}

namespace {

TzuEvpSignaturePtr FetchRsaSignature(const char* properties) {
    if (!properties) {
        // Fetched once for the default providers: a fetch per Init cost more
        // than the hashing of a short message.
        static const TzuEvpSignaturePtr shared(EVP_SIGNATURE_fetch(nullptr, "RSA", nullptr));
        if (shared && EVP_SIGNATURE_up_ref(shared.get()) == 1)
            return TzuEvpSignaturePtr(shared.get());
    }
    return TzuEvpSignaturePtr(EVP_SIGNATURE_fetch(nullptr, "RSA", properties));
}

}  // namespace

TzuCryptApiSignatureRsa::~TzuCryptApiSignatureRsa() {
    ReleaseHandles();
}

void TzuCryptApiSignatureRsa::ReleaseHandles() {
    fVerifyContext.reset();
    fKey.reset();
    fHasPrivateKey = false;
    fHash.reset();
    fHashAlgorithm.reset();
    fProvider.reset();
    fProviderName.reset();
}

const char* TzuCryptApiSignatureRsa::ProviderProperties() const {
    if (!fProviderName) fProviderName = std::string(Trim(GetProviderName()));
    return fProviderName->empty() ? nullptr : fProviderName->c_str();
}

void TzuCryptApiSignatureRsa::Init() {
    ReleaseHandles();
    ERR_clear_error();
    fProvider = FetchRsaSignature(ProviderProperties());
    if (!fProvider) RaiseRsaError("CryptAcquireContext", zuNTE_BAD_UID);
    fHashAlgorithm = FetchDigest(GetAlgorithmId(), ProviderProperties());
    fHash = CreateDigest(fHashAlgorithm.get());
}

void TzuCryptApiSignatureRsa::Restart() {
    if (!fHash || !fHashAlgorithm) RaiseHashError("CryptCreateHash", zuNTE_BAD_HASH);
    ERR_clear_error();
    if (EVP_DigestInit_ex2(fHash.get(), fHashAlgorithm.get(), nullptr) != 1)
        RaiseCryptError("CryptCreateHash");
}

void TzuCryptApiSignatureRsa::Update(std::span<const std::uint8_t> data) {
    HashData(fHash.get(), data);
}

void TzuCryptApiSignatureRsa::ImportKey(const TzuRsaKey& key, bool withPrivateKey) {
    fKeySpec = key.KeySpec();
    fVerifyContext.reset();
    TzuEvpPKeyPtr imported;
    if (const auto* own = dynamic_cast<const TzuCryptApiRsaKey*>(&key)) {
        // Same library, and its keys never change: share it rather than pay
        // for encoding and decoding the DER it would export.
        imported = own->ShareKey(withPrivateKey);
        fKey.reset();
        fHasPrivateKey = false;
    } else {
        TzuByteArray exported = withPrivateKey ? key.GetPrivateKey() : key.GetRsaPublicKey();
        const TzuSecret der = TzuSecret::Take(exported);
        if (der.Empty()) RaiseKeyRequired();
        fKey.reset();
        fHasPrivateKey = false;
        imported = withPrivateKey ? DecodeRsaPrivateKey(der.Bytes(), ProviderProperties())
                                  : DecodeRsaKey(der.Bytes(), TzuRsaKeyForm::rkfRsaPublicKey,
                                                 ProviderProperties());
    }
    if (!fProvider) RaiseHashError("CryptImportKey", zuNTE_BAD_UID);
    fHasPrivateKey = withPrivateKey;
    fKey = std::move(imported);
}

void TzuCryptApiSignatureRsa::SetPrivateKey(const TzuRsaKey& key) {
    ImportKey(key, true);
}

void TzuCryptApiSignatureRsa::SetPublicKey(const TzuRsaKey& key) {
    ImportKey(key, false);
}

TzuByteArray TzuCryptApiSignatureRsa::CurrentDigest(std::string_view functionName) const {
    if (!fHash) RaiseHashError(functionName, zuNTE_BAD_HASH);
    ERR_clear_error();
    TzuEvpMdCtxPtr copy(EVP_MD_CTX_new());
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), fHash.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), value, &length) != 1)
        RaiseRsaError(functionName, zuNTE_BAD_HASH);
    return TzuByteArray(value, value + length);
}

TzuEvpPKeyCtxPtr TzuCryptApiSignatureRsa::OperationContext(bool sign) const {
    const char* functionName = sign ? "CryptSignHash" : "CryptVerifySignature";
    // PKCS#1 v1.5 padding, and the hash whose DigestInfo goes into it. Set as
    // parameters: the older setters cost a translation each.
    int padding = RSA_PKCS1_PADDING;
    const char* digest = fHashAlgorithm ? EVP_MD_get0_name(fHashAlgorithm.get()) : nullptr;
    if (!digest) RaiseHashError(functionName, zuNTE_BAD_HASH);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_SIGNATURE_PARAM_PAD_MODE, &padding),
        OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    TzuEvpPKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, fKey.get(), ProviderProperties()));
    if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_params(ctx.get(), params) != 1)
        RaiseRsaError(functionName, zuNTE_BAD_KEY);
    return ctx;
}

TzuByteArray TzuCryptApiSignatureRsa::Sign() {
    if (!fProvider) RaiseHashError("CryptSignHash", zuNTE_BAD_UID);
    if (!fKey || !fHasPrivateKey) RaiseHashError("CryptSignHash", zuNTE_NO_KEY);
    const TzuByteArray digest = CurrentDigest("CryptSignHash");
    const TzuEvpPKeyCtxPtr ctx = OperationContext(true);
    std::size_t length = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1)
        RaiseRsaError("CryptSignHash", zuNTE_BAD_KEY);
    TzuByteArray signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
        RaiseRsaError("CryptSignHash", zuNTE_BAD_KEY);
    signature.resize(length);
    return signature;
}

void TzuCryptApiSignatureRsa::SetVerifyFailure() {
    const unsigned long code = ERR_peek_error();
    std::string text = code ? CryptErrorText(code) : std::string();
    ERR_clear_error();
    // A signature that does not match is one condition, whichever check of
    // the library caught it.
    fVerifyCode = zuNTE_BAD_SIGNATURE;
    fVerifyMessage =
        text.empty() ? "CryptVerifySignature error - " + std::to_string(fVerifyCode) : text;
}

bool TzuCryptApiSignatureRsa::IsValidSignature(std::span<const std::uint8_t> signature) {
    fVerifyMessage.clear();
    fVerifyCode = 0;
    if (!fKey) RaiseKeyRequired();
    ERR_clear_error();
    const int size = EVP_PKEY_get_size(fKey.get());
    if (size <= 0 || signature.size() > static_cast<std::size_t>(size)) {
        SetVerifyFailure();
        return false;
    }
    TzuByteArray padded;
    if (signature.size() < static_cast<std::size_t>(size)) {
        // Some signers drop the leading zero bytes of the octet string.
        padded.assign(static_cast<std::size_t>(size) - signature.size(), 0);
        padded.insert(padded.end(), signature.begin(), signature.end());
        signature = padded;
    }
    const TzuByteArray digest = CurrentDigest("CryptVerifySignature");
    // The context holds no state of one verification, so it serves them all.
    if (!fVerifyContext) fVerifyContext = OperationContext(false);
    if (EVP_PKEY_verify(fVerifyContext.get(), signature.data(), signature.size(), digest.data(),
                        digest.size()) == 1)
        return true;
    SetVerifyFailure();
    return false;
}

void TzuCryptApiSignatureRsa::Verify(std::span<const std::uint8_t> signature) {
    if (!IsValidSignature(signature)) RaiseCryptError(fVerifyMessage, fVerifyCode);
}

}  // namespace zu
