// A TCP client that can run its connection over TLS: from the first byte
// (implicit) or by switching an open plain connection (explicit, driven by the
// protocol's STARTTLS).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/zuTcpClient.h"
#include "net/zuTlsTypes.h"

namespace zu {

enum class TzuClientTlsMode : std::uint8_t { ctNone, ctAutomatic, ctImplicit, ctExplicit };

inline constexpr std::int32_t zuTlsNotAvailable = -102;

class TzuTcpClientTls : public TzuTcpClient {
  public:
    explicit TzuTcpClientTls(TzuComponent* aOwner = nullptr);

    TzuClientTlsMode UseTLS() const { return fUseTLS; }
    virtual void SetUseTLS(TzuClientTlsMode value) { Change(fUseTLS, value); }
    TzuCertificateVerifyFlags CertificateFlags() const { return fCertificateFlags; }
    void SetCertificateFlags(TzuCertificateVerifyFlags value) { Change(fCertificateFlags, value); }
    TzuCertificateChainVerifyFlags CertChainFlags() const { return fCertChainFlags; }
    void SetCertChainFlags(TzuCertificateChainVerifyFlags value) { Change(fCertChainFlags, value); }
    int CertChainRetrievalTimeout() const { return fCertChainRetrievalTimeout; }
    void SetCertChainRetrievalTimeout(int value) { Change(fCertChainRetrievalTimeout, value); }
    TzuTlsFlags TLSFlags() const { return fTLSFlags; }
    void SetTLSFlags(TzuTlsFlags value) { Change(fTLSFlags, value); }
    bool UseSystemTLSFlags() const { return fUseSystemTLSFlags; }
    void SetUseSystemTLSFlags(bool value) { Change(fUseSystemTLSFlags, value); }
    bool SendRootCertificate() const { return fSendRootCertificate; }
    void SetSendRootCertificate(bool value) { Change(fSendRootCertificate, value); }
    bool UseStrongCryptoAlgorithms() const { return fUseStrongCryptoAlgorithms; }
    void SetUseStrongCryptoAlgorithms(bool value) { Change(fUseStrongCryptoAlgorithms, value); }
    const std::string& SecurityPackage() const { return fSecurityPackage; }
    void SetSecurityPackage(std::string value) { Change(fSecurityPackage, std::move(value)); }
    // A PEM file of certificates (and revocation lists) trusted besides the
    // system's; empty: the system's alone.
    const std::string& TrustFile() const { return fTrustFile; }
    void SetTrustFile(std::string value) { Change(fTrustFile, std::move(value)); }

    // Switches the open connection to TLS.
    virtual void StartTls();

    TzuGetCertificateEvent OnGetCertificate;
    TzuVerifyPeerEvent OnVerifyServer;

  protected:
    std::unique_ptr<TzuNetworkStream> CreateNetworkStream() override;
    // The TLS stream configured from the settings above.
    virtual std::unique_ptr<TzuNetworkStream> CreateTlsStream();
    // Runs StartTls when the mode asks for STARTTLS after the greeting.
    bool StartTlsIfNeeded();

    virtual void DoGetCertificate(TzuCertificate*& aCertificate, TzuCertificateList& aExtraCerts,
                                  bool& handled) {
        if (OnGetCertificate) OnGetCertificate(this, aCertificate, aExtraCerts, handled);
    }
    virtual void DoVerifyServer(TzuCertificate& aCertificate, const std::string& aStatusText,
                                int aStatusCode, bool& aVerified) {
        if (OnVerifyServer) OnVerifyServer(this, aCertificate, aStatusText, aStatusCode, aVerified);
    }

  private:
    TzuClientTlsMode fUseTLS = TzuClientTlsMode::ctNone;
    TzuCertificateVerifyFlags fCertificateFlags = 0;
    TzuCertificateChainVerifyFlags fCertChainFlags = 0;
    int fCertChainRetrievalTimeout = 0;
    TzuTlsFlags fTLSFlags = zuDefaultTlsFlags;
    bool fUseSystemTLSFlags = true;
    bool fSendRootCertificate = false;
    bool fUseStrongCryptoAlgorithms = false;
    std::string fSecurityPackage;
    std::string fTrustFile;
};

}  // namespace zu
