// A reporter for benchmarks that run our code (BM_Zu) and GMime's (BM_GMime) on
// the same work, named BM_Zu/<work> and BM_GMime/<work>: after the usual
// output it prints each work's speed for both and ours as a multiple of GMime's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zu::bench {

class TzuGMimeRatioReporter : public benchmark::ConsoleReporter {
  public:
    // `label` heads the work column; `decimals` of the MB/s figures.
    TzuGMimeRatioReporter(const char* label, int decimals) : fLabel(label), fDecimals(decimals) {}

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
        std::printf("\n%-16s %10s %10s %8s\n", fLabel, "zu MB/s", "GMime MB/s", "ratio");
        for (auto& [work, rates] : fRates) {
            const double zu = rates["BM_Zu"], gmime = rates["BM_GMime"];
            std::printf("%-16s %10.*f %10.*f %8.2f\n", work.c_str(), fDecimals, zu / 1e6, fDecimals,
                        gmime / 1e6, gmime > 0 ? zu / gmime : 0);
        }
    }

  private:
    const char* fLabel;
    int fDecimals;
    std::map<std::string, std::map<std::string, double>> fRates;
};

}  // namespace zu::bench
