// A client owned by another component, freed with its owner from a timer while
// it waits for a server that never greets.
#include <gtest/gtest.h>

#include "base/zuComponent.h"
#include "base/zuHostTimer.h"
#include "imap/zuImap4.h"
#include "net/zuTestPeer.h"

using namespace zu;

namespace {

// Tells when the component it watches is destroyed.
class Watcher : public TzuComponent {
  public:
    explicit Watcher(TzuComponent* watched) { watched->FreeNotification(this); }
    bool Gone = false;

  protected:
    void Notification(TzuComponent*, TzuOperation operation) override {
        if (operation == TzuOperation::opRemove) Gone = true;
    }
};

}  // namespace

TEST(ImapClientLifetime, OwnerFreedFromATimerDuringOpen) {
    test::TTestPeer peer(test::Silent);
    auto* owner = new TzuComponent;
    auto* imap = new TzuImap4(owner);
    imap->SetServer("127.0.0.1");
    imap->SetPort(peer.Port());
    // Far beyond the test's own limit: only the free may end the wait.
    imap->SetTimeOut(-1);
    Watcher watcher(imap);

    TzuHostTimer timer;
    timer.Start(20, [&] {
        timer.Stop();
        delete owner;
        // Still waiting further up the stack: it goes once Open returns.
        EXPECT_FALSE(watcher.Gone);
    });
    try {
        imap->Open();
    } catch (const EzuSocketError&) {
        // The wait that was cut short may report the closed connection.
    }
    EXPECT_TRUE(watcher.Gone);
}
