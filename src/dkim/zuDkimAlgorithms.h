// The algorithm objects the signer and the verifier work with, made by name
// from the component's registry, and what depends on a signature's key type
// (a= "rsa-sha256" has the key type "rsa", which a key record names in k=):
// how a key record's p= becomes a key that verifies, and how a private key
// signs. A second key type adds a public key class and a case in
// ImportPublicKey and CreateSigner.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkimError.h"
#include "dkim/zuDkimSignature.h"
#include "dkim/zuDkimUtils.h"

namespace zu {

class TzuDkimAlgorithms;
class TzuDkimCanonicalizer;

// The public key of one key record.
class TzuDkimPublicKey {
  public:
    virtual ~TzuDkimPublicKey() = default;
    virtual int KeyBits() const = 0;
    // A verifier of signatures of `algorithm` (a=) that holds this key,
    // initialised; -12 for an algorithm of another key type.
    virtual std::unique_ptr<TzuSignature> CreateVerifier(std::string_view algorithm) const = 0;
};

// k=rsa: p= holds a SubjectPublicKeyInfo DER.
class TzuDkimRsaPublicKey : public TzuDkimPublicKey {
  public:
    TzuDkimRsaPublicKey(const TzuDkimAlgorithms& algorithms, const TzuByteArray& keyBytes);
    int KeyBits() const override;
    std::unique_ptr<TzuSignature> CreateVerifier(std::string_view algorithm) const override;

  private:
    const TzuDkimAlgorithms& fAlgorithms;
    std::unique_ptr<TzuRsaKey> fKey;
};

class TzuDkimAlgorithms {
  public:
    // `config` gives the registry, which its owner makes on first use.
    explicit TzuDkimAlgorithms(std::function<TzuConfig&()> config) : fConfig(std::move(config)) {}

    TzuConfig& Config() const { return fConfig(); }

    // The registry's object of that name, checked to be a T; a name the
    // registry does not know, or one registered for an object of another
    // kind, raises -12 ("The SignatureAlgorithm is invalid").
    template <class T>
    std::unique_ptr<T> Create(std::string_view name) const {
        std::unique_ptr<T> object;
        try {
            object = ConfigCast<T>(Config().CreateInstance(name));
        } catch (const EzuInvalidCast&) {
            RaiseDkimError(kDkimInvalidAlgorithm);
        }
        if (!object) RaiseDkimError(kDkimInvalidAlgorithm);
        return object;
    }

    // The key of a record of `keyType` (k=) from its decoded p=; a type this
    // verifier does not know raises -19.
    std::unique_ptr<TzuDkimPublicKey> ImportPublicKey(std::string_view keyType,
                                                      const TzuByteArray& keyBytes) const;
    // A signer of `algorithm` (a=) holding the private key, initialised;
    // raises -12 for an algorithm whose key type is not the key's, and the
    // crypto layer's -4 for a key without its private part.
    std::unique_ptr<TzuSignature> CreateSigner(std::string_view algorithm,
                                               const TzuRsaKey& signingKey) const;

    // The canonical body as the signature's c= and l= say, and how long the
    // whole canonical body is. `signing` clamps an l= beyond the body (the
    // signer never claims more than there is); a verifier fails it.
    std::string CanonicalBody(const TzuStringList& message, TzuDkimSignature& signature,
                              bool signing, std::size_t* wholeLength = nullptr) const;
    TzuByteArray ComputeBodyHash(const TzuStringList& message, TzuDkimSignature& signature,
                                 bool signing, std::size_t* wholeLength = nullptr) const;
    // The canonical DKIM-Signature field at `fieldIndex` of `list`, its b= value
    // cleared when `clearSignature`, without its final CR LF.
    static std::string CanonicalSignatureField(const TzuDkimCanonicalizer& canonicalizer,
                                               TzuDkimHeaderFieldList& list, int fieldIndex,
                                               bool clearSignature);

  private:
    std::function<TzuConfig&()> fConfig;
};

}  // namespace zu
