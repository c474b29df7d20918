// Decoding header text full of encoded words, about 1 MiB of it: words that
// decode, and words whose base64 text is broken (each of them is kept as text),
// next to GMime's g_mime_utils_header_decode_text on the same text in the same
// run. Speeds are of the input side.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "mail/zuMailHeader.h"
#include "zuBenchFlags.h"
#include "zuBenchRatio.h"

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

}  // namespace

int main(int argc, char** argv) {
    g_mime_init();
    zu::bench::InitializeBenchmarks(argc, argv);
    zu::bench::TzuGMimeRatioReporter reporter("text", 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_mime_shutdown();
}
