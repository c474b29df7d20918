/*
 * Exercises the UDP client component over loopback: its defaults, its setters, request and reply,
 * time-outs, failed opens and its own destruction in the middle of a receive. The far end is a
 * TUdpPeer, either echoing what it gets or bound and silent. Blocking receives wait on the host
 * loop, so a timer started beforehand fires inside the receive; the abort and destruction tests
 * depend on that. Those timers capture locals by reference and are stopped as soon as the receive
 * returns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/zuHostLoop.h"
#include "base/zuStream.h"
#include "net/zuSocketUtils.h"
#include "net/zuUdpClient.h"
#include "zuUdpTestPeer.h"

namespace zu {
namespace {

using test::TUdpPeer;

// Counts the entries of /proc/self/fd, which is Linux only. The descriptor that lists the
// directory is counted as well, so a result means something only when compared with another one.
int OpenDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

// Nothing is set or opened first. Other tests lean on these values: the echo round trip sets no
// time-out and so runs with 5000.
TEST(UdpClient, DefaultsLiveInTheConnection) {
    TzuUdpClient client;
    EXPECT_EQ(client.Server(), "");
    EXPECT_EQ(client.Port(), 0);
    EXPECT_EQ(client.DatagramSize(), 8192);
    EXPECT_EQ(client.TimeOut(), 5000);
    EXPECT_EQ(client.BitsPerSec(), 0);
    EXPECT_FALSE(client.UseIpV6());
    EXPECT_EQ(client.LocalBinding(), "");
    EXPECT_EQ(client.CharSet(), "");
    EXPECT_FALSE(client.DisableGuiProcessing());
    EXPECT_FALSE(client.Active());
}

// The values set below must differ from the defaults, or the first call would count no change.
TEST(UdpClient, SettersAnnounceOnlyChangesAndReachTheConnection) {
    TzuUdpClient client;
    int changes = 0;
    client.OnChanged = [&](TzuObject* sender) {
        EXPECT_EQ(sender, &client);
        ++changes;
    };
    auto& c = client.GetConnection();
    // Several checks read the connection instead of the client, which shows that the setter wrote
    // through. DatagramSize, for example, is the connection's BatchSize.
    const struct {
        const char* name;
        std::function<void()> set;
        std::function<bool()> holds;
    } cases[] = {
        {"Server", [&] { client.SetServer("127.0.0.1"); },
         [&] { return client.Server() == "127.0.0.1"; }},
        {"Port", [&] { client.SetPort(53); }, [&] { return client.Port() == 53; }},
        {"DatagramSize", [&] { client.SetDatagramSize(512); },
         [&] { return c.BatchSize() == 512; }},
        {"TimeOut", [&] { client.SetTimeOut(250); }, [&] { return c.TimeOut() == 250; }},
        {"BitsPerSec", [&] { client.SetBitsPerSec(8000); }, [&] { return c.BitsPerSec() == 8000; }},
        {"UseIpV6", [&] { client.SetUseIpV6(true); }, [&] { return c.UseIpV6(); }},
        {"LocalBinding", [&] { client.SetLocalBinding("127.0.0.1"); },
         [&] { return c.LocalBinding() == "127.0.0.1"; }},
        {"CharSet", [&] { client.SetCharSet("UTF-8"); },
         [&] { return client.CharSet() == "UTF-8"; }},
        {"DisableGuiProcessing", [&] { client.SetDisableGuiProcessing(true); },
         [&] { return c.DisableGuiProcessing(); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Counted afresh for each row: the first call brings it to 1 and the repeated one must
        // leave it there.
        changes = 0;
        k.set();
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(k.holds());
        k.set();
        EXPECT_EQ(changes, 1) << "the same value again is no change";
    }
}

TEST(UdpClient, RoundTripThroughAnEchoWithBothEvents) {
    TUdpPeer echo;
    echo.StartEcho();
    TzuUdpClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(echo.Port());
    client.SetDatagramSize(512);
    std::vector<std::string> events;
    // The cast is unchecked. It holds because the streams this test passes to SendPacket and
    // ReceivePacket are memory streams.
    client.OnSendPacket = [&](TzuObject* sender, TzuStream& data) {
        EXPECT_EQ(sender, &client);
        events.push_back("sent " + std::string(static_cast<TzuMemoryStream&>(data).View()));
    };
    client.OnReceivePacket = [&](TzuObject* sender, TzuStream& data) {
        EXPECT_EQ(sender, &client);
        events.push_back("received " + std::string(static_cast<TzuMemoryStream&>(data).View()));
    };
    client.Open();
    ASSERT_TRUE(client.Active());
    for (const char* question : {"first", "second"}) {
        TzuMemoryStream query(question);
        client.SendPacket(query);
        TzuMemoryStream reply;
        client.ReceivePacket(reply);
        EXPECT_EQ(reply.View(), question);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"sent first", "received first", "sent second",
                                                "received second"}));
    client.Close();
    EXPECT_FALSE(client.Active());

    // Open again after a close, and again while open: a fresh socket each time.
    client.Open();
    // Taken with one socket open. The second Open must close that socket and create another, so
    // the count stays equal; a leak would make it one higher.
    const int descriptors = OpenDescriptors();
    client.Open();
    EXPECT_TRUE(client.Active());
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the first socket was left open";
    TzuMemoryStream ping("ping"), pong;
    client.SendPacket(ping);
    client.ReceivePacket(pong);
    EXPECT_EQ(pong.View(), "ping");
}

TEST(UdpClient, NoReplyTimesOutAndAnAbortFiresNoReceiveEvent) {
    // Bound but never answering. A port with nobody on it could be refused, which would end the
    // receive with another error than the time-out.
    TUdpPeer silent;
    TzuUdpClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(silent.Port());
    client.SetTimeOut(200);
    int received = 0;
    client.OnReceivePacket = [&](TzuObject*, TzuStream&) { ++received; };
    client.Open();
    TzuMemoryStream reply;
    try {
        client.ReceivePacket(reply);
        ADD_FAILURE() << "no time-out";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
    }
    // Without a time limit only the abort can end the next receive, so a return proves that the
    // abort worked.
    client.SetTimeOut(-1);
    const int timer =
        TzuHostLoop::Current().StartTimer(30, [&] { client.GetConnection().Abort(); });
    // An abort is no error: the call returns normally, with an empty reply and no receive event.
    client.ReceivePacket(reply);
    TzuHostLoop::Current().StopTimer(timer);
    EXPECT_EQ(reply.Size(), 0);
    EXPECT_EQ(received, 0);
}

TEST(UdpClient, FailedOpenLeavesItClosed) {
    TzuUdpClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(53);
    client.SetLocalBinding("10.255.255.254");  // not an address of this host
    try {
        client.Open();
        ADD_FAILURE() << "bound to an address this host does not have";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), 10049);
    }
    EXPECT_FALSE(client.Active());
    // The bind fails when a socket already exists, so Open has to close it again before the error
    // leaves.
    EXPECT_FALSE(client.GetConnection().Socket().IsOpen());

    client.SetLocalBinding("");
    // Open itself refuses a size of zero, before any packet is sent or received.
    client.SetDatagramSize(0);
    try {
        client.Open();
        ADD_FAILURE() << "opened with no room for a datagram";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuInvalidBatchSize);
    }
}

// Reports its destruction through a flag that belongs to the test, so it can still be read once
// the object is gone.
class TWatchedClient : public TzuUdpClient {
  public:
    TWatchedClient(TzuComponent* owner, bool& destroyed)
        : TzuUdpClient(owner), fDestroyed(destroyed) {}
    ~TWatchedClient() override { fDestroyed = true; }

  private:
    bool& fDestroyed;
};

TEST(UdpClient, FreedByItsOwnerFromInsideAWait) {
    TUdpPeer silent;
    // Raw pointers on purpose: the owner frees the client, and the deferred free takes care of the
    // owner. Deleting either one here would free it twice.
    auto* owner = new TzuComponent();
    bool destroyed = false;
    auto* client = new TWatchedClient(owner, destroyed);
    client->SetServer("127.0.0.1");
    client->SetPort(silent.Port());
    client->SetTimeOut(-1);
    client->Open();
    // Fires while ReceivePacket is still on the stack. The free is deferred because destroying the
    // client at once would pull the object away from under its running method.
    const int timer = TzuHostLoop::Current().StartTimer(30, [&] {
        TzuDeferredFree::Free(owner);
        owner = nullptr;
    });
    TzuMemoryStream reply;
    int received = 0;
    client->OnReceivePacket = [&](TzuObject*, TzuStream&) { ++received; };
    EXPECT_FALSE(destroyed);
    client->ReceivePacket(reply);  // the client goes as this returns, untouched after
    // From here on the client pointer dangles; only the test's own locals may be read.
    TzuHostLoop::Current().StopTimer(timer);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(reply.Size(), 0);
}

}  // namespace
}  // namespace zu
