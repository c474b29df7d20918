#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/zuComponent.h"

using namespace zu;

namespace {

// Records what it is told and drops its reference to a peer that goes away, the
// way a client drops its proxy.
class Probe : public TzuComponent {
  public:
    Probe(TzuComponent* owner, std::vector<std::string>* log, std::string name)
        : TzuComponent(owner), fLog(log) {
        SetName(std::move(name));
    }
    ~Probe() override { fLog->push_back("free " + Name()); }
    void SetPeer(Probe* p) {
        if (fPeer) fPeer->RemoveFreeNotification(this);
        fPeer = p;
        if (p) p->FreeNotification(this);
    }
    Probe* Peer() const { return fPeer; }

  protected:
    void Notification(TzuComponent* c, TzuOperation op) override {
        if (op == TzuOperation::opRemove && c == fPeer) {
            fLog->push_back(Name() + " lost " + c->Name());
            fPeer = nullptr;
        }
    }
    void Loaded() override { fLog->push_back(Name() + " loaded"); }

  private:
    std::vector<std::string>* fLog;
    Probe* fPeer = nullptr;
};

// A component whose operation runs a handler inside its "wait", as a network
// call runs window events and timers.
class Worker : public TzuComponent {
  public:
    Worker(TzuComponent* owner, std::vector<std::string>* log) : TzuComponent(owner), fLog(log) {}
    ~Worker() override { fLog->push_back("free worker"); }
    void Work(const std::function<void()>& handler) {
        TzuBusyScope busy(*this);
        handler();
        fLog->push_back(IsFreePending() ? "wait ended, free pending" : "wait ended");
    }

  protected:
    void FreeRequested() override { fLog->push_back("worker asked to end its wait"); }

  private:
    std::vector<std::string>* fLog;
};

// One value property kept in the component, one kept by an object it holds
// (as a client's connection keeps its time-out).
class Settings : public TzuComponent {
  public:
    struct THolder {
        int Value = 0;
    };
    const std::string& Text() const { return fText; }
    void SetText(std::string value) { Change(fText, std::move(value)); }
    int Held() const { return fHolder.Value; }
    void SetHeld(int value) {
        Change(fHolder.Value, value, [this](int v) { fHolder.Value = v; });
    }
    std::vector<std::string> Changes;

  protected:
    void DoChanged() override { Changes.push_back(fText + "/" + std::to_string(fHolder.Value)); }

  private:
    std::string fText;
    THolder fHolder;
};

}  // namespace

TEST(Component, OwnerFreedInsideAChildsWaitFreesTheChildOnceTheWaitReturns) {
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, &log, "owner");
    auto* worker = new Worker(owner, &log);
    worker->Work([&] {
        delete owner;
        EXPECT_EQ(worker->Owner(), nullptr);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "worker asked to end its wait",
                                             "wait ended, free pending", "free worker"}));

    // An idle child still goes with its owner at once.
    log.clear();
    owner = new Probe(nullptr, &log, "owner");
    new Worker(owner, &log);
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free worker"}));
}

TEST(Component, OwnerFreesChildrenLastCreatedFirst) {
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, &log, "owner");
    new Probe(owner, &log, "a");
    auto* b = new Probe(owner, &log, "b");
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(b->Owner(), owner);
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free b", "free a"}));
}

TEST(Component, ChildFreedFirstLeavesOwner) {
    std::vector<std::string> log;
    Probe owner(nullptr, &log, "owner");
    auto* a = new Probe(&owner, &log, "a");
    delete a;
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(Component, FreeNotificationClearsReferenceEitherWay) {
    std::vector<std::string> log;
    auto* client = new Probe(nullptr, &log, "client");
    auto* proxy = new Probe(nullptr, &log, "proxy");
    client->SetPeer(proxy);
    delete proxy;
    EXPECT_EQ(client->Peer(), nullptr);
    EXPECT_EQ(log[0], "free proxy");
    EXPECT_EQ(log[1], "client lost proxy");

    // The referencing side going first must not leave a dangling link behind.
    auto* proxy2 = new Probe(nullptr, &log, "proxy2");
    client->SetPeer(proxy2);
    delete client;
    log.clear();
    delete proxy2;
    EXPECT_EQ(log, (std::vector<std::string>{"free proxy2"}));
}

TEST(Component, LoadedOnceAfterOutermostEndLoad) {
    std::vector<std::string> log;
    Probe p(nullptr, &log, "p");
    p.BeginLoad();
    p.BeginLoad();
    EXPECT_TRUE(p.IsLoading());
    p.EndLoad();
    EXPECT_TRUE(log.empty());
    p.EndLoad();
    EXPECT_FALSE(p.IsLoading());
    EXPECT_EQ(log, (std::vector<std::string>{"p loaded"}));
}

TEST(Component, ChangeStoresAndNotifiesOnlyADifferentValue) {
    Settings s;
    s.SetText("a");
    s.SetText("a");
    s.SetHeld(0);
    s.SetHeld(5);
    s.SetHeld(5);
    s.SetText("");
    // Each notification sees the value already stored.
    EXPECT_EQ(s.Changes, (std::vector<std::string>{"a/0", "a/5", "/5"}));
}
