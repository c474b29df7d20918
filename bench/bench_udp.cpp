// Datagram round trips per second against a loopback echo: the UDP client
// component (SendPacket, ReceivePacket) beside a minimal blocking client of
// our own (connected socket, send, recv) in the same run; prints the
// client/plain ratios of the medians of five runs at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/zuStream.h"
#include "net/zuUdpClient.h"
#include "zuBenchFlags.h"
#include "zuBenchMedians.h"

using namespace zu;

namespace {

// The server's side, answered in the benchmark's own thread between the send
// and the receive: no thread hand-over, whose scheduling noise would drown
// the per-call cost that is compared here.
class TEcho {
  public:
    TEcho() {
        fFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fFd, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&a), &len);
        fPort = ntohs(a.sin_port);
    }
    ~TEcho() { ::close(fFd); }
    int Port() const { return fPort; }
    // Sends the datagram that has come back to its sender.
    void Answer() {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fFd, fBuffer.data(), fBuffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0)
            ::sendto(fFd, fBuffer.data(), static_cast<size_t>(n), 0,
                     reinterpret_cast<sockaddr*>(&from), len);
    }

  private:
    int fFd = -1;
    int fPort = 0;
    std::vector<char> fBuffer = std::vector<char>(65536);
};

// `wait`: poll for the reply with a time-out first, as a client that must not
// hang does.
void RunPlain(benchmark::State& state, bool wait) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    TEcho echo;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(echo.Port()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::string query(size, 'q');
    std::vector<char> reply(size);
    for (auto _ : state) {
        ::send(fd, query.data(), query.size(), 0);
        echo.Answer();
        if (wait) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 5000);
        }
        if (::recv(fd, reply.data(), reply.size(), 0) != static_cast<ssize_t>(size))
            state.SkipWithError("short reply");
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_Plain(benchmark::State& state) {
    RunPlain(state, false);
}
void BM_PlainPoll(benchmark::State& state) {
    RunPlain(state, true);
}

void RunClient(benchmark::State& state, bool noGui) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    TEcho echo;
    TzuUdpClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(echo.Port());
    client.SetDisableGuiProcessing(noGui);
    client.Open();
    TzuMemoryStream query{std::string(size, 'q')};
    TzuMemoryStream reply;
    for (auto _ : state) {
        query.SetPosition(0);
        client.SendPacket(query);
        echo.Answer();
        reply.SetSize(0);
        client.ReceivePacket(reply);
        if (reply.Size() != static_cast<std::int64_t>(size)) state.SkipWithError("short reply");
    }
    client.Close();
    state.SetItemsProcessed(state.iterations());
}

void BM_Client(benchmark::State& state) {
    RunClient(state, false);
}
void BM_ClientNoGui(benchmark::State& state) {
    RunClient(state, true);
}

BENCHMARK(BM_Plain)->Arg(64)->Arg(512)->Arg(8192)->MinTime(0.5)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_PlainPoll)->Arg(64)->Arg(512)->Arg(8192)->MinTime(0.5)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_Client)->Arg(64)->Arg(512)->Arg(8192)->MinTime(0.5)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_ClientNoGui)
    ->Arg(64)
    ->Arg(512)
    ->Arg(8192)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    zu::bench::TzuMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nround trips per second (median of 5); ratios are the client's to plain's\n");
    std::printf("%6s %10s %10s %10s %10s %9s %9s\n", "bytes", "plain", "plain+poll", "client",
                "no-gui", "/plain", "/+poll");
    for (const std::string& size : reporter.Args()) {
        const auto rate = [&](const char* function) {
            return reporter.Median(function, size, "items_per_second");
        };
        const double plain = rate("BM_Plain"), polled = rate("BM_PlainPoll");
        const double client = rate("BM_Client"), noGui = rate("BM_ClientNoGui");
        std::printf("%6s %10.0f %10.0f %10.0f %10.0f %9.2f %9.2f\n", size.c_str(), plain, polled,
                    client, noGui, plain > 0 ? client / plain : 0,
                    polled > 0 ? client / polled : 0);
    }
    benchmark::Shutdown();
}
