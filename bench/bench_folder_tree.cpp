// The window's folder tree with tens of thousands of mailboxes at one level,
// added in the order a server might list them, next to a hash set of the same
// names in the same run. Each size is twice the one before: the time must
// about double with it (n log n at most), as the window's thread builds the
// tree while the user waits.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "app/zuFolderTree.h"
#include "zuBenchScaling.h"

using namespace zu;

namespace {

std::vector<std::string> Names(std::int64_t count) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    // Neither sorted nor reversed: a step that is prime to the count.
    for (std::int64_t i = 0; i < count; ++i)
        names.push_back("Lists/list-" + std::to_string((i * 7919) % count));
    return names;
}

void BM_FolderTree(benchmark::State& state) {
    const std::vector<std::string> names = Names(state.range(0));
    for (auto _ : state) {
        TzuFolderTree tree;
        for (const std::string& name : names) tree.Add(name, '/', false, name);
        benchmark::DoNotOptimize(tree.Roots().size());
        state.PauseTiming();
        tree.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HashSet(benchmark::State& state) {
    const std::vector<std::string> names = Names(state.range(0));
    for (auto _ : state) {
        std::unordered_set<std::string> set;
        for (const std::string& name : names) set.insert(name.substr(name.find('/') + 1));
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {10000, 20000, 40000, 80000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

BENCHMARK(BM_HashSet)->Apply(Sizes);
BENCHMARK(BM_FolderTree)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zu::bench::TzuScalingReporter reporter("names");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
