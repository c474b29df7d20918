// RSA keys: the abstract key the DKIM component keeps and hands to its
// signatures, and its implementation over OpenSSL's EVP keys. Keys enter and
// leave as DER (PKCS#1, PKCS#8 on input, SubjectPublicKeyInfo) or as the
// modulus and exponent in big-endian bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "crypto/zuRsaDer.h"

namespace zu {

// Which key pair of a provider a key is.
inline constexpr int zuAT_KEYEXCHANGE = 1;
inline constexpr int zuAT_SIGNATURE = 2;

// Provider types: RSA with the older algorithms, RSA with AES and SHA-2.
inline constexpr int zuPROV_RSA_FULL = 1;
inline constexpr int zuPROV_RSA_AES = 24;

class TzuRsaKey : public TzuConfigObject {
  public:
    // Key size in bits: what GenerateKey makes, and what an import found.
    int KeyLength() const { return fKeyLength; }
    void SetKeyLength(int value) { fKeyLength = value; }
    int KeySpec() const { return fKeySpec; }
    void SetKeySpec(int value) { fKeySpec = value; }

    // Releases what the object holds and opens the provider.
    virtual void Init() = 0;
    // Replaces the key with a new pair of KeyLength bits.
    virtual void GenerateKey() = 0;
    // PKCS#1 RSAPrivateKey DER.
    virtual TzuByteArray GetPrivateKey() const = 0;
    // PKCS#1 RSAPublicKey DER.
    virtual TzuByteArray GetRsaPublicKey() const = 0;
    // SubjectPublicKeyInfo DER, the form of a DKIM key record's p= value.
    virtual TzuByteArray GetPublicKeyInfo() const = 0;
    // PKCS#1 RSAPrivateKey or PKCS#8 PrivateKeyInfo DER.
    virtual void SetPrivateKey(std::span<const std::uint8_t> data) = 0;
    virtual void SetRsaPublicKey(std::span<const std::uint8_t> data) = 0;
    virtual void SetPublicKeyInfo(std::span<const std::uint8_t> data) = 0;
    // Unsigned big-endian modulus and exponent; the modulus's leading zero
    // bytes do not count.
    virtual void SetPublicKeyParams(std::span<const std::uint8_t> modulus,
                                    std::span<const std::uint8_t> exponent) = 0;
    // The modulus in exactly the key's length in bytes, the exponent without
    // leading zero bytes.
    virtual void GetPublicKeyParams(TzuByteArray& modulus, TzuByteArray& exponent) const = 0;
    virtual std::string GetProviderName() const = 0;
    virtual int GetProviderType() const = 0;

  private:
    int fKeyLength = 1024;
    int fKeySpec = zuAT_KEYEXCHANGE;
};

// An RSA key held as an OpenSSL EVP key. The provider name is an OpenSSL
// property query choosing the providers it works with (blank: any). A key,
// once made or imported, is never changed, only replaced, so a signature
// object may share it.
class TzuCryptApiRsaKey : public TzuRsaKey {
  public:
    TzuCryptApiRsaKey() = default;
    ~TzuCryptApiRsaKey() override;
    TzuCryptApiRsaKey(const TzuCryptApiRsaKey&) = delete;
    TzuCryptApiRsaKey& operator=(const TzuCryptApiRsaKey&) = delete;

    void Init() override;
    void GenerateKey() override;
    TzuByteArray GetPrivateKey() const override;
    TzuByteArray GetRsaPublicKey() const override;
    TzuByteArray GetPublicKeyInfo() const override;
    void SetPrivateKey(std::span<const std::uint8_t> data) override;
    void SetRsaPublicKey(std::span<const std::uint8_t> data) override;
    void SetPublicKeyInfo(std::span<const std::uint8_t> data) override;
    void SetPublicKeyParams(std::span<const std::uint8_t> modulus,
                            std::span<const std::uint8_t> exponent) override;
    void GetPublicKeyParams(TzuByteArray& modulus, TzuByteArray& exponent) const override;
    std::string GetProviderName() const override { return {}; }
    int GetProviderType() const override { return zuPROV_RSA_FULL; }

    // The key as GetPrivateKey (withPrivateKey) or GetRsaPublicKey would
    // export it, raising as they do, but shared instead of encoded: a
    // signature object of this library takes it without a DER round trip.
    TzuEvpPKeyPtr ShareKey(bool withPrivateKey) const;

  protected:
    // After an import: KeySpec 1 (every key here serves both exchange and
    // signing) and KeyLength the key's size in bits.
    void ReadKeyParams();

  private:
    void ReleaseHandles();
    const char* ProviderProperties() const;
    // The provider opened by Init, or the `functionName` error.
    void RequireProvider(std::string_view functionName) const;
    const EVP_PKEY* RequireKey() const;
    TzuByteArray Export(TzuRsaKeyForm form, bool withPrivateKey) const;
    void Import(TzuEvpPKeyPtr key);

    TzuEvpKeyMgmtPtr fProvider;
    TzuEvpPKeyPtr fKey;
    mutable std::optional<std::string> fProviderName;
};

}  // namespace zu
