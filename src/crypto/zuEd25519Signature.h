// Ed25519 signatures (RFC 8032) as DKIM uses them (RFC 8463): the abstract
// Ed25519 signature that takes its key from a TzuEd25519Key, and its
// implementation over OpenSSL's EVP. ed25519-sha256 is not Ed25519ph: the
// data is hashed with SHA-256 and those 32 bytes are signed with plain
// Ed25519, which hashes them again with SHA-512 inside. Signatures are the
// 64 bytes of RFC 8032.
//
// Calling order as for every signature: Init; SetPrivateKey or SetPublicKey;
// any number of Update; Sign or Verify.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/zuTypes.h"
#include "crypto/zuCryptProvider.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuEd25519Key.h"

namespace zu {

class TzuSignatureEd25519 : public TzuSignature {
  public:
    // The key pair of `key` to sign with (and verify).
    virtual void SetPrivateKey(const TzuEd25519Key& key) = 0;
    // The public key of `key` to verify with.
    virtual void SetPublicKey(const TzuEd25519Key& key) = 0;
};

// What the Ed25519 primitive signs is the digest of GetAlgorithmId over the
// data fed, or, when GetAlgorithmId is 0, the data itself (RFC 8032's pure
// Ed25519, which needs the whole message at once: it is kept until Sign or
// Verify). Sign and verify leave what was fed as it is, so more may follow.
class TzuCryptApiSignatureEd25519 : public TzuSignatureEd25519 {
  public:
    TzuCryptApiSignatureEd25519() = default;
    ~TzuCryptApiSignatureEd25519() override;
    TzuCryptApiSignatureEd25519(const TzuCryptApiSignatureEd25519&) = delete;
    TzuCryptApiSignatureEd25519& operator=(const TzuCryptApiSignatureEd25519&) = delete;

    using TzuSignature::Update;
    void Init() override;
    void Restart() override;
    void Update(std::span<const std::uint8_t> data) override;
    // Raises the "CryptVerifySignature" error, "The signature does not match
    // the signer's key", when IsValidSignature says no.
    void Verify(std::span<const std::uint8_t> signature) override;
    // A signature of any length but 64 bytes is invalid.
    bool IsValidSignature(std::span<const std::uint8_t> signature) override;
    // Raises the "CryptSignHash" error when no private key was imported.
    TzuByteArray Sign() override;
    void SetPrivateKey(const TzuEd25519Key& key) override;
    void SetPublicKey(const TzuEd25519Key& key) override;

    virtual int GetAlgorithmId() const = 0;

  private:
    void ReleaseHandles();
    void ImportKey(const TzuEd25519Key& key, bool withPrivateKey);
    // The digest of what was fed so far (none without a hash), the running
    // hash left as it is; failures in `functionName`'s name.
    TzuByteArray Digest(std::string_view functionName) const;

    TzuEvpPKeyPtr fKey;
    bool fHasPrivateKey = false;
    bool fStarted = false;
    TzuEvpMdPtr fHashAlgorithm;
    TzuEvpMdCtxPtr fHash;
    // The message itself, when there is no hash.
    TzuByteArray fMessage;
    // One signing or verifying context, set up again for each operation.
    TzuEvpMdCtxPtr fOperation;
};

// a=ed25519-sha256 of RFC 8463.
class TzuSignatureEd25519Sha256 : public TzuCryptApiSignatureEd25519 {
  public:
    int GetAlgorithmId() const override { return zuCALG_SHA_256; }
};

// Ed25519 over the message itself, as RFC 8032 defines it.
class TzuSignatureEd25519Pure : public TzuCryptApiSignatureEd25519 {
  public:
    int GetAlgorithmId() const override { return 0; }
};

// Why a signature did not verify, as Verify reports it.
inline constexpr const char* zuSignatureMismatchText =
    "The signature does not match the signer's key";

}  // namespace zu
