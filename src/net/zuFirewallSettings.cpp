#include "net/zuFirewallSettings.h"

namespace zu {

void TzuFirewallSettings::Reset() {
    fFirewallType = TzuFirewallType::ftSocks4;
    fUserName.clear();
    fPassword.Clear();
    fServer.clear();
    fPort = 1080;
    fNeedResolveIP = true;
}

void TzuFirewallSettings::Assign(const TzuFirewallSettings& source) {
    if (&source == this) return;
    fFirewallType = source.fFirewallType;
    fUserName = source.fUserName;
    fPassword = source.fPassword;
    fServer = source.fServer;
    fPort = source.fPort;
    fNeedResolveIP = source.fNeedResolveIP;
}

}  // namespace zu
