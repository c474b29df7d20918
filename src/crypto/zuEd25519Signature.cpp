#include "crypto/zuEd25519Signature.h"

#include <openssl/err.h>

#include "base/zuSecret.h"
#include "crypto/zuRsaDer.h"

namespace zu {

TzuCryptApiSignatureEd25519::~TzuCryptApiSignatureEd25519() {
    ReleaseHandles();
}

void TzuCryptApiSignatureEd25519::ReleaseHandles() {
    fOperation.reset();
    fKey.reset();
    fHasPrivateKey = false;
    fHash.reset();
    fHashAlgorithm.reset();
    fMessage.clear();
    fStarted = false;
}

void TzuCryptApiSignatureEd25519::Init() {
    ReleaseHandles();
    ERR_clear_error();
    if (GetAlgorithmId() != 0) {
        fHashAlgorithm = FetchDigest(GetAlgorithmId(), nullptr);
        fHash = CreateDigest(fHashAlgorithm.get());
    }
    fOperation.reset(EVP_MD_CTX_new());
    if (!fOperation) RaiseRsaError("CryptAcquireContext", zuNTE_BAD_UID);
    fStarted = true;
}

void TzuCryptApiSignatureEd25519::Restart() {
    if (!fStarted) RaiseHashError("CryptCreateHash", zuNTE_BAD_HASH);
    fMessage.clear();
    if (!fHash) return;
    ERR_clear_error();
    if (EVP_DigestInit_ex2(fHash.get(), fHashAlgorithm.get(), nullptr) != 1)
        RaiseCryptError("CryptCreateHash");
}

void TzuCryptApiSignatureEd25519::Update(std::span<const std::uint8_t> data) {
    if (!fStarted) RaiseHashError("CryptHashData", zuNTE_BAD_HASH);
    if (fHash)
        HashData(fHash.get(), data);
    else
        fMessage.insert(fMessage.end(), data.begin(), data.end());
}

void TzuCryptApiSignatureEd25519::ImportKey(const TzuEd25519Key& key, bool withPrivateKey) {
    fKey.reset();
    fHasPrivateKey = false;
    TzuEvpPKeyPtr imported;
    if (const auto* own = dynamic_cast<const TzuCryptApiEd25519Key*>(&key)) {
        imported = own->ShareKey(withPrivateKey);
    } else {
        // Another library's key: through the forms every key exports.
        TzuCryptApiEd25519Key copy;
        if (withPrivateKey) {
            TzuByteArray exported = key.GetPrivateKey();
            const TzuSecret der = TzuSecret::Take(exported);
            copy.SetPrivateKey(der.Bytes());
        } else {
            copy.SetPublicKey(key.GetPublicKey());
        }
        imported = copy.ShareKey(withPrivateKey);
    }
    if (!fStarted) RaiseHashError("CryptImportKey", zuNTE_BAD_UID);
    fKey = std::move(imported);
    fHasPrivateKey = withPrivateKey;
}

void TzuCryptApiSignatureEd25519::SetPrivateKey(const TzuEd25519Key& key) {
    ImportKey(key, true);
}

void TzuCryptApiSignatureEd25519::SetPublicKey(const TzuEd25519Key& key) {
    ImportKey(key, false);
}

TzuByteArray TzuCryptApiSignatureEd25519::Digest(std::string_view functionName) const {
    if (!fHash) return {};
    ERR_clear_error();
    TzuEvpMdCtxPtr copy(EVP_MD_CTX_new());
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), fHash.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), value, &length) != 1)
        RaiseRsaError(functionName, zuNTE_BAD_HASH);
    return TzuByteArray(value, value + length);
}

TzuByteArray TzuCryptApiSignatureEd25519::Sign() {
    if (!fStarted) RaiseHashError("CryptSignHash", zuNTE_BAD_UID);
    if (!fKey || !fHasPrivateKey) RaiseHashError("CryptSignHash", zuNTE_NO_KEY);
    const TzuByteArray digest = Digest("CryptSignHash");
    const std::span<const std::uint8_t> data = fHash ? digest : fMessage;
    ERR_clear_error();
    // No digest: Ed25519 hashes what it is given itself.
    TzuByteArray signature(zuEd25519SignatureBytes);
    std::size_t length = signature.size();
    if (EVP_DigestSignInit_ex(fOperation.get(), nullptr, nullptr, nullptr, nullptr, fKey.get(),
                              nullptr) != 1 ||
        EVP_DigestSign(fOperation.get(), signature.data(), &length, data.data(), data.size()) != 1)
        RaiseRsaError("CryptSignHash", zuNTE_BAD_KEY);
    signature.resize(length);
    return signature;
}

bool TzuCryptApiSignatureEd25519::IsValidSignature(std::span<const std::uint8_t> signature) {
    if (!fKey) RaiseKeyRequired();
    if (!fStarted) RaiseHashError("CryptVerifySignature", zuNTE_BAD_UID);
    if (signature.size() != zuEd25519SignatureBytes) return false;
    const TzuByteArray digest = Digest("CryptVerifySignature");
    const std::span<const std::uint8_t> data = fHash ? digest : fMessage;
    ERR_clear_error();
    if (EVP_DigestVerifyInit_ex(fOperation.get(), nullptr, nullptr, nullptr, nullptr, fKey.get(),
                                nullptr) != 1)
        RaiseRsaError("CryptVerifySignature", zuNTE_BAD_KEY);
    const int ok = EVP_DigestVerify(fOperation.get(), signature.data(), signature.size(),
                                    data.data(), data.size());
    // A mismatch is the answer, not an error to keep for a later call.
    ERR_clear_error();
    return ok == 1;
}

void TzuCryptApiSignatureEd25519::Verify(std::span<const std::uint8_t> signature) {
    if (!IsValidSignature(signature)) RaiseCryptError(zuSignatureMismatchText, zuNTE_BAD_SIGNATURE);
}

}  // namespace zu
