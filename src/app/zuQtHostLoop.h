// The host-loop hook of the window: a network wait runs a nested Qt event loop,
// as a modal dialog does, so the window repaints and takes input while a
// component waits for its socket. Socket notifiers on the socket and the abort
// descriptor and a single-shot timer for the time-out end that loop, so the wait
// wakes as soon as one of them is ready and sleeps otherwise.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <map>

#include "base/zuHostLoop.h"

class QTimer;

namespace zu {

class TzuQtHostLoop : public TzuHostLoop {
  public:
    TzuQtHostLoop();
    ~TzuQtHostLoop() override;

    TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) override;
    int StartTimer(int intervalMs, std::function<void()> callback) override;
    void StopTimer(int id) override;

    // How many waits are running, nested ones included.
    int WaitDepth() const { return fWaitDepth; }

    // Runs for an exception that escapes a timer callback: there is no caller
    // to hand it to. Without a handler it is dropped.
    std::function<void(std::exception_ptr)> OnTimerException;

  private:
    // Parent of the timers, so that none outlives the hook.
    QObject fTimerOwner;
    std::map<int, QTimer*> fTimers;
    int fNextId = 1;
    int fWaitDepth = 0;
};

// Installs a hook for the lifetime of the object and restores the previous one.
class TzuHostLoopInstall {
  public:
    explicit TzuHostLoopInstall(TzuHostLoop& loop) : fPrevious(TzuHostLoop::Install(&loop)) {}
    ~TzuHostLoopInstall() { TzuHostLoop::Install(fPrevious); }
    TzuHostLoopInstall(const TzuHostLoopInstall&) = delete;
    TzuHostLoopInstall& operator=(const TzuHostLoopInstall&) = delete;

  private:
    TzuHostLoop* fPrevious;
};

}  // namespace zu
