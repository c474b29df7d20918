// Round trips: NOOPs through the IMAP component against the local Dovecot, next
// to a minimal blocking client of our own (write the line, read until the tagged
// reply) on the same server in the same run. And a LIST of 100,000 mailbox
// names, once quoted and once as literals, from a canned server, through the
// component and through the minimal client: names sent as literals must cost
// about what quoted ones do.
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
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "net/zuTestPeer.h"
#include "zuBenchFlags.h"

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

// The least a client can do: one blocking socket, one buffer, no classes. It
// skips the bytes of literals and keeps the names of LIST lines.
class PlainClient {
  public:
    explicit PlainClient(int port, const char* login = "LOGIN alice alice-secret") {
        fFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ReadUntil("* OK");
        Command(login);
    }
    ~PlainClient() { ::close(fFd); }
    void Command(const std::string& command) {
        const std::string tag = "b" + std::to_string(++fTag);
        const std::string line = tag + " " + command + "\r\n";
        ::send(fFd, line.data(), line.size(), MSG_NOSIGNAL);
        fNames.clear();
        ReadUntil(tag + " ");
    }
    const std::vector<std::string>& Names() const { return fNames; }

  private:
    // Reads until a line beginning with `prefix` is complete.
    void ReadUntil(const std::string& prefix) {
        std::size_t start = 0;
        for (;;) {
            for (std::size_t eol; (eol = fBuffer.find("\r\n", start)) != std::string::npos;) {
                const std::string_view line(fBuffer.data() + start, eol - start);
                std::size_t next = eol + 2;
                if (line.ends_with("}")) {
                    // A literal: its bytes follow the line.
                    const std::size_t open = line.rfind('{');
                    const std::size_t n = std::stoul(std::string(line.substr(open + 1)));
                    if (fBuffer.size() < next + n + 2) break;
                    if (line.starts_with("* LIST ")) fNames.emplace_back(fBuffer, next, n);
                    next += n;
                    next = fBuffer.find("\r\n", next) + 2;
                } else if (line.starts_with("* LIST ")) {
                    const std::size_t q = line.rfind('"', line.size() - 2);
                    fNames.emplace_back(line.substr(q + 1, line.size() - q - 2));
                } else if (line.starts_with(prefix)) {
                    fBuffer.erase(0, next);
                    return;
                }
                start = next;
            }
            fBuffer.erase(0, start);
            start = 0;
            char buf[65536];
            const ssize_t n = ::recv(fFd, buf, sizeof buf, 0);
            if (n <= 0) return;
            fBuffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    int fFd = -1;
    int fTag = 0;
    std::string fBuffer;
    std::vector<std::string> fNames;
};

constexpr int kListNames = 100000;

// The untagged part of a LIST reply of kListNames names.
std::string ListReply(bool literals) {
    std::string r;
    char name[32];
    for (int i = 0; i < kListNames; ++i) {
        const int n = std::snprintf(name, sizeof name, "Projects/Folder %06d", i);
        r += "* LIST (\\HasNoChildren) \"/\" ";
        if (literals) {
            r += "{" + std::to_string(n) + "}\r\n";
            r += name;
        } else {
            r += '"';
            r += name;
            r += '"';
        }
        r += "\r\n";
    }
    return r;
}

// Answers every command with OK, a LIST with the canned reply first.
void ListServer(int fd, const std::atomic<bool>& stop, const std::string& reply) {
    zu::test::SendAll(fd, "* OK canned server ready\r\n");
    std::string pending;
    char buf[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending.find("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            const std::string tag = line.substr(0, line.find(' '));
            if (line.find(" LIST ") != std::string::npos) zu::test::SendAll(fd, reply);
            zu::test::SendAll(fd, tag + " OK done\r\n");
        }
    }
}

zu::test::TTestPeer& ListPeer(bool literals) {
    static const std::string quotedReply = ListReply(false);
    static const std::string literalReply = ListReply(true);
    static zu::test::TTestPeer quoted(
        [](int fd, const std::atomic<bool>& stop) { ListServer(fd, stop, quotedReply); });
    static zu::test::TTestPeer literal(
        [](int fd, const std::atomic<bool>& stop) { ListServer(fd, stop, literalReply); });
    return literals ? literal : quoted;
}

void BM_ComponentList(benchmark::State& state) {
    TzuImap4 imap;
    imap.SetServer("127.0.0.1");
    imap.SetPort(ListPeer(state.range(0) != 0).Port());
    imap.SetUserName("alice");
    imap.SetPassword("alice-secret");
    imap.Open();
    TzuStringList names;
    for (auto _ : state) imap.GetMailBoxes(names);
    if (names.Count() != kListNames || names[7] != "Projects/Folder 000007")
        state.SkipWithError("the names did not come through");
    state.SetItemsProcessed(state.iterations() * kListNames);
}

void BM_PlainClientList(benchmark::State& state) {
    PlainClient client(ListPeer(state.range(0) != 0).Port());
    for (auto _ : state) client.Command("LIST \"\" \"*\"");
    if (client.Names().size() != kListNames || client.Names()[7] != "Projects/Folder 000007")
        state.SkipWithError("the names did not come through");
    state.SetItemsProcessed(state.iterations() * kListNames);
}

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
// Argument 0: names quoted; 1: names as literals.
BENCHMARK(BM_PlainClientList)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentList)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.counters.count("items_per_second")) {
                fRates[r.benchmark_name()] = r.counters.at("items_per_second");
                // Per iteration, in milliseconds whatever the display unit.
                fMs[r.benchmark_name().substr(0, r.benchmark_name().rfind("/iterations"))] =
                    r.real_accumulated_time * 1000.0 / static_cast<double>(r.iterations);
            }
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
        auto ms = [this](const std::string& name) {
            const auto it = fMs.find(name);
            return it == fMs.end() ? 0.0 : it->second;
        };
        const double pq = ms("BM_PlainClientList/0"), pl = ms("BM_PlainClientList/1");
        const double cq = ms("BM_ComponentList/0"), cl = ms("BM_ComponentList/1");
        std::printf(
            "LIST of %d names: plain client %.1f ms quoted, %.1f ms literals; component %.1f ms "
            "quoted, %.1f ms literals; component literals/quoted %.2f (at most 2), "
            "component/plain %.2f quoted, %.2f literals\n",
            kListNames, pq, pl, cq, cl, cq > 0 ? cl / cq : 0, pq > 0 ? cq / pq : 0,
            pl > 0 ? cl / pl : 0);
    }

  private:
    std::map<std::string, double> fRates;
    std::map<std::string, double> fMs;
};

}  // namespace

int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
