// Message digests: the abstract hash, its implementation over OpenSSL's EVP
// digests, and SHA-1 and SHA-256 (FIPS 180).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "crypto/zuCryptProvider.h"

namespace zu {

class TzuHash : public TzuConfigObject {
  public:
    virtual void Init() = 0;
    virtual int GetHashSize() = 0;
    virtual void Update(std::span<const std::uint8_t> data) = 0;
    virtual void Digest(TzuByteArray& result) = 0;

    // `count` bytes of `buffer` from `index`; a range outside the buffer
    // raises EzuRangeError.
    void Update(const TzuByteArray& buffer, int index, int count);
};

// A hash chosen by its algorithm id, from the providers that match its
// provider name (an OpenSSL property query; blank: any provider). After
// Digest it is ready for the next message.
class TzuCryptApiHash : public TzuHash {
  public:
    TzuCryptApiHash() = default;
    ~TzuCryptApiHash() override;
    TzuCryptApiHash(const TzuCryptApiHash&) = delete;
    TzuCryptApiHash& operator=(const TzuCryptApiHash&) = delete;

    using TzuHash::Update;
    void Init() override;
    int GetHashSize() override { return fHashSize; }
    void Update(std::span<const std::uint8_t> data) override;
    void Digest(TzuByteArray& result) override;

    virtual int GetAlgorithmId() = 0;
    virtual void GetProviderName(std::string& name) = 0;

    // Drops the running digest, the fetched algorithm and the provider name.
    void ReleaseHandles();

  protected:
    // The provider name as OpenSSL takes it: null for the default choice.
    const char* ProviderProperties();

  private:
    TzuEvpMdPtr fProvider;
    TzuEvpMdCtxPtr fHash;
    int fHashSize = 0;
    std::optional<std::string> fProviderName;
};

class TzuSha1 : public TzuCryptApiHash {
  public:
    int GetAlgorithmId() override { return zuCALG_SHA1; }
    void GetProviderName(std::string& name) override { name.clear(); }
};

class TzuSha256 : public TzuCryptApiHash {
  public:
    int GetAlgorithmId() override { return zuCALG_SHA_256; }
    void GetProviderName(std::string& name) override { name.clear(); }
};

}  // namespace zu
