// The one rule of every clean-up path (a failed open, a close, a destruction):
// a socket-class or provider-class error raised while cleaning up is dropped,
// so that the error that made us clean up is the one the caller hears about;
// any other exception is news of its own and passes.
#pragma once

#include <utility>

#include "net/zuSocketUtils.h"
#include "net/zuSspi.h"

namespace zu {

// Runs one clean-up step, discarding EzuSocketError and EzuSSPIError (and
// everything derived from them) that it raises.
template <typename TStep>
void DiscardTransportErrors(TStep&& step) {
    try {
        std::forward<TStep>(step)();
    } catch (const EzuSocketError&) {
    } catch (const EzuSSPIError&) {
    }
}

}  // namespace zu
