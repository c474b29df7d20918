// The DKIM component (RFC 6376): signs a message held as lines with a
// DKIM-Signature field and verifies the DKIM-Signature fields of a message.
// Every algorithm (hash, signature, key, canonicalization) comes from the
// component's registry by the name that stands in the signature. The work is
// done by its signer, its verifier and its key source, by the rules of its
// policy; the component holds the properties and raises the events.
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
#include "dkim/zuDkimAlgorithms.h"
#include "dkim/zuDkimKey.h"
#include "dkim/zuDkimKeySource.h"
#include "dkim/zuDkimPolicy.h"
#include "dkim/zuDkimSignature.h"
#include "dkim/zuDkimSigner.h"
#include "dkim/zuDkimUtils.h"
#include "dkim/zuDkimVerifier.h"
#include "mail/zuMessageVerifier.h"

namespace zu {

class TzuRsaKey;
class TzuEd25519Key;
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

using TzuDkimGetPublicKeyEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature, TzuByteArray& aKey)>;
using TzuDkimVerifyEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature,
                       const TzuStringList& aMessage, TzuDkimSignatureVerifyStatus& aVerifyStatus)>;
using TzuDkimSignEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature, TzuStringList& aMessage)>;
using TzuDkimKeyEvent =
    std::function<void(TzuObject* sender, TzuDkimSignature& aSignature, TzuDkimKey& aKey)>;

class TzuDkim : public TzuMessageVerifier,
                private TzuDkimVerifyListener,
                private TzuDkimSigningKeys {
  public:
    explicit TzuDkim(TzuComponent* aOwner = nullptr);
    ~TzuDkim() override;

    // The registry, made on first use by CreateConfig.
    TzuConfig& Config();
    // The key that signs, made on first use (the registry's "rsa" object,
    // initialised); the application imports its private key into it.
    TzuRsaKey& SigningKey() override;
    // The key that signs when SignatureAlgorithm is of the Ed25519 kind
    // ("ed25519-sha256"), made on first use (the registry's "ed25519"
    // object, initialised).
    TzuEd25519Key& Ed25519SigningKey() override;

    // Adds a DKIM-Signature field at the top of `message`.
    virtual void Sign(TzuStringList& message);
    // Checks the message's DKIM-Signature fields; the results are in
    // Signatures, and failures raise as VerifyMode says.
    virtual void Verify(const TzuStringList& message);
    void VerifyMessageLines(const TzuStringList& lines) override { Verify(lines); }
    // Whether the message holds a DKIM-Signature field for Verify to check.
    static bool IsSigned(const TzuStringList& message) {
        return TzuDkimVerifier::SignatureCount(message) > 0;
    }
    // Ends the key look-up that waits now (a handler inside its wait calls
    // it): that signature and the message's others still to come are not
    // checked, each failing with kDkimLookUpAbortedText. The next Verify
    // starts afresh.
    void Abort() { fKeySource->Abort(); }

    // The key records for a signature: the OnGetPublicKey handler's key, or the
    // TXT records at the signature's key domain. The handler's bytes are a key
    // of the signature's own key type: SubjectPublicKeyInfo DER for rsa, the 32
    // raw bytes for ed25519.
    std::unique_ptr<TzuDkimKeyList> GetPublicKeys(TzuDkimSignature& signature) {
        return fKeySource->GetPublicKeys(signature);
    }
    static std::string GetPublicKeyDomain(std::string_view selector, std::string_view domain) {
        return TzuDkimKeySource::GetPublicKeyDomain(selector, domain);
    }

    // The query that looks key records up (recursion desired), owned.
    TzuDnsQuery& DnsQuery() { return fKeySource->DnsQuery(); }
    // Asks the name server `server` ("HOST", "HOST:PORT", "[IPv6]:PORT") for
    // key records; empty: the system's.
    void UseDnsServer(std::string_view server) { fKeySource->UseDnsServer(server); }

    // The rules the signer and the verifier follow; edited in place.
    TzuDkimPolicy& Policy() { return fPolicy; }
    const TzuDkimPolicy& Policy() const { return fPolicy; }
    // Where the verifier's keys come from (the handler, the TXT resolver, DNS
    // and the answers it keeps).
    TzuDkimKeySource& KeySource() { return *fKeySource; }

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
    const TzuDkimTxtResolver& TxtResolver() const { return fKeySource->TxtResolver(); }
    void SetTxtResolver(TzuDkimTxtResolver value) { fKeySource->SetTxtResolver(std::move(value)); }

    // --- events ---------------------------------------------------------------
    TzuNotifyEvent OnChanged;
    TzuDkimGetPublicKeyEvent OnGetPublicKey;
    TzuDkimVerifyEvent OnVerify;
    TzuDkimSignEvent OnSign;
    TzuDkimKeyEvent OnKeyReceived;
    TzuDkimKeyEvent OnKeyRevoked;

  protected:
    // A new TzuDkimConfig; a subclass returns its own registry to add or
    // replace algorithms.
    virtual std::unique_ptr<TzuConfig> CreateConfig();
    virtual void InitSignedHeaderFields();
    virtual TzuDkimSignature& CreateSignature();
    virtual void DoGetPublicKey(TzuDkimSignature& signature, TzuByteArray& key);
    virtual void DoVerify(TzuDkimSignature& signature, const TzuStringList& message,
                          TzuDkimSignatureVerifyStatus& status);
    virtual void DoSign(TzuDkimSignature& signature, TzuStringList& message);
    virtual void DoKeyReceived(TzuDkimSignature& signature, TzuDkimKey& key);
    virtual void DoKeyRevoked(TzuDkimSignature& signature, TzuDkimKey& key);
    void DoChanged() override;

  private:
    template <class T>
    void SetValue(T& field, const T& value) {
        if (field == value) return;
        field = value;
        DoChanged();
    }

    // What the verifier tells, raised as the component's events.
    void SignatureChecked(TzuDkimSignature& signature, const TzuStringList& message,
                          TzuDkimSignatureVerifyStatus& status) override {
        DoVerify(signature, message, status);
    }
    void KeyReceived(TzuDkimSignature& signature, TzuDkimKey& key) override {
        DoKeyReceived(signature, key);
    }
    void KeyRevoked(TzuDkimSignature& signature, TzuDkimKey& key) override {
        DoKeyRevoked(signature, key);
    }

    std::unique_ptr<TzuConfig> fConfig;
    std::unique_ptr<TzuRsaKey> fSigningKey;
    std::unique_ptr<TzuEd25519Key> fEd25519SigningKey;
    TzuDkimSignatureList fSignatures;
    TzuDkimDnsSettings fDnsSettings;
    TzuDkimPolicy fPolicy;
    TzuDkimAlgorithms fAlgorithms{[this]() -> TzuConfig& { return Config(); }};
    std::unique_ptr<TzuDkimKeySource> fKeySource;
    TzuDkimSigner fSigner{fAlgorithms, fPolicy};
    std::unique_ptr<TzuDkimVerifier> fVerifier;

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
