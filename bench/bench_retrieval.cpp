// Message retrieval against the local Dovecot, each next to a reference doing
// the same work in the same run:
// - listing a mailbox of 2,000 messages by ranges (RetrieveHeaders), and the
//   old way of the window (a header FETCH and a size FETCH per row), against
//   one FETCH 1:* of a minimal client;
// - fetching a 50 MB message with RetrieveMessage against curl's imap://
//   fetch, both timed with connecting and login (curl cannot leave them out),
//   and the peak memory of each in a freshly started process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "mail/zuMailMessage.h"
#include "zuBenchImap.h"

using namespace zu;

namespace {

using zu::bench::kBigSize;
using zu::bench::kListCount;

zu::test::TDovecot& Server() {
    return *zu::bench::Server();
}

std::unique_ptr<TzuImap4> LoginAt(int port, const char* mailbox) {
    auto c = std::make_unique<TzuImap4>();
    c->SetServer("127.0.0.1");
    c->SetPort(port);
    c->SetTimeOut(60000);
    c->SetUserName("alice");
    c->SetPassword("alice-secret");
    c->Open();
    c->SelectMailBox(mailbox);
    return c;
}

std::unique_ptr<TzuImap4> Login(const char* mailbox) {
    return LoginAt(Server().PlainPort(), mailbox);
}

void BM_WindowPathListing(benchmark::State& state) {
    auto c = Login("Bench");
    TzuMailMessage m;
    for (auto _ : state) {
        for (int i = 1; i <= c->CurrentMailBox().ExistsMessages; ++i) {
            c->RetrieveHeader(i, &m);
            benchmark::DoNotOptimize(c->GetMessageSize(i));
        }
    }
    state.counters["messages"] = c->CurrentMailBox().ExistsMessages;
}

// Sizes, flags and header bytes of every message, by ranges.
void BM_RangeListing(benchmark::State& state) {
    auto c = Login("Bench");
    for (auto _ : state) {
        const auto listed = c->RetrieveHeaders(1, c->CurrentMailBox().ExistsMessages);
        if (listed.size() != static_cast<std::size_t>(kListCount) || !listed.back().Present)
            state.SkipWithError("listing incomplete");
    }
}

// The same with each header loaded into a message, as the window shows rows.
void BM_RangeListingWithHeaders(benchmark::State& state) {
    auto c = Login("Bench");
    TzuMailMessage m;
    for (auto _ : state) {
        c->RetrieveHeaders(1, c->CurrentMailBox().ExistsMessages, [&](auto range) {
            for (const auto& s : range) {
                TzuImap4::LoadSummaryHeader(s, m);
                benchmark::DoNotOptimize(m.Subject());
            }
        });
    }
}

// One blocking socket, one FETCH for the whole mailbox.
void BM_SingleFetchListing(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Server().PlainPort()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::string buffer;
    // Reads until a line begins with `marker` ("" for any line) and drops that line.
    auto until = [&](const std::string& marker) {
        char buf[65536];
        for (;;) {
            std::size_t p = buffer.starts_with(marker) ? 0 : buffer.find("\r\n" + marker);
            if (p != std::string::npos) {
                const std::size_t eol = buffer.find("\r\n", p + 2);
                if (eol != std::string::npos) {
                    buffer.erase(0, eol + 2);
                    return;
                }
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            buffer.append(buf, static_cast<std::size_t>(n));
        }
    };
    auto command = [&](const std::string& tag, const std::string& text) {
        const std::string line = tag + " " + text + "\r\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        until(tag + " OK");
    };
    until("");
    command("b1", "LOGIN alice alice-secret");
    command("b2", "SELECT Bench");
    int tag = 2;
    for (auto _ : state)
        command("b" + std::to_string(++tag), "FETCH 1:* (RFC822.SIZE BODY.PEEK[HEADER])");
    ::close(fd);
}

// Connect, log in, fetch, log out: what curl does for one message.
void FetchBig(int port, bool load) {
    auto c = LoginAt(port, "Big");
    TzuMailMessage m;
    c->RetrieveMessage(1, load ? &m : nullptr);
}

void BM_RetrieveMessage50MB(benchmark::State& state) {
    for (auto _ : state) FetchBig(Server().PlainPort(), true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

// The transfer alone: the reply read and dropped, no message loaded.
void BM_RetrieveMessage50MBNoLoad(benchmark::State& state) {
    for (auto _ : state) FetchBig(Server().PlainPort(), false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

std::string CurlCommand(int port) {
    return "curl -s -o /dev/null --user alice:alice-secret 'imap://127.0.0.1:" +
           std::to_string(port) + "/Big;MAILINDEX=1'";
}

void BM_Curl50MB(benchmark::State& state) {
    const std::string cmd = CurlCommand(Server().PlainPort());
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

BENCHMARK(BM_WindowPathListing)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleFetchListing)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeListing)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeListingWithHeaders)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl50MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetrieveMessage50MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetrieveMessage50MBNoLoad)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Round trips of a listing by ranges: the ranges in flight share one.
double RangeRoundTrips() {
    const int size = TzuImap4().FetchRangeSize();
    const int ranges = (kListCount + size - 1) / size;
    const int inFlight = static_cast<int>(TzuImap4::kFetchRangesInFlight);
    return (ranges + inFlight - 1) / inFlight;
}

// The work of a fresh copy of this program whose peak is measured.
int PeakChild(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "curl" && argc > 3) return zu::bench::RunCommandForPeak(argv[3]);
    if (mode == "baseline") {
        zu::bench::ReportPeak(zu::bench::OwnPeakKiB());
        return 0;
    }
    if ((mode == "fetch" || mode == "fetch-no-load") && argc > 3) {
        FetchBig(std::atoi(argv[3]), mode == "fetch");
        zu::bench::ReportPeak(zu::bench::OwnPeakKiB());
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], zu::bench::kPeakChild) == 0) return PeakChild(argc, argv);
    zu::bench::InitializeBenchmarks(argc, argv);
    if (!zu::bench::Server()) {
        std::fprintf(stderr, "dovecot did not start\n");
        return 1;
    }
    zu::bench::TimingReporter reporter([](std::map<std::string, double>& ms) {
        const double window = ms["BM_WindowPathListing"], single = ms["BM_SingleFetchListing"];
        const double ranges = ms["BM_RangeListing"], rows = ms["BM_RangeListingWithHeaders"];
        const double ours = ms["BM_RetrieveMessage50MB"], curl = ms["BM_Curl50MB"];
        const double noLoad = ms["BM_RetrieveMessage50MBNoLoad"];
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        std::printf("\nListing %d messages, against one FETCH 1:* (%.1f ms):\n", kListCount,
                    single);
        std::printf(
            "  by ranges %.1f ms, ratio %.2f (target 1.5); with the headers loaded %.1f "
            "ms, ratio %.2f\n",
            ranges, ratio(ranges, single), rows, ratio(rows, single));
        std::printf(
            "  per row (2 FETCHes each) %.0f ms, ratio %.1f; at 50 ms from the server "
            "that path adds %.0f s of round trips, ranges %.1f s\n",
            window, ratio(window, single), 2.0 * kListCount * 0.050, RangeRoundTrips() * 0.050);
        std::printf(
            "50 MB fetch with connect and login on both sides: RetrieveMessage %.0f ms, "
            "curl %.0f ms, ratio %.2f (target 1.1)\n",
            ours, curl, ratio(ours, curl));
        std::printf("  without loading the message: %.0f ms, ratio %.2f\n", noLoad,
                    ratio(noLoad, curl));
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string port = std::to_string(Server().PlainPort());
    const double base = zu::bench::FreshPeakMiB({"baseline"});
    const double ours = zu::bench::FreshPeakMiB({"fetch", port});
    const double noLoad = zu::bench::FreshPeakMiB({"fetch-no-load", port});
    const double curl = zu::bench::FreshPeakMiB({"curl", CurlCommand(Server().PlainPort())});
    const double size = kBigSize / 1048576.0;
    std::printf(
        "50 MB fetch peak memory, each in a fresh process (this program alone: %.1f "
        "MiB):\n",
        base);
    std::printf(
        "  RetrieveMessage %.0f MiB (%.2fx the message, target 1.3), without loading "
        "it %.0f MiB (%.2fx), curl %.1f MiB\n",
        ours, ours / size, noLoad, noLoad / size, curl);
}
