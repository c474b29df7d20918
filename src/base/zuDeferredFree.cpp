#include "base/zuDeferredFree.h"

#include <cstdio>
#include <cstdlib>

namespace zu {

void TzuDeferredFree::Free(TzuDeferredFree* object) noexcept {
    if (!object || object->fDeleting) return;
    if (object->fBusyDepth == 0) {
        object->fDeleting = true;
        delete object;
        return;
    }
    if (object->fFreePending) return;
    object->fFreePending = true;
    try {
        object->FreeRequested();
    } catch (...) {
        // Freeing cannot fail; the object is freed on the way out regardless.
    }
}

TzuDeferredFree::~TzuDeferredFree() {
    if (fBusyDepth != 0) {
        std::fputs(
            "zu: object destroyed inside one of its own waits; free it with "
            "TzuDeferredFree::Free\n",
            stderr);
        std::abort();
    }
}

TzuDeferredFree::TzuBusyScope::~TzuBusyScope() {
    if (--fOwner.fBusyDepth == 0 && fOwner.fFreePending && !fOwner.fDeleting) {
        fOwner.fDeleting = true;
        delete &fOwner;
    }
}

}  // namespace zu
