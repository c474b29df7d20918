// Scope guards: what a function must undo on every path out of it, an
// exception included, written once where the change is made.
#pragma once

#include <utility>

namespace zu {

// Runs `f` when the scope ends. `f` must not throw: it runs while an exception
// may be passing.
template <class F>
class [[nodiscard]] TzuScopeExit {
  public:
    explicit TzuScopeExit(F f) : fAction(std::move(f)) {}
    ~TzuScopeExit() {
        if (fArmed) fAction();
    }
    TzuScopeExit(const TzuScopeExit&) = delete;
    TzuScopeExit& operator=(const TzuScopeExit&) = delete;

    // The scope ended well and the action is no longer wanted.
    void Release() { fArmed = false; }

  private:
    F fAction;
    bool fArmed = true;
};

template <class F>
TzuScopeExit(F) -> TzuScopeExit<F>;

// Gives `target` the value `value` for the scope and puts the previous value
// back at its end (a flag, a handler, a mode).
template <class T>
class [[nodiscard]] TzuRestore {
  public:
    TzuRestore(T& target, T value)
        : fTarget(target), fSaved(std::exchange(target, std::move(value))) {}
    ~TzuRestore() { fTarget = std::move(fSaved); }
    TzuRestore(const TzuRestore&) = delete;
    TzuRestore& operator=(const TzuRestore&) = delete;

    // The value the scope found.
    const T& Saved() const { return fSaved; }

  private:
    T& fTarget;
    T fSaved;
};

}  // namespace zu
