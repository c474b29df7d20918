// A TCP client that can run its connection over TLS: from the first byte
// (implicit) or by switching an open plain connection (explicit, driven by the
// protocol's STARTTLS).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/zuTcpClient.h"

namespace zu {

enum class TzuClientTlsMode : std::uint8_t { ctNone, ctAutomatic, ctImplicit, ctExplicit };

// Sets are bit masks: bit n for the n-th value.
enum TzuCertificateVerifyFlag : std::uint32_t {
    cfIgnoreCommonNameInvalid = 1u << 0,
    cfIgnoreDateInvalid = 1u << 1,
    cfIgnoreUnknownAuthority = 1u << 2,
    cfIgnoreRevocation = 1u << 3,
    cfIgnoreWrongUsage = 1u << 4,
    cfIgnoreChainPolicyErrors = 1u << 5,
};
using TzuCertificateVerifyFlags = std::uint32_t;

enum TzuCertificateChainVerifyFlag : std::uint32_t {
    rfCheckEndOnly = 1u << 0,
    rfCheckAll = 1u << 1,
    rfExcludeRoot = 1u << 2,
    rfCacheEndCert = 1u << 3,
    rfCheckCacheOnly = 1u << 4,
    rfUseCacheOnlyUrlRetrieval = 1u << 5,
    rfDisableRootAutoUpdate = 1u << 6,
    rfAccumulativeTimeout = 1u << 7,
};
using TzuCertificateChainVerifyFlags = std::uint32_t;

enum TzuTlsFlag : std::uint32_t {
    tfUseSSL2 = 1u << 0,
    tfUseSSL3 = 1u << 1,
    tfUseTLS = 1u << 2,
    tfUseTLS11 = 1u << 3,
    tfUseTLS12 = 1u << 4,
    tfUseTLS13 = 1u << 5,
};
using TzuTlsFlags = std::uint32_t;

inline constexpr std::int32_t zuTlsNotAvailable = -102;

class TzuCertificate;
class TzuCertificateList;

// The TLS stream asks for a client certificate.
using TzuGetCertificateEvent = std::function<void(TzuObject* sender, TzuCertificate*& aCertificate,
                                                  TzuCertificateList& aExtraCerts, bool& handled)>;
// The TLS stream reports the server certificate's verification result; the
// handler may accept a certificate that failed.
using TzuVerifyPeerEvent =
    std::function<void(TzuObject* sender, TzuCertificate& aCertificate, const std::string& aStatusText,
                       int aStatusCode, bool& aVerified)>;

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
    TzuTlsFlags fTLSFlags = tfUseTLS | tfUseTLS11 | tfUseTLS12;
    bool fUseSystemTLSFlags = true;
    bool fSendRootCertificate = false;
    bool fUseStrongCryptoAlgorithms = false;
    std::string fSecurityPackage;
};

}  // namespace zu
