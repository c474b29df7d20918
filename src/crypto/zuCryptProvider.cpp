#include "crypto/zuCryptProvider.h"

#include <openssl/err.h>

namespace zu {

void RaiseHashError(std::string_view functionName, std::int32_t code) {
    RaiseCryptError(std::string(functionName) + " error - " + std::to_string(code), code);
}

namespace {

const char* DigestName(int algorithmId) {
    switch (algorithmId) {
        case zuCALG_MD4:
            return "MD4";
        case zuCALG_MD5:
            return "MD5";
        case zuCALG_SHA1:
            return "SHA1";
        case zuCALG_SHA_256:
            return "SHA256";
        case zuCALG_SHA_384:
            return "SHA384";
        case zuCALG_SHA_512:
            return "SHA512";
        default:
            return nullptr;
    }
}

}  // namespace

TzuEvpMdPtr FetchDigest(int algorithmId, const char* properties) {
    const char* name = DigestName(algorithmId);
    if (!name) RaiseHashError("CryptCreateHash", zuNTE_BAD_ALGID);
    if (!properties && (algorithmId == zuCALG_SHA1 || algorithmId == zuCALG_SHA_256)) {
        // A fetch walks the method store under its lock and costs about as
        // much as hashing a few kilobytes; the default providers' digests
        // never change within the process, so each is fetched once and shared.
        static const TzuEvpMdPtr sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
        static const TzuEvpMdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
        EVP_MD* shared = algorithmId == zuCALG_SHA1 ? sha1.get() : sha256.get();
        if (shared && EVP_MD_up_ref(shared) == 1) return TzuEvpMdPtr(shared);
    }
    TzuEvpMdPtr md(EVP_MD_fetch(nullptr, name, properties));
    if (!md) RaiseCryptError("CryptAcquireContext");
    return md;
}

TzuEvpMdCtxPtr CreateDigest(const EVP_MD* md) {
    if (!md) RaiseHashError("CryptCreateHash", zuNTE_BAD_UID);
    TzuEvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) RaiseCryptError("CryptCreateHash");
    return ctx;
}

void HashData(EVP_MD_CTX* ctx, std::span<const std::uint8_t> data) {
    if (!ctx) RaiseHashError("CryptHashData", zuNTE_BAD_HASH);
    if (EVP_DigestUpdate(ctx, data.data(), data.size()) != 1) RaiseCryptError("CryptHashData");
}

TzuByteArray GetHashValue(EVP_MD_CTX* ctx, int hashSize) {
    if (!ctx) RaiseHashError("CryptGetHashParam", zuNTE_BAD_HASH);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, value, &length) != 1) RaiseCryptError("CryptGetHashParam");
    // The caller's buffer holds hashSize bytes; a longer value does not fit.
    if (hashSize < 0 || length > static_cast<unsigned int>(hashSize))
        RaiseHashError("CryptGetHashParam", zuERROR_MORE_DATA);
    TzuByteArray result(value, value + length);
    OPENSSL_cleanse(value, sizeof value);
    return result;
}

}  // namespace zu
