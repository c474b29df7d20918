// TLS peers of the stream tests: `openssl s_server` started and stopped by
// the test, and a scripted server of the test's own that sends its handshake
// in pieces, its greeting behind its Finished, or garbage instead.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "crypto/zuCryptAPI.h"
#include "net/zuSspiTls.h"
#include "net/zuTestPeer.h"
#include "net/zuTlsTestPki.h"

namespace zu::test {

// `openssl s_server -rev` on a free loopback port for one connection: it
// answers each line reversed, and the line "CLOSE" makes it send close_notify.
class TSServer {
  public:
    explicit TSServer(const std::string& certName, const std::vector<std::string>& extra = {}) {
        TTestPki& pki = TTestPki::Get();
        std::vector<std::string> args = {
            "openssl", "s_server",        "-accept", "127.0.0.1:0", "-cert", pki.Cert(certName),
            "-key",    pki.Key(certName), "-rev",    "-naccept",    "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        if (::pipe(out) != 0) return;
        fPid = ::fork();
        if (fPid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("openssl", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fOut = ::fdopen(out[0], "r");
        char line[512];
        // "ACCEPT 127.0.0.1:PORT" comes first.
        while (fOut && std::fgets(line, sizeof line, fOut)) {
            const std::string l(line);
            const auto colon = l.rfind(':');
            if (l.rfind("ACCEPT", 0) == 0 && colon != std::string::npos) {
                fPort = std::atoi(l.c_str() + colon + 1);
                break;
            }
        }
    }
    ~TSServer() {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            int status = 0;
            ::waitpid(fPid, &status, 0);
        }
        if (fOut) std::fclose(fOut);
    }
    TSServer(const TSServer&) = delete;
    TSServer& operator=(const TSServer&) = delete;
    int Port() const { return fPort; }

  private:
    pid_t fPid = -1;
    FILE* fOut = nullptr;
    int fPort = 0;
};

struct TTlsScript {
    int maxVersion = TLS1_3_VERSION;
    std::size_t piece = 0;              // bytes per send of the handshake; 0: all at once
    std::string greeting;               // sent once the handshake is done
    bool greetingWithFinished = false;  // in the same send as the last flight
    bool garbage = false;               // a plain-text greeting instead of TLS
    bool closeMidHandshake = false;     // hang up after the first flight
};

// Serves one connection by the script, then sends back what arrives; true
// when the client ended with close_notify.
inline bool ServeTls(int fd, const std::atomic<bool>& stop, const TTlsScript& script) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (script.garbage) {
        SendAll(fd, "* OK IMAP4rev1 Service Ready\r\n");
        std::string ignored;
        ReadAll(fd, ignored, stop);
        return false;
    }
    TTestPki& pki = TTestPki::Get();
    TzuSslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_max_proto_version(ctx.get(), script.maxVersion);
    SSL_CTX_use_certificate(ctx.get(), pki.server.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), pki.server.key.get());
    TzuSslPtr ssl(SSL_new(ctx.get()));
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(rbio, -1);
    SSL_set_bio(ssl.get(), rbio, wbio);
    SSL_set_accept_state(ssl.get());
    auto flush = [&](std::size_t piece) {
        char* d = nullptr;
        const long n = BIO_get_mem_data(wbio, &d);
        const std::string out(d, static_cast<std::size_t>(n));
        (void)BIO_reset(wbio);
        if (piece == 0) {
            SendAll(fd, out);
            return;
        }
        for (std::size_t i = 0; i < out.size(); i += piece) {
            SendAll(fd, std::string_view(out).substr(i, piece));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    auto receive = [&]() {
        char buf[16384];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                if (stop) return false;
                continue;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            BIO_write(rbio, buf, static_cast<int>(n));
            return true;
        }
    };
    int flights = 0;
    while (SSL_do_handshake(ssl.get()) != 1) {
        if (SSL_get_error(ssl.get(), -1) != SSL_ERROR_WANT_READ && BIO_ctrl_pending(wbio) == 0) {
            ERR_clear_error();
            return false;
        }
        if (BIO_ctrl_pending(wbio) > 0) {
            flush(script.piece);
            if (++flights == 1 && script.closeMidHandshake) return false;
        }
        if (!receive()) return false;
    }
    ERR_clear_error();
    if (!script.greeting.empty()) {
        if (!script.greetingWithFinished) flush(script.piece);
        SSL_write(ssl.get(), script.greeting.data(), static_cast<int>(script.greeting.size()));
    }
    flush(script.greetingWithFinished ? 0 : script.piece);
    char buf[16384];
    while (receive()) {
        for (;;) {
            const int n = SSL_read(ssl.get(), buf, sizeof buf);
            if (n <= 0) break;
            SSL_write(ssl.get(), buf, n);
        }
        ERR_clear_error();
        flush(0);
        if (SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) return true;
    }
    return false;
}

}  // namespace zu::test
