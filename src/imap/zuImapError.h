// The IMAP client's exception and the codes of its own checks.
#pragma once

#include <cstdint>

#include "net/zuTcpClientError.h"

namespace zu {

class EzuImap4Error : public EzuTcpClientError {
  public:
    using EzuTcpClientError::EzuTcpClientError;
};

inline constexpr std::int32_t zuImapMessageNumberInvalid = -202;
inline constexpr std::int32_t zuImapInvalidState = -204;
inline constexpr std::int32_t zuImapResponseTooLarge = -205;
inline constexpr std::int32_t zuImapInvalidArgument = -206;
inline constexpr std::int32_t zuImapLoginDisabled = -207;
inline constexpr std::int32_t zuImapBusy = -208;
inline constexpr std::int32_t zuImapMessageGone = -209;
inline constexpr std::int32_t zuImapFetchReplyInvalid = -210;
inline constexpr std::int32_t zuImapChallengeInvalid = -211;
inline constexpr std::int32_t zuImapSpaLogonFailed = -400;

// The fixed message of one of the codes above.
const char* Imap4ErrorMessage(std::int32_t code);
[[noreturn]] void RaiseImap4Error(std::int32_t code);

}  // namespace zu
