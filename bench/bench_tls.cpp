// A 50 MB message fetched from the local Dovecot over implicit TLS, next to the
// same fetch over plain TCP, to a minimal OpenSSL client (blocking socket,
// SSL_read into one buffer) and to curl's imaps:// fetch, in the same run, all
// with connecting and login: the time ratios, and the peak memory of each
// (measured in a freshly started process). Dovecot's own TLS is the limit on
// loopback, so the same fetches also run against a small TLS server in this
// process that is not.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "mail/zuMailMessage.h"
#include "net/zuTestPeer.h"
#include "net/zuTlsTestPki.h"
#include "zuBenchImap.h"

using namespace zu;

namespace {

using zu::bench::kBigSize;
using zu::bench::Server;

std::string CertFile() {
    return (Server()->Dir() / "cert.pem").string();
}

// A server of one message that is not the limit: blocking OpenSSL (or a
// plain socket), the literal written in one call from memory.
class TFastServer {
  public:
    explicit TFastServer(bool tls)
        : fTls(tls), fPeer([this](int fd, const std::atomic<bool>&) { Serve(fd); }) {}
    int Port() const { return fPeer.Port(); }
    static const std::string& Message() {
        static const std::string message = [] {
            std::string m = "From: big@example.test\r\nSubject: big\r\n\r\n";
            const std::string line = std::string(76, 'y') + "\r\n";
            while (m.size() < kBigSize) m += line;
            return m;
        }();
        return message;
    }

  private:
    void Serve(int fd) {
        SSL_CTX* ctx = nullptr;
        SSL* ssl = nullptr;
        if (fTls) {
            auto& pki = zu::test::TTestPki::Get();
            ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(ctx, pki.server.cert.get());
            SSL_CTX_use_PrivateKey(ctx, pki.server.key.get());
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) fd = -1;
        }
        auto send = [&](std::string_view s) {
            if (ssl) return SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0;
            return zu::test::SendAll(fd, s), true;
        };
        std::string pending;
        char buf[4096];
        bool ok = fd >= 0 && send("* OK [CAPABILITY IMAP4rev1] fast\r\n");
        while (ok) {
            const std::size_t eol = pending.find("\r\n");
            if (eol == std::string::npos) {
                const int n = ssl ? SSL_read(ssl, buf, sizeof buf)
                                  : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
                if (n <= 0) break;
                pending.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            const std::string tag = line.substr(0, line.find(' '));
            if (line.find(" FETCH ") != std::string::npos) {
                ok = send("* 1 FETCH (BODY[] {" + std::to_string(Message().size()) + "}\r\n") &&
                     send(Message()) && send(")\r\n" + tag + " OK done\r\n");
            } else if (line.find(" LOGOUT") != std::string::npos) {
                send("* BYE\r\n" + tag + " OK done\r\n");
                break;
            } else {
                ok = send("* 1 EXISTS\r\n" + tag + " OK done\r\n");
            }
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
            SSL_CTX_free(ctx);
        }
    }
    bool fTls;
    zu::test::TTestPeer fPeer;
};

TFastServer& FastServer(bool tls) {
    static TFastServer plain(false), secure(true);
    return tls ? secure : plain;
}

std::unique_ptr<TzuImap4> LoginAt(bool tls, int port, const std::string& certFile) {
    auto c = std::make_unique<TzuImap4>();
    c->SetServer("127.0.0.1");
    c->SetTimeOut(60000);
    c->SetPort(port);
    if (tls) {
        c->SetUseTLS(TzuClientTlsMode::ctImplicit);
        c->SetTLSFlags(zuDefaultTlsFlags | tfUseTLS13);
        c->SetTrustFile(certFile);
    }
    c->SetUserName("alice");
    c->SetPassword("alice-secret");
    c->Open();
    c->SelectMailBox("Big");
    return c;
}

std::unique_ptr<TzuImap4> Login(bool tls) {
    return LoginAt(tls, tls ? Server()->TlsPort() : Server()->PlainPort(), CertFile());
}

void Fetch(benchmark::State& state, bool tls, bool load) {
    for (auto _ : state) {
        auto c = Login(tls);
        TzuMailMessage m;
        c->RetrieveMessage(1, load ? &m : nullptr);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}
void BM_Fetch50MBOverTls(benchmark::State& state) {
    Fetch(state, true, true);
}
void BM_Fetch50MBPlain(benchmark::State& state) {
    Fetch(state, false, true);
}
// The transfer alone: the reply read and dropped, no message loaded.
void BM_Fetch50MBOverTlsNoLoad(benchmark::State& state) {
    Fetch(state, true, false);
}
void BM_Fetch50MBPlainNoLoad(benchmark::State& state) {
    Fetch(state, false, false);
}

// The least a client can do: one blocking socket, the session's commands, and
// the literal read with SSL_read straight into one buffer of its size.
bool MinimalTlsFetch(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    bool ok = SSL_connect(ssl) == 1;
    std::string pending;
    // One reply line (without its CR LF).
    auto line = [&]() {
        char buf[4096];
        for (;;) {
            const std::size_t eol = pending.find("\r\n");
            if (eol != std::string::npos) {
                std::string l = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                return l;
            }
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                ok = false;
                return std::string();
            }
            pending.append(buf, static_cast<std::size_t>(n));
        }
    };
    auto command = [&](const std::string& tag, const std::string& text) {
        const std::string l = tag + " " + text + "\r\n";
        SSL_write(ssl, l.data(), static_cast<int>(l.size()));
        while (ok && !line().starts_with(tag + " ")) {
        }
    };
    if (ok) line();
    command("t1", "LOGIN alice alice-secret");
    command("t2", "SELECT Big");
    const std::string fetch = "t3 FETCH 1 BODY.PEEK[]\r\n";
    SSL_write(ssl, fetch.data(), static_cast<int>(fetch.size()));
    std::string first;
    while (ok && (first = line()).find('{') == std::string::npos) {
    }
    const std::size_t size =
        ok ? std::strtoull(first.c_str() + first.rfind('{') + 1, nullptr, 10) : 0;
    std::unique_ptr<char[]> message(new char[size + 1]);
    std::size_t got = std::min(size, pending.size());
    std::memcpy(message.get(), pending.data(), got);
    pending.erase(0, got);
    while (ok && got < size) {
        const int n = SSL_read(ssl, message.get() + got,
                               static_cast<int>(std::min<std::size_t>(size - got, 1 << 20)));
        if (n <= 0)
            ok = false;
        else
            got += static_cast<std::size_t>(n);
    }
    while (ok && !line().starts_with("t3 ")) {
    }
    command("t4", "LOGOUT");
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return ok && size > 0 && got == size;
}

void BM_MinimalOpenSsl50MB(benchmark::State& state) {
    for (auto _ : state)
        if (!MinimalTlsFetch(Server()->TlsPort())) state.SkipWithError("fetch failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

// The same against the fast server: ours over TLS and plain, the minimal client.
void FastFetch(benchmark::State& state, bool tls) {
    const std::string trust = zu::test::TTestPki::Get().TrustFile();
    for (auto _ : state) {
        auto c = LoginAt(tls, FastServer(tls).Port(), trust);
        c->RetrieveMessage(1, nullptr);
        if (c->ResponseLiterals().empty() ||
            c->ResponseLiterals()[0].Data.Size() != TFastServer::Message().size())
            state.SkipWithError("fetch failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}
void BM_FastServerTls(benchmark::State& state) {
    FastFetch(state, true);
}
void BM_FastServerPlain(benchmark::State& state) {
    FastFetch(state, false);
}
void BM_FastServerMinimalOpenSsl(benchmark::State& state) {
    for (auto _ : state)
        if (!MinimalTlsFetch(FastServer(true).Port())) state.SkipWithError("fetch failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

std::string CurlCommand() {
    return "curl -s -o /dev/null --cacert '" + CertFile() +
           "' --user alice:alice-secret 'imaps://127.0.0.1:" + std::to_string(Server()->TlsPort()) +
           "/Big;MAILINDEX=1'";
}

void BM_Curl50MBOverTls(benchmark::State& state) {
    const std::string cmd = CurlCommand();
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}

// Dovecot's speed wanders from run to run: each side is the median of runs
// interleaved at random with the others'.
constexpr int kDovecotRuns = 11, kFastRuns = 11;
BENCHMARK(BM_Fetch50MBOverTls)
    ->Iterations(1)
    ->Repetitions(kDovecotRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch50MBOverTlsNoLoad)
    ->Iterations(1)
    ->Repetitions(kDovecotRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalOpenSsl50MB)
    ->Iterations(1)
    ->Repetitions(kDovecotRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch50MBPlain)
    ->Iterations(1)
    ->Repetitions(kDovecotRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch50MBPlainNoLoad)
    ->Iterations(1)
    ->Repetitions(kDovecotRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl50MBOverTls)
    ->Iterations(1)
    ->Repetitions(kDovecotRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastServerTls)
    ->Iterations(1)
    ->Repetitions(kFastRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastServerMinimalOpenSsl)
    ->Iterations(1)
    ->Repetitions(kFastRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastServerPlain)
    ->Iterations(1)
    ->Repetitions(kFastRuns)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The work of a fresh copy of this program whose peak is measured.
int PeakChild(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "curl" && argc > 3) return zu::bench::RunCommandForPeak(argv[3]);
    const bool noLoad = mode.ends_with("-no-load");
    const bool tls = mode.starts_with("tls");
    if ((tls || mode.starts_with("plain")) && argc > 4) {
        auto c = LoginAt(tls, std::atoi(argv[3]), argv[4]);
        TzuMailMessage m;
        c->RetrieveMessage(1, noLoad ? nullptr : &m);
        c.reset();
        zu::bench::ReportPeak(zu::bench::OwnPeakKiB());
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == zu::bench::kPeakChild) return PeakChild(argc, argv);
    zu::bench::InitializeInterleaved(argc, argv);
    if (!Server()) {
        std::fprintf(stderr, "dovecot did not start\n");
        return 1;
    }
    // The server's first fetch of the message reads its file and fills its
    // caches, once for every client that comes after: not part of any side.
    Login(true)->RetrieveMessage(1, nullptr);
    Login(false)->RetrieveMessage(1, nullptr);
    zu::bench::TimingReporter reporter([](std::map<std::string, double>& ms) {
        const double tls = ms["BM_Fetch50MBOverTls"], plain = ms["BM_Fetch50MBPlain"],
                     curl = ms["BM_Curl50MBOverTls"], raw = ms["BM_MinimalOpenSsl50MB"],
                     tlsNoLoad = ms["BM_Fetch50MBOverTlsNoLoad"],
                     plainNoLoad = ms["BM_Fetch50MBPlainNoLoad"];
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        std::printf(
            "\n50 MB fetch, connect and login included everywhere (medians of runs "
            "interleaved at random):\n");
        std::printf("  loading the message: TLS %.0f ms, plain %.0f ms\n", tls, plain);
        std::printf(
            "  the transfer alone: TLS %.0f ms, plain %.0f ms; minimal OpenSSL client "
            "%.0f ms, curl imaps %.0f ms\n",
            tlsNoLoad, plainNoLoad, raw, curl);
        std::printf(
            "  TLS / minimal OpenSSL client %.2f (target 1.15), TLS / curl %.2f (target "
            "1.0), transfer alone; with the message loaded %.2f and %.2f\n",
            ratio(tlsNoLoad, raw), ratio(tlsNoLoad, curl), ratio(tls, raw), ratio(tls, curl));
        std::printf("  TLS / plain: ours %.2f (transfer alone), the minimal client's %.2f\n",
                    ratio(tlsNoLoad, plainNoLoad), ratio(raw, plainNoLoad));
        const double fastTls = ms["BM_FastServerTls"], fastPlain = ms["BM_FastServerPlain"],
                     fastRaw = ms["BM_FastServerMinimalOpenSsl"];
        std::printf(
            "Against a loopback TLS server that is not the limit: TLS %.0f ms, plain %.0f "
            "ms, minimal OpenSSL client %.0f ms\n",
            fastTls, fastPlain, fastRaw);
        std::printf(
            "  TLS / minimal OpenSSL client %.2f; TLS / plain: ours %.2f, the minimal "
            "client's %.2f\n",
            ratio(fastTls, fastRaw), ratio(fastTls, fastPlain), ratio(fastRaw, fastPlain));
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string tlsPort = std::to_string(Server()->TlsPort());
    const std::string plainPort = std::to_string(Server()->PlainPort());
    const double tls = zu::bench::FreshPeakMiB({"tls", tlsPort, CertFile()});
    const double tlsNoLoad = zu::bench::FreshPeakMiB({"tls-no-load", tlsPort, CertFile()});
    const double plain = zu::bench::FreshPeakMiB({"plain", plainPort, CertFile()});
    const double plainNoLoad = zu::bench::FreshPeakMiB({"plain-no-load", plainPort, CertFile()});
    const double curl = zu::bench::FreshPeakMiB({"curl", CurlCommand()});
    std::printf(
        "50 MB fetch peak memory, each in a fresh process: TLS %.0f MiB (%.0f MiB "
        "without loading the message), plain %.0f MiB (%.0f MiB), curl imaps %.1f MiB\n",
        tls, tlsNoLoad, plain, plainNoLoad, curl);
}
