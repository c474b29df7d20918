// What the IMAP benchmarks share: a private Dovecot whose user alice has a
// mailbox of many small messages ("Bench") and one with a 50 MB message
// ("Big"), the peak memory of work done in a freshly started process, and a
// reporter that keeps each benchmark's wall time for the ratios printed at the
// end.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imap/zuImapTestServers.h"
#include "zuBenchFlags.h"

namespace zu::bench {

inline constexpr int kListCount = 2000;
inline constexpr std::size_t kBigSize = 50u << 20;

// The server, filled on first use; null when it could not be started.
inline zu::test::TDovecot* Server() {
    static zu::test::TDovecot server;
    static const bool filled = [] {
        if (!server.Running()) return false;
        const std::string doveadm = "doveadm -c " + (server.Dir() / "dovecot.conf").string();
        if (std::system((doveadm + " mailbox create -u alice Bench Big").c_str()) != 0)
            return false;
        // Files put straight into the maildirs: the server picks them up on SELECT.
        const auto maildir = server.Dir() / "home" / "alice" / "Maildir";
        for (int i = 1; i <= kListCount; ++i) {
            std::ofstream f(
                maildir / "Bench" / "new" / ("1700000000." + std::to_string(i) + ".bench"),
                std::ios::binary);
            f << "From: Sender " << i << " <sender" << i << "@example.test>\r\n"
              << "To: alice@example.test\r\nSubject: Message number " << i << " of the listing\r\n"
              << "Date: Tue, 15 Dec 2026 10:00:00 +0100\r\nMessage-ID: <" << i
              << "@example.test>\r\n"
              << "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              << std::string(800, 'x') << "\r\n";
        }
        std::ofstream big(maildir / "Big" / "new" / "1700000000.1.big", std::ios::binary);
        big << "From: big@example.test\r\nSubject: big\r\n\r\n";
        const std::string line = std::string(76, 'y') + "\r\n";
        for (std::size_t n = 0; n < kBigSize; n += line.size()) big << line;
        big.close();
        if (geteuid() == 0) {
            const std::string chown =
                "chown -R 65534:65534 " + (server.Dir() / "home" / "alice").string();
            if (std::system(chown.c_str()) != 0) return false;
        }
        return true;
    }();
    return filled ? &server : nullptr;
}

// Peak memory is measured in a process started afresh (a copy of the
// benchmark program), never in a forked child: a fork's resident set starts
// as the parent's, and an exec keeps that figure as the child's peak. The copy
// runs with kPeakChild, a mode and its arguments, does only that work, and
// prints its peak.
inline constexpr const char* kPeakChild = "--peak-child";

// The high-water mark of this process's resident memory, in KiB.
inline long OwnPeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

// In the copy: reports the peak of the work just done.
inline void ReportPeak(long kib) {
    std::printf("peak-kib %ld\n", kib);
    std::fflush(stdout);
}

// In the copy: runs `command` through the shell in a child and reports that
// child's peak. The copy is small when it forks, so the child's figure is the
// command's own.
inline int RunCommandForPeak(const char* command) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ReportPeak(usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Starts a fresh copy of this program with `args` after kPeakChild and returns
// the peak it reports, in MiB (0 when it reported none).
inline double FreshPeakMiB(const std::vector<std::string>& args) {
    std::vector<std::string> all{"/proc/self/exe", kPeakChild};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    if (rc != 0) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    const std::size_t at = out.rfind("peak-kib ");
    return at == std::string::npos ? 0 : std::atol(out.c_str() + at + 9) / 1024.0;
}

// Keeps the wall time of each benchmark by name (without its arguments) and
// calls `summary` with them once all have run. A benchmark run in
// repetitions counts by the median of them.
class TimingReporter : public benchmark::ConsoleReporter {
  public:
    using Summary = std::function<void(std::map<std::string, double>& ms)>;
    explicit TimingReporter(Summary summary) : fSummary(std::move(summary)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median") continue;
                fMedian[name] = true;
            } else if (fMedian[name]) {
                continue;
            }
            fMs[name] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        fSummary(fMs);
    }

  private:
    Summary fSummary;
    std::map<std::string, double> fMs;
    std::map<std::string, bool> fMedian;
};

// Runs the benchmarks' repetitions in random order, unless the command line
// says otherwise: runs compared with each other then share the machine's
// changing load instead of meeting it minutes apart.
inline void InitializeInterleaved(int& argc, char**& argv) {
    static std::vector<char*> args;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::strstr(argv[i], "--benchmark_enable_random_interleaving") == argv[i];
    if (!given) args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    InitializeBenchmarks(argc, argv);
}

}  // namespace zu::bench
