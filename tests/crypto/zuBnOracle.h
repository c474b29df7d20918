// OpenSSL's BIGNUM as the second opinion on our big integers: values move
// between the two as little-endian bytes, two to a digit.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "crypto/zuBigInt.h"

namespace zu::test {

struct TzuBnDeleter {
    void operator()(BIGNUM* bn) const noexcept { BN_free(bn); }
};
using TzuBnPtr = std::unique_ptr<BIGNUM, TzuBnDeleter>;

struct TzuBnCtxDeleter {
    void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
using TzuBnCtxPtr = std::unique_ptr<BN_CTX, TzuBnCtxDeleter>;

inline TzuBnPtr NewBn() {
    TzuBnPtr bn(BN_new());
    if (!bn) std::abort();
    return bn;
}

inline TzuBnPtr ToBn(const TzuBigInt& value) {
    std::vector<unsigned char> bytes;
    for (const std::uint32_t d : value.Digits()) {
        bytes.push_back(static_cast<unsigned char>(d & 0xFF));
        bytes.push_back(static_cast<unsigned char>(d >> 8));
    }
    TzuBnPtr bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn) std::abort();
    return bn;
}

inline TzuBigInt FromBn(const BIGNUM* bn) {
    const int size = (BN_num_bytes(bn) + 1) / 2 * 2;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (BN_bn2lebinpad(bn, bytes.data(), size) != size) std::abort();
    std::vector<std::uint32_t> digits;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        digits.push_back(bytes[i] | static_cast<std::uint32_t>(bytes[i + 1]) << 8);
    return TzuBigInt::FromDigits(digits);
}

}  // namespace zu::test
