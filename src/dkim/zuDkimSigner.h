// The DKIM signer: writes a DKIM-Signature field on top of a message held as
// lines, by the rules of a policy.
#pragma once

#include <memory>
#include <string_view>

#include "base/zuStringList.h"
#include "dkim/zuDkimAlgorithms.h"
#include "dkim/zuDkimPolicy.h"
#include "dkim/zuDkimSignature.h"

namespace zu {

class TzuDkimSigner {
  public:
    TzuDkimSigner(const TzuDkimAlgorithms& algorithms, const TzuDkimPolicy& policy);

    // Refuses, with -11, what would sign a message no verifier accepts: h=
    // without From, an identity outside the signing domain, a message whose
    // first line continues no field, or one that holds a single-instance
    // field it signs more than once.
    void CheckMessage(const TzuStringList& message, const TzuStringList& signedFields,
                      std::string_view userIdentity, std::string_view domain) const;
    // Fills in `signature` (whose tags come from the caller) for `message`,
    // its h= oversigned as the policy says, and writes the field with the
    // signature of `signer` on top of the message.
    void Sign(TzuStringList& message, TzuDkimSignature& signature, TzuSignature& signer,
              const TzuStringList& copiedFields, int charsPerLine) const;

  private:
    void Oversign(const TzuStringList& message, TzuStringList& signedFields) const;

    const TzuDkimAlgorithms& fAlgorithms;
    const TzuDkimPolicy& fPolicy;
};

}  // namespace zu
