#include "base/zuComponent.h"

#include <algorithm>

namespace zu {

namespace {
void EraseOne(std::vector<TzuComponent*>& list, TzuComponent* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}
}  // namespace

TzuComponent::TzuComponent(TzuComponent* aOwner) {
    if (aOwner) aOwner->InsertComponent(this);
}

TzuComponent::~TzuComponent() {
    fDestroying = true;
    // Tell everyone who holds a reference to us; they may drop their link while
    // being told, so take the list first.
    std::vector<TzuComponent*> notifies;
    notifies.swap(fFreeNotifies);
    for (TzuComponent* c : notifies) {
        EraseOne(c->fFreeNotifies, this);
        c->Notification(this, TzuOperation::opRemove);
    }
    // Owned components go with us, the last created first. One that is busy
    // further up the stack (a handler inside its wait is freeing us) is told to
    // end that wait and goes, without an owner, once it has returned.
    while (!fComponents.empty()) {
        TzuComponent* child = fComponents.back();
        RemoveComponent(child);
        TzuDeferredFree::Free(child);
    }
    if (fOwner) fOwner->RemoveComponent(this);
}

void TzuComponent::InsertComponent(TzuComponent* aComponent) {
    fComponents.push_back(aComponent);
    aComponent->fOwner = this;
    Notification(aComponent, TzuOperation::opInsert);
}

void TzuComponent::RemoveComponent(TzuComponent* aComponent) {
    Notification(aComponent, TzuOperation::opRemove);
    EraseOne(fComponents, aComponent);
    aComponent->fOwner = nullptr;
}

void TzuComponent::FreeNotification(TzuComponent* aComponent) {
    if (!aComponent || aComponent == this) return;
    if (std::find(fFreeNotifies.begin(), fFreeNotifies.end(), aComponent) == fFreeNotifies.end())
        fFreeNotifies.push_back(aComponent);
    if (std::find(aComponent->fFreeNotifies.begin(), aComponent->fFreeNotifies.end(), this) ==
        aComponent->fFreeNotifies.end())
        aComponent->fFreeNotifies.push_back(this);
}

void TzuComponent::RemoveFreeNotification(TzuComponent* aComponent) {
    if (!aComponent) return;
    RemoveNotifyLink(aComponent);
    aComponent->RemoveNotifyLink(this);
}

void TzuComponent::RemoveNotifyLink(TzuComponent* aComponent) {
    EraseOne(fFreeNotifies, aComponent);
}

void TzuComponent::EndLoad() {
    if (fLoading > 0 && --fLoading == 0) Loaded();
}

void TzuComponent::Notification(TzuComponent*, TzuOperation) {}

}  // namespace zu
