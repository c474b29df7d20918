// The IMAP client's exception and the codes of its own checks.
#pragma once

#include <cstdint>

#include "base/zuCodedError.h"
#include "net/zuTcpClientError.h"

namespace zu {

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

class EzuImap4Error : public TzuCodedError<EzuImap4Error, EzuTcpClientError> {
  public:
    using TzuCodedError::TzuCodedError;

    static constexpr TzuErrorText kTexts[] = {
        {zuImapMessageNumberInvalid, "Message number is invalid, must be greater than 0"},
        {zuImapInvalidState, "The command is not valid in this state"},
        {zuImapResponseTooLarge, "The server's response is too large"},
        {zuImapInvalidArgument, "A command argument cannot contain CR, LF or NUL"},
        {zuImapLoginDisabled, "The server does not allow a plain-text login here"},
        {zuImapBusy, "The client is busy with another command"},
        {zuImapMessageGone, "The message no longer exists on the server"},
        {zuImapFetchReplyInvalid, "The server sent an invalid FETCH reply"},
        {zuImapChallengeInvalid, "The server's authentication challenge is not valid base64"},
        {zuImapSpaLogonFailed,
         "Unable to logon to the server using Secure Password Authentication"},
    };
    static constexpr TzuErrorTexts kCodeTexts{kTexts, "IMAP4 error"};
};

// The fixed message of one of the codes above.
inline const char* Imap4ErrorMessage(std::int32_t code) {
    return EzuImap4Error::CodeText(code);
}
[[noreturn]] inline void RaiseImap4Error(std::int32_t code) {
    EzuImap4Error::Raise(code);
}

}  // namespace zu
