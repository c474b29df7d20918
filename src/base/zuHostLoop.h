// The host-loop hook: every network wait of a thread goes through one object,
// so that an application with an event loop of its own (a window) can keep
// handling its events while a component waits for a socket, and can drive the
// components' timers.
//
// Threads: a component, its connection and the host loop it waits in belong to
// one thread, the one that created the component. Nothing here locks; another
// thread may use components of its own, with a hook of its own (or the poll
// loop each thread has), never one of another thread's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zu {

// What ended a wait. `Revents` holds the poll flags of the watched descriptor
// (0 when it did not become ready); `Aborted` says that the abort descriptor
// became readable. Both may be set. Neither means the time-out passed. A wait
// that failed has `Revents` POLLNVAL and the system's error in `Error`.
struct TzuWaitResult {
    short Revents = 0;
    bool Aborted = false;
    int Error = 0;
};

// One poll of `fd` for `events` and of `abortFd` for input, each only when it
// is not -1, for at most `timeoutMs` (-1: no limit); with neither it only
// sleeps. What a host loop asks the system when nothing of its own is due. A
// failed poll, an interrupted one included, gives Revents POLLNVAL and its
// errno value in Error.
TzuWaitResult PollOnce(int fd, short events, int abortFd, int timeoutMs);

class TzuHostTimer;

class TzuHostLoop {
  public:
    TzuHostLoop() = default;
    TzuHostLoop(const TzuHostLoop&) = delete;
    TzuHostLoop& operator=(const TzuHostLoop&) = delete;
    virtual ~TzuHostLoop() = default;

    // Blocks until `fd` reports one of the poll `events`, `abortFd` becomes
    // readable, or `timeoutMs` milliseconds pass (-1: no limit). Either
    // descriptor may be -1. The host handles its own events inside and returns
    // only for the descriptors or the time-out; it must wake as soon as one is
    // ready and must not spin. The abort descriptor is not read here: the
    // caller resets it. A failure of the underlying wait returns `Revents` =
    // POLLNVAL with its errno value in `Error`.
    virtual TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) = 0;

    // A repeating timer; the callback runs on the waiting thread, inside a
    // wait. Returns an id for StopTimer (never 0). Components hold their timers
    // in a TzuHostTimer, which stops them on this loop.
    virtual int StartTimer(int intervalMs, std::function<void()> callback) = 0;
    virtual void StopTimer(int id) = 0;

    // The calling thread's hook: the one it installed, else its poll loop.
    static TzuHostLoop& Current();
    // Installs `loop` for the calling thread (not owned; nullptr restores the
    // poll loop). Returns the thread's previous hook, nullptr for the poll loop.
    static TzuHostLoop* Install(TzuHostLoop* loop);

  private:
    friend class TzuHostTimer;
    // Expires with the loop: a timer handle started on it then knows that its
    // timer is gone and that the loop must not be called.
    std::shared_ptr<const void> fAlive = std::make_shared<char>();
};

// The default hook: poll on the descriptors, with the timers serviced inside
// the wait. Without a wait in progress no timer fires.
class TzuPollHostLoop : public TzuHostLoop {
  public:
    TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) override;
    int StartTimer(int intervalMs, std::function<void()> callback) override;
    void StopTimer(int id) override;

  private:
    struct TTimer {
        int IntervalMs = 0;
        std::uint64_t Due = 0;
        bool Running = false;
        std::function<void()> Callback;
    };
    // Runs every timer that is due; returns the ms until the next one (-1: none).
    int ServiceTimers();

    std::map<int, TTimer> fTimers;
    int fNextId = 1;
};

}  // namespace zu
