// The SOCKS firewall a TCP client goes through; an empty Server means none.
#pragma once

#include <string>

#include "base/zuSecret.h"
#include "base/zuTypes.h"

namespace zu {

enum class TzuFirewallType : std::uint8_t { ftSocks4, ftSocks5, ftSocks4a };

class TzuFirewallSettings : public TzuObject {
  public:
    TzuFirewallSettings() { Reset(); }

    void Reset();
    void Assign(const TzuFirewallSettings& source);

    TzuFirewallType FirewallType() const { return fFirewallType; }
    void SetFirewallType(TzuFirewallType value) { fFirewallType = value; }
    const std::string& UserName() const { return fUserName; }
    void SetUserName(std::string value) { fUserName = std::move(value); }
    // Kept as a secret; a string handed in is wiped once taken over.
    const TzuSecret& Password() const { return fPassword; }
    void SetPassword(std::string value) { fPassword = TzuSecret::Take(value); }
    void SetPassword(TzuSecret value) { fPassword = std::move(value); }
    const std::string& Server() const { return fServer; }
    void SetServer(std::string value) { fServer = std::move(value); }
    int Port() const { return fPort; }
    void SetPort(int value) { fPort = value; }
    // True: the firewall resolves the target's name; false: the client does.
    bool NeedResolveIP() const { return fNeedResolveIP; }
    void SetNeedResolveIP(bool value) { fNeedResolveIP = value; }

  private:
    TzuFirewallType fFirewallType = TzuFirewallType::ftSocks4;
    std::string fUserName;
    TzuSecret fPassword;
    std::string fServer;
    int fPort = 1080;
    bool fNeedResolveIP = true;
};

}  // namespace zu
