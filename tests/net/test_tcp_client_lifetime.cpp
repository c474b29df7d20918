// The TCP client component's own timer, lifetime and clean-up: the keep-alive
// runs on the host loop it was started on and ends with Close or the client,
// whatever hook is installed by then; a failed open reports its own error.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

#include "base/zuRecordingHostLoop.h"
#include "net/zuSspi.h"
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

// A client whose closing step fails after it has closed the connection.
class TFailingCloseClient : public TzuTcpClient {
  public:
    std::function<void()> Raise;
    bool InProgressWhileClosing = false;

  protected:
    void InternalClose(bool notifyPeer) override {
        TzuTcpClient::InternalClose(notifyPeer);
        InProgressWhileClosing = InProgress();
        if (Raise) Raise();
    }
};

TEST(TcpClientCleanUp, AFailedOpenReportsItsOwnErrorUnlessTheCleanUpRaisesSomethingElse) {
    const struct {
        const char* name;
        std::function<void()> raise;
        bool passes;  // the clean-up's exception replaces the open's
    } cases[] = {
        {"socket error", [] { throw EzuSocketError("Timeout error occured", -1); }, false},
        {"derived socket error", [] { throw EzuTcpClientError("reply", 30); }, false},
        {"provider error", [] { throw EzuSSPIError("The token supplied is invalid", 1); }, false},
        {"any other error", [] { throw std::logic_error("not a transport error"); }, true},
    };
    const int closedPort = test::ClosedPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFailingCloseClient client;
        client.SetServer("127.0.0.1");
        client.SetPort(closedPort);
        client.Raise = c.raise;
        try {
            client.Open();
            ADD_FAILURE() << "opened a closed port";
        } catch (const EzuSocketError& e) {
            EXPECT_FALSE(c.passes);
            EXPECT_EQ(e.ErrorCode(), zuWSAECONNREFUSED);
        } catch (const std::logic_error&) {
            EXPECT_TRUE(c.passes);
        }
        EXPECT_TRUE(client.InProgressWhileClosing);
        EXPECT_FALSE(client.InProgress());
        EXPECT_FALSE(client.Active());
        client.Raise = nullptr;
    }
}

}  // namespace
}  // namespace zu
