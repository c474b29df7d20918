// A poll loop that knows which of its timers are alive, so that a test can ask
// where a component started and stopped its timers.
#pragma once

#include <functional>
#include <set>

#include "base/zuHostLoop.h"

namespace zu::test {

class TRecordingHostLoop : public TzuHostLoop {
  public:
    TzuWaitResult Wait(int fd, short events, int abortFd, int timeoutMs) override {
        return fInner.Wait(fd, events, abortFd, timeoutMs);
    }
    int StartTimer(int intervalMs, std::function<void()> callback) override {
        const int id = fInner.StartTimer(intervalMs, std::move(callback));
        Live.insert(id);
        return id;
    }
    void StopTimer(int id) override {
        Live.erase(id);
        fInner.StopTimer(id);
    }

    std::set<int> Live;

  private:
    TzuPollHostLoop fInner;
};

// Installs a hook for a scope and puts the previous one back.
class THookScope {
  public:
    explicit THookScope(TzuHostLoop* loop) : fPrevious(TzuHostLoop::Install(loop)) {}
    ~THookScope() { TzuHostLoop::Install(fPrevious); }
    THookScope(const THookScope&) = delete;
    THookScope& operator=(const THookScope&) = delete;

  private:
    TzuHostLoop* fPrevious;
};

}  // namespace zu::test
