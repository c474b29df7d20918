// A 50 MB message fetched from the local Dovecot over implicit TLS, next to the
// same fetch over plain TCP and to curl's imaps:// fetch, in the same run: the
// time ratios, and the peak memory of each (measured in a child process).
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
using zu::bench::PeakMemoryMiB;
using zu::bench::Server;

std::string CertFile() {
    return (Server()->Dir() / "cert.pem").string();
}

std::unique_ptr<TzuImap4> Login(bool tls) {
    auto c = std::make_unique<TzuImap4>();
    c->SetServer("127.0.0.1");
    c->SetTimeOut(60000);
    c->SetPort(tls ? Server()->TlsPort() : Server()->PlainPort());
    if (tls) {
        c->SetUseTLS(TzuClientTlsMode::ctImplicit);
        c->SetTLSFlags(zuDefaultTlsFlags | tfUseTLS13);
        c->SetTrustFile(CertFile());
    }
    c->SetUserName("alice");
    c->SetPassword("alice-secret");
    c->Open();
    c->SelectMailBox("Big");
    return c;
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

}  // namespace

int main(int argc, char** argv) {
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
    auto fetchOnce = [](bool tls) {
        auto c = Login(tls);
        TzuMailMessage m;
        c->RetrieveMessage(1, &m);
    };
    const double tls = PeakMemoryMiB([&] { fetchOnce(true); });
    const double plain = PeakMemoryMiB([&] { fetchOnce(false); });
    const std::string cmd = CurlCommand();
    const double curl = PeakMemoryMiB(
        [&] { execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr)); });
    std::printf("50 MB fetch peak memory: TLS %.0f MiB, plain %.0f MiB, curl imaps %.0f MiB\n", tls,
                plain, curl);
}
