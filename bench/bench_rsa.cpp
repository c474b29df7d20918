// RSA-2048 with SHA-256 through the key and signature objects, next to
// OpenSSL's EVP called directly for the same work in the same run: one
// verification or signing of a 1 KiB message as the DKIM component does it
// (a fresh signature object given the key), and a key import from
// SubjectPublicKeyInfo (a DKIM key record's p= value). The objects should cost
// under 10 % over the bare library (a ratio of at least 0.91).
#include <benchmark/benchmark.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/zuCryptSignature.h"
#include "crypto/zuRsaKey.h"
#include "zuBenchFlags.h"

using namespace zu;

namespace {

struct Fixture {
    TzuCryptApiRsaKey Key;
    TzuByteArray Message = TzuByteArray(1024);
    TzuByteArray Signature;
    TzuByteArray PublicKeyInfo;
    EVP_PKEY* Evp = nullptr;

    Fixture() {
        std::mt19937 rng(2048);
        for (auto& b : Message) b = static_cast<std::uint8_t>(rng());
        Key.Init();
        Key.SetKeyLength(2048);
        Key.GenerateKey();
        PublicKeyInfo = Key.GetPublicKeyInfo();
        TzuSignatureRsaSha256 signer;
        signer.Init();
        signer.SetPrivateKey(Key);
        signer.Update(Message);
        Signature = signer.Sign();
        // The very key the objects hold, for the library called directly.
        Evp = Key.ShareKey(true).release();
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

void BM_Zu_Verify(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        TzuSignatureRsaSha256 verifier;
        verifier.Init();
        verifier.SetPublicKey(f.Key);
        verifier.Update(f.Message);
        if (!verifier.IsValidSignature(f.Signature)) std::abort();
    }
    CountOps(state);
}

void BM_Evp_Verify(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (EVP_DigestVerifyInit_ex(ctx, nullptr, "SHA256", nullptr, nullptr, f.Evp, nullptr) !=
                1 ||
            EVP_DigestVerifyUpdate(ctx, f.Message.data(), f.Message.size()) != 1 ||
            EVP_DigestVerifyFinal(ctx, f.Signature.data(), f.Signature.size()) != 1)
            std::abort();
        EVP_MD_CTX_free(ctx);
    }
    CountOps(state);
}

void BM_Zu_Sign(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        TzuSignatureRsaSha256 signer;
        signer.Init();
        signer.SetPrivateKey(f.Key);
        signer.Update(f.Message);
        benchmark::DoNotOptimize(signer.Sign().data());
    }
    CountOps(state);
}

void BM_Evp_Sign(benchmark::State& state) {
    Fixture& f = Data();
    unsigned char signature[512];
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t length = sizeof signature;
        if (EVP_DigestSignInit_ex(ctx, nullptr, "SHA256", nullptr, nullptr, f.Evp, nullptr) != 1 ||
            EVP_DigestSignUpdate(ctx, f.Message.data(), f.Message.size()) != 1 ||
            EVP_DigestSignFinal(ctx, signature, &length) != 1)
            std::abort();
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(signature);
    }
    CountOps(state);
}

void BM_Zu_ImportSpki(benchmark::State& state) {
    Fixture& f = Data();
    TzuCryptApiRsaKey key;
    key.Init();
    for (auto _ : state) key.SetPublicKeyInfo(f.PublicKeyInfo);
    CountOps(state);
}

void BM_Evp_ImportSpki(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        EVP_PKEY* key = nullptr;
        const unsigned char* p = f.PublicKeyInfo.data();
        std::size_t left = f.PublicKeyInfo.size();
        OSSL_DECODER_CTX* d = OSSL_DECODER_CTX_new_for_pkey(
            &key, "DER", "SubjectPublicKeyInfo", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
        if (!d || OSSL_DECODER_from_data(d, &p, &left) != 1 || !key) std::abort();
        OSSL_DECODER_CTX_free(d);
        EVP_PKEY_free(key);
    }
    CountOps(state);
}

// After the usual output: each work's operations per second for both and
// ours as a multiple of the library's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // Of repeated runs, the median speaks for the work.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.run_name.function_name;
            const std::size_t a = name.find('_'), b = name.find('_', a + 1);
            fRates[name.substr(b + 1)][name.substr(a + 1, b - a - 1)] = r.counters.at("ops");
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-12s %12s %12s %8s\n", "RSA-2048", "zu ops/s", "EVP ops/s", "ratio");
        for (auto& [work, rates] : fRates) {
            const double zu = rates["Zu"], evp = rates["Evp"];
            std::printf("%-12s %12.0f %12.0f %8.3f\n", work.c_str(), zu, evp,
                        evp > 0 ? zu / evp : 0);
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> fRates;
};

}  // namespace

BENCHMARK(BM_Zu_Verify);
BENCHMARK(BM_Evp_Verify);
BENCHMARK(BM_Zu_Sign);
BENCHMARK(BM_Evp_Sign);
BENCHMARK(BM_Zu_ImportSpki);
BENCHMARK(BM_Evp_ImportSpki);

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
    zu::bench::InitializeBenchmarks(count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
