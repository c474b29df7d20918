// What the hash and HMAC objects share: the digest algorithms their
// algorithm ids stand for, fetched from OpenSSL, and the errors they raise in
// the names of the operations the callers know.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/zuTypes.h"
#include "crypto/zuCryptAPI.h"

namespace zu {

// Algorithm ids of the hashes.
inline constexpr int zuCALG_MD4 = 0x8002;
inline constexpr int zuCALG_MD5 = 0x8003;
inline constexpr int zuCALG_SHA1 = 0x8004;
inline constexpr int zuCALG_SHA_256 = 0x800C;
inline constexpr int zuCALG_SHA_384 = 0x800D;
inline constexpr int zuCALG_SHA_512 = 0x800E;

// Error codes of the hash operations themselves (not OpenSSL's).
inline constexpr std::int32_t zuNTE_BAD_UID = static_cast<std::int32_t>(0x80090001u);
inline constexpr std::int32_t zuNTE_BAD_HASH = static_cast<std::int32_t>(0x80090002u);
inline constexpr std::int32_t zuNTE_BAD_ALGID = static_cast<std::int32_t>(0x80090008u);
inline constexpr std::int32_t zuERROR_MORE_DATA = 234;

using TzuEvpMdPtr = std::unique_ptr<EVP_MD, TzuCryptDeleter<EVP_MD_free>>;
using TzuEvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, TzuCryptDeleter<EVP_MD_CTX_free>>;

// Raises EzuCryptError "<function> error - <code>" with `code`.
[[noreturn]] void RaiseHashError(std::string_view functionName, std::int32_t code);

// The digest for `algorithmId` from the providers that match `properties`
// (none: any). An unknown id fails in "CryptCreateHash", a digest no
// provider offers in "CryptAcquireContext".
TzuEvpMdPtr FetchDigest(int algorithmId, const char* properties);
// A running digest of `md`, or EzuCryptError from "CryptCreateHash".
TzuEvpMdCtxPtr CreateDigest(const EVP_MD* md);
// Feeds `data`, or EzuCryptError from "CryptHashData".
void HashData(EVP_MD_CTX* ctx, std::span<const std::uint8_t> data);
// Finishes `ctx` into a value of at most `hashSize` bytes, or EzuCryptError
// from "CryptGetHashParam".
TzuByteArray GetHashValue(EVP_MD_CTX* ctx, int hashSize);

}  // namespace zu
