// Keyed digests: the abstract MAC, HMAC (RFC 2104) built over a plain digest
// of OpenSSL's, and HMAC-MD5.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/zuSecret.h"
#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "crypto/zuCryptProvider.h"

namespace zu {

class TzuMac : public TzuConfigObject {
  public:
    virtual void Init(std::span<const std::uint8_t> key) = 0;
    virtual int GetHashSize() = 0;
    virtual void Update(std::span<const std::uint8_t> data) = 0;
    virtual void UpdateInteger(std::int32_t value) = 0;
    virtual void Digest(TzuByteArray& result) = 0;

    // The key bytes from `index`, at most `count` of them: a count past the
    // key's end takes the bytes up to it. An index outside the key raises
    // EzuRangeError.
    void Init(const TzuByteArray& key, int index, int count);
    // `count` bytes of `buffer` from `index`; a range outside the buffer
    // raises EzuRangeError.
    void Update(const TzuByteArray& buffer, int index, int count);
};

// HMAC with a 64-byte block over the digest of GetAlgorithmId. The key's pads
// stay after Digest, so the next Update starts the next message with the same
// key.
class TzuCryptApiHmac : public TzuMac {
  public:
    static constexpr std::size_t kBlockSize = 64;

    TzuCryptApiHmac() = default;
    ~TzuCryptApiHmac() override;
    TzuCryptApiHmac(const TzuCryptApiHmac&) = delete;
    TzuCryptApiHmac& operator=(const TzuCryptApiHmac&) = delete;

    using TzuMac::Init;
    using TzuMac::Update;
    void Init(std::span<const std::uint8_t> key) override;
    void Update(std::span<const std::uint8_t> data) override;
    void UpdateInteger(std::int32_t value) override;
    void Digest(TzuByteArray& result) override;

    virtual int GetAlgorithmId() = 0;
    virtual void GetProviderName(std::string& name) = 0;

    // Drops the running digest, the fetched algorithm, the provider name and
    // both pads (wiped).
    void ReleaseHandles();

  private:
    const char* ProviderProperties();

    TzuEvpMdPtr fProvider;
    TzuEvpMdCtxPtr fHash;
    std::optional<std::string> fProviderName;
    TzuByteArray fInnerPad;
    TzuByteArray fOuterPad;
};

class TzuHmacMd5 : public TzuCryptApiHmac {
  public:
    int GetHashSize() override { return 16; }
    int GetAlgorithmId() override { return zuCALG_MD5; }
    void GetProviderName(std::string& name) override { name.clear(); }
};

// The CRAM-MD5 answer's digest: HMAC-MD5 keyed with the password's bytes over
// the challenge's bytes, as 32 lower-case hex digits; empty when either is.
TzuSecret GetCramMd5Digest(std::string_view challenge, std::string_view password);

}  // namespace zu
