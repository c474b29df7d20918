// One certificate with its main fields as plain values, a list of them for the
// credentials of a handshake, and the chain check that decides whether a peer
// is trusted.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuTypes.h"
#include "crypto/zuCryptAPI.h"
#include "net/zuTlsTypes.h"

namespace zu {

class TzuCertificate : public TzuObject {
  public:
    // Keeps a reference of its own to `cert` and, when given, to the private
    // key that goes with it (needed for a client certificate). Computes every
    // value at once; a field that does not decode raises EzuCryptError.
    explicit TzuCertificate(X509* cert, EVP_PKEY* privateKey = nullptr);
    ~TzuCertificate() override = default;
    TzuCertificate(const TzuCertificate&) = delete;
    TzuCertificate& operator=(const TzuCertificate&) = delete;

    // A certificate from its DER bytes or PEM text (the key, when given, in
    // PEM); bytes that are no certificate raise EzuCryptError.
    static std::unique_ptr<TzuCertificate> FromDer(std::span<const std::uint8_t> der);
    static std::unique_ptr<TzuCertificate> FromPem(std::string_view pem,
                                                   std::string_view keyPem = {});
    // PEM files; the key file may be the certificate file itself.
    static std::unique_ptr<TzuCertificate> LoadFromFile(const std::string& certFile,
                                                        const std::string& keyFile = {});

    X509* CertContext() const { return fCert.get(); }
    EVP_PKEY* PrivateKey() const { return fKey.get(); }

    const std::string& IssuedTo() const { return fIssuedTo; }
    const std::string& IssuedBy() const { return fIssuedBy; }
    const std::string& EmailAddress() const { return fEmailAddress; }
    // Most significant byte first, two upper-case hex digits a byte.
    const std::string& SerialNumber() const { return fSerialNumber; }
    // Local time; 0 when the stored time does not convert.
    TDateTime ValidFrom() const { return fValidFrom; }
    TDateTime ValidTo() const { return fValidTo; }
    const std::string& FriendlyName() const { return fFriendlyName; }
    // As stored: 0 for version 1, 2 for version 3.
    std::uint8_t Version() const { return fVersion; }
    const std::string& SignatureAlgorithmOid() const { return fSignatureAlgorithmOid; }
    const std::string& SignatureAlgorithmName() const { return fSignatureAlgorithmName; }
    const std::string& PublicKeyAlgorithmOid() const { return fPublicKeyAlgorithmOid; }
    const std::string& PublicKeyAlgorithmName() const { return fPublicKeyAlgorithmName; }
    int KeyLength() const { return fKeyLength; }
    // The file the private key came from; empty without one.
    const std::string& KeyContainerName() const { return fKeyContainerName; }
    // Extended key usage OIDs joined with ",".
    const std::string& Usage() const { return fUsage; }
    // SHA-1 of the DER bytes, upper-case hex.
    const std::string& Thumbprint() const { return fThumbprint; }
    const std::string& SubjectKeyIdentifier() const { return fSubjectKeyIdentifier; }
    // SHA-256 of the DER bytes, upper-case hex: what an acceptance of this
    // very certificate is bound to.
    const std::string& FingerprintSha256() const { return fFingerprintSha256; }
    TzuByteArray DerBytes() const;

  private:
    void LoadValues();

    TzuX509Ptr fCert;
    TzuEvpPKeyPtr fKey;
    std::string fIssuedTo, fIssuedBy, fEmailAddress, fSerialNumber, fFriendlyName;
    TDateTime fValidFrom = 0, fValidTo = 0;
    std::uint8_t fVersion = 0;
    std::string fSignatureAlgorithmOid, fSignatureAlgorithmName;
    std::string fPublicKeyAlgorithmOid, fPublicKeyAlgorithmName;
    int fKeyLength = 0;
    std::string fKeyContainerName, fUsage, fThumbprint, fSubjectKeyIdentifier;
    std::string fFingerprintSha256;
};

class TzuCertificateList : public TzuObject {
  public:
    explicit TzuCertificateList(bool ownsObjects) : fOwnsObjects(ownsObjects) {}
    ~TzuCertificateList() override { Clear(); }
    TzuCertificateList(const TzuCertificateList&) = delete;
    TzuCertificateList& operator=(const TzuCertificateList&) = delete;

    bool OwnsObjects() const { return fOwnsObjects; }
    void Add(TzuCertificate* certificate) { fItems.push_back(certificate); }
    int Count() const { return static_cast<int>(fItems.size()); }
    TzuCertificate* GetItem(int index) const { return fItems.at(static_cast<std::size_t>(index)); }
    void Clear();

  private:
    bool fOwnsObjects;
    std::vector<TzuCertificate*> fItems;
};

// The chain-building flags of the certificate chain engine for a set of chain
// options: one revocation scope (end only, all, all but the root, in that
// priority) plus the cache and time-out options.
std::uint32_t ChainFlagsOf(TzuCertificateChainVerifyFlags flags);

enum class TzuCertificatePurpose : std::uint8_t { cpServer, cpClient };

struct TzuChainVerifyParams {
    TzuCertificatePurpose Purpose = TzuCertificatePurpose::cpServer;
    // Checked when CheckName: an IP literal as an address, anything else as a
    // host name; an empty name never matches.
    bool CheckName = true;
    std::string TargetName;
    TzuCertificateVerifyFlags CertificateFlags = 0;
    TzuCertificateChainVerifyFlags CertChainFlags = 0;
    // PEM certificates (and revocation lists) trusted besides the system's.
    std::string TrustFile;
    // The time to check against; 0: now.
    std::time_t CheckTime = 0;
};

struct TzuChainVerifyResult {
    // 0, or the policy status of the first failure not ignored.
    std::int32_t StatusCode = 0;
    // The library's text for the condition behind StatusCode.
    std::string StatusText;
    bool Verified() const { return StatusCode == 0; }
};

// Builds the chain of `cert` (with `untrusted` as intermediates, may be null)
// to the system's trust store and the trust file, and checks it for the
// purpose, the name, the dates and, when asked, revocation. A failure of the
// check itself (an unreadable trust file) raises EzuSSPIError.
TzuChainVerifyResult VerifyCertificateChain(X509* cert, STACK_OF(X509) * untrusted,
                                            const TzuChainVerifyParams& params);

}  // namespace zu
