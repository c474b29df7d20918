#include "net/zuTcpClient.h"

#include "base/zuHostLoop.h"
#include "base/zuScope.h"
#include "net/zuHostResolver.h"
#include "net/zuSocketUtils.h"
#include "net/zuSocks.h"

namespace zu {

TzuTcpClient::TzuTcpClient(TzuComponent* aOwner) : TzuComponent(aOwner) {
    auto& c = GetConnection();
    c.SetBatchSize(8192);
    c.SetTimeOut(60000);
    c.SetUseIpV6(false);
    c.SetBitsPerSec(0);
    // GetDefaultPort is virtual: derived clients set their own port.
    fPort = 0;
}

TzuTcpClient::~TzuTcpClient() {
    Shutdown();
    if (fProxy) fProxy->RemoveFreeNotification(this);
}

void TzuTcpClient::Shutdown() {
    if (fShutDown) return;
    fShutDown = true;
    // Runs for destructors, which cannot report anything: every exception
    // stops here, and the connection is closed either way.
    try {
        Close();
    } catch (...) {
    }
    try {
        DestroyResources();
    } catch (...) {
    }
}

bool TzuTcpClient::Active() const {
    return GetConnection().Active();
}

void TzuTcpClient::CheckConnected() const {
    if (!Active()) RaiseSocketError(zuConnectionNotActive);
}

TzuTcpClientConnection& TzuTcpClient::GetConnection() const {
    if (TzuTcpProxy* proxy = GetProxy()) return proxy->GetConnection();
    if (!fConnection) fConnection.reset(new TzuTcpClientConnection());
    return *fConnection;
}

void TzuTcpClient::SetServer(std::string value) {
    Change(fServer, std::move(value));
}
void TzuTcpClient::SetPort(int value) {
    Change(fPort, value);
}
void TzuTcpClient::SetKeepAlive(int value) {
    Change(fKeepAlive, value);
}

const std::string& TzuTcpClient::LocalBinding() const {
    return GetConnection().LocalBinding();
}
void TzuTcpClient::SetLocalBinding(std::string value) {
    Change(GetConnection().LocalBinding(), std::move(value),
           [this](std::string v) { GetConnection().SetLocalBinding(std::move(v)); });
}

int TzuTcpClient::GetBatchSize() const {
    return GetConnection().BatchSize();
}
void TzuTcpClient::SetBatchSize(int value) {
    Change(GetConnection().BatchSize(), value, [this](int v) { GetConnection().SetBatchSize(v); });
}

int TzuTcpClient::TimeOut() const {
    return GetConnection().TimeOut();
}
void TzuTcpClient::SetTimeOut(int value) {
    Change(GetConnection().TimeOut(), value, [this](int v) { GetConnection().SetTimeOut(v); });
}

int TzuTcpClient::BitsPerSec() const {
    return GetConnection().BitsPerSec();
}
void TzuTcpClient::SetBitsPerSec(int value) {
    Change(GetConnection().BitsPerSec(), value,
           [this](int v) { GetConnection().SetBitsPerSec(v); });
}

bool TzuTcpClient::UseIpV6() const {
    return GetConnection().UseIpV6();
}
void TzuTcpClient::SetUseIpV6(bool value) {
    Change(GetConnection().UseIpV6(), value, [this](bool v) { GetConnection().SetUseIpV6(v); });
}

int TzuTcpClient::ConnectTimeOut() const {
    return GetConnection().ConnectTimeOut();
}
void TzuTcpClient::SetConnectTimeOut(int value) {
    Change(GetConnection().ConnectTimeOut(), value,
           [this](int v) { GetConnection().SetConnectTimeOut(v); });
}

bool TzuTcpClient::DisableGuiProcessing() const {
    return GetConnection().DisableGuiProcessing();
}
void TzuTcpClient::SetDisableGuiProcessing(bool value) {
    Change(GetConnection().DisableGuiProcessing(), value,
           [this](bool v) { GetConnection().SetDisableGuiProcessing(v); });
}

void TzuTcpClient::SetProxy(TzuTcpProxy* value) {
    if (value == fProxy) return;
    if (fProxy) fProxy->RemoveFreeNotification(this);
    fProxy = value;
    if (fProxy) fProxy->FreeNotification(this);
}

void TzuTcpClient::Notification(TzuComponent* aComponent, TzuOperation operation) {
    TzuComponent::Notification(aComponent, operation);
    if (operation == TzuOperation::opRemove && aComponent == fProxy) fProxy = nullptr;
}

void TzuTcpClient::FreeRequested() {
    // Freed from a handler inside one of our waits: end that wait now. An
    // abort alone would leave a protocol layer waiting for the rest of its
    // reply; a closed connection ends the exchange, and nothing more is said
    // to the server. No tick may start another exchange before we go.
    StopKeepAlive();
    auto& c = GetConnection();
    c.Abort();
    DiscardTransportErrors([&c] { c.Close(false); });
}

void TzuTcpClient::RaiseBusy() const {
    EzuTcpClientError::Raise(zuClientBusy);
}

void TzuTcpClient::Open() {
    if (Active()) return;
    if (fOpening) RaiseBusy();
    TzuBusyScope busy(*this);
    const TzuRestore opening(fOpening, true);
    try {
        InternalOpen();
        StartKeepAlive();
        DoOpen();
    } catch (...) {
        StopKeepAlive();
        // The failure that made us close is the one to report.
        CleanUpInProgress([this] { InternalClose(false); });
        throw;
    }
}

void TzuTcpClient::Close() {
    TzuBusyScope busy(*this);
    StopKeepAlive();
    const bool wasActive = Active();
    InternalClose(true);
    if (wasActive) DoClose();
}

void TzuTcpClient::InternalOpen() {
    if (GetBatchSize() <= 0) RaiseSocketError(zuInvalidBatchSize);
    OpenConnection(fServer, fPort);
}

void TzuTcpClient::InternalClose(bool aNotifyPeer) {
    auto& c = GetConnection();
    c.Abort();
    c.Close(aNotifyPeer);
}

std::unique_ptr<TzuNetworkStream> TzuTcpClient::CreateNetworkStream() {
    return std::make_unique<TzuNetworkStream>();
}

std::unique_ptr<TzuNetworkStream> TzuTcpClient::CreateSocksStream(
    std::unique_ptr<TzuNetworkStream> stream, const std::string& host, int port) {
    std::unique_ptr<TzuSocksNetworkStream> socks;
    switch (fFirewallSettings.FirewallType()) {
        case TzuFirewallType::ftSocks4:
            socks = std::make_unique<TzuSocks4NetworkStream>(std::move(stream));
            break;
        case TzuFirewallType::ftSocks5:
            socks = std::make_unique<TzuSocks5NetworkStream>(std::move(stream));
            break;
        case TzuFirewallType::ftSocks4a:
            socks = std::make_unique<TzuSocks4aNetworkStream>(std::move(stream));
            break;
        default:
            EzuTcpClientError::Raise(zuUnsupportedFirewallType);
    }
    socks->SetTargetPort(port);
    socks->SetUserName(fFirewallSettings.UserName());
    socks->SetPassword(fFirewallSettings.Password());
    socks->SetTargetServer(
        fFirewallSettings.NeedResolveIP() ? host : TzuHostResolver::GetIPAddress(host, UseIpV6()));
    return socks;
}

void TzuTcpClient::OpenConnection(const std::string& host, int port) {
    auto& c = GetConnection();
    if (TzuTcpProxy* proxy = GetProxy()) {
        proxy->OpenTunnel(host, port);
        c.SetNetworkStream(CreateNetworkStream());
        c.StartStream();
        return;
    }
    c.SetNetworkStream(nullptr);
    auto stream = CreateNetworkStream();
    if (!fFirewallSettings.Server().empty()) {
        c.SetNetworkStream(CreateSocksStream(std::move(stream), host, port));
        c.Open(TzuHostResolver::GetIPAddress(fFirewallSettings.Server(), UseIpV6()),
               fFirewallSettings.Port());
        return;
    }
    c.SetNetworkStream(std::move(stream));
    c.Open(TzuHostResolver::GetIPAddress(host, UseIpV6()), port);
}

void TzuTcpClient::StartKeepAlive() {
    StartKeepAliveOn(TzuHostLoop::Current());
}

void TzuTcpClient::StartKeepAliveOn(TzuHostLoop& loop) {
    if (fKeepAlive <= 0 || fKeepAliveTimer.Running() || IsFreePending()) return;
    fKeepAliveTimer.Start(loop, fKeepAlive, [this] { KeepAliveTick(); });
}

void TzuTcpClient::StopKeepAlive() {
    fKeepAliveTimer.Stop();
}

void TzuTcpClient::KeepAliveTick() {
    // The keep-alive exchange waits, and a handler inside it may free us.
    TzuBusyScope busy(*this);
    TzuHostLoop* loop = fKeepAliveTimer.Loop();
    StopKeepAlive();
    try {
        SendKeepAlive();
    } catch (...) {
        // A failed keep-alive must not stop the next one.
    }
    // ...unless it closed the connection: nothing is left to keep alive.
    if (!Active()) return;
    if (loop)
        StartKeepAliveOn(*loop);
    else
        StartKeepAlive();
}

void TzuTcpClient::DoChanged() {
    if (OnChanged && !IsFreePending()) OnChanged(this);
}
void TzuTcpClient::DoOpen() {
    if (OnOpen && !IsFreePending()) OnOpen(this);
}
void TzuTcpClient::DoClose() {
    if (OnClose && !IsFreePending()) OnClose(this);
}

}  // namespace zu
