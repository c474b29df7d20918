#include "base/zuHostTimer.h"

namespace zu {

void TzuHostTimer::Start(int intervalMs, std::function<void()> callback) {
    Start(TzuHostLoop::Current(), intervalMs, std::move(callback));
}

void TzuHostTimer::Start(TzuHostLoop& loop, int intervalMs, std::function<void()> callback) {
    Stop();
    fId = loop.StartTimer(intervalMs, std::move(callback));
    fLoop = &loop;
    fLoopAlive = loop.fAlive;
}

TzuHostLoop* TzuHostTimer::Loop() const {
    return fId != 0 && !fLoopAlive.expired() ? fLoop : nullptr;
}

void TzuHostTimer::Stop() noexcept {
    TzuHostLoop* loop = Loop();
    const int id = fId;
    fLoop = nullptr;
    fLoopAlive.reset();
    fId = 0;
    if (!loop) return;
    try {
        loop->StopTimer(id);
    } catch (...) {
        // Stopping runs on destruction paths; a timer the loop cannot find is
        // not running, which is all that is asked.
    }
}

}  // namespace zu
