// A reporter for benchmarks that run the same work with a growing argument
// (Arg n, 2n, 4n, ...: the input's size, or the size of the pieces it comes
// in): after the usual output it prints, per function, each argument's time
// and how much longer it took than with the argument before. Work that is
// linear (or n log n) in its input shows about 2 per doubling of the input,
// quadratic work about 4; work that does not depend on the piece size shows
// about 1 per doubling of the pieces.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zu::bench {

class TzuScalingReporter : public benchmark::ConsoleReporter {
  public:
    explicit TzuScalingReporter(const char* unit) : fUnit(unit) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const double seconds =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            fTimes[r.run_name.function_name][std::stoll(r.run_name.args)] = seconds;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %12s %12s %16s\n", "work", fUnit, "ms", "x the one before");
        for (const auto& [work, bySize] : fTimes) {
            double before = 0;
            for (const auto& [size, seconds] : bySize) {
                if (before > 0)
                    std::printf("%-34s %12lld %12.2f %16.2f\n", work.c_str(), size, seconds * 1e3,
                                seconds / before);
                else
                    std::printf("%-34s %12lld %12.2f %16s\n", work.c_str(), size, seconds * 1e3,
                                "");
                before = seconds;
            }
        }
    }

  private:
    const char* fUnit;
    std::map<std::string, std::map<long long, double>> fTimes;
};

}  // namespace zu::bench
