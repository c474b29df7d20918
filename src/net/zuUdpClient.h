// The UDP client component: owns one UDP client connection and sends and
// receives single datagrams to and from one server.
#pragma once

#include <functional>
#include <string>

#include "base/zuComponent.h"
#include "base/zuDeferredFree.h"
#include "base/zuStream.h"
#include "net/zuUdpConnection.h"

namespace zu {

// `aData` holds the datagram: for a send, the stream it was sent from; for a
// receive, the stream it was appended to.
using TzuUdpPacketEvent = std::function<void(TzuObject* sender, TzuStream& aData)>;

class TzuUdpClient : public TzuComponent {
  public:
    explicit TzuUdpClient(TzuComponent* aOwner = nullptr);
    ~TzuUdpClient() override;

    // Resolves Server and opens the connection to it and Port; an open
    // connection is closed first. A failure leaves it closed.
    void Open();
    void Close();
    bool Active() const { return GetConnection().Active(); }
    // One datagram from the stream's position, then OnSendPacket.
    void SendPacket(TzuStream& stream);
    // Waits up to TimeOut for one datagram of the server and appends it, then
    // OnReceivePacket (not after an abort, when nothing came).
    void ReceivePacket(TzuStream& stream);

    const std::string& Server() const { return fServer; }
    void SetServer(std::string value);
    int Port() const { return fPort; }
    void SetPort(int value);
    // The largest datagram received; a longer one raises 10040.
    int DatagramSize() const { return GetConnection().BatchSize(); }
    void SetDatagramSize(int value);
    int TimeOut() const { return GetConnection().TimeOut(); }
    void SetTimeOut(int value);
    int BitsPerSec() const { return GetConnection().BitsPerSec(); }
    void SetBitsPerSec(int value);
    bool UseIpV6() const { return GetConnection().UseIpV6(); }
    void SetUseIpV6(bool value);
    const std::string& LocalBinding() const { return GetConnection().LocalBinding(); }
    void SetLocalBinding(std::string value);
    // Kept for the owner; nothing here converts text.
    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value);
    bool DisableGuiProcessing() const { return GetConnection().DisableGuiProcessing(); }
    void SetDisableGuiProcessing(bool value);

    TzuUdpClientConnection& GetConnection() const { return *fConnection; }

    TzuNotifyEvent OnChanged;
    TzuUdpPacketEvent OnReceivePacket;
    TzuUdpPacketEvent OnSendPacket;

  protected:
    virtual void OpenConnection(const std::string& host, int port);
    virtual void ReleaseResources() {}
    virtual int GetDefaultPort() const { return 0; }

    void DoChanged() override;
    virtual void DoReceivePacket(TzuStream& data);
    virtual void DoSendPacket(TzuStream& data);

    void FreeRequested() override;

  private:
    std::string fServer;
    int fPort = 0;
    std::string fCharSet;
    // The server last found to be an address literal.
    std::string fLiteralServer;
    TzuDeferredPtr<TzuUdpClientConnection> fConnection;
};

}  // namespace zu
