#include "crypto/zuCryptHash.h"

#include "base/zuAscii.h"
#include "base/zuException.h"

namespace zu {

void TzuHash::Update(const TzuByteArray& buffer, int index, int count) {
    if (index < 0 || count < 0 || static_cast<std::size_t>(index) > buffer.size() ||
        static_cast<std::size_t>(count) > buffer.size() - static_cast<std::size_t>(index))
        throw EzuRangeError("Hash data range outside the buffer");
    Update(std::span<const std::uint8_t>(buffer).subspan(index, count));
}

TzuCryptApiHash::~TzuCryptApiHash() {
    ReleaseHandles();
}

void TzuCryptApiHash::ReleaseHandles() {
    fHash.reset();
    fProvider.reset();
    fProviderName.reset();
}

const char* TzuCryptApiHash::ProviderProperties() {
    if (!fProviderName) {
        std::string name;
        GetProviderName(name);
        fProviderName = std::string(Trim(name));
    }
    return fProviderName->empty() ? nullptr : fProviderName->c_str();
}

void TzuCryptApiHash::Init() {
    ReleaseHandles();
    fProvider = FetchDigest(GetAlgorithmId(), ProviderProperties());
    fHash = CreateDigest(fProvider.get());
    fHashSize = EVP_MD_get_size(fProvider.get());
    if (fHashSize <= 0) RaiseHashError("CryptGetHashParam", zuNTE_BAD_HASH);
}

void TzuCryptApiHash::Update(std::span<const std::uint8_t> data) {
    HashData(fHash.get(), data);
}

void TzuCryptApiHash::Digest(TzuByteArray& result) {
    result = GetHashValue(fHash.get(), fHashSize);
    Init();
}

}  // namespace zu
