// Message retrieval against the local Dovecot, each next to a reference doing
// the same work in the same run:
// - listing a mailbox of 2,000 messages the way the window does (a header FETCH
//   and a size FETCH per row) against one FETCH 1:* of a minimal client;
// - fetching a 50 MB message with RetrieveMessage against curl's imap:// fetch,
//   with the peak memory of each (measured in a child process).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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
using zu::bench::PeakMemoryMiB;

zu::test::TDovecot& Server() {
    return *zu::bench::Server();
}

std::unique_ptr<TzuImap4> Login(const char* mailbox) {
    auto c = std::make_unique<TzuImap4>();
    c->SetServer("127.0.0.1");
    c->SetPort(Server().PlainPort());
    c->SetUserName("alice");
    c->SetPassword("alice-secret");
    c->Open();
    c->SelectMailBox(mailbox);
    return c;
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
        command("b" + std::to_string(++tag), "FETCH 1:* (BODY.PEEK[HEADER] RFC822.SIZE)");
    ::close(fd);
}

void BM_RetrieveMessage50MB(benchmark::State& state) {
    auto c = Login("Big");
    TzuMailMessage m;
    for (auto _ : state) c->RetrieveMessage(1, &m);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

std::string CurlCommand() {
    return "curl -s -o /dev/null --user alice:alice-secret 'imap://127.0.0.1:" +
           std::to_string(Server().PlainPort()) + "/Big;MAILINDEX=1'";
}

void BM_Curl50MB(benchmark::State& state) {
    const std::string cmd = CurlCommand();
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

BENCHMARK(BM_WindowPathListing)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleFetchListing)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetrieveMessage50MB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl50MB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!zu::bench::Server()) {
        std::fprintf(stderr, "dovecot did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    zu::bench::TimingReporter reporter([](std::map<std::string, double>& ms) {
        const double window = ms["BM_WindowPathListing"], single = ms["BM_SingleFetchListing"];
        const double ours = ms["BM_RetrieveMessage50MB"], curl = ms["BM_Curl50MB"];
        std::printf(
            "\nListing %d messages: window path %.0f ms, one FETCH 1:* %.0f ms, ratio %.1f\n",
            kListCount, window, single, single > 0 ? window / single : 0);
        std::printf(
            "  at 50 ms from the server the window path adds %.0f s of round trips (2 per row)\n",
            2.0 * kListCount * 0.050);
        std::printf("50 MB fetch: RetrieveMessage %.0f ms, curl %.0f ms, ratio %.2f\n", ours, curl,
                    curl > 0 ? ours / curl : 0);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = PeakMemoryMiB([] {
        auto c = Login("Big");
        TzuMailMessage m;
        c->RetrieveMessage(1, &m);
    });
    const std::string cmd = CurlCommand();
    const double curl = PeakMemoryMiB([&] { execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr); });
    std::printf(
        "50 MB fetch peak memory: RetrieveMessage %.0f MiB (%.1fx the message), curl %.0f MiB\n",
        ours, ours / (kBigSize / 1048576.0), curl);
}
