// A DKIM-Signature header field (RFC 6376) as an object: read from a field
// value, written into a message's header, and carrying the outcome of its
// verification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "dkim/zuDkimError.h"

namespace zu {

enum class TzuDkimVerifyResult { vrUnknown = 0, vrVerified = 1, vrFailed = 2 };

class TzuDkimSignatureVerifyStatus : public TzuObject {
  public:
    TzuDkimVerifyResult Status() const { return fStatus; }
    const std::string& StatusText() const { return fStatusText; }
    std::int32_t StatusCode() const { return fStatusCode; }

    void Clear() {
        SetState(TzuDkimVerifyResult::vrUnknown, {}, 0, TzuDkimAuthResult::darNone);
        fUnsignedBodyLength = 0;
    }
    void SetVerified() {
        SetState(TzuDkimVerifyResult::vrVerified, {}, 0, TzuDkimAuthResult::darPass);
    }
    void SetFailed(std::string text, std::int32_t code) {
        SetState(TzuDkimVerifyResult::vrFailed, std::move(text), code, DkimAuthResultOf(code));
    }
    void SetFailed(std::string text, std::int32_t code, TzuDkimAuthResult result) {
        SetState(TzuDkimVerifyResult::vrFailed, std::move(text), code, result);
    }

    // The verdict as an Authentication-Results field names it.
    TzuDkimAuthResult AuthResult() const { return fAuthResult; }
    // How many characters of the canonical body an l= left out of the
    // signature (0: it covers the whole body), as the verifier found it.
    std::int64_t UnsignedBodyLength() const { return fUnsignedBodyLength; }
    void SetUnsignedBodyLength(std::int64_t value) { fUnsignedBodyLength = value; }

  private:
    void SetState(TzuDkimVerifyResult status, std::string text, std::int32_t code,
                  TzuDkimAuthResult result) {
        fStatus = status;
        fStatusText = std::move(text);
        fStatusCode = code;
        fAuthResult = result;
    }
    TzuDkimVerifyResult fStatus = TzuDkimVerifyResult::vrUnknown;
    std::string fStatusText;
    std::int32_t fStatusCode = 0;
    TzuDkimAuthResult fAuthResult = TzuDkimAuthResult::darNone;
    std::int64_t fUnsignedBodyLength = 0;
};

class TzuDkimSignature : public TzuObject {
  public:
    TzuDkimSignature() { Clear(); }

    // Fills the fields from a field value (without the field name), unfolded.
    // Raises EzuDkimError -10 at the first bad or missing required tag.
    virtual void Parse(std::string_view value);
    // Inserts a new DKIM-Signature field with an empty b= as the first lines
    // of `message`. Raises -11 for a missing required value.
    virtual void BuildHeader(TzuStringList& message, int charsPerLine);
    // Replaces the b= tag of the message's first DKIM-Signature field by one
    // holding Signature.
    virtual void UpdateSignature(TzuStringList& message, int charsPerLine);
    virtual void Clear();

    // The hash of a= ("sha256" for "rsa-sha256"); -12 when a= is not x-y.
    std::string GetHashAlgorithm() const;
    // The key type of a= ("rsa" for "rsa-sha256"), as a key record's k=
    // names it; -12 when a= is not x-y.
    std::string GetKeyType() const;
    // The names of c=: "simple" unless given; one word is the header's, the
    // body's then simple.
    std::string GetHeaderCanonicalization() const;
    std::string GetBodyCanonicalization() const;

    int Version() const { return fVersion; }
    void SetVersion(int value) { fVersion = value; }
    const std::string& SignatureAlgorithm() const { return fSignatureAlgorithm; }
    void SetSignatureAlgorithm(std::string value) { fSignatureAlgorithm = std::move(value); }
    const std::string& Canonicalization() const { return fCanonicalization; }
    void SetCanonicalization(std::string value) { fCanonicalization = std::move(value); }
    const std::string& Domain() const { return fDomain; }
    void SetDomain(std::string value) { fDomain = std::move(value); }
    const std::string& Selector() const { return fSelector; }
    void SetSelector(std::string value) { fSelector = std::move(value); }
    TzuStringList& SignedHeaderFields() { return fSignedHeaderFields; }
    const TzuStringList& SignedHeaderFields() const { return fSignedHeaderFields; }
    int BodyLength() const { return fBodyLength; }
    void SetBodyLength(int value) { fBodyLength = value; }
    const std::string& UserIdentity() const { return fUserIdentity; }
    void SetUserIdentity(std::string value) { fUserIdentity = std::move(value); }
    const std::string& PublicKeyLocation() const { return fPublicKeyLocation; }
    void SetPublicKeyLocation(std::string value) { fPublicKeyLocation = std::move(value); }
    // Local time; 0 when absent.
    TDateTime SignatureTimestamp() const { return fSignatureTimestamp; }
    void SetSignatureTimestamp(TDateTime value) { fSignatureTimestamp = value; }
    TDateTime SignatureExpiration() const { return fSignatureExpiration; }
    void SetSignatureExpiration(TDateTime value) { fSignatureExpiration = value; }
    TzuStringList& CopiedHeaderFields() { return fCopiedHeaderFields; }
    const TzuStringList& CopiedHeaderFields() const { return fCopiedHeaderFields; }
    const std::string& Signature() const { return fSignature; }
    void SetSignature(std::string value) { fSignature = std::move(value); }
    const std::string& BodyHash() const { return fBodyHash; }
    void SetBodyHash(std::string value) { fBodyHash = std::move(value); }
    TzuDkimSignatureVerifyStatus& VerifyStatus() { return fVerifyStatus; }
    const TzuDkimSignatureVerifyStatus& VerifyStatus() const { return fVerifyStatus; }

    // x= in seconds since 1970 (UTC) as read by Parse; 0 when absent.
    std::int64_t ExpirationSeconds() const { return fExpirationSeconds; }

  private:
    int fVersion = 0;
    std::string fSignatureAlgorithm;
    std::string fCanonicalization;
    std::string fDomain;
    std::string fSelector;
    TzuStringList fSignedHeaderFields;
    int fBodyLength = 0;
    std::string fUserIdentity;
    std::string fPublicKeyLocation;
    TDateTime fSignatureTimestamp = 0;
    TDateTime fSignatureExpiration = 0;
    std::int64_t fExpirationSeconds = 0;
    TzuStringList fCopiedHeaderFields;
    std::string fSignature;
    std::string fBodyHash;
    TzuDkimSignatureVerifyStatus fVerifyStatus;
};

// Owns its signatures.
class TzuDkimSignatureList : public TzuObject {
  public:
    TzuDkimSignature& Add(std::unique_ptr<TzuDkimSignature> signature);
    void Clear() { fItems.clear(); }
    int Count() const { return static_cast<int>(fItems.size()); }
    TzuDkimSignature& operator[](int index) const;

  private:
    std::vector<std::unique_ptr<TzuDkimSignature>> fItems;
};

}  // namespace zu
