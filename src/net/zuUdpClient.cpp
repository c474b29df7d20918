#include "net/zuUdpClient.h"

#include "net/zuCleanUp.h"
#include "net/zuHostResolver.h"
#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"

namespace zu {

TzuUdpClient::TzuUdpClient(TzuComponent* aOwner)
    : TzuComponent(aOwner), fConnection(new TzuUdpClientConnection()) {
    fConnection->SetBatchSize(8192);
    fConnection->SetTimeOut(5000);
    // GetDefaultPort is virtual: derived clients set their own port.
    fPort = 0;
}

TzuUdpClient::~TzuUdpClient() {
    // Destructors cannot report anything: every exception stops here, and the
    // connection is closed either way.
    try {
        ReleaseResources();
    } catch (...) {
    }
    try {
        Close();
    } catch (...) {
    }
}

void TzuUdpClient::SetServer(std::string value) {
    Change(fServer, std::move(value));
}
void TzuUdpClient::SetPort(int value) {
    Change(fPort, value);
}
void TzuUdpClient::SetCharSet(std::string value) {
    Change(fCharSet, std::move(value));
}

void TzuUdpClient::SetDatagramSize(int value) {
    Change(fConnection->BatchSize(), value, [this](int v) { fConnection->SetBatchSize(v); });
}
void TzuUdpClient::SetTimeOut(int value) {
    Change(fConnection->TimeOut(), value, [this](int v) { fConnection->SetTimeOut(v); });
}
void TzuUdpClient::SetBitsPerSec(int value) {
    Change(fConnection->BitsPerSec(), value, [this](int v) { fConnection->SetBitsPerSec(v); });
}
void TzuUdpClient::SetUseIpV6(bool value) {
    Change(fConnection->UseIpV6(), value, [this](bool v) { fConnection->SetUseIpV6(v); });
}
void TzuUdpClient::SetLocalBinding(std::string value) {
    Change(fConnection->LocalBinding(), std::move(value),
           [this](std::string v) { fConnection->SetLocalBinding(std::move(v)); });
}
void TzuUdpClient::SetDisableGuiProcessing(bool value) {
    Change(fConnection->DisableGuiProcessing(), value,
           [this](bool v) { fConnection->SetDisableGuiProcessing(v); });
}

void TzuUdpClient::Open() {
    TzuBusyScope busy(*this);
    if (DatagramSize() <= 0) RaiseSocketError(zuInvalidBatchSize);
    try {
        OpenConnection(fServer, fPort);
    } catch (...) {
        // The failure that made us close is the one to report.
        DiscardTransportErrors([this] { fConnection->Close(false); });
        throw;
    }
}

void TzuUdpClient::OpenConnection(const std::string& host, int port) {
    // A literal address stays one: checked once while the server stays the
    // same, as a client that opens for every datagram does again and again.
    if (host.empty() || host != fLiteralServer) {
        fLiteralServer.clear();
        if (!TzuIPAddress::IsValidAddress(host)) {
            fConnection->Open(TzuHostResolver::GetIPAddress(host, UseIpV6()), port);
            return;
        }
        fLiteralServer = host;
    }
    fConnection->Open(host, port);
}

void TzuUdpClient::Close() {
    TzuBusyScope busy(*this);
    fConnection->Close(false);
}

void TzuUdpClient::SendPacket(TzuStream& stream) {
    TzuBusyScope busy(*this);
    fConnection->WriteData(&stream);
    DoSendPacket(stream);
}

void TzuUdpClient::ReceivePacket(TzuStream& stream) {
    TzuBusyScope busy(*this);
    fConnection->ReadData(&stream);
    if (!fConnection->IsAborted()) DoReceivePacket(stream);
}

void TzuUdpClient::FreeRequested() {
    // Freed from a handler inside one of our waits: end that wait now; the
    // destructor closes the connection once the wait has returned.
    fConnection->Abort();
}

void TzuUdpClient::DoChanged() {
    if (OnChanged && !IsFreePending()) OnChanged(this);
}
void TzuUdpClient::DoReceivePacket(TzuStream& data) {
    if (OnReceivePacket && !IsFreePending()) OnReceivePacket(this, data);
}
void TzuUdpClient::DoSendPacket(TzuStream& data) {
    if (OnSendPacket && !IsFreePending()) OnSendPacket(this, data);
}

}  // namespace zu
