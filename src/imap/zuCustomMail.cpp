#include "imap/zuCustomMail.h"

namespace zu {

void TzuCustomMail::SetAuthorization(std::string value) {
    if (value != Authorization() && !IsLoading() && !value.empty()) SetUseSasl(true);
    TzuTcpCommandClient::SetAuthorization(std::move(value));
}

}  // namespace zu
