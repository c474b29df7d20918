// Round trips: NOOPs through the IMAP component against the local Dovecot, next
// to a minimal blocking client of our own (write the line, read until the tagged
// reply) on the same server in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"

using namespace zu;

namespace {

zu::test::TDovecot& Server() {
    static zu::test::TDovecot server;
    return server;
}

void BM_ComponentNoop(benchmark::State& state) {
    if (!Server().Running()) {
        state.SkipWithError("dovecot did not start");
        return;
    }
    TzuImap4 imap;
    imap.SetServer("127.0.0.1");
    imap.SetPort(Server().PlainPort());
    imap.SetUserName("alice");
    imap.SetPassword("alice-secret");
    imap.Open();
    for (auto _ : state) imap.Noop();
    state.SetItemsProcessed(state.iterations());
}

// The least a client can do: one blocking socket, one buffer, no classes.
class PlainClient {
  public:
    explicit PlainClient(int port) {
        fFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ReadUntil("* OK");
        Command("LOGIN alice alice-secret");
    }
    ~PlainClient() { ::close(fFd); }
    void Command(const std::string& command) {
        const std::string tag = "b" + std::to_string(++fTag);
        const std::string line = tag + " " + command + "\r\n";
        ::send(fFd, line.data(), line.size(), MSG_NOSIGNAL);
        ReadUntil(tag + " ");
    }

  private:
    // Reads until a line beginning with `prefix` is complete.
    void ReadUntil(const std::string& prefix) {
        for (;;) {
            std::size_t start = 0;
            for (std::size_t eol; (eol = fBuffer.find("\r\n", start)) != std::string::npos;
                 start = eol + 2) {
                if (fBuffer.compare(start, prefix.size(), prefix) == 0) {
                    fBuffer.erase(0, eol + 2);
                    return;
                }
            }
            fBuffer.erase(0, start);
            char buf[8192];
            const ssize_t n = ::recv(fFd, buf, sizeof buf, 0);
            if (n <= 0) return;
            fBuffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    int fFd = -1;
    int fTag = 0;
    std::string fBuffer;
};

void BM_PlainClientNoop(benchmark::State& state) {
    if (!Server().Running()) {
        state.SkipWithError("dovecot did not start");
        return;
    }
    PlainClient client(Server().PlainPort());
    for (auto _ : state) client.Command("NOOP");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainClientNoop)->Iterations(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComponentNoop)->Iterations(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.counters.count("items_per_second"))
                fRates[r.benchmark_name()] = r.counters.at("items_per_second");
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double plain = 0, component = 0;
        for (const auto& [name, rate] : fRates) {
            if (name.starts_with("BM_PlainClientNoop")) plain = rate;
            if (name.starts_with("BM_ComponentNoop")) component = rate;
        }
        std::printf(
            "\nNOOP round trips: plain client %.0f/s, component %.0f/s, plain/component %.2f\n",
            plain, component, component > 0 ? plain / component : 0);
    }

  private:
    std::map<std::string, double> fRates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
