// The message verifier the window gives its mail message: it checks nothing
// while the message loads, and keeps the lines of a signed one for the DKIM
// component to check once the message is on screen. A key look-up may wait
// for a name server that never answers; the message must not wait with it.
#pragma once

#include "base/zuStringList.h"
#include "mail/zuMessageVerifier.h"

namespace zu {

class TzuDeferredVerifier : public TzuMessageVerifier {
  public:
    using TzuMessageVerifier::TzuMessageVerifier;

    // Keeps `lines` when they hold a DKIM-Signature field; forgets the
    // message before either way.
    void VerifyMessageLines(const TzuStringList& lines) override;
    // Whether the message loaded last is signed; its lines go to `lines`, and
    // none are kept any more.
    bool TakeSigned(TzuStringList& lines);
    void Clear();

  private:
    TzuStringList fLines;
    bool fSigned = false;
};

}  // namespace zu
