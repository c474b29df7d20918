// The TCP client component: owns one client connection, opens it to a server
// (directly, through a SOCKS firewall or through a proxy component), keeps it
// alive with a periodic action, and exposes the connection's tuning values.
// Protocol clients derive from it and add their opening and closing steps.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/zuComponent.h"
#include "base/zuDeferredFree.h"
#include "base/zuHostTimer.h"
#include "net/zuCleanUp.h"
#include "net/zuConnection.h"
#include "net/zuFirewallSettings.h"
#include "net/zuTcpClientError.h"

namespace zu {

class TzuTcpProxy;

class TzuTcpClient : public TzuComponent {
  public:
    explicit TzuTcpClient(TzuComponent* aOwner = nullptr);
    ~TzuTcpClient() override;

    void Open();
    void Close();
    bool Active() const;
    // Raises "The connection to the server is not active" (-6) when not Active.
    void CheckConnected() const;
    // Set while an exchange or a failure clean-up runs: a close then sends no
    // further protocol command.
    bool InProgress() const { return fInProgress; }

    const std::string& Server() const { return fServer; }
    void SetServer(std::string value);
    int Port() const { return fPort; }
    void SetPort(int value);
    const std::string& LocalBinding() const;
    void SetLocalBinding(std::string value);
    virtual int GetBatchSize() const;
    virtual void SetBatchSize(int value);
    int BatchSize() const { return GetBatchSize(); }
    int TimeOut() const;
    void SetTimeOut(int value);
    int BitsPerSec() const;
    void SetBitsPerSec(int value);
    bool UseIpV6() const;
    void SetUseIpV6(bool value);
    int KeepAlive() const { return fKeepAlive; }
    void SetKeepAlive(int value);
    int ConnectTimeOut() const;
    void SetConnectTimeOut(int value);
    bool DisableGuiProcessing() const;
    void SetDisableGuiProcessing(bool value);

    TzuFirewallSettings& FirewallSettings() { return fFirewallSettings; }
    const TzuFirewallSettings& FirewallSettings() const { return fFirewallSettings; }
    void SetFirewallSettings(const TzuFirewallSettings& value) { fFirewallSettings.Assign(value); }

    TzuTcpProxy* Proxy() const { return GetProxy(); }
    void SetProxy(TzuTcpProxy* value);

    // The connection in use: the proxy's when a Proxy is set, else our own.
    virtual TzuTcpClientConnection& GetConnection() const;
    bool KeepAliveRunning() const { return fKeepAliveTimer.Running(); }

    TzuNotifyEvent OnChanged;
    TzuNotifyEvent OnOpen;
    TzuNotifyEvent OnClose;

  protected:
    virtual std::unique_ptr<TzuNetworkStream> CreateNetworkStream();
    virtual TzuTcpProxy* GetProxy() const { return fProxy; }
    virtual int GetDefaultPort() const { return 0; }
    virtual void OpenConnection(const std::string& host, int port);
    virtual void InternalOpen();
    virtual void InternalClose(bool aNotifyPeer);
    virtual void DestroyResources() {}
    virtual void SendKeepAlive() {}
    // Wraps `stream` in the SOCKS stream of FirewallSettings for host and port.
    virtual std::unique_ptr<TzuNetworkStream> CreateSocksStream(
        std::unique_ptr<TzuNetworkStream> stream, const std::string& host, int port);

    void DoChanged() override;
    virtual void DoOpen();
    virtual void DoClose();
    // A second exchange was started while one runs (from a handler inside a
    // wait): refused, so that replies of two commands never interleave.
    [[noreturn]] virtual void RaiseBusy() const;

    void Notification(TzuComponent* aComponent, TzuOperation operation) override;
    void FreeRequested() override;

    void SetInProgress(bool value) { fInProgress = value; }
    // Runs one step of a failure clean-up with InProgress set, so that closing
    // sends no further protocol command; transport errors it raises are
    // discarded (DiscardTransportErrors), anything else passes.
    template <typename TStep>
    void CleanUpInProgress(TStep&& step) {
        struct TClear {
            bool& flag;
            ~TClear() { flag = false; }
        } clear{fInProgress};
        fInProgress = true;
        DiscardTransportErrors(std::forward<TStep>(step));
    }
    void StartKeepAlive();
    void StopKeepAlive();
    // Starts the timer on `loop`: a tick restarts it on the loop that runs it.
    void StartKeepAliveOn(TzuHostLoop& loop);
    void KeepAliveTick();

    // Destructors of derived clients call this first, while their own closing
    // steps can still run.
    void Shutdown();

  private:
    std::string fServer;
    int fPort = 0;
    int fKeepAlive = 0;
    TzuHostTimer fKeepAliveTimer;
    bool fInProgress = false;
    bool fOpening = false;
    bool fShutDown = false;
    TzuFirewallSettings fFirewallSettings;
    TzuTcpProxy* fProxy = nullptr;
    mutable TzuDeferredPtr<TzuTcpClientConnection> fConnection;
};

// A client whose connection can be lent to another client, which then runs its
// protocol through the tunnel this one opens.
class TzuTcpProxy : public TzuTcpClient {
  public:
    using TzuTcpClient::TzuTcpClient;
    virtual void OpenTunnel(const std::string& host, int port) = 0;
    using TzuTcpClient::GetConnection;
};

}  // namespace zu
