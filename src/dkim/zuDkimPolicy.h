// The rules by which the DKIM component signs and judges signatures, in one
// place: what a signature needs to be believed, what a message may ask of the
// verifier, and what the signer adds so that nobody can add it later.
#pragma once

#include <string_view>

#include "base/zuStringList.h"
#include "base/zuTypes.h"

namespace zu {

// What a single-instance field (RFC 5322 section 3.6) that a signature signs
// does when the message holds it more than once. The signature covers the
// last instance; a reader shows the first (RFC 6376 section 8.15).
enum class TzuDkimRepeatedFieldRule {
    // The signature fails: what a reader shows may not be what was signed.
    drfFailSignature,
    // Only the signed instances count, as RFC 6376 reads it literally.
    drfSignedInstancesOnly,
};

// How many DKIM-Signature fields of one message are checked by default.
inline constexpr int kMaxVerifiedSignatures = 20;

class TzuDkimPolicy : public TzuObject {
  public:
    TzuDkimPolicy();

    // RFC 8301: keys shorter than this are too weak to be trusted.
    int MinimumKeyBits() const { return fMinimumKeyBits; }
    void SetMinimumKeyBits(int value) { fMinimumKeyBits = value; }
    // Whether an rsa-sha1 signature can verify at all (RFC 8301 calls it
    // outdated; most of the mail still signed with it is genuine). A reader
    // marks it outdated either way.
    bool AcceptRsaSha1() const { return fAcceptRsaSha1; }
    void SetAcceptRsaSha1(bool value) { fAcceptRsaSha1 = value; }
    // The fields the signer names in h= once more than the message holds
    // them, so that none can be added without breaking the signature (an
    // absent one once, so that none can be added at all).
    TzuStringList& OversignedFields() { return fOversignedFields; }
    const TzuStringList& OversignedFields() const { return fOversignedFields; }
    // How many DKIM-Signature fields of one message are checked: each one
    // costs a key look-up and a pass over the body.
    int MaxSignatures() const { return fMaxSignatures; }
    void SetMaxSignatures(int value) { fMaxSignatures = value; }
    // Milliseconds one key look-up may take, and all of one message's
    // together; a look-up gets what is left of the message's budget when that
    // is less. 0 or less: no limit beyond the DNS query's own.
    int LookupTimeOut() const { return fLookupTimeOut; }
    void SetLookupTimeOut(int value) { fLookupTimeOut = value; }
    int MessageTimeBudget() const { return fMessageTimeBudget; }
    void SetMessageTimeBudget(int value) { fMessageTimeBudget = value; }
    TzuDkimRepeatedFieldRule RepeatedFields() const { return fRepeatedFields; }
    void SetRepeatedFields(TzuDkimRepeatedFieldRule value) { fRepeatedFields = value; }

    // Whether RFC 5322 section 3.6 allows a message at most one field of this
    // name (ASCII case ignored, blanks around it too); `canonical` gets its
    // usual spelling.
    static bool IsSingleInstanceField(std::string_view name, std::string_view* canonical = nullptr);

  private:
    int fMinimumKeyBits = 1024;
    bool fAcceptRsaSha1 = true;
    TzuStringList fOversignedFields;
    int fMaxSignatures = kMaxVerifiedSignatures;
    int fLookupTimeOut = 5000;
    int fMessageTimeBudget = 10000;
    TzuDkimRepeatedFieldRule fRepeatedFields = TzuDkimRepeatedFieldRule::drfFailSignature;
};

}  // namespace zu
