// The DKIM component (RFC 6376): signs a message held as lines with a
// DKIM-Signature field and verifies the DKIM-Signature fields of a message.
// Every algorithm (hash, signature, key, canonicalization) comes from the
// component's registry by the name that stands in the signature.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuComponent.h"
#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "crypto/zuConfig.h"
#include "dkim/zuDkimKey.h"
#include "dkim/zuDkimSignature.h"
#include "dkim/zuDkimUtils.h"
#include "mail/zuMessageVerifier.h"

namespace zu {

class TzuRsaKey;
class TzuSignatureRsa;
class TzuDkimCanonicalizer;
class TzuDnsQuery;

// The h, n, s and t values of the key record that goes with the signer's key.
class TzuDkimDnsSettings : public TzuObject {
  public:
    TzuStringList& AcceptableHashAlgorithms() { return fAcceptableHashAlgorithms; }
    const TzuStringList& AcceptableHashAlgorithms() const { return fAcceptableHashAlgorithms; }
    const std::string& Notes() const { return fNotes; }
    void SetNotes(std::string value) { fNotes = std::move(value); }
    TzuDkimKeyServiceTypes ServiceType() const { return fServiceType; }
    void SetServiceType(TzuDkimKeyServiceTypes value) { fServiceType = value; }
    TzuDkimKeyFlags Flags() const { return fFlags; }
    void SetFlags(TzuDkimKeyFlags value) { fFlags = value; }

  private:
    TzuStringList fAcceptableHashAlgorithms;
    std::string fNotes;
    TzuDkimKeyServiceTypes fServiceType;
    TzuDkimKeyFlags fFlags;
};

enum class TzuDkimVerifyMode { dvmVerifyUntilFail, dvmVerifyUntilSuccess, dvmVerifyAll };

using TzuDkimGetPublicKeyEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature, TzuByteArray& aKey)>;
using TzuDkimVerifyEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature,
                       const TzuStringList& aMessage, TzuDkimSignatureVerifyStatus& aVerifyStatus)>;
using TzuDkimSignEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature, TzuStringList& aMessage)>;
using TzuDkimKeyEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature, TzuDkimKey& aKey)>;
// Looks up the TXT records at `name`, appending each record's text to
// `records`; none found leaves it empty.
using TzuDkimTxtResolver =
    std::function<void(const std::string& name, std::vector<std::string>& records)>;

// The status text of a signature whose x= lies in the past (code -10).
inline constexpr std::string_view kDkimExpiredText = "The DKIM-Signature has expired";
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
inline constexpr std::string_view kDkimSignatureMismatchText =
    "The signature does not match the signer's key";
// How many DKIM-Signature fields of one message are checked; each one after
// them fails with code -10 and this text, unchecked.
inline constexpr int kMaxVerifiedSignatures = 20;
inline constexpr std::string_view kDkimTooManyText = "Too many DKIM-Signature fields";

class TzuDkim : public TzuMessageVerifier {
  public:
    explicit TzuDkim(TzuComponent* aOwner = nullptr);
    ~TzuDkim() override;

    // The registry, made on first use by CreateConfig.
    TzuConfig& Config();
    // The key that signs, made on first use (the registry's "rsa" object,
    // initialised); the application imports its private key into it.
    TzuRsaKey& SigningKey();

    // Adds a DKIM-Signature field at the top of `message`.
    virtual void Sign(TzuStringList& message);
    // Checks the message's DKIM-Signature fields; the results are in
    // Signatures, and failures raise as VerifyMode says.
    virtual void Verify(const TzuStringList& message);
    void VerifyMessageLines(const TzuStringList& lines) override { Verify(lines); }

    // The key records for a signature: the OnGetPublicKey handler's key, or the
    // TXT records at the signature's key domain.
    std::unique_ptr<TzuDkimKeyList> GetPublicKeys(TzuDkimSignature& signature);
    static std::string GetPublicKeyDomain(std::string_view selector, std::string_view domain);

    // The query that looks key records up (recursion desired), owned.
    TzuDnsQuery& DnsQuery() { return *fDnsQuery; }
    // Asks the name server `server` ("HOST", "HOST:PORT", "[IPv6]:PORT") for
    // key records; empty: the system's.
    void UseDnsServer(std::string_view server);

    TzuDkimSignatureList& Signatures() { return fSignatures; }
    const TzuDkimSignatureList& Signatures() const { return fSignatures; }
    TzuDkimDnsSettings& DnsSettings() { return fDnsSettings; }

    // --- properties -----------------------------------------------------------
    const std::string& SignatureAlgorithm() const { return fSignatureAlgorithm; }
    void SetSignatureAlgorithm(std::string value) { SetValue(fSignatureAlgorithm, value); }
    const std::string& Canonicalization() const { return fCanonicalization; }
    void SetCanonicalization(std::string value) { SetValue(fCanonicalization, value); }
    const std::string& Domain() const { return fDomain; }
    void SetDomain(std::string value) { SetValue(fDomain, value); }
    const std::string& Selector() const { return fSelector; }
    void SetSelector(std::string value) { SetValue(fSelector, value); }
    TzuStringList& SignedHeaderFields() { return fSignedHeaderFields; }
    const TzuStringList& SignedHeaderFields() const { return fSignedHeaderFields; }
    int BodyLength() const { return fBodyLength; }
    void SetBodyLength(int value) { SetValue(fBodyLength, value); }
    const std::string& UserIdentity() const { return fUserIdentity; }
    void SetUserIdentity(std::string value) { SetValue(fUserIdentity, value); }
    const std::string& PublicKeyLocation() const { return fPublicKeyLocation; }
    void SetPublicKeyLocation(std::string value) { SetValue(fPublicKeyLocation, value); }
    TDateTime SignatureTimestamp() const { return fSignatureTimestamp; }
    void SetSignatureTimestamp(TDateTime value) { SetValue(fSignatureTimestamp, value); }
    TDateTime SignatureExpiration() const { return fSignatureExpiration; }
    void SetSignatureExpiration(TDateTime value) { SetValue(fSignatureExpiration, value); }
    TzuStringList& CopiedHeaderFields() { return fCopiedHeaderFields; }
    const TzuStringList& CopiedHeaderFields() const { return fCopiedHeaderFields; }
    int CharsPerLine() const { return fCharsPerLine; }
    void SetCharsPerLine(int value) { SetValue(fCharsPerLine, value); }
    TzuDkimVerifyMode VerifyMode() const { return fVerifyMode; }
    void SetVerifyMode(TzuDkimVerifyMode value) { SetValue(fVerifyMode, value); }
    // Where key records are looked up when no OnGetPublicKey handler supplies
    // a key, instead of the DNS query; none: through the DNS query.
    const TzuDkimTxtResolver& TxtResolver() const { return fTxtResolver; }
    void SetTxtResolver(TzuDkimTxtResolver value) { fTxtResolver = std::move(value); }

    // --- events ---------------------------------------------------------------
    TzuNotifyEvent OnChanged;
    TzuDkimGetPublicKeyEvent OnGetPublicKey;
    TzuDkimVerifyEvent OnVerify;
    TzuDkimSignEvent OnSign;
    TzuDkimKeyEvent OnKeyReceived;
    TzuDkimKeyEvent OnKeyRevoked;

  protected:
    virtual std::unique_ptr<TzuConfig> CreateConfig();
    virtual void InitSignedHeaderFields();
    virtual TzuDkimSignature& CreateSignature();
    virtual void DoGetPublicKey(TzuDkimSignature& signature, TzuByteArray& key);
    virtual void DoVerify(TzuDkimSignature& signature, const TzuStringList& message,
                          TzuDkimSignatureVerifyStatus& status);
    virtual void DoSign(TzuDkimSignature& signature, TzuStringList& message);
    virtual void DoKeyReceived(TzuDkimSignature& signature, TzuDkimKey& key);
    virtual void DoKeyRevoked(TzuDkimSignature& signature, TzuDkimKey& key);
    virtual void DoChanged();

  private:
    template <class T>
    void SetValue(T& field, const T& value) {
        if (field == value) return;
        field = value;
        DoChanged();
    }
    template <class T>
    std::unique_ptr<T> CreateChecked(std::string_view name);

    // The canonical body as the signature's c= and l= say; `signing` clamps an
    // l= beyond the body (the signer never claims more than there is), a
    // verifier fails it.
    std::string CanonicalBody(const TzuStringList& message, TzuDkimSignature& signature,
                              bool signing);
    TzuByteArray ComputeBodyHash(const TzuStringList& message, TzuDkimSignature& signature,
                                 bool signing);
    void VerifyField(const TzuStringList& message, TzuDkimHeaderFieldList& list, int fieldIndex);
    void CheckSignature(const TzuDkimSignature& signature) const;
    void VerifyKeys(TzuDkimSignature& signature, const TzuStringList& message,
                    TzuDkimHeaderFieldList& list, int fieldIndex);
    // `signedText` holds the canonical header text the signature covers, made
    // by the first key that needs it (empty until then): it is the same for
    // every key record, however many a domain publishes.
    void VerifyWithKey(TzuDkimSignature& signature, const TzuByteArray& keyBytes,
                       const TzuStringList& message, TzuDkimHeaderFieldList& list, int fieldIndex,
                       std::string& signedText);
    // The canonical DKIM-Signature field at `fieldIndex` of `list`, its b= value
    // cleared when `clearSignature`, without its final CR LF.
    std::string CanonicalSignatureField(const TzuDkimCanonicalizer& canonicalizer,
                                        TzuDkimHeaderFieldList& list, int fieldIndex,
                                        bool clearSignature) const;

    // The key imported from `keyBytes`, kept for the next signatures that name
    // the same key: importing costs more than a verification.
    struct CachedKey {
        TzuByteArray Bytes;
        std::unique_ptr<TzuRsaKey> Key;
        // A verifier holding Key, for the signatures of Algorithm; made at
        // the first verify and restarted for the next ones.
        std::string Algorithm;
        std::unique_ptr<TzuSignatureRsa> Verifier;
    };
    CachedKey& ImportedKey(const TzuByteArray& keyBytes);
    std::vector<CachedKey> fKeyCache;  // most recently used last

    std::unique_ptr<TzuDnsQuery> fDnsQuery;
    std::unique_ptr<TzuConfig> fConfig;
    std::unique_ptr<TzuRsaKey> fSigningKey;
    TzuDkimSignatureList fSignatures;
    TzuDkimDnsSettings fDnsSettings;
    TzuDkimTxtResolver fTxtResolver;

    std::string fSignatureAlgorithm = "rsa-sha256";
    std::string fCanonicalization;
    std::string fDomain;
    std::string fSelector;
    TzuStringList fSignedHeaderFields;
    int fBodyLength = 0;
    std::string fUserIdentity;
    std::string fPublicKeyLocation = "dns/txt";
    TDateTime fSignatureTimestamp = 0;
    TDateTime fSignatureExpiration = 0;
    TzuStringList fCopiedHeaderFields;
    int fCharsPerLine = 76;
    TzuDkimVerifyMode fVerifyMode = TzuDkimVerifyMode::dvmVerifyUntilFail;
};

}  // namespace zu
