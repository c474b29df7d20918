// A 50 MB message fetched from the local Dovecot over implicit TLS, next to the
// same fetch over plain TCP and to curl's imaps:// fetch, in the same run: the
// time ratios, and the peak memory of each (measured in a freshly started
// process).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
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
#include "zuBenchImap.h"

using namespace zu;

namespace {

using zu::bench::kBigSize;
using zu::bench::Server;

std::string CertFile() {
    return (Server()->Dir() / "cert.pem").string();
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

void Fetch(benchmark::State& state, bool tls) {
    auto c = Login(tls);
    for (auto _ : state) {
        TzuMailMessage m;
        c->RetrieveMessage(1, &m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}
void BM_Fetch50MBOverTls(benchmark::State& state) {
    Fetch(state, true);
}
void BM_Fetch50MBPlain(benchmark::State& state) {
    Fetch(state, false);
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

BENCHMARK(BM_Fetch50MBOverTls)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch50MBPlain)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl50MBOverTls)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The work of a fresh copy of this program whose peak is measured.
int PeakChild(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "curl" && argc > 3) return zu::bench::RunCommandForPeak(argv[3]);
    if ((mode == "tls" || mode == "plain") && argc > 4) {
        auto c = LoginAt(mode == "tls", std::atoi(argv[3]), argv[4]);
        TzuMailMessage m;
        c->RetrieveMessage(1, &m);
        c.reset();
        zu::bench::ReportPeak(zu::bench::OwnPeakKiB());
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == zu::bench::kPeakChild) return PeakChild(argc, argv);
    if (!Server()) {
        std::fprintf(stderr, "dovecot did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    zu::bench::TimingReporter reporter([](std::map<std::string, double>& ms) {
        const double tls = ms["BM_Fetch50MBOverTls"], plain = ms["BM_Fetch50MBPlain"],
                     curl = ms["BM_Curl50MBOverTls"];
        std::printf("\n50 MB fetch: TLS %.0f ms, plain %.0f ms, curl imaps %.0f ms\n", tls, plain,
                    curl);
        std::printf("  TLS / plain %.2f (target 1.3), TLS / curl %.2f (target 1.2)\n",
                    plain > 0 ? tls / plain : 0, curl > 0 ? tls / curl : 0);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double tls =
        zu::bench::FreshPeakMiB({"tls", std::to_string(Server()->TlsPort()), CertFile()});
    const double plain =
        zu::bench::FreshPeakMiB({"plain", std::to_string(Server()->PlainPort()), CertFile()});
    const double curl = zu::bench::FreshPeakMiB({"curl", CurlCommand()});
    std::printf(
        "50 MB fetch peak memory, each in a fresh process: TLS %.0f MiB, plain %.0f MiB, "
        "curl imaps %.1f MiB\n",
        tls, plain, curl);
}
