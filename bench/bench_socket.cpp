// Loopback throughput of the connection's WriteData/ReadData against a plain
// blocking send/recv loop moving the same 1 GiB with the same batch size;
// prints connection/plain ratios at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/zuStream.h"
#include "net/zuConnection.h"
#include "zuBenchFlags.h"
#include "zuBenchMedians.h"

using namespace zu;

namespace {

constexpr std::int64_t kTotal = std::int64_t{1} << 30;
constexpr std::size_t kBlock = 1 << 20;

// Counts what is written to it and keeps nothing.
class TDiscardStream : public TzuStream {
  public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        fSize += count;
        return count;
    }
    std::int64_t Seek(std::int64_t, TzuSeekOrigin) override { return fSize; }
    std::int64_t Size() override { return fSize; }
    void SetSize(std::int64_t size) override { fSize = size; }

  private:
    std::int64_t fSize = 0;
};

// A listener on a free loopback port whose one accepted connection either
// drains or sends kTotal bytes with plain blocking calls.
class TPeer {
  public:
    explicit TPeer(bool sends) {
        fListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fListen, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fListen, 1);
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len);
        fPort = ntohs(a.sin_port);
        fThread = std::thread([this, sends] {
            const int fd = ::accept(fListen, nullptr, nullptr);
            std::vector<char> buf(1 << 16, 'x');
            std::int64_t done = 0;
            while (done < kTotal) {
                const ssize_t n =
                    sends ? ::send(fd, buf.data(),
                                   std::min<std::int64_t>(buf.size(), kTotal - done), MSG_NOSIGNAL)
                          : ::recv(fd, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                done += n;
            }
            ::close(fd);
        });
    }
    ~TPeer() {
        fThread.join();
        ::close(fListen);
    }
    int Port() const { return fPort; }

  private:
    int fListen = -1;
    int fPort = 0;
    std::thread fThread;
};

int PlainConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void PlainWrite(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    std::vector<char> block(kBlock, 'y');
    for (auto _ : state) {
        TPeer peer(false);
        const int fd = PlainConnect(peer.Port());
        for (std::int64_t sent = 0; sent < kTotal;) {
            const std::size_t at = static_cast<std::size_t>(sent % kBlock);
            const ssize_t n = ::send(fd, block.data() + at,
                                     std::min<std::size_t>(batch, kBlock - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void PlainRead(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    std::vector<char> buf(batch);
    for (auto _ : state) {
        TPeer peer(true);
        const int fd = PlainConnect(peer.Port());
        for (std::int64_t got = 0; got < kTotal;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += n;
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

std::unique_ptr<TzuTcpClientConnection> OpenConnection(int port, int batch) {
    auto c = std::make_unique<TzuTcpClientConnection>();
    c->SetNetworkStream(std::make_unique<TzuNetworkStream>());
    c->SetBatchSize(batch);
    c->SetTimeOut(60000);
    c->Open("127.0.0.1", port);
    return c;
}

void ConnectionWrite(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    TzuMemoryStream block(std::string(kBlock, 'y'));
    for (auto _ : state) {
        TPeer peer(false);
        auto c = OpenConnection(peer.Port(), batch);
        for (std::int64_t sent = 0; sent < kTotal; sent += kBlock) {
            block.SetPosition(0);
            c->WriteData(&block);
        }
        c->Close(false);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void ConnectionRead(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TPeer peer(true);
        auto c = OpenConnection(peer.Port(), batch);
        TDiscardStream sink;
        while (sink.Size() < kTotal && c->Active()) c->ReadData(&sink);
        if (sink.Size() != kTotal) state.SkipWithError("short read");
        c->Close(false);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

#define ZU_SOCKET_BENCH(f)                                                                   \
    BENCHMARK(f)->Arg(8192)->Arg(65536)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit( \
        benchmark::kMillisecond)

ZU_SOCKET_BENCH(PlainWrite);
ZU_SOCKET_BENCH(ConnectionWrite);
ZU_SOCKET_BENCH(PlainRead);
ZU_SOCKET_BENCH(ConnectionRead);

}  // namespace

int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    zu::bench::TzuMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nthroughput ratio, connection / plain blocking loop (median of 5, 1 GiB each):\n");
    for (const char* dir : {"Write", "Read"})
        for (const char* batch : {"8192", "65536"}) {
            const double conn =
                reporter.Median(std::string("Connection") + dir, batch, "bytes_per_second");
            const double plain =
                reporter.Median(std::string("Plain") + dir, batch, "bytes_per_second");
            if (conn == 0 || plain == 0) continue;
            std::printf("  %-5s BatchSize %5s: %.2f  (%.0f vs %.0f MiB/s)\n", dir, batch,
                        conn / plain, conn / 1048576.0, plain / 1048576.0);
        }
    benchmark::Shutdown();
    return 0;
}
