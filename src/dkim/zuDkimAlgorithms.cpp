#include "dkim/zuDkimAlgorithms.h"

#include <algorithm>

#include "crypto/zuCryptHash.h"
#include "crypto/zuEd25519Signature.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "dkim/zuDkimKeyType.h"

namespace zu {

TzuDkimRsaPublicKey::TzuDkimRsaPublicKey(const TzuDkimAlgorithms& algorithms,
                                         const TzuByteArray& keyBytes)
    : fAlgorithms(algorithms), fKey(algorithms.Create<TzuRsaKey>("rsa")) {
    fKey->Init();
    fKey->SetPublicKeyInfo(keyBytes);
}

int TzuDkimRsaPublicKey::KeyBits() const {
    return fKey->KeyLength();
}

std::unique_ptr<TzuSignature> TzuDkimRsaPublicKey::CreateVerifier(
    std::string_view algorithm) const {
    if (DkimSignatureKeyType(algorithm) != "rsa") RaiseDkimError(kDkimInvalidAlgorithm);
    auto verifier = fAlgorithms.Create<TzuSignatureRsa>(algorithm);
    verifier->Init();
    verifier->SetPublicKey(*fKey);
    return verifier;
}

TzuDkimEd25519PublicKey::TzuDkimEd25519PublicKey(const TzuDkimAlgorithms& algorithms,
                                                 const TzuByteArray& keyBytes)
    : fAlgorithms(algorithms), fKey(algorithms.Create<TzuEd25519Key>("ed25519")) {
    fKey->Init();
    fKey->SetPublicKey(keyBytes);
}

std::unique_ptr<TzuSignature> TzuDkimEd25519PublicKey::CreateVerifier(
    std::string_view algorithm) const {
    if (DkimSignatureKeyType(algorithm) != "ed25519") RaiseDkimError(kDkimInvalidAlgorithm);
    auto verifier = fAlgorithms.Create<TzuSignatureEd25519>(algorithm);
    verifier->Init();
    verifier->SetPublicKey(*fKey);
    return verifier;
}

std::unique_ptr<TzuDkimPublicKey> TzuDkimAlgorithms::ImportPublicKey(
    std::string_view keyType, const TzuByteArray& keyBytes) const {
    if (keyBytes.empty()) RaiseDkimError(kDkimInvalidKey);
    if (keyType == "rsa") return std::make_unique<TzuDkimRsaPublicKey>(*this, keyBytes);
    if (keyType == "ed25519") return std::make_unique<TzuDkimEd25519PublicKey>(*this, keyBytes);
    RaiseDkimError(kDkimInvalidKey);
}

std::unique_ptr<TzuSignature> TzuDkimAlgorithms::CreateSigner(std::string_view algorithm,
                                                              TzuDkimSigningKeys& keys) const {
    const std::string keyType = DkimSignatureKeyType(algorithm);
    if (keyType == "rsa") {
        auto signer = Create<TzuSignatureRsa>(algorithm);
        signer->Init();
        signer->SetPrivateKey(keys.SigningKey());
        return signer;
    }
    if (keyType == "ed25519") {
        auto signer = Create<TzuSignatureEd25519>(algorithm);
        signer->Init();
        signer->SetPrivateKey(keys.Ed25519SigningKey());
        return signer;
    }
    RaiseDkimError(kDkimInvalidAlgorithm);
}

std::string TzuDkimAlgorithms::CanonicalBody(const TzuStringList& message,
                                             TzuDkimSignature& signature, bool signing,
                                             std::size_t* wholeLength) const {
    const auto canonicalizer = Create<TzuDkimCanonicalizer>(signature.GetBodyCanonicalization());
    std::string text = canonicalizer->CanonicalizeBody(message);
    if (wholeLength) *wholeLength = text.size();
    const auto length = static_cast<std::size_t>(std::max(signature.BodyLength(), 0));
    if (length > 0) {
        if (length > text.size()) {
            // An l= beyond the body would let anyone append up to it.
            if (!signing) RaiseDkimError(kDkimBodyHashDiffers);
            signature.SetBodyLength(static_cast<int>(text.size()));
        } else {
            text.resize(length);
        }
    }
    return text;
}

TzuByteArray TzuDkimAlgorithms::ComputeBodyHash(const TzuStringList& message,
                                                TzuDkimSignature& signature, bool signing,
                                                std::size_t* wholeLength) const {
    const auto hash = Create<TzuHash>(signature.GetHashAlgorithm());
    hash->Init();
    // The lines are hashed as received: 8-bit text passes through unchanged.
    const std::string text = CanonicalBody(message, signature, signing, wholeLength);
    hash->Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size()));
    TzuByteArray digest;
    hash->Digest(digest);
    return digest;
}

std::string TzuDkimAlgorithms::CanonicalSignatureField(const TzuDkimCanonicalizer& canonicalizer,
                                                       TzuDkimHeaderFieldList& list, int fieldIndex,
                                                       bool clearSignature) {
    TzuStringList copy;
    list.GetFieldLines(fieldIndex, copy);
    if (clearSignature) {
        TzuDkimHeaderFieldList field;
        field.Parse(0, copy);
        field.ClearFieldItemValue(0, "b");
    }
    std::string text = canonicalizer.CanonicalizeHeader(copy, "DKIM-Signature");
    // The field is hashed without its final line end, wherever b= stands in it
    // (RFC 6376 section 3.7).
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    return text;
}

}  // namespace zu
