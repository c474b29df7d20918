// The window's host-loop hook: waits end for the socket, the abort descriptor
// or the time-out, window events run inside them, and timers fire through Qt.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTimer>
#include <cstdint>
#include <stdexcept>

#include "app/zuAppTestSupport.h"
#include "app/zuApplication.h"
#include "base/zuDateTime.h"

namespace zu {
namespace {

class QtHostLoopTest : public ::testing::Test {
  protected:
    QtHostLoopTest() : fFd(::eventfd(0, EFD_NONBLOCK)), fAbort(::eventfd(0, EFD_NONBLOCK)) {}
    ~QtHostLoopTest() override {
        ::close(fFd);
        ::close(fAbort);
    }
    static void Signal(int fd) {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    static TzuQtHostLoop& Loop() { return static_cast<TzuApplication*>(qApp)->HostLoop(); }
    int fFd, fAbort;
};

TEST_F(QtHostLoopTest, IsTheHookInUse) {
    EXPECT_EQ(&TzuHostLoop::Current(), &Loop());
}

TEST_F(QtHostLoopTest, WaitEndsForTheDescriptorTheAbortOrTheTimeOut) {
    // Each descriptor is made ready by a window event inside the wait.
    const struct {
        const char* name;
        bool signalFd, signalAbort;
    } cases[] = {{"descriptor", true, false}, {"abort", false, true}, {"time-out", false, false}};
    for (const auto& c : cases) {
        bool ranInside = false;
        QTimer::singleShot(20, [&] {
            ranInside = Loop().WaitDepth() == 1;
            if (c.signalFd) Signal(fFd);
            if (c.signalAbort) Signal(fAbort);
        });
        const std::uint64_t start = TickCount();
        const TzuWaitResult r =
            Loop().Wait(fFd, POLLIN, fAbort, c.signalFd || c.signalAbort ? 20000 : 200);
        EXPECT_TRUE(ranInside) << c.name;
        EXPECT_EQ((r.Revents & POLLIN) != 0, c.signalFd) << c.name;
        EXPECT_EQ(r.Aborted, c.signalAbort) << c.name;
        if (!c.signalFd && !c.signalAbort) {
            EXPECT_GE(TickCount() - start, 190u);
        }
        std::uint64_t drain;
        (void)!::read(fFd, &drain, sizeof drain);
        (void)!::read(fAbort, &drain, sizeof drain);
    }
    // Ready already: no loop at all.
    Signal(fFd);
    EXPECT_TRUE(Loop().Wait(fFd, POLLIN, -1, 20000).Revents & POLLIN);
}

TEST_F(QtHostLoopTest, NestedWaitsEndInOrder) {
    bool innerDone = false;
    QTimer::singleShot(10, [&] {
        QTimer::singleShot(10, [&] { Signal(fFd); });
        // The outer wait's descriptor... is not the inner's: the inner waits
        // for its abort, signalled after the outer's.
        QTimer::singleShot(50, [&] { Signal(fAbort); });
        innerDone = Loop().Wait(-1, 0, fAbort, 20000).Aborted;
    });
    const TzuWaitResult r = Loop().Wait(fFd, POLLIN, -1, 20000);
    EXPECT_TRUE(innerDone);
    EXPECT_TRUE(r.Revents & POLLIN);
}

TEST_F(QtHostLoopTest, TimersFireInWaitsAndInTheEventLoopAndMayStopThemselves) {
    int ticks = 0;
    int id = 0;
    id = Loop().StartTimer(5, [&] {
        if (++ticks == 3) {
            Loop().StopTimer(id);
            Signal(fAbort);
        }
    });
    EXPECT_TRUE(Loop().Wait(-1, 0, fAbort, 20000).Aborted);
    EXPECT_EQ(ticks, 3);
    QTest::qWait(30);
    EXPECT_EQ(ticks, 3);

    int outside = 0;
    const int other = Loop().StartTimer(5, [&] { ++outside; });
    EXPECT_TRUE(test::WaitFor([&] { return outside >= 2; }));
    Loop().StopTimer(other);
}

TEST_F(QtHostLoopTest, ExceptionOfATimerGoesToTheErrorDisplay) {
    test::TDialogRecorder dialogs;
    int id = 0;
    id = Loop().StartTimer(5, [&] {
        Loop().StopTimer(id);
        throw std::runtime_error("tick failed");
    });
    EXPECT_TRUE(test::WaitFor([&] { return !dialogs.Requests.empty(); }));
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"tick failed"});
}

double ThreadCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

TEST_F(QtHostLoopTest, WaitThatOutlivesTheEventLoopSleepsInsteadOfSpinning) {
    // The application quitting ends every event loop, and a new nested loop
    // would return at once: the wait must still sleep out its time.
    std::uint64_t waited = 0;
    double cpu = 0;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
        const double cpuStart = ThreadCpuMs();
        const std::uint64_t start = TickCount();
        Loop().Wait(fFd, POLLIN, fAbort, 400);
        waited = TickCount() - start;
        cpu = ThreadCpuMs() - cpuStart;
    });
    QCoreApplication::exec();
    EXPECT_GE(waited, 390u);
    EXPECT_LT(cpu, static_cast<double>(waited) / 2);
}

}  // namespace
}  // namespace zu
