#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "base/zuDateTime.h"
#include "base/zuDeferredFree.h"
#include "base/zuHostLoop.h"
#include "base/zuHostTimer.h"
#include "base/zuRecordingHostLoop.h"

namespace zu {
namespace {

class PollHostLoopTest : public ::testing::Test {
  protected:
    PollHostLoopTest() : fFd(::eventfd(0, EFD_NONBLOCK)), fAbort(::eventfd(0, EFD_NONBLOCK)) {}
    ~PollHostLoopTest() override {
        ::close(fFd);
        ::close(fAbort);
    }
    static void Signal(int fd) {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    TzuPollHostLoop fLoop;
    int fFd, fAbort;
};

TEST_F(PollHostLoopTest, ReturnsForTheDescriptorTheAbortOrTheTimeOut) {
    Signal(fFd);
    auto r = fLoop.Wait(fFd, POLLIN, fAbort, 20000);
    EXPECT_TRUE(r.Revents & POLLIN);
    EXPECT_FALSE(r.Aborted);

    r = fLoop.Wait(-1, 0, fAbort, 100);
    EXPECT_EQ(r.Revents, 0);
    EXPECT_FALSE(r.Aborted);

    Signal(fAbort);
    r = fLoop.Wait(-1, 0, fAbort, 20000);
    EXPECT_TRUE(r.Aborted);
}

TEST_F(PollHostLoopTest, PollOnceReportsBothDescriptorsAndAClosedOneAsItsAnswer) {
    Signal(fFd);
    Signal(fAbort);
    auto r = PollOnce(fFd, POLLIN, fAbort, 0);
    EXPECT_TRUE(r.Revents & POLLIN);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Error, 0);

    // A descriptor that is not open is what the poll says, not a failed poll.
    const int closed = ::dup(fFd);
    ::close(closed);
    r = PollOnce(closed, POLLIN, -1, 0);
    EXPECT_EQ(r.Revents, POLLNVAL);
    EXPECT_EQ(r.Error, 0);
}

TEST_F(PollHostLoopTest, TimersFireInsideWaitsAndMayStopThemselvesOrWakeTheWait) {
    int ticks = 0;
    int id = 0;
    id = fLoop.StartTimer(10, [&] {
        if (++ticks == 3) {
            fLoop.StopTimer(id);
            Signal(fAbort);
        }
    });
    const std::uint64_t start = TickCount();
    const auto r = fLoop.Wait(fFd, POLLIN, fAbort, 20000);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(ticks, 3);
    EXPECT_LT(TickCount() - start, 15000u);
    // Stopped: no more ticks.
    fLoop.Wait(-1, 0, -1, 50);
    EXPECT_EQ(ticks, 3);
}

TEST_F(PollHostLoopTest, ATimerIsNotReenteredByAWaitInsideItsOwnCallback) {
    int depth = 0, maxDepth = 0, calls = 0;
    const int id = fLoop.StartTimer(5, [&] {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        fLoop.Wait(-1, 0, -1, 30);  // a network call inside the handler
        --depth;
    });
    fLoop.Wait(-1, 0, -1, 200);
    fLoop.StopTimer(id);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(maxDepth, 1);
}

TEST(HostTimerTest, StopsOnTheLoopItStartedOnWhateverHookIsInstalledThen) {
    test::TRecordingHostLoop first, second;
    test::THookScope hook(&first);
    int ticks = 0;
    {
        TzuHostTimer timer;
        timer.Start(5, [&] { ++ticks; });
        EXPECT_EQ(timer.Loop(), &first);
        TzuHostLoop::Install(&second);
        // Ids are the loop's own: this one has the same number as ours.
        const int foreign = second.StartTimer(1000, [] {});
        ASSERT_EQ(first.Live, std::set<int>{foreign});

        // It still fires where it was started...
        while (ticks == 0) first.Wait(-1, 0, -1, 20);
        timer.Stop();
        // ...and is stopped there, not the other loop's timer.
        EXPECT_TRUE(first.Live.empty());
        EXPECT_EQ(second.Live, std::set<int>{foreign});
        EXPECT_FALSE(timer.Running());

        // The handle going out of scope stops a running timer the same way.
        TzuHostLoop::Install(&first);
        timer.Start(5, [&] { ++ticks; });
        TzuHostLoop::Install(&second);
    }
    EXPECT_TRUE(first.Live.empty());
    EXPECT_EQ(second.Live.size(), 1u);
}

TEST(HostTimerTest, ALoopDestroyedFirstTakesItsTimersWithIt) {
    TzuHostTimer timer;
    {
        test::TRecordingHostLoop loop;
        timer.Start(loop, 5, [] {});
        EXPECT_TRUE(timer.Running());
    }
    // Neither this nor the handle's destructor may call the loop that is gone.
    EXPECT_FALSE(timer.Running());
    EXPECT_EQ(timer.Loop(), nullptr);
    timer.Stop();
}

class TBusy : public TzuDeferredFree {
  public:
    explicit TBusy(std::vector<std::string>& log) : fLog(log) {}
    ~TBusy() override { fLog.push_back("freed"); }
    void Work(const std::function<void()>& inside) {
        TzuBusyScope busy(*this);
        inside();
        fLog.push_back(IsFreePending() ? "returned, free pending" : "returned");
    }

  protected:
    void FreeRequested() override { fLog.push_back("asked to stop"); }

  private:
    std::vector<std::string>& fLog;
};

TEST(HostLoopTest, EachThreadHasItsOwnHook) {
    test::TRecordingHostLoop window;
    test::THookScope installed(&window);
    EXPECT_EQ(&TzuHostLoop::Current(), &window);
    const TzuHostLoop* elsewhere = nullptr;
    bool pollLoopThere = false;
    const TzuHostLoop* installedThere = nullptr;
    std::thread other([&] {
        elsewhere = &TzuHostLoop::Current();
        pollLoopThere = dynamic_cast<TzuPollHostLoop*>(&TzuHostLoop::Current()) != nullptr;
        // A hook installed there stays there.
        test::TRecordingHostLoop own;
        test::THookScope scope(&own);
        installedThere = &TzuHostLoop::Current();
    });
    other.join();
    // Only compared: the other thread's loops went with it.
    EXPECT_NE(elsewhere, &window);
    EXPECT_TRUE(pollLoopThere);
    EXPECT_NE(installedThere, &window);
    EXPECT_EQ(&TzuHostLoop::Current(), &window);
}

TEST(DeferredFreeTest, FreeInsideAnOperationWaitsForTheOutermostOneToReturn) {
    std::vector<std::string> log;
    auto* busy = new TBusy(log);
    busy->Work([&] { busy->Work([&] { TzuDeferredFree::Free(busy); }); });
    EXPECT_EQ(log, (std::vector<std::string>{"asked to stop", "returned, free pending",
                                             "returned, free pending", "freed"}));

    log.clear();
    TzuDeferredPtr<TBusy> owned(new TBusy(log));
    owned.reset();
    EXPECT_EQ(log, std::vector<std::string>{"freed"});
}

}  // namespace
}  // namespace zu
