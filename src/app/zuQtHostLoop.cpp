#include "app/zuQtHostLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <memory>

#include "base/zuScope.h"

namespace zu {

namespace {

// What the descriptors report right now, without waiting.
TzuWaitResult PollNow(int fd, short events, int abortFd) {
    TzuWaitResult result;
    do {
        result = PollOnce(fd, events, abortFd, 0);
    } while (result.Error == EINTR);
    return result;
}

bool Ready(const TzuWaitResult& r) {
    return r.Revents != 0 || r.Aborted;
}

// Waits off the window's thread (or before the application object exists) have
// no event loop to run: they poll.
bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

TzuQtHostLoop::TzuQtHostLoop() = default;

TzuQtHostLoop::~TzuQtHostLoop() = default;

TzuWaitResult TzuQtHostLoop::Wait(int fd, short events, int abortFd, int timeoutMs) {
    TzuWaitResult now = PollNow(fd, events, abortFd);
    if (Ready(now) || timeoutMs == 0) return now;
    if (!OnGuiThread()) {
        static thread_local TzuPollHostLoop plain;
        return plain.Wait(fd, events, abortFd, timeoutMs);
    }

    ++fWaitDepth;
    const TzuScopeExit depth([this] { --fWaitDepth; });

    QEventLoop loop;
    bool woken = false;
    // A notifier that fired is switched off at once: it stays level-triggered
    // while its descriptor is ready, and a deeper wait started by a handler may
    // keep this loop from returning for a while.
    auto wake = [&](QSocketNotifier* n) {
        if (n) n->setEnabled(false);
        if (woken) return;
        woken = true;
        loop.quit();
    };
    // The notifiers watch a duplicate of the socket: a handler may close the
    // socket while this loop runs, and the event dispatcher must then neither
    // poll a closed descriptor nor one whose number has been given out again.
    const int watchedFd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    const TzuScopeExit closeWatched([watchedFd] {
        if (watchedFd >= 0) ::close(watchedFd);
    });
    std::unique_ptr<QSocketNotifier> notifiers[3];
    auto watch = [&](std::unique_ptr<QSocketNotifier>& slot, int descriptor,
                     QSocketNotifier::Type type) {
        slot = std::make_unique<QSocketNotifier>(descriptor, type);
        QSocketNotifier* n = slot.get();
        QObject::connect(n, &QSocketNotifier::activated, &loop, [&wake, n] { wake(n); });
    };
    if (watchedFd >= 0) {
        if (events & (POLLIN | POLLPRI)) watch(notifiers[0], watchedFd, QSocketNotifier::Read);
        if (events & POLLOUT) watch(notifiers[1], watchedFd, QSocketNotifier::Write);
    }
    if (abortFd >= 0) watch(notifiers[2], abortFd, QSocketNotifier::Read);

    QTimer timeOut;
    timeOut.setSingleShot(true);
    timeOut.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeOut, &QTimer::timeout, &loop, [&wake] { wake(nullptr); });
    if (timeoutMs > 0) timeOut.start(timeoutMs);

    const auto start = std::chrono::steady_clock::now();
    loop.exec();
    for (auto& n : notifiers) n.reset();

    // Ended from outside (the application is quitting): a nested loop started
    // now would return at once, over and over. Sleep in poll for the rest.
    if (!woken) {
        int rest = -1;
        if (timeoutMs > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            rest = spent >= timeoutMs ? 0 : timeoutMs - static_cast<int>(spent);
        }
        static thread_local TzuPollHostLoop plain;
        return plain.Wait(fd, events, abortFd, rest);
    }
    // The notifiers say only that something happened; the caller needs the
    // poll flags (a hang-up, an error), and a handler may have closed or drained
    // the socket meanwhile.
    return PollNow(fd, events, abortFd);
}

int TzuQtHostLoop::StartTimer(int intervalMs, std::function<void()> callback) {
    const int id = fNextId++;
    if (fNextId <= 0) fNextId = 1;
    auto* timer = new QTimer(&fTimerOwner);
    timer->setInterval(intervalMs > 0 ? intervalMs : 1);
    auto running = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, &fTimerOwner,
                     [this, running, callback = std::move(callback)] {
                         // A callback that waits runs the event loop, where its
                         // own timer may come due again: it is not re-entered.
                         if (*running) return;
                         *running = true;
                         try {
                             callback();
                         } catch (...) {
                             *running = false;
                             if (OnTimerException) OnTimerException(std::current_exception());
                             return;
                         }
                         *running = false;
                     });
    timer->start();
    fTimers[id] = timer;
    return id;
}

void TzuQtHostLoop::StopTimer(int id) {
    auto it = fTimers.find(id);
    if (it == fTimers.end()) return;
    QTimer* timer = it->second;
    fTimers.erase(it);
    timer->stop();
    // It may be stopped from its own callback, which is still running.
    timer->deleteLater();
}

}  // namespace zu
