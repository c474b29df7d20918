// 256 MiB through a SOCKS5 proxy (microsocks with a login, Dante without) to a
// loopback sink: the TCP client with its SOCKS5 stream against a minimal
// blocking SOCKS5 client of this file's own through the same proxy, both with
// the same batch size, and the same transfer straight to the sink for scale.
// Then tunnel set-ups per second (connect, proxy negotiation, close) for
// both. Prints ours as a multiple of the minimal client's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/zuStream.h"
#include "net/zuSocks.h"
#include "net/zuSocksTestProxy.h"
#include "net/zuTcpClient.h"
#include "zuBenchFlags.h"
#include "zuBenchMedians.h"

using namespace zu;

namespace {

constexpr std::int64_t kTotal = std::int64_t{256} << 20;
constexpr std::size_t kBlock = 1 << 20;
constexpr int kBatch = 65536;

test::TSocksPeers& Peers() {
    static test::TSocksPeers peers;
    return peers;
}

// Accepts connections and drains each until its client closes.
class TSink {
  public:
    TSink() {
        fListen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fListen, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fListen, 128);
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len);
        fPort = ntohs(a.sin_port);
        fThread = std::thread([this] {
            std::vector<char> buf(1 << 16);
            for (;;) {
                const int fd = ::accept(fListen, nullptr, nullptr);
                if (fd < 0 || fStop) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                // One connection at a time is all either client makes.
                while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
                }
                ::close(fd);
            }
        });
    }
    ~TSink() {
        fStop = true;
        ::close(Connect(fPort));
        fThread.join();
        ::close(fListen);
    }
    int Port() const { return fPort; }

    static int Connect(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

  private:
    int fListen = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

TSink& Sink() {
    static TSink sink;
    return sink;
}

struct TProxy {
    int Port = 0;
    bool Login = false;
};

TProxy Proxy(int which) {
    if (which == 0) return {Peers().MicrosocksPort(), true};
    return {Peers().DantePort(), false};
}

bool ReadFully(int fd, void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SendFully(int fd, const void* buffer, std::size_t size) {
    auto* p = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The minimal client: blocking calls, an IPv4 target, a reply of 10 bytes.
int MinimalSocks5Open(const TProxy& proxy, int targetPort) {
    const int fd = TSink::Connect(proxy.Port);
    if (fd < 0) return -1;
    unsigned char reply[10];
    const unsigned char hello[] = {5, 1, static_cast<unsigned char>(proxy.Login ? 2 : 0)};
    bool ok = SendFully(fd, hello, sizeof hello) && ReadFully(fd, reply, 2) && reply[0] == 5;
    if (ok && reply[1] == 2) {
        const std::string& user = Peers().User();
        const std::string& password = Peers().Password();
        std::string auth;
        auth += '\1';
        auth += static_cast<char>(user.size());
        auth += user;
        auth += static_cast<char>(password.size());
        auth += password;
        ok = SendFully(fd, auth.data(), auth.size()) && ReadFully(fd, reply, 2) && reply[1] == 0;
    }
    const unsigned char request[] = {5,
                                     1,
                                     0,
                                     1,
                                     127,
                                     0,
                                     0,
                                     1,
                                     static_cast<unsigned char>(targetPort >> 8),
                                     static_cast<unsigned char>(targetPort & 0xFF)};
    ok = ok && SendFully(fd, request, sizeof request) && ReadFully(fd, reply, 10) && reply[1] == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<TzuTcpClient> OurClient(const TProxy* proxy, int targetPort) {
    auto client = std::make_unique<TzuTcpClient>();
    client->SetServer("127.0.0.1");
    client->SetPort(targetPort);
    client->SetBatchSize(kBatch);
    client->SetTimeOut(60000);
    if (proxy) {
        TzuFirewallSettings& f = client->FirewallSettings();
        f.SetFirewallType(TzuFirewallType::ftSocks5);
        f.SetServer("127.0.0.1");
        f.SetPort(proxy->Port);
        if (proxy->Login) {
            f.SetUserName(Peers().User());
            f.SetPassword(Peers().Password());
        }
    }
    return client;
}

void SendAllMinimal(benchmark::State& state, int fd) {
    std::vector<char> block(kBlock, 'y');
    for (std::int64_t sent = 0; sent < kTotal;) {
        const std::size_t at = static_cast<std::size_t>(sent % kBlock);
        const ssize_t n =
            ::send(fd, block.data() + at, std::min<std::size_t>(kBatch, kBlock - at), MSG_NOSIGNAL);
        if (n <= 0) {
            state.SkipWithError("send failed");
            return;
        }
        sent += n;
    }
}

void SendAllOurs(benchmark::State& state, TzuTcpClient& client) {
    TzuMemoryStream block(std::string(kBlock, 'y'));
    auto& c = client.GetConnection();
    for (std::int64_t sent = 0; sent < kTotal; sent += kBlock) {
        block.SetPosition(0);
        c.WriteData(&block);
    }
    if (!c.Active()) state.SkipWithError("connection lost");
}

// Transfers: argument 0 microsocks, 1 Dante, 2 straight to the sink.
void Minimal(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const TProxy proxy = which < 2 ? Proxy(which) : TProxy{};
        const int fd =
            which < 2 ? MinimalSocks5Open(proxy, Sink().Port()) : TSink::Connect(Sink().Port());
        if (fd < 0) {
            state.SkipWithError("no tunnel");
            break;
        }
        SendAllMinimal(state, fd);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void Ours(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const TProxy proxy = which < 2 ? Proxy(which) : TProxy{};
        auto client = OurClient(which < 2 ? &proxy : nullptr, Sink().Port());
        client->Open();
        SendAllOurs(state, *client);
        client->Close();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// Set-ups: a tunnel opened (negotiation included) and closed.
void MinimalSetUp(benchmark::State& state) {
    const TProxy proxy = Proxy(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int fd = MinimalSocks5Open(proxy, Sink().Port());
        if (fd < 0) {
            state.SkipWithError("no tunnel");
            break;
        }
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}

void OursSetUp(benchmark::State& state) {
    const TProxy proxy = Proxy(static_cast<int>(state.range(0)));
    auto client = OurClient(&proxy, Sink().Port());
    for (auto _ : state) {
        client->Open();
        client->Close();
    }
    state.SetItemsProcessed(state.iterations());
}

#define ZU_TRANSFER(f)                                                                        \
    BENCHMARK(f)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit( \
        benchmark::kMillisecond)
ZU_TRANSFER(Minimal);
ZU_TRANSFER(Ours);
// Few enough set-ups that the closed connections' TIME_WAIT never runs out of
// ports.
#define ZU_SETUP(f) BENCHMARK(f)->Arg(0)->Arg(1)->Iterations(1000)->Repetitions(3)->UseRealTime()
ZU_SETUP(MinimalSetUp);
ZU_SETUP(OursSetUp);

}  // namespace

int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    if (!Peers().Running()) {
        std::fprintf(stderr, "the SOCKS proxies did not start: %s\n", Peers().Output().c_str());
        return 1;
    }
    zu::bench::TzuMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const names[] = {"microsocks (login)", "Dante", "direct"};
    std::printf("\n256 MiB to a loopback sink, batch %d (median of 5):\n", kBatch);
    std::printf("%-20s %12s %12s %8s\n", "path", "zu MB/s", "minimal MB/s", "ratio");
    for (int i = 0; i < 3; ++i) {
        const double ours = reporter.Median("Ours", std::to_string(i), "bytes_per_second");
        const double minimal = reporter.Median("Minimal", std::to_string(i), "bytes_per_second");
        if (ours == 0 && minimal == 0) continue;
        std::printf("%-20s %12.0f %12.0f %8.2f\n", names[i], ours / 1e6, minimal / 1e6,
                    minimal > 0 ? ours / minimal : 0);
    }
    std::printf("\ntunnel set-ups per second (median of 3 x 1000):\n");
    std::printf("%-20s %12s %12s %8s\n", "proxy", "zu", "minimal", "ratio");
    for (int i = 0; i < 2; ++i) {
        const double ours = reporter.Median("OursSetUp", std::to_string(i), "items_per_second");
        const double minimal =
            reporter.Median("MinimalSetUp", std::to_string(i), "items_per_second");
        if (ours == 0 && minimal == 0) continue;
        std::printf("%-20s %12.0f %12.0f %8.2f\n", names[i], ours, minimal,
                    minimal > 0 ? ours / minimal : 0);
    }
    benchmark::Shutdown();
    return 0;
}
