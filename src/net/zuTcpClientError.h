// The exception of the TCP client component and of the command clients built on
// it: a server reply with an unexpected status carries the text of its status
// line and its code, and the reply's other lines as details.
#pragma once

#include "base/zuCodedError.h"
#include "net/zuSocketUtils.h"

namespace zu {

inline constexpr std::int32_t zuUnsupportedFirewallType = -101;
inline constexpr std::int32_t zuClientBusy = -103;

class EzuTcpClientError : public TzuCodedError<EzuTcpClientError, EzuSocketError> {
  public:
    using TzuCodedError::TzuCodedError;
    EzuTcpClientError(std::string message, std::int32_t errorCode, std::string details)
        : TzuCodedError(std::move(message), errorCode), fDetails(std::move(details)) {}

    static constexpr TzuErrorText kTexts[] = {
        {zuUnsupportedFirewallType, "Unsupported firewall type"},
        {zuClientBusy, "The client is busy with another command"},
    };
    static constexpr TzuErrorTexts kCodeTexts{kTexts};

    // What else the reply said (untagged lines before its status line); empty
    // for most errors.
    const std::string& Details() const noexcept { return fDetails; }

  private:
    std::string fDetails;
};

}  // namespace zu
