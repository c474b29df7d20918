// ed25519-sha256 (RFC 8463) through the key and signature objects, next to
// OpenSSL's EVP called directly for the same work in the same run: the
// verification of a 1 KiB message (its SHA-256 digest verified with plain
// Ed25519) as the DKIM component does it for a key it has seen (the kept
// verifier restarted), and as it does for a new key record (the raw 32-byte
// key imported into fresh objects). The runs are repeated and interleaved at
// random; medians are compared. The last line is
//   RATIO ed25519_verify_vs_evp <ours over the library's, in time per verify>
// (lower is better; 1 is the bare library's cost).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/zuEd25519Key.h"
#include "crypto/zuEd25519Signature.h"
#include "zuBenchMedians.h"

using namespace zu;

namespace {

struct Fixture {
    TzuCryptApiEd25519Key Key;
    TzuByteArray Message = TzuByteArray(1024);
    TzuByteArray Signature;
    TzuByteArray RawPublicKey;
    EVP_PKEY* Evp = nullptr;

    Fixture() {
        std::mt19937 rng(25519);
        for (auto& b : Message) b = static_cast<std::uint8_t>(rng());
        Key.Init();
        Key.GenerateKey();
        RawPublicKey = Key.GetPublicKey();
        TzuSignatureEd25519Sha256 signer;
        signer.Init();
        signer.SetPrivateKey(Key);
        signer.Update(Message);
        Signature = signer.Sign();
        Evp = EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, RawPublicKey.data(),
                                             RawPublicKey.size());
        if (!Evp) std::abort();
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

void CountOps(benchmark::State& state) {
    state.counters["ops"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// What the library needs for one verification: the digest, then Ed25519
// over it, in one context kept for all.
bool EvpVerify(EVP_MD_CTX* ctx, EVP_PKEY* key, const Fixture& f) {
    unsigned char digest[32];
    unsigned int length = 0;
    return EVP_Digest(f.Message.data(), f.Message.size(), digest, &length, EVP_sha256(), nullptr) ==
               1 &&
           EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key, nullptr) == 1 &&
           EVP_DigestVerify(ctx, f.Signature.data(), f.Signature.size(), digest, length) == 1;
}

void BM_Zu_Verify(benchmark::State& state) {
    Fixture& f = Data();
    TzuSignatureEd25519Sha256 verifier;
    verifier.Init();
    verifier.SetPublicKey(f.Key);
    for (auto _ : state) {
        verifier.Restart();
        verifier.Update(f.Message);
        if (!verifier.IsValidSignature(f.Signature)) std::abort();
    }
    CountOps(state);
}

void BM_Evp_Verify(benchmark::State& state) {
    Fixture& f = Data();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state)
        if (!EvpVerify(ctx, f.Evp, f)) std::abort();
    EVP_MD_CTX_free(ctx);
    CountOps(state);
}

void BM_Zu_ImportVerify(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        TzuCryptApiEd25519Key key;
        key.Init();
        key.SetPublicKey(f.RawPublicKey);
        TzuSignatureEd25519Sha256 verifier;
        verifier.Init();
        verifier.SetPublicKey(key);
        verifier.Update(f.Message);
        if (!verifier.IsValidSignature(f.Signature)) std::abort();
    }
    CountOps(state);
}

void BM_Evp_ImportVerify(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key_ex(
            nullptr, "ED25519", nullptr, f.RawPublicKey.data(), f.RawPublicKey.size());
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (!key || !ctx || !EvpVerify(ctx, key, f)) std::abort();
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
    CountOps(state);
}

}  // namespace

BENCHMARK(BM_Zu_Verify);
BENCHMARK(BM_Evp_Verify);
BENCHMARK(BM_Zu_ImportVerify);
BENCHMARK(BM_Evp_ImportVerify);

int main(int argc, char** argv) {
    // Other work on the machine comes and goes: repeat, interleave ours with
    // the library's at random and compare medians. Arguments given override.
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=10";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleave, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    bench::TzuMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-22s %12s %12s %10s\n", "ed25519-sha256, 1 KiB", "zu ops/s", "EVP ops/s",
                "time ratio");
    double verifyRatio = 0;
    for (const char* work : {"Verify", "ImportVerify"}) {
        const double zu = reporter.Median(std::string("BM_Zu_") + work, "", "ops");
        const double evp = reporter.Median(std::string("BM_Evp_") + work, "", "ops");
        const double ratio = zu > 0 ? evp / zu : 0;
        if (std::string(work) == "Verify") verifyRatio = ratio;
        std::printf("%-22s %12.0f %12.0f %10.3f\n", work, zu, evp, ratio);
    }
    std::printf("RATIO ed25519_verify_vs_evp %.3f\n", verifyRatio);
    return 0;
}
