// RSASSA-PKCS1-v1_5 signatures (RFC 8017) with SHA-1 and SHA-256: the abstract
// signature, the RSA signature that takes its key from a TzuRsaKey, and its
// implementation over OpenSSL's EVP. Signatures are the big-endian octet
// strings of the standard.
//
// Calling order: Init; SetPrivateKey or SetPublicKey; any number of Update;
// Sign or Verify. Init releases the key, so it comes first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "crypto/zuCryptProvider.h"
#include "crypto/zuRsaDer.h"
#include "crypto/zuRsaKey.h"

namespace zu {

class TzuSignature : public TzuConfigObject {
  public:
    // Releases everything held, opens the provider and starts the hash.
    virtual void Init() = 0;
    // Starts the hash again for the next message, keeping the provider and
    // the key; raises the "CryptCreateHash" error before Init.
    virtual void Restart() = 0;
    virtual void Update(std::span<const std::uint8_t> data) = 0;
    // IsValidSignature, raising the "CryptVerifySignature" error when it
    // fails.
    virtual void Verify(std::span<const std::uint8_t> signature) = 0;
    virtual bool IsValidSignature(std::span<const std::uint8_t> signature) = 0;
    // The signature of what was hashed so far.
    virtual TzuByteArray Sign() = 0;

    // `count` bytes of `buffer` from `index`; a range outside the buffer
    // raises EzuRangeError.
    void Update(const TzuByteArray& buffer, int index, int count);
};

class TzuSignatureRsa : public TzuSignature {
  public:
    // The key pair of `key` to sign with (and verify).
    virtual void SetPrivateKey(const TzuRsaKey& key) = 0;
    // The public key of `key` to verify with.
    virtual void SetPublicKey(const TzuRsaKey& key) = 0;
};

// The hash of GetAlgorithmId and the RSA signature from the providers that
// match the provider name (an OpenSSL property query; blank: any). Sign and
// verify work on a copy of the running hash, so the hash goes on after them.
class TzuCryptApiSignatureRsa : public TzuSignatureRsa {
  public:
    TzuCryptApiSignatureRsa() = default;
    ~TzuCryptApiSignatureRsa() override;
    TzuCryptApiSignatureRsa(const TzuCryptApiSignatureRsa&) = delete;
    TzuCryptApiSignatureRsa& operator=(const TzuCryptApiSignatureRsa&) = delete;

    using TzuSignature::Update;
    void Init() override;
    void Restart() override;
    void Update(std::span<const std::uint8_t> data) override;
    void Verify(std::span<const std::uint8_t> signature) override;
    // A signature shorter than the modulus counts as if its dropped leading
    // zero bytes were there; a longer one is invalid.
    bool IsValidSignature(std::span<const std::uint8_t> signature) override;
    // Raises the "CryptSignHash" error when no private key was imported.
    TzuByteArray Sign() override;
    void SetPrivateKey(const TzuRsaKey& key) override;
    void SetPublicKey(const TzuRsaKey& key) override;

    virtual int GetAlgorithmId() const = 0;
    virtual std::string GetProviderName() const = 0;
    virtual int GetProviderType() const = 0;

    // Copied from the key given to SetPrivateKey or SetPublicKey.
    int KeySpec() const { return fKeySpec; }

  private:
    // Drops the key, the running hash and the provider, in that order.
    void ReleaseHandles();
    const char* ProviderProperties() const;
    void ImportKey(const TzuRsaKey& key, bool withPrivateKey);
    // The digest of what was hashed so far, the running hash left as it is;
    // failures in `functionName`'s name.
    TzuByteArray CurrentDigest(std::string_view functionName) const;
    // The context for one signing or verification with the imported key.
    TzuEvpPKeyCtxPtr OperationContext(bool sign) const;
    void SetVerifyFailure();

    TzuEvpSignaturePtr fProvider;
    TzuEvpPKeyPtr fKey;
    bool fHasPrivateKey = false;
    TzuEvpMdPtr fHashAlgorithm;
    TzuEvpMdCtxPtr fHash;
    // The verifying context of the imported key, made at its first use.
    TzuEvpPKeyCtxPtr fVerifyContext;
    mutable std::optional<std::string> fProviderName;
    int fKeySpec = zuAT_KEYEXCHANGE;
    // Why the last IsValidSignature said no, as Verify reports it.
    std::string fVerifyMessage;
    std::int32_t fVerifyCode = 0;
};

class TzuSignatureRsaSha1 : public TzuCryptApiSignatureRsa {
  public:
    int GetAlgorithmId() const override { return zuCALG_SHA1; }
    std::string GetProviderName() const override { return {}; }
    int GetProviderType() const override { return zuPROV_RSA_FULL; }
};

class TzuSignatureRsaSha256 : public TzuCryptApiSignatureRsa {
  public:
    int GetAlgorithmId() const override { return zuCALG_SHA_256; }
    std::string GetProviderName() const override { return {}; }
    int GetProviderType() const override { return zuPROV_RSA_AES; }
};

}  // namespace zu
