// The component base: a component may have an owner, which frees it; a component
// can ask to be told when another one is destroyed, so that references to
// components it does not own are cleared in time. Owners free their components
// through the deferred-free gate: a component busy in one of its waits (whose
// handler is freeing the owner) goes once that wait has returned.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/zuDeferredFree.h"
#include "base/zuTypes.h"

namespace zu {

enum class TzuOperation { opInsert, opRemove };

class TzuComponent : public TzuObject, public TzuDeferredFree {
  public:
    explicit TzuComponent(TzuComponent* aOwner = nullptr);
    ~TzuComponent() override;

    TzuComponent(const TzuComponent&) = delete;
    TzuComponent& operator=(const TzuComponent&) = delete;

    TzuComponent* Owner() const { return fOwner; }
    const std::vector<TzuComponent*>& Components() const { return fComponents; }
    int ComponentCount() const { return static_cast<int>(fComponents.size()); }

    const std::string& Name() const { return fName; }
    void SetName(std::string value) { fName = std::move(value); }

    // Asks that Notification(this, opRemove) be called on aComponent when this
    // component is destroyed (and vice versa: the link is mutual, as either side
    // may go first).
    void FreeNotification(TzuComponent* aComponent);
    void RemoveFreeNotification(TzuComponent* aComponent);

    // Between BeginLoad and EndLoad the component is being set up from stored
    // settings; some setters behave differently then.
    void BeginLoad() { ++fLoading; }
    void EndLoad();
    bool IsLoading() const { return fLoading > 0; }
    bool IsDestroying() const { return fDestroying; }

  protected:
    // Called on the owner when a child is inserted or removed, and on every
    // component that asked for free notification when this one is destroyed.
    virtual void Notification(TzuComponent* aComponent, TzuOperation operation);
    // Called once when EndLoad ends the outermost load.
    virtual void Loaded() {}
    // Raises OnChanged; a component with value properties declares that event
    // and overrides this. Change calls it.
    virtual void DoChanged() {}

    // The setter of a value property: only when `value` differs from
    // `current`, stores it and calls DoChanged.
    template <typename T, typename U>
    void Change(T& current, U&& value) {
        Change(current, std::forward<U>(value),
               [&current](U&& v) { current = std::forward<U>(v); });
    }
    // The same for a value that `store(value)` keeps where `current` reads it
    // (a setting the component's connection holds), or that takes more than
    // an assignment to store.
    template <typename T, typename U, typename TStore>
    void Change(const T& current, U&& value, TStore&& store) {
        if (current == value) return;
        std::forward<TStore>(store)(std::forward<U>(value));
        DoChanged();
    }

  private:
    void InsertComponent(TzuComponent* aComponent);
    void RemoveComponent(TzuComponent* aComponent);
    void RemoveNotifyLink(TzuComponent* aComponent);

    TzuComponent* fOwner = nullptr;
    std::vector<TzuComponent*> fComponents;
    std::vector<TzuComponent*> fFreeNotifies;
    std::string fName;
    int fLoading = 0;
    bool fDestroying = false;
};

}  // namespace zu
