// A TCP peer on a free loopback port, run by a thread of the test: it accepts
// connections and hands each to a behaviour. Stopped (and joined) by the
// destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zu::test {

// Reads until the peer closes or `stop` is set; false on stop.
inline bool ReadAll(int fd, std::string& out, const std::atomic<bool>& stop) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Stopping gives up only when nothing more is coming: what the client
        // sent before it closed is still read.
        const int rc = ::poll(&p, 1, 50);
        if (rc <= 0) {
            if (stop) return false;
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

inline void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// A port on 127.0.0.1 that nothing listens on: bound, then closed.
inline int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class TTestPeer {
  public:
    // The behaviour gets the accepted socket (blocking) and the stop flag; the
    // peer closes the socket when it returns.
    using TBehaviour = std::function<void(int fd, const std::atomic<bool>& stop)>;

    explicit TTestPeer(TBehaviour behaviour, const char* address = "127.0.0.1",
                       int family = AF_INET)
        : fBehaviour(std::move(behaviour)) {
        fListen = ::socket(family, SOCK_STREAM, 0);
        if (fListen < 0) throw std::runtime_error("socket");
        const int one = 1;
        ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &a->sin_addr);
            len = sizeof *a;
        }
        if (::bind(fListen, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
            ::listen(fListen, 16) != 0) {
            ::close(fListen);
            throw std::runtime_error("bind/listen");
        }
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&ss), &len);
        fPort = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        fThread = std::thread([this] { Run(); });
    }

    ~TTestPeer() {
        fStop = true;
        fThread.join();
        for (auto& t : fWorkers) t.join();
        ::close(fListen);
    }

    TTestPeer(const TTestPeer&) = delete;
    TTestPeer& operator=(const TTestPeer&) = delete;

    int Port() const { return fPort; }
    int Accepted() const { return fAccepted; }

  private:
    void Run() {
        for (;;) {
            // A client that connected before the stop is still served.
            pollfd p{fListen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                if (fStop) return;
                continue;
            }
            const int fd = ::accept(fListen, nullptr, nullptr);
            if (fd < 0) continue;
            ++fAccepted;
            fWorkers.emplace_back([this, fd] {
                fBehaviour(fd, fStop);
                ::close(fd);
            });
        }
    }

    TBehaviour fBehaviour;
    int fListen = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<int> fAccepted{0};
    std::thread fThread;
    std::vector<std::thread> fWorkers;
};

// Behaviours.

// Sends back what arrives until the client closes.
inline void Echo(int fd, const std::atomic<bool>& stop) {
    char buf[65536];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        SendAll(fd, std::string_view(buf, static_cast<size_t>(n)));
    }
}

// Holds the connection open and says nothing.
// Waits until the peer's last word (data, its close or a reset) has reached
// `fd`, instead of guessing how long the kernel takes: a test that needs the
// reset to be there before it acts waits for it here. False after `timeoutMs`.
inline bool WaitForPeerNews(int fd, int timeoutMs = 10000) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

inline void Silent(int fd, const std::atomic<bool>& stop) {
    std::string ignored;
    ReadAll(fd, ignored, stop);
    while (!stop) ::usleep(10000);
}

}  // namespace zu::test
