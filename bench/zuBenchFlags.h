// Google Benchmark's command line for the programs built on it: its
// --benchmark_* flags and nothing else.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "zuBenchArgs.h"

namespace zu::bench {

inline constexpr const char* kBenchmarkUsage =
    "[--benchmark_filter=REGEX] [--benchmark_repetitions=N] [--benchmark_...] "
    "(--help lists them)";

// Google Benchmark's Initialize, then the refusal of whatever it left behind:
// an argument that is none of its flags, or one of its flags whose value it
// could not read. It takes any repetition count, but none runs nothing and a
// negative one aborts the run.
inline void InitializeBenchmarks(int& argc, char** argv, const char* usage = kBenchmarkUsage) {
    constexpr std::string_view kRepetitions = "--benchmark_repetitions=";
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with(kRepetitions) &&
            !PositiveCount(argv[i] + kRepetitions.size()))
            RefuseArguments(argv[0], "the repetitions are a count from 1: " + std::string(argv[i]),
                            usage);
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        RefuseArguments(argv[0], "cannot read the argument " + std::string(argv[1]), usage);
}

}  // namespace zu::bench
