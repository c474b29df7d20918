// Datagram connections: one datagram per WriteData to the peer, one per
// ReadData from it, with the waits, time-out, abort and host-loop behaviour
// of the TCP connection. The UDP client connection is what the UDP client
// component uses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/zuConnection.h"
#include "net/zuIpAddress.h"
#include "net/zuNetworkStream.h"

namespace zu {

class TzuUdpConnection : public TzuSyncConnection {
  public:
    // A plain stream is set from the start: no protocol stream runs over
    // datagrams.
    TzuUdpConnection();

    // Waits (within one TimeOut for the whole call, however many datagrams
    // are dropped on the way) for one datagram from the peer and appends it.
    // Datagrams from any other sender, or refused by DatagramCheck, are
    // dropped; one longer than BatchSize raises 10040.
    bool ReadData(TzuStream* destination) override;
    // Sends one datagram of at most BatchSize bytes from the source's
    // position to the peer.
    bool WriteData(TzuStream* source) override;
    void SetActive(bool value) override;
    const TzuIPAddress* ConnectedPeer() const override {
        return fPeerConnected ? fPeer.get() : nullptr;
    }

    // Refuses received datagrams by their bytes (a reply to another question);
    // empty: every datagram of the peer is taken.
    const TzuDatagramCheck& DatagramCheck() const { return fDatagramCheck; }
    void SetDatagramCheck(TzuDatagramCheck value) { fDatagramCheck = std::move(value); }

  protected:
    // The one peer of the connection: every datagram goes to it, and only its
    // datagrams are taken. Nothing received ever changes it.
    // `connected`: the socket is connected to it (datagrams then go out
    // without an address, on the route the connect chose).
    void SetPeer(std::unique_ptr<TzuIPAddress> address, bool connected = false);
    // The peer and its text as the last Open made them from the literal `ip`
    // and `port`, when they are the same again (the same literal parses to
    // the same address); nullptr otherwise.
    TzuIPAddress* OpenedPeer(std::string_view ip, int port, const std::string*& text);
    // Records what OpenedPeer compares with: the literal the peer came from
    // and its canonical text.
    void SetOpenedPeer(std::string_view ip, std::string text);
    // The socket has been connected to the peer that is set.
    void SetPeerConnected() { fPeerConnected = fPeer != nullptr; }
    // The peer; made from PeerIP and PeerPort when none was set ("Invalid host
    // address", -2, when there is none).
    TzuIPAddress& Peer();

  private:
    TzuIPAddress& Sender();

    std::unique_ptr<TzuIPAddress> fPeer;
    std::unique_ptr<TzuIPAddress> fSender;
    bool fPeerConnected = false;
    std::string fOpenedIP;
    std::string fOpenedText;
    TzuDatagramCheck fDatagramCheck;
};

class TzuUdpClientConnection : public TzuUdpConnection {
  public:
    // Creates a socket connected to the address literal `ip` and `port` (the
    // system then drops datagrams of any other sender), bound to LocalBinding
    // first when that is not blank. On return the connection is Active with
    // both ends' addresses known. A failure leaves the connection inactive.
    void Open(std::string_view ip, int port);
};

}  // namespace zu
