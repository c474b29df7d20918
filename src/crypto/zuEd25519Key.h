// Ed25519 keys (RFC 8032): the abstract key the DKIM component keeps and
// hands to its Ed25519 signatures, and its implementation over OpenSSL's EVP
// keys. A public key travels as its 32 raw bytes (the form of a DKIM key
// record's p= value, RFC 8463) or as SubjectPublicKeyInfo DER (RFC 8410); a
// private key as PKCS#8 PrivateKeyInfo DER (what a "PRIVATE KEY" PEM file
// holds) or as its raw 32-byte seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "net/zuCryptAPI.h"

namespace zu {

// Sizes fixed by RFC 8032.
inline constexpr std::size_t zuEd25519KeyBytes = 32;
inline constexpr std::size_t zuEd25519SignatureBytes = 64;

class TzuEd25519Key : public TzuConfigObject {
  public:
    // Releases the key.
    virtual void Init() = 0;
    // Replaces the key with a new pair.
    virtual void GenerateKey() = 0;
    // PKCS#8 PrivateKeyInfo DER.
    virtual TzuByteArray GetPrivateKey() const = 0;
    // The 32 raw bytes of the public key.
    virtual TzuByteArray GetPublicKey() const = 0;
    // SubjectPublicKeyInfo DER of id-Ed25519.
    virtual TzuByteArray GetPublicKeyInfo() const = 0;
    // PKCS#8 PrivateKeyInfo DER of an Ed25519 key, nothing after it.
    virtual void SetPrivateKey(std::span<const std::uint8_t> data) = 0;
    // The 32-byte private key (seed) of RFC 8032.
    virtual void SetRawPrivateKey(std::span<const std::uint8_t> data) = 0;
    // Exactly 32 raw bytes.
    virtual void SetPublicKey(std::span<const std::uint8_t> data) = 0;
    // SubjectPublicKeyInfo DER of id-Ed25519 without parameters.
    virtual void SetPublicKeyInfo(std::span<const std::uint8_t> data) = 0;
    virtual bool HasPrivateKey() const = 0;
};

// An Ed25519 key held as an OpenSSL EVP key. A key, once made or imported, is
// never changed, only replaced, so a signature object may share it. Failures
// raise EzuCryptError: a key of the wrong length or form in the
// "CryptImportKey" or "CryptDecodeObjectEx" name, an export without a key
// "A key is required to complete the operation" (-4).
class TzuCryptApiEd25519Key : public TzuEd25519Key {
  public:
    TzuCryptApiEd25519Key() = default;
    TzuCryptApiEd25519Key(const TzuCryptApiEd25519Key&) = delete;
    TzuCryptApiEd25519Key& operator=(const TzuCryptApiEd25519Key&) = delete;

    void Init() override;
    void GenerateKey() override;
    TzuByteArray GetPrivateKey() const override;
    TzuByteArray GetPublicKey() const override;
    TzuByteArray GetPublicKeyInfo() const override;
    void SetPrivateKey(std::span<const std::uint8_t> data) override;
    void SetRawPrivateKey(std::span<const std::uint8_t> data) override;
    void SetPublicKey(std::span<const std::uint8_t> data) override;
    void SetPublicKeyInfo(std::span<const std::uint8_t> data) override;
    bool HasPrivateKey() const override { return fKey && fHasPrivateKey; }

    // The key shared instead of exported, raising as GetPrivateKey
    // (withPrivateKey) or GetPublicKey would: a signature object of this
    // library takes it without an encoding round trip.
    TzuEvpPKeyPtr ShareKey(bool withPrivateKey) const;

  private:
    const EVP_PKEY* RequireKey() const;

    TzuEvpPKeyPtr fKey;
    bool fHasPrivateKey = false;
};

}  // namespace zu
