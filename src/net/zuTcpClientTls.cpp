#include "net/zuTcpClientTls.h"

namespace zu {

TzuTcpClientTls::TzuTcpClientTls(TzuComponent* aOwner) : TzuTcpClient(aOwner) {}

std::unique_ptr<TzuNetworkStream> TzuTcpClientTls::CreateNetworkStream() {
    const bool implicit =
        fUseTLS == TzuClientTlsMode::ctImplicit ||
        (fUseTLS == TzuClientTlsMode::ctAutomatic && Port() != GetDefaultPort());
    return implicit ? CreateTlsStream() : TzuTcpClient::CreateNetworkStream();
}

std::unique_ptr<TzuNetworkStream> TzuTcpClientTls::CreateTlsStream() {
    throw EzuTcpClientError("TLS is not available", zuTlsNotAvailable);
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
        SetInProgress(true);
        try {
            Close();
        } catch (const EzuSocketError&) {
        } catch (...) {
            SetInProgress(false);
            throw;
        }
        SetInProgress(false);
        throw;
    }
}

}  // namespace zu
