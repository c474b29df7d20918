// The exception of the TCP client component and of the command clients built on
// it: a server reply with an unexpected status carries the text of its status
// line and its code, and the reply's other lines as details.
#pragma once

#include "net/zuSocketUtils.h"

namespace zu {

class EzuTcpClientError : public EzuSocketError {
  public:
    using EzuSocketError::EzuSocketError;
    EzuTcpClientError(std::string message, std::int32_t errorCode, std::string details)
        : EzuSocketError(std::move(message), errorCode), fDetails(std::move(details)) {}

    // What else the reply said (untagged lines before its status line); empty
    // for most errors.
    const std::string& Details() const noexcept { return fDetails; }

  private:
    std::string fDetails;
};

inline constexpr std::int32_t zuUnsupportedFirewallType = -101;
inline constexpr std::int32_t zuClientBusy = -103;

}  // namespace zu
