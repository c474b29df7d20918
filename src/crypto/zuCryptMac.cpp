#include "crypto/zuCryptMac.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "base/zuAscii.h"
#include "base/zuException.h"

namespace zu {

namespace {

void Wipe(TzuByteArray& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

void TzuMac::Init(const TzuByteArray& key, int index, int count) {
    if (index < 0 || static_cast<std::size_t>(index) > key.size())
        throw EzuRangeError("Key index outside the key");
    const std::size_t available = key.size() - static_cast<std::size_t>(index);
    const std::size_t n = count < 0 ? 0 : std::min(available, static_cast<std::size_t>(count));
    Init(std::span<const std::uint8_t>(key).subspan(index, n));
}

void TzuMac::Update(const TzuByteArray& buffer, int index, int count) {
    if (index < 0 || count < 0 || static_cast<std::size_t>(index) > buffer.size() ||
        static_cast<std::size_t>(count) > buffer.size() - static_cast<std::size_t>(index))
        throw EzuRangeError("MAC data range outside the buffer");
    Update(std::span<const std::uint8_t>(buffer).subspan(index, count));
}

TzuCryptApiHmac::~TzuCryptApiHmac() {
    ReleaseHandles();
}

void TzuCryptApiHmac::ReleaseHandles() {
    fHash.reset();
    fProvider.reset();
    fProviderName.reset();
    Wipe(fInnerPad);
    Wipe(fOuterPad);
}

const char* TzuCryptApiHmac::ProviderProperties() {
    if (!fProviderName) {
        std::string name;
        GetProviderName(name);
        fProviderName = std::string(Trim(name));
    }
    return fProviderName->empty() ? nullptr : fProviderName->c_str();
}

void TzuCryptApiHmac::Init(std::span<const std::uint8_t> key) {
    ReleaseHandles();
    fProvider = FetchDigest(GetAlgorithmId(), ProviderProperties());

    std::array<std::uint8_t, kBlockSize> block{};
    if (key.size() <= kBlockSize) {
        std::copy(key.begin(), key.end(), block.begin());
    } else {
        // A key longer than the block is replaced by its digest.
        TzuEvpMdCtxPtr keyHash = CreateDigest(fProvider.get());
        HashData(keyHash.get(), key);
        TzuByteArray digest = GetHashValue(keyHash.get(), GetHashSize());
        std::copy_n(digest.begin(), std::min(digest.size(), block.size()), block.begin());
        Wipe(digest);
    }
    fInnerPad.resize(kBlockSize);
    fOuterPad.resize(kBlockSize);
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        fInnerPad[i] = block[i] ^ 0x36;
        fOuterPad[i] = block[i] ^ 0x5C;
    }
    OPENSSL_cleanse(block.data(), block.size());
}

void TzuCryptApiHmac::Update(std::span<const std::uint8_t> data) {
    if (!fHash) {
        fHash = CreateDigest(fProvider.get());
        HashData(fHash.get(), fInnerPad);
    }
    HashData(fHash.get(), data);
}

void TzuCryptApiHmac::UpdateInteger(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    Update(bytes);
}

void TzuCryptApiHmac::Digest(TzuByteArray& result) {
    TzuByteArray inner = GetHashValue(fHash.get(), GetHashSize());
    fHash.reset();
    TzuEvpMdCtxPtr outer = CreateDigest(fProvider.get());
    HashData(outer.get(), fOuterPad);
    HashData(outer.get(), inner);
    Wipe(inner);
    result = GetHashValue(outer.get(), GetHashSize());
}

TzuSecret GetCramMd5Digest(std::string_view challenge, std::string_view password) {
    if (challenge.empty() || password.empty()) return {};
    TzuHmacMd5 mac;
    mac.Init(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    mac.Update(
        std::span(reinterpret_cast<const std::uint8_t*>(challenge.data()), challenge.size()));
    TzuByteArray digest;
    mac.Digest(digest);
    static constexpr char kHex[] = "0123456789abcdef";
    TzuSecret text;
    text.Reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        text.Append(kHex[b >> 4]);
        text.Append(kHex[b & 0x0F]);
    }
    Wipe(digest);
    return text;
}

}  // namespace zu
