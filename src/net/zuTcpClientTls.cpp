#include "net/zuTcpClientTls.h"

#include "net/zuTlsStream.h"

namespace zu {

TzuTcpClientTls::TzuTcpClientTls(TzuComponent* aOwner) : TzuTcpClient(aOwner) {}

std::unique_ptr<TzuNetworkStream> TzuTcpClientTls::CreateNetworkStream() {
    const bool implicit = fUseTLS == TzuClientTlsMode::ctImplicit ||
                          (fUseTLS == TzuClientTlsMode::ctAutomatic && Port() != GetDefaultPort());
    return implicit ? CreateTlsStream() : TzuTcpClient::CreateNetworkStream();
}

std::unique_ptr<TzuNetworkStream> TzuTcpClientTls::CreateTlsStream() {
    auto stream = std::make_unique<TzuTlsNetworkStream>();
    stream->SetCertificateFlags(fCertificateFlags);
    stream->SetCertChainFlags(fCertChainFlags);
    stream->SetCertChainRetrievalTimeout(fCertChainRetrievalTimeout);
    stream->SetTLSFlags(fTLSFlags);
    stream->SetUseSystemTLSFlags(fUseSystemTLSFlags);
    stream->SetSendRootCertificate(fSendRootCertificate);
    stream->SetUseStrongCryptoAlgorithms(fUseStrongCryptoAlgorithms);
    // The name the user asked for, not the address it resolved to: that is
    // what the certificate must be for.
    stream->SetTargetName(Server());
    stream->SetSecurityPackage(fSecurityPackage);
    stream->SetTrustFile(fTrustFile);
    stream->OnGetCertificate = [this](TzuObject*, TzuCertificate*& aCertificate,
                                      TzuCertificateList& aExtraCerts, bool& handled) {
        DoGetCertificate(aCertificate, aExtraCerts, handled);
    };
    stream->OnVerifyServer = [this](TzuObject*, TzuCertificate& aCertificate,
                                    const std::string& aStatusText, int aStatusCode,
                                    bool& aVerified) {
        DoVerifyServer(aCertificate, aStatusText, aStatusCode, aVerified);
    };
    return stream;
}

bool TzuTcpClientTls::StartTlsIfNeeded() {
    if ((fUseTLS == TzuClientTlsMode::ctAutomatic && Port() == GetDefaultPort()) ||
        fUseTLS == TzuClientTlsMode::ctExplicit) {
        StartTls();
        return true;
    }
    return false;
}

void TzuTcpClientTls::StartTls() {
    if (fUseTLS == TzuClientTlsMode::ctNone) SetUseTLS(TzuClientTlsMode::ctExplicit);
    try {
        auto& c = GetConnection();
        c.SetNetworkStream(CreateTlsStream());
        c.StartStream();
    } catch (...) {
        CleanUpInProgress([this] { Close(); });
        throw;
    }
}

}  // namespace zu
