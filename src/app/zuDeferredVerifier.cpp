#include "app/zuDeferredVerifier.h"

#include <utility>

#include "dkim/zuDkim.h"

namespace zu {

void TzuDeferredVerifier::VerifyMessageLines(const TzuStringList& lines) {
    Clear();
    // Most mail is unsigned: its lines need no second copy.
    if (!TzuDkim::IsSigned(lines)) return;
    fLines.Assign(lines);
    fSigned = true;
}

bool TzuDeferredVerifier::TakeSigned(TzuStringList& lines) {
    const bool wasSigned = fSigned;
    lines = std::move(fLines);
    Clear();
    return wasSigned;
}

void TzuDeferredVerifier::Clear() {
    fLines.Clear();
    fSigned = false;
}

}  // namespace zu
