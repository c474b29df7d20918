// The line loader over 64 MiB of 76-character CRLF lines, next to a plain memchr
// split of the same buffer into the same kind of list, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "text/zuStringsUtils.h"
#include "zuBenchFlags.h"

using namespace zu;

namespace {

const std::string& Text() {
    static const std::string text = [] {
        constexpr std::size_t kSize = 64u << 20;
        std::string t;
        t.reserve(kSize + 80);
        std::string line;
        for (int i = 0; t.size() < kSize; ++i) {
            line.assign(76, 'a' + i % 26);
            std::memcpy(line.data(), "Line text ", 10);
            t += line;
            t += "\r\n";
        }
        return t;
    }();
    return text;
}

void BM_LineLoader(benchmark::State& state, const char* charSet, std::int32_t batch) {
    TzuMemoryStream stream(Text());
    for (auto _ : state) {
        state.PauseTiming();
        TzuStringList list;
        stream.SetPosition(0);
        state.ResumeTiming();
        TzuStringsUtils loader(list, charSet);
        loader.SetBatchSize(batch);
        loader.LoadStrings(stream);
        benchmark::DoNotOptimize(list.Count());
        state.PauseTiming();
        list.Clear();  // freeing the lines is not the loader's work
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Text().size());
}

void BM_MemchrSplit(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        std::vector<std::string> lines;
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* stop = nl ? nl : end;
            const char* lineEnd = (stop > p && stop[-1] == '\r') ? stop - 1 : stop;
            lines.emplace_back(p, lineEnd);
            p = stop + 1;
        }
        benchmark::DoNotOptimize(lines.size());
        state.PauseTiming();
        lines.clear();
        lines.shrink_to_fit();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

BENCHMARK(BM_MemchrSplit)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_LineLoader, whole, "", 0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_LineLoader, batch_64k, "", 64 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_LineLoader, utf8_64k, "utf-8", 64 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Prints each loader run's speed as a fraction of the memchr split's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) fRates[r.benchmark_name()] = r.counters.at("bytes_per_second");
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double base = fRates["BM_MemchrSplit/min_time:1.000"];
        std::printf("\n%-40s %10s %8s\n", "run", "MB/s", "ratio");
        for (const auto& [name, rate] : fRates)
            std::printf("%-40s %10.0f %8.2f\n", name.c_str(), rate / 1e6,
                        base > 0 ? rate / base : 0);
    }

  private:
    std::map<std::string, double> fRates;
};

}  // namespace

int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
