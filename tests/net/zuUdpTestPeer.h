// A UDP socket of the test on a free loopback port, driven by the test itself
// (blocking calls with a time-out) or echoing by a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace zu::test {

class TUdpPeer {
  public:
    explicit TUdpPeer(const char* address = "127.0.0.1", int family = AF_INET, int port = 0)
        : fFamily(family) {
        fFd = ::socket(family, SOCK_DGRAM, 0);
        if (fFd < 0) throw std::runtime_error("socket");
        sockaddr_storage ss{};
        socklen_t len = Fill(ss, address, port);
        if (::bind(fFd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            ::close(fFd);
            throw std::runtime_error("bind");
        }
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&ss), &len);
        fPort = PortOf(ss);
        fAddress = address;
    }
    ~TUdpPeer() {
        StopEcho();
        ::close(fFd);
    }
    TUdpPeer(const TUdpPeer&) = delete;
    TUdpPeer& operator=(const TUdpPeer&) = delete;

    int Port() const { return fPort; }
    int Fd() const { return fFd; }

    // One datagram within `timeoutMs`; empty with `from` 0 when none came.
    std::string Receive(int* from = nullptr, int timeoutMs = 5000) {
        pollfd p{fFd, POLLIN, 0};
        if (from) *from = 0;
        if (::poll(&p, 1, timeoutMs) <= 0) return {};
        char buf[65536];
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const ssize_t n =
            ::recvfrom(fFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &len);
        if (n < 0) return {};
        if (from) *from = PortOf(ss);
        return std::string(buf, static_cast<size_t>(n));
    }

    void SendTo(int port, std::string_view data) {
        sockaddr_storage ss{};
        const socklen_t len = Fill(ss, fAddress.c_str(), port);
        ::sendto(fFd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    }

    // Sends every datagram back to its sender until stopped.
    void StartEcho() {
        fThread = std::thread([this] {
            while (!fStop) {
                pollfd p{fFd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                char buf[65536];
                sockaddr_storage ss{};
                socklen_t len = sizeof ss;
                const ssize_t n =
                    ::recvfrom(fFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &len);
                if (n >= 0)
                    ::sendto(fFd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&ss),
                             len);
            }
        });
    }
    void StopEcho() {
        fStop = true;
        if (fThread.joinable()) fThread.join();
    }

  private:
    socklen_t Fill(sockaddr_storage& ss, const char* address, int port) const {
        if (fFamily == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET6, address, &a->sin6_addr);
            return sizeof *a;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &a->sin_addr);
        return sizeof *a;
    }
    static int PortOf(const sockaddr_storage& ss) {
        return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
    }

    int fFd = -1;
    int fFamily;
    int fPort = 0;
    std::string fAddress;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

}  // namespace zu::test
