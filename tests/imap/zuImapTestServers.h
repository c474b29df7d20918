// The peers of the IMAP tests: a private Dovecot started from the project's
// fixture script, and a scripted fake server for what Dovecot will not do.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/zuTestPeer.h"
#include "zuTestFiles.h"

namespace zu::test {

// Dovecot on free loopback ports. Under CTest the run's shared server (one per
// separator, started by the fixture in the build tree) is used; a test program
// run on its own, or one that asks for `extraArgs`, gets a private server in a
// temporary folder for as long as this object lives.
class TDovecot {
  public:
    // `extraArgs` go to the fixture script as they are (fixed ports, say).
    explicit TDovecot(const std::string& separator = "/", const std::string& extraArgs = {}) {
        if (extraArgs.empty() && Attach(separator)) return;
        fDir = std::filesystem::temp_directory_path() /
               ("zu-dovecot-" + std::to_string(getpid()) + "-" + std::to_string(++Counter()));
        const std::string cmd = "python3 " ZU_SOURCE_DIR "/scripts/imap_server.py start " +
                                fDir.string() + " --separator '" + separator + "' " + extraArgs +
                                " 2>&1";
        if (RunCommand(cmd, fOutput) == 0) {
            fPlainPort = Number("\"plain_port\": ");
            fTlsPort = Number("\"tls_port\": ");
        }
    }
    ~TDovecot() {
        if (fShared) return;
        const std::string cmd = "python3 " ZU_SOURCE_DIR "/scripts/imap_server.py stop " +
                                fDir.string() + " >/dev/null 2>&1";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
        std::error_code ec;
        std::filesystem::remove_all(fDir, ec);
    }
    bool Running() const { return fPlainPort > 0; }
    // Whether the server listens on ::1 as well as on 127.0.0.1: the fixture
    // script's rule, where ::1 can be bound.
    static bool ListensOnIpv6Loopback() {
        const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return bound;
    }
    const std::string& Output() const { return fOutput; }
    int PlainPort() const { return fPlainPort; }
    int TlsPort() const { return fTlsPort; }
    const std::filesystem::path& Dir() const { return fDir; }

  private:
    // The fixture's server for `separator`, when this program runs under CTest
    // with the fixture up.
    bool Attach(const std::string& separator) {
#ifdef ZU_TEST_PEERS_DIR
        const std::filesystem::path dir = std::filesystem::path(ZU_TEST_PEERS_DIR) /
                                          (separator == "." ? "dovecot-dot" : "dovecot-slash");
        std::ifstream state(dir / "server.json");
        if (!state) return false;
        std::ostringstream text;
        text << state.rdbuf();
        fOutput = text.str();
        const int pid = Number("\"pid\": ");
        if (pid <= 0 || ::kill(pid, 0) != 0) {
            fOutput.clear();
            return false;
        }
        fDir = dir;
        fShared = true;
        fPlainPort = Number("\"plain_port\": ");
        fTlsPort = Number("\"tls_port\": ");
        return true;
#else
        (void)separator;
        return false;
#endif
    }
    static int& Counter() {
        static int n = 0;
        return n;
    }
    int Number(const std::string& key) const {
        const auto p = fOutput.find(key);
        return p == std::string::npos ? 0 : std::atoi(fOutput.c_str() + p + key.size());
    }
    std::filesystem::path fDir;
    std::string fOutput;
    int fPlainPort = 0;
    int fTlsPort = 0;
    bool fShared = false;
};

// A server that plays a script: send these bytes (in pieces, with pauses), read
// a command line, close. What the client sent is kept for the test to check.
class TScriptedServer {
  public:
    struct Step {
        enum Kind { Send, Expect, Close, Pause } kind;
        std::string data;
        std::size_t piece = 0;  // 0: all at once
        int delayMs = 0;        // between pieces, or the pause
    };
    static Step Send(std::string data, std::size_t piece = 0, int delayMs = 0) {
        return {Step::Send, std::move(data), piece, delayMs};
    }
    static Step Expect() { return {Step::Expect, {}, 0, 0}; }
    static Step Close() { return {Step::Close, {}, 0, 0}; }
    static Step Pause(int ms) { return {Step::Pause, {}, 0, ms}; }

    explicit TScriptedServer(std::vector<Step> script)
        : fScript(std::move(script)),
          fPeer([this](int fd, const std::atomic<bool>& stop) { Play(fd, stop); }) {}

    int Port() const { return fPeer.Port(); }
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fReceived;
    }

  private:
    void Play(int fd, const std::atomic<bool>& stop) {
        std::string pending;
        for (const Step& s : fScript) {
            switch (s.kind) {
                case Step::Send:
                    if (s.piece == 0) {
                        SendAll(fd, s.data);
                    } else {
                        for (std::size_t i = 0; i < s.data.size(); i += s.piece) {
                            SendAll(fd, std::string_view(s.data).substr(i, s.piece));
                            if (s.delayMs)
                                std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
                        }
                    }
                    break;
                case Step::Expect:
                    if (!ReadLine(fd, pending, stop)) return;
                    break;
                case Step::Pause:
                    for (int waited = 0; waited < s.delayMs && !stop; waited += 10)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    break;
                case Step::Close:
                    return;
            }
        }
        // Keep what the client sends until it closes, and let it log out.
        while (ReadLine(fd, pending, stop)) {
            const std::string last = Received().back();
            const auto space = last.find(' ');
            if (space != std::string::npos && last.substr(space + 1) == "LOGOUT")
                SendAll(fd, "* BYE logging out\r\n" + last.substr(0, space) + " OK LOGOUT\r\n");
        }
    }

    bool ReadLine(int fd, std::string& pending, const std::atomic<bool>& stop) {
        for (;;) {
            const auto eol = pending.find("\r\n");
            if (eol != std::string::npos) {
                std::lock_guard<std::mutex> lock(fMutex);
                fReceived.push_back(pending.substr(0, eol));
                pending.erase(0, eol + 2);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, 50);
            if (rc <= 0) {
                if (stop) return false;
                continue;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::vector<Step> fScript;
    std::mutex fMutex;
    std::vector<std::string> fReceived;
    TTestPeer fPeer;
};

}  // namespace zu::test
