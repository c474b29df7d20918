// SHA-256 and HMAC-MD5 through the hash and MAC objects over 64 KiB
// messages, next to OpenSSL's EVP called directly for the same work in the
// same run: the objects should cost under 5 % over the bare library.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>

#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptMac.h"
#include "zuBenchFlags.h"

using namespace zu;

namespace {

constexpr std::size_t kMessage = 64 * 1024;

const TzuByteArray& Message() {
    static const TzuByteArray data = [] {
        std::mt19937 rng(256);
        TzuByteArray d(kMessage);
        for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        return d;
    }();
    return data;
}

const TzuByteArray kKey(16, 0x0b);

void BM_Sha256_Zu(benchmark::State& state) {
    const TzuByteArray& data = Message();
    TzuSha256 hash;
    hash.Init();
    TzuByteArray digest;
    for (auto _ : state) {
        hash.Update(data);
        hash.Digest(digest);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

void BM_Sha256_Evp(benchmark::State& state) {
    const TzuByteArray& data = Message();
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
            EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
            EVP_DigestFinal_ex(ctx, digest, &length) != 1)
            std::abort();
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

void BM_HmacMd5_Zu(benchmark::State& state) {
    const TzuByteArray& data = Message();
    TzuHmacMd5 mac;
    mac.Init(kKey);
    TzuByteArray digest;
    for (auto _ : state) {
        mac.Update(data);
        mac.Digest(digest);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

void BM_HmacMd5_Evp(benchmark::State& state) {
    const TzuByteArray& data = Message();
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    char digestName[] = "MD5";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx, kKey.data(), kKey.size(), params) != 1) std::abort();
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    for (auto _ : state) {
        // A null key starts the next message with the same key.
        if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1 ||
            EVP_MAC_update(ctx, data.data(), data.size()) != 1 ||
            EVP_MAC_final(ctx, digest, &length, sizeof digest) != 1)
            std::abort();
        benchmark::DoNotOptimize(digest);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(hmac);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

}  // namespace

BENCHMARK(BM_Sha256_Zu);
BENCHMARK(BM_Sha256_Evp);
BENCHMARK(BM_HmacMd5_Zu);
BENCHMARK(BM_HmacMd5_Evp);
int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
