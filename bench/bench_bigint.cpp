// Big-integer multiply and divide of 2048- and 4096-bit values, ours next to
// OpenSSL's BN on the same values in the same run. Our base-65536 digits are
// not meant to match BN's machine words; what matters is that 4096 bits cost
// about four times 2048 (the school method), not more.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/zuBigInt.h"
#include "crypto/zuBnOracle.h"
#include "zuBenchFlags.h"

using namespace zu;
using zu::test::NewBn;
using zu::test::ToBn;
using zu::test::TzuBnCtxPtr;
using zu::test::TzuBnPtr;

namespace {

// A value of exactly `bits` bits (a multiple of 16).
TzuBigInt RandomValue(int bits, std::mt19937& rng) {
    std::vector<std::uint32_t> digits(static_cast<std::size_t>(bits / 16));
    for (auto& d : digits) d = rng() & 0xFFFF;
    digits.back() |= 0x8000;
    return TzuBigInt::FromDigits(digits);
}

struct TzuOperands {
    TzuBigInt a, b;      // `bits` bits each: the factors
    TzuBigInt dividend;  // 2 * `bits` bits, divided by b
};

TzuOperands Operands(int bits) {
    std::mt19937 rng(static_cast<unsigned>(bits));
    TzuOperands o{RandomValue(bits, rng), RandomValue(bits, rng), {}};
    o.dividend = RandomValue(2 * bits, rng);
    return o;
}

void BM_Zu_Multiply(benchmark::State& state) {
    const TzuOperands o = Operands(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TzuBigInt product = o.a * o.b;
        benchmark::DoNotOptimize(product);
    }
}

void BM_Bn_Multiply(benchmark::State& state) {
    const TzuOperands o = Operands(static_cast<int>(state.range(0)));
    const TzuBnPtr a = ToBn(o.a), b = ToBn(o.b), product = NewBn();
    TzuBnCtxPtr ctx(BN_CTX_new());
    for (auto _ : state) {
        if (!BN_mul(product.get(), a.get(), b.get(), ctx.get())) state.SkipWithError("BN_mul");
        benchmark::DoNotOptimize(product.get());
    }
}

void BM_Zu_Divide(benchmark::State& state) {
    const TzuOperands o = Operands(static_cast<int>(state.range(0)));
    TzuBigInt quotient, remainder;
    for (auto _ : state) {
        TzuBigInt::DivMod(o.dividend, o.b, quotient, remainder);
        benchmark::DoNotOptimize(quotient);
        benchmark::DoNotOptimize(remainder);
    }
}

void BM_Bn_Divide(benchmark::State& state) {
    const TzuOperands o = Operands(static_cast<int>(state.range(0)));
    const TzuBnPtr dividend = ToBn(o.dividend), b = ToBn(o.b), q = NewBn(), r = NewBn();
    TzuBnCtxPtr ctx(BN_CTX_new());
    for (auto _ : state) {
        if (!BN_div(q.get(), r.get(), dividend.get(), b.get(), ctx.get()))
            state.SkipWithError("BN_div");
        benchmark::DoNotOptimize(q.get());
    }
}

BENCHMARK(BM_Zu_Multiply)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Bn_Multiply)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Zu_Divide)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Bn_Divide)->Arg(2048)->Arg(4096);

// After the usual output: each work's time for both, ours as a multiple of
// BN's, and how each grows from 2048 to 4096 bits.
class TzuBigIntReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // With repetitions the median stands for them.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            // BM_<lib>_<work>/<bits>
            const std::string name = r.benchmark_name();
            const std::size_t a = name.find('_'), b = name.find('_', a + 1), c = name.find('/');
            fTimes[name.substr(b + 1, c - b - 1)][std::stoi(name.substr(c + 1))]
                  [name.substr(a + 1, b - a - 1)] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %6s %12s %12s %8s\n", "work", "bits", "zu ns", "BN ns", "zu/BN");
        for (auto& [work, byBits] : fTimes)
            for (auto& [bits, t] : byBits)
                std::printf("%-10s %6d %12.0f %12.0f %8.2f\n", work.c_str(), bits, t["Zu"], t["Bn"],
                            t["Bn"] > 0 ? t["Zu"] / t["Bn"] : 0);
        std::printf("\n%-10s %14s %14s\n", "work", "zu 4096/2048", "BN 4096/2048");
        for (auto& [work, byBits] : fTimes) {
            auto& small = byBits[2048];
            auto& large = byBits[4096];
            std::printf("%-10s %14.2f %14.2f\n", work.c_str(),
                        small["Zu"] > 0 ? large["Zu"] / small["Zu"] : 0,
                        small["Bn"] > 0 ? large["Bn"] / small["Bn"] : 0);
        }
    }

  private:
    std::map<std::string, std::map<int, std::map<std::string, double>>> fTimes;
};

}  // namespace

int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    TzuBigIntReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
