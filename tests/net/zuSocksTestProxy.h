// SOCKS counterparts for the tests: a scripted proxy (for what no real proxy
// does: SOCKS4a, replies cut at every byte, every reply code, unusual bound
// addresses, tunnel bytes in the reply's packet) that records the requests and
// then relays to a target or plays it; and the run's real proxies (Dante and
// microsocks, started by scripts/socks_server.py).
#pragma once

#include <netinet/tcp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/zuTestPeer.h"
#include "zuTestFiles.h"

namespace zu::test {

// Reads exactly `count` bytes; false when the client closed or `stop` is set.
inline bool ReadExactly(int fd, std::string& out, std::size_t count,
                        const std::atomic<bool>& stop) {
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, 50);
        if (rc <= 0) {
            if (stop) return false;
            continue;
        }
        char c[512];
        const ssize_t n = ::recv(fd, c, std::min(sizeof c, count - out.size()), 0);
        if (n <= 0) return false;
        out.append(c, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to and with a zero byte.
inline bool ReadToZero(int fd, std::string& out, const std::atomic<bool>& stop) {
    for (;;) {
        const std::size_t before = out.size();
        if (!ReadExactly(fd, out, before + 1, stop)) return false;
        if (out.back() == '\0') return true;
        if (out.size() > 4096) return false;
    }
}

// One SOCKS request as it arrived, in the order of the exchange.
inline bool ReadSocks4Request(int fd, std::string& request, const std::atomic<bool>& stop) {
    if (!ReadExactly(fd, request, 8, stop) || !ReadToZero(fd, request, stop)) return false;
    // 0.0.0.x (x not 0) announces a host name after the user id.
    if (request[4] == 0 && request[5] == 0 && request[6] == 0 && request[7] != 0)
        return ReadToZero(fd, request, stop);
    return true;
}
inline bool ReadSocks5Methods(int fd, std::string& request, const std::atomic<bool>& stop) {
    return ReadExactly(fd, request, 2, stop) &&
           ReadExactly(fd, request, 2 + static_cast<std::uint8_t>(request[1]), stop);
}
inline bool ReadSocks5Auth(int fd, std::string& request, const std::atomic<bool>& stop) {
    if (!ReadExactly(fd, request, 2, stop)) return false;
    const std::size_t user = static_cast<std::uint8_t>(request[1]);
    if (!ReadExactly(fd, request, 2 + user + 1, stop)) return false;
    return ReadExactly(fd, request, 2 + user + 1 + static_cast<std::uint8_t>(request[2 + user]),
                       stop);
}
inline bool ReadSocks5Connect(int fd, std::string& request, const std::atomic<bool>& stop) {
    if (!ReadExactly(fd, request, 5, stop)) return false;
    std::size_t size = 0;
    switch (request[3]) {
        case 1:
            size = 10;
            break;
        case 4:
            size = 22;
            break;
        case 3:
            size = 7 + static_cast<std::uint8_t>(request[4]);
            break;
        default:
            return false;
    }
    return ReadExactly(fd, request, size, stop);
}

// Sends `data` one byte per packet (the socket sends at once; a pause between
// bytes keeps the kernel from joining them again).
inline void SendBytewise(int fd, std::string_view data) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : data) {
        SendAll(fd, std::string_view(&c, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Copies bytes both ways between the client and a target until either side
// closes.
inline void Relay(int client, int port, const std::atomic<bool>& stop) {
    const int target = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(target);
        return;
    }
    char buf[65536];
    while (!stop) {
        pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(target);
                return;
            }
            SendAll(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
    ::close(target);
}

// A proxy that plays one script per connection: for each step, read the
// client's next request of that kind and answer it; then hand the socket to
// `tunnel` (relay it, echo, or say something). The requests are kept.
class TScriptedSocksProxy {
  public:
    enum class TRequest { Socks4, Socks5Methods, Socks5Auth, Socks5Connect };
    struct TStep {
        TRequest request;
        std::string reply;
    };
    using TTunnel = std::function<void(int fd, const std::atomic<bool>& stop)>;

    TScriptedSocksProxy(std::vector<TStep> steps, TTunnel tunnel = {}, bool bytewise = false)
        : fSteps(std::move(steps)),
          fTunnel(std::move(tunnel)),
          fBytewise(bytewise),
          fPeer([this](int fd, const std::atomic<bool>& stop) { Play(fd, stop); }) {}

    int Port() const { return fPeer.Port(); }
    int Accepted() const { return fPeer.Accepted(); }
    // The requests of every connection so far, in order.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fRequests;
    }

  private:
    void Play(int fd, const std::atomic<bool>& stop) {
        for (const TStep& step : fSteps) {
            std::string request;
            bool ok = false;
            switch (step.request) {
                case TRequest::Socks4:
                    ok = ReadSocks4Request(fd, request, stop);
                    break;
                case TRequest::Socks5Methods:
                    ok = ReadSocks5Methods(fd, request, stop);
                    break;
                case TRequest::Socks5Auth:
                    ok = ReadSocks5Auth(fd, request, stop);
                    break;
                case TRequest::Socks5Connect:
                    ok = ReadSocks5Connect(fd, request, stop);
                    break;
            }
            {
                std::lock_guard<std::mutex> lock(fMutex);
                fRequests.push_back(request);
            }
            if (!ok) return;
            if (fBytewise)
                SendBytewise(fd, step.reply);
            else
                SendAll(fd, step.reply);
        }
        if (fTunnel) fTunnel(fd, stop);
    }

    std::vector<TStep> fSteps;
    TTunnel fTunnel;
    bool fBytewise;
    std::mutex fMutex;
    std::vector<std::string> fRequests;
    TTestPeer fPeer;
};

// Bytes written as text: "\x05\x00" and the like, with zero bytes inside.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// The run's real proxies: under CTest the fixture's (scripts/socks_server.py
// in the peers folder); a test program run on its own starts private ones for
// as long as this object lives.
class TSocksPeers {
  public:
    TSocksPeers() {
        if (Attach()) return;
        fDir = std::filesystem::temp_directory_path() /
               ("zu-socks-" + std::to_string(getpid()) + "-" + std::to_string(++Counter()));
        RunCommand("python3 " ZU_SOURCE_DIR "/scripts/socks_server.py start " + fDir.string() +
                       " --fresh 2>&1",
                   fOutput);
    }
    ~TSocksPeers() {
        if (fShared || fDir.empty()) return;
        const std::string cmd = "python3 " ZU_SOURCE_DIR "/scripts/socks_server.py stop " +
                                fDir.string() + " --remove >/dev/null 2>&1";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
    TSocksPeers(const TSocksPeers&) = delete;
    TSocksPeers& operator=(const TSocksPeers&) = delete;

    // Why not, when they are not (the script's words: a package missing, say).
    bool Running() const {
        return DantePort() > 0 && MicrosocksPort() > 0 && MicrosocksOpenPort() > 0;
    }
    const std::string& Output() const { return fOutput; }
    int DantePort() const { return Number("dante_port"); }
    int DanteAuthPort() const { return Number("dante_auth_port"); }
    int MicrosocksPort() const { return Number("microsocks_port"); }
    // microsocks without authentication.
    int MicrosocksOpenPort() const { return Number("microsocks_open_port"); }
    // Dante refuses connections to this port of 127.0.0.1.
    int BlockedPort() const { return Number("blocked_port"); }
    std::string User() const { return Text("user"); }
    std::string Password() const { return Text("password"); }

  private:
    bool Attach() {
#ifndef ZU_TEST_PEERS_DIR
        return false;
#else
        const std::filesystem::path dir = std::filesystem::path(ZU_TEST_PEERS_DIR) / "socks";
        std::ifstream state(dir / "server.json");
        if (!state) return false;
        std::ostringstream text;
        text << state.rdbuf();
        fOutput = text.str();
        for (const char* pid :
             {"dante_pid", "dante_auth_pid", "microsocks_pid", "microsocks_open_pid"}) {
            const int n = Number(pid);
            if (n <= 0 || ::kill(n, 0) != 0) {
                fOutput.clear();
                return false;
            }
        }
        fShared = true;
        return true;
#endif
    }
    static int& Counter() {
        static int n = 0;
        return n;
    }
    int Number(const std::string& key) const {
        const std::string k = "\"" + key + "\": ";
        const auto p = fOutput.find(k);
        return p == std::string::npos ? 0 : std::atoi(fOutput.c_str() + p + k.size());
    }
    std::string Text(const std::string& key) const {
        const std::string k = "\"" + key + "\": \"";
        const auto p = fOutput.find(k);
        if (p == std::string::npos) return {};
        const auto end = fOutput.find('"', p + k.size());
        return fOutput.substr(p + k.size(), end - p - k.size());
    }

    std::filesystem::path fDir;
    std::string fOutput;
    bool fShared = false;
};

}  // namespace zu::test
