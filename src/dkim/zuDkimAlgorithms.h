// The algorithm objects the signer and the verifier work with, made by name
// from the component's registry, and what depends on a signature's key type
// (a= "rsa-sha256" has the key type "rsa", which a key record names in k=):
// how a key record's p= becomes a key that verifies, and how a private key
// signs. Each key type (rsa, ed25519) is a public key class, a case in
// ImportPublicKey and CreateSigner, and its names in TzuDkimConfig.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuEd25519Key.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkimError.h"
#include "dkim/zuDkimPolicy.h"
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
    // Whether the policy trusts a key of this size: RFC 8301's minimum is for
    // RSA; an Ed25519 key has the one size.
    virtual bool StrongEnough(const TzuDkimPolicy& policy) const = 0;
    // A verifier of signatures of `algorithm` (a=) that holds this key,
    // initialised; -12 for an algorithm of another key type.
    virtual std::unique_ptr<TzuSignature> CreateVerifier(std::string_view algorithm) const = 0;
};

// k=rsa: p= holds a SubjectPublicKeyInfo DER.
class TzuDkimRsaPublicKey : public TzuDkimPublicKey {
  public:
    TzuDkimRsaPublicKey(const TzuDkimAlgorithms& algorithms, const TzuByteArray& keyBytes);
    int KeyBits() const override;
    bool StrongEnough(const TzuDkimPolicy& policy) const override {
        return KeyBits() >= policy.MinimumKeyBits();
    }
    std::unique_ptr<TzuSignature> CreateVerifier(std::string_view algorithm) const override;

  private:
    const TzuDkimAlgorithms& fAlgorithms;
    std::unique_ptr<TzuRsaKey> fKey;
};

// k=ed25519 (RFC 8463): p= holds the bare 32-byte key, no
// SubjectPublicKeyInfo.
class TzuDkimEd25519PublicKey : public TzuDkimPublicKey {
  public:
    TzuDkimEd25519PublicKey(const TzuDkimAlgorithms& algorithms, const TzuByteArray& keyBytes);
    int KeyBits() const override { return static_cast<int>(zuEd25519KeyBytes * 8); }
    bool StrongEnough(const TzuDkimPolicy&) const override { return true; }
    std::unique_ptr<TzuSignature> CreateVerifier(std::string_view algorithm) const override;

  private:
    const TzuDkimAlgorithms& fAlgorithms;
    std::unique_ptr<TzuEd25519Key> fKey;
};

// The private keys a signer signs with, one per key type; their owner makes
// each on first use, so that only the one asked for exists.
class TzuDkimSigningKeys {
  public:
    virtual TzuRsaKey& SigningKey() = 0;
    virtual TzuEd25519Key& Ed25519SigningKey() = 0;

  protected:
    ~TzuDkimSigningKeys() = default;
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
    // A signer of `algorithm` (a=) holding the private key of its key type
    // from `keys`, initialised; raises -12 for an algorithm of no key type
    // known here, and the crypto layer's -4 for a key without its private
    // part.
    std::unique_ptr<TzuSignature> CreateSigner(std::string_view algorithm,
                                               TzuDkimSigningKeys& keys) const;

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
