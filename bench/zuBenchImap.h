// What the IMAP benchmarks share: a private Dovecot whose user alice has a
// mailbox of many small messages ("Bench") and one with a 50 MB message
// ("Big"), the peak memory of work done in a child process, and a reporter
// that keeps each benchmark's wall time for the ratios printed at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "imap/zuImapTestServers.h"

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

// Peak resident memory of `work` run in a child process, in MiB.
inline double PeakMemoryMiB(const std::function<void()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Keeps the wall time of each benchmark by name (without its arguments) and
// calls `summary` with them once all have run.
class TimingReporter : public benchmark::ConsoleReporter {
  public:
    using Summary = std::function<void(std::map<std::string, double>& ms)>;
    explicit TimingReporter(Summary summary) : fSummary(std::move(summary)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            fMs[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] =
                r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        fSummary(fMs);
    }

  private:
    Summary fSummary;
    std::map<std::string, double> fMs;
};

}  // namespace zu::bench
