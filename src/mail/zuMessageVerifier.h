// What a mail message calls, once a whole message is loaded, to check the
// message's signatures. The message knows no more of the checker than this;
// the DKIM component implements it in a library of its own above this one.
#pragma once

#include "base/zuComponent.h"
#include "base/zuStringList.h"

namespace zu {

class TzuMessageVerifier : public TzuComponent {
  public:
    using TzuComponent::TzuComponent;
    // `lines` are the message's lines as received, header and body. A failure
    // the verifier is set to report raises out of the call.
    virtual void VerifyMessageLines(const TzuStringList& lines) = 0;
};

}  // namespace zu
