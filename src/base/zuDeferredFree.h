// Deferred destruction for objects that wait: a handler that runs inside a wait
// (a window event, a timer) may free the object that is waiting. The object
// then stays alive, is told to end its wait, and is freed once its outermost
// waiting operation has returned.
#pragma once

#include <memory>

namespace zu {

class TzuDeferredFree {
  public:
    TzuDeferredFree() = default;
    TzuDeferredFree(const TzuDeferredFree&) = delete;
    TzuDeferredFree& operator=(const TzuDeferredFree&) = delete;

    // Frees `object` now, or, when one of its operations is running further up
    // the stack, once the outermost of them returns.
    static void Free(TzuDeferredFree* object) noexcept;

    bool IsFreePending() const { return fFreePending; }
    int BusyDepth() const { return fBusyDepth; }

  protected:
    // Destroying the object directly while one of its operations runs would
    // leave that operation on freed memory: that is a programming error and
    // stops the process rather than corrupting it.
    virtual ~TzuDeferredFree();

    // Called by Free when the object is busy: make the running wait return.
    virtual void FreeRequested() {}

    // Put one at the top of every operation that may wait, as its first local:
    // it is destroyed last, so the object may be freed on the way out.
    class TzuBusyScope {
      public:
        explicit TzuBusyScope(TzuDeferredFree& owner) : fOwner(owner) { ++fOwner.fBusyDepth; }
        ~TzuBusyScope();
        TzuBusyScope(const TzuBusyScope&) = delete;
        TzuBusyScope& operator=(const TzuBusyScope&) = delete;

      private:
        TzuDeferredFree& fOwner;
    };

  private:
    int fBusyDepth = 0;
    bool fFreePending = false;
    // Set once the delete has begun: the destructor's own operations must not
    // free the object a second time.
    bool fDeleting = false;
};

// Deleter for owners of such objects: std::unique_ptr<T, TzuDeferredDelete>.
struct TzuDeferredDelete {
    void operator()(TzuDeferredFree* object) const noexcept { TzuDeferredFree::Free(object); }
};

template <class T>
using TzuDeferredPtr = std::unique_ptr<T, TzuDeferredDelete>;

}  // namespace zu
