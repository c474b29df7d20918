// The peers of the resolver tests: the two unbound servers of the run (a
// parent on 127.0.0.1 delegating to a child on 127.0.0.2, same port), and a
// scripted UDP/TCP name server for what unbound will not do.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dns/zuDnsMessage.h"
#include "zuTestFiles.h"

namespace zu::test {

inline std::filesystem::path DnsDataDir() {
    return std::filesystem::path(ZU_SOURCE_DIR) / "tests" / "dns" / "data";
}

// The text of the TXT record `owner` in a zone file of ours: its strings
// joined, as a resolver that keeps every string reads them.
inline std::string ZoneTxt(const std::string& zoneFile, const std::string& owner) {
    std::ifstream in(DnsDataDir() / zoneFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(owner + " ", 0) != 0) continue;
        std::string text;
        const std::regex quoted("\"((?:[^\"\\\\]|\\\\.)*)\"");
        for (std::sregex_iterator i(line.begin(), line.end(), quoted), end; i != end; ++i)
            text += std::regex_replace((*i)[1].str(), std::regex("\\\\(.)"), "$1");
        return text;
    }
    return {};
}

// The run's unbound pair: attached to the CTest fixture's servers, or, for a
// test program run on its own, a private pair for as long as this lives.
class TUnbound {
  public:
    TUnbound() {
        if (Attach()) return;
        fDir = std::filesystem::temp_directory_path() / ("zu-unbound-" + std::to_string(getpid()));
        const std::string script = "python3 " ZU_SOURCE_DIR "/scripts/dns_server.py ";
        const std::string data = DnsDataDir().string();
        std::string output;
        if (RunCommand(script + "start " + (fDir / "child").string() +
                           " --fresh --address 127.0.0.2 --also-free-on 127.0.0.1 --zone " + data +
                           "/sub.example.test.zone --zone " + data + "/deep.example.test.zone 2>&1",
                       output) != 0 ||
            RunCommand(script + "start " + (fDir / "parent").string() + " --fresh --port-of " +
                           (fDir / "child").string() + " --zone " + data +
                           "/example.test.zone 2>&1",
                       output) != 0) {
            fError = "unbound did not start (apt-get install unbound): " + output;
            return;
        }
        fPort = Number(output, "\"port\": ");
        fPrivate = true;
    }
    ~TUnbound() {
        if (!fPrivate) return;
        for (const char* which : {"parent", "child"}) {
            const std::string cmd = "python3 " ZU_SOURCE_DIR "/scripts/dns_server.py stop " +
                                    (fDir / which).string() + " --remove >/dev/null 2>&1";
            [[maybe_unused]] int rc = std::system(cmd.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(fDir, ec);
    }
    TUnbound(const TUnbound&) = delete;
    TUnbound& operator=(const TUnbound&) = delete;

    bool Running() const { return fPort > 0; }
    const std::string& Error() const { return fError; }
    int Port() const { return fPort; }
    // The parent (example.test) and the child (sub. and deep.example.test).
    static constexpr const char* kParent = "127.0.0.1";
    static constexpr const char* kChild = "127.0.0.2";

  private:
    bool Attach() {
#ifdef ZU_TEST_PEERS_DIR
        for (const char* dir : {"unbound", "unbound-child"}) {
            std::ifstream state(std::filesystem::path(ZU_TEST_PEERS_DIR) / dir / "server.json");
            if (!state) return false;
            std::ostringstream text;
            text << state.rdbuf();
            const int pid = Number(text.str(), "\"pid\": ");
            if (pid <= 0 || ::kill(pid, 0) != 0) return false;
            fPort = Number(text.str(), "\"port\": ");
        }
        return fPort > 0;
#else
        return false;
#endif
    }
    static int Number(const std::string& text, const std::string& key) {
        const auto p = text.rfind(key);
        return p == std::string::npos ? 0 : std::atoi(text.c_str() + p + key.size());
    }

    std::filesystem::path fDir;
    std::string fError;
    int fPort = 0;
    bool fPrivate = false;
};

// A name server that plays a script over UDP and TCP on one port: each query
// that comes in is handed to a behaviour that says what to send back. Every
// query is kept for the test to check.
class TScriptedDns {
  public:
    struct TDatagram {
        std::string bytes;
        // Sent from a socket of another port: a stranger's datagram.
        bool fromOtherPort = false;
        // Sent from this loopback address instead, on the server's port where
        // it is free there.
        const char* fromAddress = nullptr;
    };
    using TUdpBehaviour = std::function<std::vector<TDatagram>(const std::string& query)>;
    // The bytes to write to the connection (length prefix included) before
    // closing it.
    using TTcpBehaviour = std::function<std::string(const std::string& query)>;
    struct TSeen {
        std::string bytes;
        bool tcp;
    };

    explicit TScriptedDns(TUdpBehaviour udp, TTcpBehaviour tcp = {},
                          const char* address = "127.0.0.1", int port = 0)
        : fUdpBehaviour(std::move(udp)), fTcpBehaviour(std::move(tcp)) {
        // A port free for both protocols: one the system gives for UDP may be
        // taken for TCP.
        for (int attempt = 0; attempt < 50 && fTcp < 0; ++attempt) {
            if (fUdp >= 0) ::close(fUdp);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &a.sin_addr);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            fUdp = ::socket(AF_INET, SOCK_DGRAM, 0);
            if (::bind(fUdp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
            socklen_t len = sizeof a;
            ::getsockname(fUdp, reinterpret_cast<sockaddr*>(&a), &len);
            const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::listen(tcp, 8) != 0) {
                ::close(tcp);
                continue;
            }
            fTcp = tcp;
            fPort = ntohs(a.sin_port);
            fOther = ::socket(AF_INET, SOCK_DGRAM, 0);
            a.sin_port = 0;
            ::bind(fOther, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (fTcp < 0) throw std::runtime_error("no UDP and TCP port for the scripted server");
        fThread = std::thread([this] { Run(); });
    }
    ~TScriptedDns() {
        fStop = true;
        fThread.join();
        ::close(fUdp);
        ::close(fOther);
        ::close(fTcp);
    }
    TScriptedDns(const TScriptedDns&) = delete;
    TScriptedDns& operator=(const TScriptedDns&) = delete;

    int Port() const { return fPort; }
    // TCP replies go out a byte at a time, this many milliseconds apart.
    void SetTcpTrickle(int delayMs) { fTrickleMs = delayMs; }
    std::vector<TSeen> Seen() {
        std::lock_guard lock(fMutex);
        return fSeen;
    }

  private:
    void Run() {
        while (!fStop) {
            pollfd p[2] = {{fUdp, POLLIN, 0}, {fTcp, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            if (p[0].revents & POLLIN) ServeUdp();
            if (p[1].revents & POLLIN) ServeTcp();
        }
    }
    void ServeUdp() {
        char buf[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fUdp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        const std::string query(buf, static_cast<std::size_t>(n));
        Keep(query, false);
        if (!fUdpBehaviour) return;
        for (const TDatagram& d : fUdpBehaviour(query)) {
            if (d.fromAddress) {
                SendFrom(d.fromAddress, d.bytes, from);
                continue;
            }
            ::sendto(d.fromOtherPort ? fOther : fUdp, d.bytes.data(), d.bytes.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    void SendFrom(const char* address, const std::string& bytes, const sockaddr_in& to) const {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(static_cast<std::uint16_t>(fPort));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            a.sin_port = 0;
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        ::close(fd);
    }
    void ServeTcp() {
        const int fd = ::accept(fTcp, nullptr, nullptr);
        if (fd < 0) return;
        std::string in;
        char buf[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (in.size() >= 2 && in.size() >= 2u + ((static_cast<unsigned char>(in[0]) << 8) |
                                                     static_cast<unsigned char>(in[1])))
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        Keep(in, true);
        if (fTcpBehaviour && in.size() > 2) {
            const std::string out = fTcpBehaviour(in.substr(2));
            if (fTrickleMs == 0) {
                ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            } else {
                for (std::size_t i = 0; i < out.size() && !fStop; ++i) {
                    if (::send(fd, out.data() + i, 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(fTrickleMs));
                }
            }
        }
        ::close(fd);
    }
    void Keep(const std::string& bytes, bool tcp) {
        std::lock_guard lock(fMutex);
        fSeen.push_back({bytes, tcp});
    }

    TUdpBehaviour fUdpBehaviour;
    TTcpBehaviour fTcpBehaviour;
    int fUdp = -1;
    int fOther = -1;
    int fTcp = -1;
    int fPort = 0;
    std::atomic<int> fTrickleMs{0};
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::vector<TSeen> fSeen;
    std::thread fThread;
};

// Two scripted servers on one port of two loopback addresses (a parent and
// the child it refers to; a silent server and the next one of a list).
struct TScriptedPair {
    std::unique_ptr<TScriptedDns> first;
    std::unique_ptr<TScriptedDns> second;
};

inline TScriptedPair OnOnePort(const TScriptedDns::TUdpBehaviour& first, const char* firstAddress,
                               const TScriptedDns::TUdpBehaviour& second,
                               const char* secondAddress) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto a = std::make_unique<TScriptedDns>(first, nullptr, firstAddress);
        try {
            auto b = std::make_unique<TScriptedDns>(second, nullptr, secondAddress, a->Port());
            return {std::move(a), std::move(b)};
        } catch (const std::runtime_error&) {
            // Taken on the second address: another port.
        }
    }
    throw std::runtime_error("no port free on both addresses");
}

// A reply to `query` (its ID and question), with what `fill` adds.
inline std::string ReplyTo(const std::string& query,
                           const std::function<void(TzuDnsMessage&)>& fill = {}) {
    TzuDnsMessage m;
    m.Parse(std::span(reinterpret_cast<const std::uint8_t*>(query.data()), query.size()));
    m.Header().SetIsQuery(false);
    m.Header().SetIsRecursionAvailable(true);
    if (fill) fill(m);
    const TzuByteArray bytes = m.BuildBytes(65535);
    return {bytes.begin(), bytes.end()};
}

// The two-byte length and the message, as a TCP reply carries it.
inline std::string WithLength(const std::string& message) {
    std::string out;
    out += static_cast<char>(message.size() >> 8);
    out += static_cast<char>(message.size() & 0xFF);
    return out + message;
}

}  // namespace zu::test
