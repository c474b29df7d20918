// The TCP client component's own timer and lifetime: the keep-alive runs on the
// host loop it was started on and ends with Close or the client, whatever hook
// is installed by then.
#include <gtest/gtest.h>

#include <set>

#include "net/zuRecordingHostLoop.h"
#include "net/zuTcpClient.h"
#include "zuTestPeer.h"

namespace zu {
namespace {

using test::THookScope;
using test::TRecordingHostLoop;

class TTickingClient : public TzuTcpClient {
  public:
    explicit TTickingClient(int port) {
        SetServer("127.0.0.1");
        SetPort(port);
        SetTimeOut(20000);
        SetKeepAlive(5);
    }
    int Ticks = 0;

  protected:
    void SendKeepAlive() override { ++Ticks; }
};

TEST(TcpClientKeepAlive, RunsAndStopsOnTheLoopItWasStartedOn) {
    test::TTestPeer peer(test::Silent);
    TRecordingHostLoop first, second;
    THookScope hook(&first);
    TTickingClient client(peer.Port());
    client.Open();
    ASSERT_EQ(first.Live.size(), 1u);

    TzuHostLoop::Install(&second);
    // The same id number as the client's timer on the first loop.
    const int foreign = second.StartTimer(1000, [] {});
    ASSERT_EQ(first.Live, std::set<int>{foreign});

    // A tick restarts the timer where it ran, not on the hook in use now.
    while (client.Ticks == 0) first.Wait(-1, 0, -1, 20);
    EXPECT_EQ(first.Live.size(), 1u);
    EXPECT_EQ(second.Live, std::set<int>{foreign});

    client.Close();
    EXPECT_FALSE(client.KeepAliveRunning());
    EXPECT_TRUE(first.Live.empty());
    EXPECT_EQ(second.Live, std::set<int>{foreign});
}

TEST(TcpClientKeepAlive, EndsWithTheClientAfterTheHookChanged) {
    test::TTestPeer peer(test::Silent);
    TRecordingHostLoop first, second;
    THookScope hook(&first);
    {
        TTickingClient client(peer.Port());
        client.Open();
        ASSERT_TRUE(client.KeepAliveRunning());
        TzuHostLoop::Install(&second);
    }
    EXPECT_TRUE(first.Live.empty());
    // Nothing left to call back into the client that has gone.
    first.Wait(-1, 0, -1, 30);
}

}  // namespace
}  // namespace zu
