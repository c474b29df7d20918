// What the benchmark programs read from their command lines besides Google
// Benchmark's flags (zuBenchFlags.h): counts and numbers of their own.
// Anything they cannot read ends the program with its usage line on stderr and
// exit status 2 before any work or server starts: a mistyped argument must not
// pass for a run whose figures measured nothing.
#pragma once

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace zu::bench {

// The program's name as its usage line shows it.
inline const char* ProgramName(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// Says what could not be read and how the program is used, and ends it.
[[noreturn]] inline void RefuseArguments(const char* argv0, const std::string& problem,
                                         const char* usage) {
    const char* name = ProgramName(argv0);
    std::fprintf(stderr, "%s: %s\nusage: %s %s\n", name, problem.c_str(), name, usage);
    std::exit(2);
}

// `text` as a whole decimal number from 1 to `max`: no sign, no blanks, no
// trailing text.
inline std::optional<long> PositiveCount(const char* text, long max = INT_MAX) {
    if (text[0] < '0' || text[0] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > max) return std::nullopt;
    return value;
}

// `text` as a finite number above 0 and at most `max`, fractions allowed.
inline std::optional<double> PositiveNumber(const char* text, double max) {
    if ((text[0] < '0' || text[0] > '9') && text[0] != '.') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 || value > max)
        return std::nullopt;
    return value;
}

}  // namespace zu::bench
