// The DKIM verifier: checks the DKIM-Signature fields of a message held as
// lines by the rules of a policy, with keys from a key source, and tells a
// listener what it found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "crypto/zuEd25519Signature.h"
#include "dkim/zuDkimAlgorithms.h"
#include "dkim/zuDkimKey.h"
#include "dkim/zuDkimKeySource.h"
#include "dkim/zuDkimPolicy.h"
#include "dkim/zuDkimSignature.h"
#include "dkim/zuDkimUtils.h"

namespace zu {

enum class TzuDkimVerifyMode { dvmVerifyUntilFail, dvmVerifyUntilSuccess, dvmVerifyAll };

// The status text of a signature whose x= lies in the past (code -10).
inline constexpr std::string_view kDkimExpiredText = "The DKIM-Signature has expired";
// The status text of each DKIM-Signature field beyond the policy's
// MaxSignatures, which fails unchecked (code -10).
inline constexpr std::string_view kDkimTooManyText = "Too many DKIM-Signature fields";
// The status texts of a signature whose key is to be found elsewhere than in
// DNS TXT records (q=, code -10), of a key record for another service than
// e-mail (s=, code -19), and of one that allows no subdomain of d= in i= (t=s,
// code -19).
inline constexpr std::string_view kDkimOtherQueryMethodText =
    "The DKIM-Signature asks for its key by another method than DNS TXT";
inline constexpr std::string_view kDkimOtherServiceText =
    "The key record is for another service than e-mail";
inline constexpr std::string_view kDkimNoSubdomainText =
    "The key record allows no subdomain of d= in i=";
// The status text of a signature that its key does not verify (an
// EzuCryptError with NTE_BAD_SIGNATURE).
inline constexpr std::string_view kDkimSignatureMismatchText = zuSignatureMismatchText;
// The status text of an rsa-sha1 signature when the policy refuses them
// (code -12).
inline constexpr std::string_view kDkimRsaSha1RefusedText =
    "The signature uses rsa-sha1, which is no longer accepted";

// What the verifier tells about each signature as it goes.
class TzuDkimVerifyListener {
  public:
    // After a signature was checked, its status set.
    virtual void SignatureChecked(TzuDkimSignature& signature, const TzuStringList& message,
                                  TzuDkimSignatureVerifyStatus& status) = 0;
    // A key verified the signature.
    virtual void KeyReceived(TzuDkimSignature& signature, TzuDkimKey& key) = 0;
    // A key record with an empty p= was met.
    virtual void KeyRevoked(TzuDkimSignature& signature, TzuDkimKey& key) = 0;

  protected:
    ~TzuDkimVerifyListener() = default;
};

class TzuDkimVerifier {
  public:
    TzuDkimVerifier(const TzuDkimAlgorithms& algorithms, const TzuDkimPolicy& policy,
                    TzuDkimKeySource& keys, TzuDkimVerifyListener& listener);

    // Checks the message's DKIM-Signature fields in header order, adding one
    // signature to `signatures` for each; failures raise as `mode` says.
    void Verify(const TzuStringList& message, TzuDkimVerifyMode mode,
                TzuDkimSignatureList& signatures);
    // How many DKIM-Signature fields the message's header holds: the fields
    // Verify goes through.
    static int SignatureCount(const TzuStringList& message);
    // Drops the keys kept from earlier messages (their objects came from a
    // registry that is going away).
    void ForgetKeys() { fKeyCache.clear(); }

  private:
    void VerifyField(const TzuStringList& message, TzuDkimHeaderFieldList& list, int fieldIndex,
                     TzuDkimSignature& signature);
    void CheckSignature(const TzuDkimSignature& signature) const;
    void VerifyKeys(TzuDkimSignature& signature, const TzuStringList& message,
                    TzuDkimHeaderFieldList& list, int fieldIndex);
    // `signedText` holds the canonical header text the signature covers, made
    // by the first key that needs it (empty until then): it is the same for
    // every key record, however many a domain publishes.
    void VerifyWithKey(TzuDkimSignature& signature, const TzuDkimKey& key,
                       const TzuStringList& message, TzuDkimHeaderFieldList& list, int fieldIndex,
                       std::string& signedText);

    // The key imported from a record, kept for the next signatures that name
    // the same key: importing costs more than a verification.
    struct TCachedKey {
        std::string KeyType;
        TzuByteArray Bytes;
        std::unique_ptr<TzuDkimPublicKey> Key;
        // A verifier holding Key for the signatures of Algorithm, made at the
        // first verify and restarted for the next ones: a new one costs its
        // provider, its hash and its key context over again.
        std::string Algorithm;
        std::unique_ptr<TzuSignature> Verifier;
    };
    TCachedKey& ImportedKey(const std::string& keyType, const TzuByteArray& keyBytes);

    const TzuDkimAlgorithms& fAlgorithms;
    const TzuDkimPolicy& fPolicy;
    TzuDkimKeySource& fKeys;
    TzuDkimVerifyListener& fListener;
    std::vector<TCachedKey> fKeyCache;  // most recently used last
};

}  // namespace zu
