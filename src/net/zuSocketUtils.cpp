#include "net/zuSocketUtils.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace zu {

std::int32_t MapSocketErrno(int err) {
    switch (err) {
        case EINTR:
            return zuWSAEINTR;
        case EBADF:
            return 10009;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
            return 10024;
        case EWOULDBLOCK:
            return zuWSAEWOULDBLOCK;
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
            return zuWSAEWOULDBLOCK;
#endif
        case EINPROGRESS:
            return zuWSAEWOULDBLOCK;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return zuWSAENOTSOCK;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return zuWSAENETDOWN;
        case ENETUNREACH:
            return zuWSAENETUNREACH;
        case ENETRESET:
            return zuWSAENETRESET;
        case ECONNABORTED:
            return zuWSAECONNABORTED;
        case ECONNRESET:
            return zuWSAECONNRESET;
        // A write to a connection the peer has reset.
        case EPIPE:
            return zuWSAECONNRESET;
        case ENOBUFS:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
            return 10058;
        case ETOOMANYREFS:
            return 10059;
        case ETIMEDOUT:
            return zuWSAETIMEDOUT;
        case ECONNREFUSED:
            return zuWSAECONNREFUSED;
        case ELOOP:
            return 10062;
        case ENAMETOOLONG:
            return 10063;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        case ENOTEMPTY:
            return 10066;
        case EUSERS:
            return 10068;
        case EDQUOT:
            return 10069;
        case ESTALE:
            return 10070;
        case EREMOTE:
            return 10071;
        case ENOMEM:
            return zuNotEnoughMemory;
        default:
            return err;
    }
}

std::int32_t MapAddrInfoError(int eaiCode, int err) {
    switch (eaiCode) {
        case EAI_NONAME:
            return zuWSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return zuWSATRY_AGAIN;
        case EAI_NODATA:
            return zuWSANO_DATA;
        case EAI_ADDRFAMILY:
            return zuWSANO_DATA;
        case EAI_FAMILY:
            return 10047;
        case EAI_MEMORY:
            return zuNotEnoughMemory;
        case EAI_SYSTEM:
            return MapSocketErrno(err);
        default:
            return zuWSANO_RECOVERY;
    }
}

bool IsConnectionLostError(std::int32_t code) {
    return code >= zuWSAENETDOWN && code <= zuWSAECONNRESET;
}

std::string GetSystemErrorText(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    std::string text = strerror_r(err, buf, sizeof buf);
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void RaiseSocketErrno(int err) {
    throw EzuSocketError(GetSystemErrorText(err), MapSocketErrno(err));
}

void RaiseAddrInfoError(int eaiCode, int err) {
    std::string text = eaiCode == EAI_SYSTEM ? GetSystemErrorText(err) : gai_strerror(eaiCode);
    throw EzuSocketError(std::move(text), MapAddrInfoError(eaiCode, err));
}

void RaiseNotSocket() {
    RaiseSocketErrno(ENOTSOCK);
}

}  // namespace zu
