#include "base/zuHostLoop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/zuDateTime.h"

namespace zu {

namespace {
thread_local TzuHostLoop* tInstalled = nullptr;

TzuPollHostLoop& DefaultLoop() {
    thread_local TzuPollHostLoop loop;
    return loop;
}
}  // namespace

TzuWaitResult PollOnce(int fd, short events, int abortFd, int timeoutMs) {
    pollfd fds[2];
    nfds_t nfds = 0;
    pollfd* watched = nullptr;
    pollfd* abortWatch = nullptr;
    if (fd >= 0) {
        watched = &fds[nfds++];
        *watched = {fd, events, 0};
    }
    if (abortFd >= 0) {
        abortWatch = &fds[nfds++];
        *abortWatch = {abortFd, POLLIN, 0};
    }
    if (::poll(fds, nfds, timeoutMs) < 0) return {POLLNVAL, false, errno};
    TzuWaitResult result;
    if (watched) result.Revents = watched->revents;
    if (abortWatch) result.Aborted = abortWatch->revents != 0;
    return result;
}

TzuHostLoop& TzuHostLoop::Current() {
    return tInstalled ? *tInstalled : DefaultLoop();
}

TzuHostLoop* TzuHostLoop::Install(TzuHostLoop* loop) {
    TzuHostLoop* previous = tInstalled;
    tInstalled = loop;
    return previous;
}

int TzuPollHostLoop::StartTimer(int intervalMs, std::function<void()> callback) {
    const int id = fNextId++;
    if (fNextId <= 0) fNextId = 1;
    TTimer& t = fTimers[id];
    t.IntervalMs = std::max(intervalMs, 1);
    t.Due = TickCount() + static_cast<std::uint64_t>(t.IntervalMs);
    t.Callback = std::move(callback);
    return id;
}

void TzuPollHostLoop::StopTimer(int id) {
    fTimers.erase(id);
}

int TzuPollHostLoop::ServiceTimers() {
    std::uint64_t now = TickCount();
    // A callback may start or stop timers (its own included), so collect first
    // and look each one up again before running it.
    std::vector<int> due;
    for (const auto& [id, t] : fTimers)
        if (!t.Running && t.Due <= now) due.push_back(id);
    for (int id : due) {
        auto it = fTimers.find(id);
        if (it == fTimers.end() || it->second.Running) continue;
        it->second.Running = true;
        it->second.Due = now + static_cast<std::uint64_t>(it->second.IntervalMs);
        // Copy: the callback may stop the timer, which destroys the original.
        std::function<void()> callback = it->second.Callback;
        try {
            callback();
        } catch (...) {
            auto again = fTimers.find(id);
            if (again != fTimers.end()) again->second.Running = false;
            throw;
        }
        auto again = fTimers.find(id);
        if (again != fTimers.end()) again->second.Running = false;
    }
    now = TickCount();
    int next = -1;
    for (const auto& [id, t] : fTimers) {
        // A timer whose callback is running further up the stack is not
        // re-entered; it is looked at again once that callback returns.
        if (t.Running) continue;
        const int wait =
            t.Due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(t.Due - now, 1u << 30));
        if (next < 0 || wait < next) next = wait;
    }
    return next;
}

TzuWaitResult TzuPollHostLoop::Wait(int fd, short events, int abortFd, int timeoutMs) {
    const std::uint64_t start = TickCount();
    for (;;) {
        int remaining = -1;
        if (timeoutMs >= 0) {
            const std::uint64_t elapsed = TickCount() - start;
            remaining = elapsed >= static_cast<std::uint64_t>(timeoutMs)
                            ? 0
                            : timeoutMs - static_cast<int>(elapsed);
        }
        const int nextTimer = ServiceTimers();
        int slice = remaining;
        if (nextTimer >= 0 && (slice < 0 || nextTimer < slice)) slice = nextTimer;

        const TzuWaitResult result = PollOnce(fd, events, abortFd, slice);
        if (result.Error == EINTR) continue;
        if (result.Error != 0 || result.Revents != 0 || result.Aborted) return result;
        if (remaining == 0 ||
            (timeoutMs >= 0 && TickCount() - start >= static_cast<std::uint64_t>(timeoutMs)))
            return result;
    }
}

}  // namespace zu
