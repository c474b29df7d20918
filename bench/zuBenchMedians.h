// A reporter for benchmarks run with repetitions that compare our code with a
// plain reference: besides the usual output it keeps each run's median
// counters, by function name and arguments, for the ratios printed after the
// runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zu::bench {

class TzuMedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.aggregate_name != "median") continue;
            auto& counters = fMedians[r.run_name.args][r.run_name.function_name];
            for (const auto& [name, counter] : r.counters) counters[name] = counter.value;
        }
    }

    // The median of `counter` in the runs of `function` with `args` ("8192"
    // for Arg(8192), "" without arguments); 0 when there was no such run.
    double Median(const std::string& function, const std::string& args,
                  const std::string& counter) const {
        const auto byArgs = fMedians.find(args);
        if (byArgs == fMedians.end()) return 0;
        const auto byFunction = byArgs->second.find(function);
        if (byFunction == byArgs->second.end()) return 0;
        const auto it = byFunction->second.find(counter);
        return it == byFunction->second.end() ? 0 : it->second;
    }

    // The arguments seen, in the order of their text.
    std::vector<std::string> Args() const {
        std::vector<std::string> args;
        for (const auto& [a, _] : fMedians) args.push_back(a);
        return args;
    }

  private:
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> fMedians;
};

}  // namespace zu::bench
