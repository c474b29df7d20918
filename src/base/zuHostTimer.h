// A repeating timer of the host loop, held by the object it calls back. It
// remembers the loop it was started on: stopping it goes to that loop whatever
// hook is installed by then, and it stops itself when its holder goes. A loop
// that is destroyed first takes its timers with it; the handle then knows.
#pragma once

#include <functional>
#include <memory>

#include "base/zuHostLoop.h"

namespace zu {

class TzuHostTimer {
  public:
    TzuHostTimer() = default;
    ~TzuHostTimer() { Stop(); }
    TzuHostTimer(const TzuHostTimer&) = delete;
    TzuHostTimer& operator=(const TzuHostTimer&) = delete;

    // Starts on the host loop in use now (TzuHostLoop::Current) or on `loop`;
    // a timer that runs is stopped first. The callback runs inside the loop's
    // waits, on the waiting thread.
    void Start(int intervalMs, std::function<void()> callback);
    void Start(TzuHostLoop& loop, int intervalMs, std::function<void()> callback);
    // Stops it on the loop it runs on; nothing when it does not run.
    void Stop() noexcept;

    // Started, not stopped, and its loop still exists.
    bool Running() const { return Loop() != nullptr; }
    // The loop it runs on; nullptr when it does not run.
    TzuHostLoop* Loop() const;

  private:
    TzuHostLoop* fLoop = nullptr;
    std::weak_ptr<const void> fLoopAlive;
    int fId = 0;
};

}  // namespace zu
