// Decoding header text full of encoded words, about 1 MiB of it: words that
// decode, and words whose base64 text is broken (each of them is kept as text),
// next to GMime's g_mime_utils_header_decode_text on the same text in the same
// run. Speeds are of the input side.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mail/zuMailHeader.h"

using namespace zu;

namespace {

constexpr std::size_t kSize = 1u << 20;

std::string Repeated(std::string_view word) {
    std::string s;
    s.reserve(kSize + word.size());
    while (s.size() < kSize) s += word;
    return s;
}

struct Work {
    const char* name;
    std::string text;
};

const Work kGood{"good_words", Repeated("=?utf-8?B?w6l0w6k=?= ")};
const Work kBroken{"broken_words", Repeated("=?utf-8?B?!!?= =?x?B?a*b?= ")};

void BM_Zu(benchmark::State& state, const Work* work) {
    for (auto _ : state) {
        std::string out = TzuMailHeaderFieldList::DecodeEncodedWords(work->text, "utf-8");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * work->text.size()));
}

void BM_GMime(benchmark::State& state, const Work* work) {
    for (auto _ : state) {
        char* out = g_mime_utils_header_decode_text(nullptr, work->text.c_str());
        benchmark::DoNotOptimize(out);
        g_free(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * work->text.size()));
}

BENCHMARK_CAPTURE(BM_Zu, good_words, &kGood)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_GMime, good_words, &kGood)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Zu, broken_words, &kBroken)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_GMime, broken_words, &kBroken)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints each text's speed for both decoders and ours as a multiple of GMime's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            const std::string name = r.benchmark_name();
            const std::size_t a = name.find('/'), b = name.find('/', a + 1);
            fRates[name.substr(a + 1, b - a - 1)][name.substr(0, a)] =
                r.counters.at("bytes_per_second");
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %10s %10s %8s\n", "text", "zu MB/s", "GMime MB/s", "ratio");
        for (auto& [work, rates] : fRates) {
            const double zu = rates["BM_Zu"], gmime = rates["BM_GMime"];
            std::printf("%-16s %10.1f %10.1f %8.2f\n", work.c_str(), zu / 1e6, gmime / 1e6,
                        gmime > 0 ? zu / gmime : 0);
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> fRates;
};

}  // namespace

int main(int argc, char** argv) {
    g_mime_init();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_mime_shutdown();
}
