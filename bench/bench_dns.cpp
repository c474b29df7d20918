// Sequential TXT look-ups of the 2048-bit DKIM key record against the local
// unbound: ResolveTXT next to a minimal blocking client of our own that does
// the same work (a socket per query, build, send, receive, parse the first
// answer), over UDP and over TCP with a connection per query, as the fall-back
// does. Prints queries per second and the ratios at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dns/zuDnsQuery.h"
#include "dns/zuDnsTestServers.h"
#include "zuBenchFlags.h"
#include "zuBenchMedians.h"

using namespace zu;

namespace {

const char* const kName = "sel._domainkey.example.test";

test::TUnbound& Unbound() {
    static test::TUnbound unbound;
    return unbound;
}

std::string ExpectedKey() {
    static const std::string key = test::ZoneTxt("example.test.zone", "sel._domainkey");
    return key;
}

// The query, built by hand.
std::string PlainQuery(std::uint16_t id) {
    std::string q;
    q += static_cast<char>(id >> 8);
    q += static_cast<char>(id);
    q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    std::string_view name = kName;
    while (!name.empty()) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        q += static_cast<char>(label.size());
        q += label;
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    q += std::string("\x00\x00\x10\x00\x01", 5);
    return q;
}

// The strings of the first answer, joined; empty when the reply is not one.
std::string PlainFirstTxt(const unsigned char* p, std::size_t n, const std::string& query) {
    if (n < query.size() || std::memcmp(p, query.data(), 2) != 0) return {};
    std::size_t at = query.size();  // the question comes back as it was sent
    if (at + 12 > n) return {};
    if ((p[at] & 0xC0) == 0xC0)
        at += 2;
    else
        return {};
    const std::size_t length = (std::size_t{p[at + 8]} << 8) | p[at + 9];
    at += 10;
    if (at + length > n) return {};
    std::string text;
    for (std::size_t end = at + length; at < end;) {
        const std::size_t s = p[at++];
        if (at + s > end) return {};
        text.append(reinterpret_cast<const char*>(p + at), s);
        at += s;
    }
    return text;
}

sockaddr_in ServerAddress() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(Unbound().Port()));
    return a;
}

void PlainUdp(benchmark::State& state) {
    const sockaddr_in a = ServerAddress();
    unsigned char buf[512];
    std::uint16_t id = 1;
    for (auto _ : state) {
        const std::string q = PlainQuery(++id);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::send(fd, q.data(), q.size(), 0);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ::close(fd);
        if (n <= 0 || PlainFirstTxt(buf, static_cast<std::size_t>(n), q) != ExpectedKey())
            state.SkipWithError("wrong reply");
    }
    state.SetItemsProcessed(state.iterations());
}

bool ReadExactly(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void PlainTcp(benchmark::State& state) {
    const sockaddr_in a = ServerAddress();
    unsigned char buf[65536];
    std::uint16_t id = 1;
    for (auto _ : state) {
        const std::string q = PlainQuery(++id);
        std::string framed;
        framed += static_cast<char>(q.size() >> 8);
        framed += static_cast<char>(q.size());
        framed += q;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
        bool ok = ReadExactly(fd, buf, 2);
        const std::size_t length = (std::size_t{buf[0]} << 8) | buf[1];
        ok = ok && ReadExactly(fd, buf, length);
        ::close(fd);
        if (!ok || PlainFirstTxt(buf, length, q) != ExpectedKey())
            state.SkipWithError("wrong reply");
    }
    state.SetItemsProcessed(state.iterations());
}

void Zu(benchmark::State& state, TzuDnsProtocol protocol) {
    TzuDnsQuery query;
    query.SetServer("127.0.0.1");
    query.SetPort(Unbound().Port());
    query.SetProtocol(protocol);
    query.SetDisableGuiProcessing(true);
    for (auto _ : state)
        if (query.ResolveTXT(kName) != ExpectedKey()) state.SkipWithError("wrong reply");
    state.SetItemsProcessed(state.iterations());
}

void ZuUdp(benchmark::State& state) {
    Zu(state, TzuDnsProtocol::dpUseUdp);
}
void ZuTcp(benchmark::State& state) {
    Zu(state, TzuDnsProtocol::dpUseTcp);
}

#define ZU_DNS_BENCH(f) BENCHMARK(f)->MinTime(1.0)->Repetitions(6)->UseRealTime()

ZU_DNS_BENCH(PlainUdp);
ZU_DNS_BENCH(ZuUdp);
ZU_DNS_BENCH(PlainTcp);
ZU_DNS_BENCH(ZuTcp);

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of the four interleaved: the load of a shared machine then
    // weighs on each side alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    zu::bench::InitializeBenchmarks(count, args.data());
    if (!Unbound().Running()) {
        std::fprintf(stderr, "%s\n", Unbound().Error().c_str());
        return 1;
    }
    zu::bench::TzuMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nqueries per second (median of 6), ResolveTXT against the plain client:\n");
    for (const char* protocol : {"Udp", "Tcp"}) {
        const double zu = reporter.Median(std::string("Zu") + protocol, "", "items_per_second");
        const double plain =
            reporter.Median(std::string("Plain") + protocol, "", "items_per_second");
        std::printf("%s: zu %8.0f  plain %8.0f  plain/zu %.2f\n", protocol, zu, plain,
                    zu > 0 ? plain / zu : 0);
    }
    return 0;
}
