// The exception of the TCP client component and of the command clients built on
// it: a server reply with an unexpected status carries the reply text and code.
#pragma once

#include "net/zuSocketUtils.h"

namespace zu {

class EzuTcpClientError : public EzuSocketError {
  public:
    using EzuSocketError::EzuSocketError;
};

inline constexpr std::int32_t zuUnsupportedFirewallType = -101;
inline constexpr std::int32_t zuClientBusy = -103;

}  // namespace zu
