// The transport's exception and its error codes: the system's own negative
// conditions with fixed messages, and the socket error numbers that the
// platform's errno and resolver codes are mapped onto.
#pragma once

#include <cstdint>
#include <string>

#include "base/zuCodedError.h"
#include "base/zuException.h"

namespace zu {

// The system's own conditions.
inline constexpr std::int32_t zuTimeoutError = -1;
inline constexpr std::int32_t zuInvalidHostAddress = -2;
inline constexpr std::int32_t zuInvalidPortNumber = -3;
inline constexpr std::int32_t zuInvalidBatchSize = -4;
inline constexpr std::int32_t zuNetworkStreamRequired = -5;
inline constexpr std::int32_t zuConnectionNotActive = -6;
inline constexpr std::int32_t zuInvalidAddressFamily = -7;
inline constexpr std::int32_t zuLocalCertificateError = -9;

class EzuSocketError : public TzuCodedError<EzuSocketError, EzuException> {
  public:
    using TzuCodedError::TzuCodedError;

    static constexpr TzuErrorText kTexts[] = {
        {zuTimeoutError, "Timeout error occured"},
        {zuInvalidHostAddress, "Invalid host address"},
        {zuInvalidPortNumber, "Invalid port number"},
        {zuInvalidBatchSize, "Invalid Batch Size"},
        {zuNetworkStreamRequired, "NetworkStream is required"},
        {zuConnectionNotActive, "The connection to the server is not active"},
        {zuInvalidAddressFamily, "Invalid address family"},
        {zuLocalCertificateError, "Error querying local certificate"},
    };
    static constexpr TzuErrorTexts kCodeTexts{kTexts};
};

// Socket error numbers kept by ErrorCode whatever the platform reports.
inline constexpr std::int32_t zuWSAEINTR = 10004;
inline constexpr std::int32_t zuWSAEWOULDBLOCK = 10035;
inline constexpr std::int32_t zuWSAENOTSOCK = 10038;
inline constexpr std::int32_t zuWSAENETDOWN = 10050;
inline constexpr std::int32_t zuWSAENETUNREACH = 10051;
inline constexpr std::int32_t zuWSAENETRESET = 10052;
inline constexpr std::int32_t zuWSAECONNABORTED = 10053;
inline constexpr std::int32_t zuWSAECONNRESET = 10054;
inline constexpr std::int32_t zuWSAETIMEDOUT = 10060;
inline constexpr std::int32_t zuWSAECONNREFUSED = 10061;
inline constexpr std::int32_t zuWSAHOST_NOT_FOUND = 11001;
inline constexpr std::int32_t zuWSATRY_AGAIN = 11002;
inline constexpr std::int32_t zuWSANO_RECOVERY = 11003;
inline constexpr std::int32_t zuWSANO_DATA = 11004;
inline constexpr std::int32_t zuNotEnoughMemory = 8;

// The fixed message of one of the negative codes above.
inline const char* SocketErrorMessage(std::int32_t code) {
    return EzuSocketError::CodeText(code);
}

// The error number ErrorCode carries for an errno value.
std::int32_t MapSocketErrno(int err);
// The error number for a getaddrinfo result (EAI_SYSTEM takes `err`).
std::int32_t MapAddrInfoError(int eaiCode, int err);
// True for the codes after which the connection is gone (network down or
// unreachable, reset, aborted).
bool IsConnectionLostError(std::int32_t code);

// The platform's text for errno `err`, trimmed of blanks and line breaks.
std::string GetSystemErrorText(int err);

// Raise EzuSocketError for a negative code, an errno value or a getaddrinfo
// result, with the message that belongs to it.
[[noreturn]] inline void RaiseSocketError(std::int32_t code) {
    EzuSocketError::Raise(code);
}
[[noreturn]] void RaiseSocketErrno(int err);
[[noreturn]] void RaiseAddrInfoError(int eaiCode, int err);
// 10038: the connection is not active (its socket is closed).
[[noreturn]] void RaiseNotSocket();

}  // namespace zu
