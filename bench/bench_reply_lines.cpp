// The IMAP reply reader on replies made only of bare CRs (every CR ends a
// line), outside literals and inside one whose lines are kept, next to a
// plain memchr split of the same bytes into the same kind of list, in the same
// run. By size: 1 to 8 MiB fed in 256 KiB chunks, as a socket hands them over;
// each size is twice the one before and the time must about double with it.
// By chunk: 4 MiB fed in chunks of 256 KiB up to all at once; each chunk is
// twice the one before and the time must stay about the same.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/zuStringList.h"
#include "imap/zuImapResponseReader.h"
#include "zuBenchScaling.h"

using namespace zu;

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kTotal = 4u << 20;

std::string Reply(std::size_t crs, bool inLiteral) {
    std::string r;
    if (inLiteral) r = "* 1 FETCH (BODY[] {" + std::to_string(crs) + "}\r\n";
    r.append(crs, '\r');
    r += inLiteral ? ")\r\n" : "\n";
    return r;
}

void Read(benchmark::State& state, const std::string& reply, std::size_t chunk) {
    for (auto _ : state) {
        TzuStringList list;
        TzuImapResponseReader reader(list);
        reader.SetMaxResponseSize(INT64_MAX / 2);
        for (std::size_t i = 0; i < reply.size(); i += chunk)
            reader.Feed(std::string_view(reply).substr(i, chunk));
        benchmark::DoNotOptimize(list.Count());
        state.PauseTiming();
        list.Clear();  // freeing the lines is not the reader's work
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

void BM_ReaderBySize(benchmark::State& state, bool inLiteral) {
    Read(state, Reply(static_cast<std::size_t>(state.range(0)), inLiteral), kChunk);
}

void BM_ReaderByChunk(benchmark::State& state, bool inLiteral) {
    Read(state, Reply(kTotal, inLiteral), static_cast<std::size_t>(state.range(0)));
}

void BM_MemchrSplit(benchmark::State& state) {
    const std::string reply = Reply(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < reply.size(); i += kChunk) {
            const char* p = reply.data() + i;
            const char* const end = p + std::min(kChunk, reply.size() - i);
            while (p < end) {
                const char* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
                const char* stop = cr ? cr : end;
                lines.emplace_back(p, stop);
                p = stop + 1;
            }
        }
        benchmark::DoNotOptimize(lines.size());
        state.PauseTiming();
        lines.clear();
        lines.shrink_to_fit();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t mib : {1, 2, 4, 8}) b->Arg(mib << 20);
    b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

void Chunks(benchmark::internal::Benchmark* b) {
    for (std::int64_t kib : {256, 512, 1024, 2048, 4096}) b->Arg(kib << 10);
    b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

BENCHMARK(BM_MemchrSplit)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReaderBySize, text, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReaderBySize, literal_lines, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReaderByChunk, text, false)->Apply(Chunks);
BENCHMARK_CAPTURE(BM_ReaderByChunk, literal_lines, true)->Apply(Chunks);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zu::bench::TzuScalingReporter reporter("bytes");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
