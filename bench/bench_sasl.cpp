// CRAM-MD5 logins against the local Dovecot: 1,000 through the IMAP component
// (connect, greeting, CAPABILITY, AUTHENTICATE CRAM-MD5, LOGOUT) next to a
// minimal blocking client doing the same exchange with OpenSSL's HMAC called
// directly, in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "imap/zuImap4.h"
#include "mail/zuEncoder.h"
#include "zuBenchImap.h"

using namespace zu;

namespace {

constexpr int kLogins = 1000;

zu::test::TDovecot& Server() {
    static zu::test::TDovecot server;
    return server;
}

// The component's own choice would take NTLM, Dovecot's first; this one asks
// for the capabilities as the choice does and then runs CRAM-MD5.
class TCramMd5Client : public TzuImap4 {
  protected:
    void Authenticate() override {
        TzuStringList caps;
        GetCapabilities(caps);
        AuthenticateCramMd5();
    }
};

void BM_ComponentCramMd5Login(benchmark::State& state) {
    if (!Server().Running()) {
        state.SkipWithError("dovecot did not start (dovecot-imapd)");
        return;
    }
    TCramMd5Client imap;
    imap.SetServer("127.0.0.1");
    imap.SetPort(Server().PlainPort());
    imap.SetUserName("alice");
    imap.SetPassword("alice-secret");
    imap.SetUseSasl(true);
    for (auto _ : state) {
        imap.Open();
        imap.Close();
    }
    state.SetItemsProcessed(state.iterations());
}

// One blocking socket and one buffer; reads line by line.
class PlainCramMd5 {
  public:
    explicit PlainCramMd5(int port) {
        fFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~PlainCramMd5() { ::close(fFd); }
    bool Login(const std::string& user, const std::string& password) {
        ReadLine();  // greeting
        Send("c1 CAPABILITY\r\n");
        while (!ReadLine().starts_with("c1 ")) {
        }
        Send("c2 AUTHENTICATE CRAM-MD5\r\n");
        const std::string cont = ReadLine();
        if (!cont.starts_with("+ ")) return false;
        unsigned char challenge[512];
        const int n = EVP_DecodeBlock(challenge, reinterpret_cast<const unsigned char*>(&cont[2]),
                                      static_cast<int>(cont.size() - 2));
        if (n <= 0) return false;
        int len = n;
        for (std::size_t i = cont.size(); i > 2 && cont[i - 1] == '='; --i) --len;
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int macLength = 0;
        HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()), challenge,
             static_cast<std::size_t>(len), mac, &macLength);
        std::string answer = user + ' ';
        char hex[3];
        for (unsigned int i = 0; i < macLength; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", mac[i]);
            answer += hex;
        }
        unsigned char encoded[256];
        const int e =
            EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(answer.data()),
                            static_cast<int>(answer.size()));
        Send(std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(e)) + "\r\n");
        // Dovecot may put the new capabilities in an untagged line first.
        std::string reply;
        while (!(reply = ReadLine()).starts_with("c2 ") && !reply.starts_with("c? ")) {
        }
        const bool ok = reply.starts_with("c2 OK");
        Send("c3 LOGOUT\r\n");
        while (!ReadLine().starts_with("c3 ")) {
        }
        return ok;
    }

  private:
    void Send(const std::string& s) { ::send(fFd, s.data(), s.size(), MSG_NOSIGNAL); }
    std::string ReadLine() {
        for (;;) {
            const std::size_t eol = fBuffer.find("\r\n");
            if (eol != std::string::npos) {
                std::string line = fBuffer.substr(0, eol);
                fBuffer.erase(0, eol + 2);
                return line;
            }
            char buf[4096];
            const ssize_t n = ::recv(fFd, buf, sizeof buf, 0);
            if (n <= 0) return "c? closed";
            fBuffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    int fFd = -1;
    std::string fBuffer;
};

void BM_PlainCramMd5Login(benchmark::State& state) {
    if (!Server().Running()) {
        state.SkipWithError("dovecot did not start (dovecot-imapd)");
        return;
    }
    for (auto _ : state) {
        PlainCramMd5 client(Server().PlainPort());
        if (!client.Login("alice", "alice-secret")) {
            state.SkipWithError("the minimal client's login failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainCramMd5Login)->Iterations(kLogins)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentCramMd5Login)
    ->Iterations(kLogins)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    zu::bench::InitializeBenchmarks(argc, argv);
    zu::bench::TimingReporter reporter([](std::map<std::string, double>& ms) {
        const double plain = ms["BM_PlainCramMd5Login"], component = ms["BM_ComponentCramMd5Login"];
        std::printf(
            "\n%d CRAM-MD5 logins: minimal client %.3f ms each, component %.3f ms each, "
            "component/minimal %.2f\n",
            kLogins, plain, component, plain > 0 ? component / plain : 0);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
