#include "imap/zuCustomMail.h"

#include <openssl/crypto.h>

#include "mail/zuEncoder.h"

namespace zu {

void TzuCustomMail::SetAuthorization(std::string value) {
    if (value != Authorization() && !IsLoading() && !value.empty()) SetUseSasl(true);
    TzuTcpCommandClient::SetAuthorization(std::move(value));
}

std::string TzuCustomMail::GetXOAuth2String() const {
    std::string text = "user=" + UserName() + "\x01" + "auth=" + Authorization() + "\x01\x01";
    std::string encoded = TzuEncoder::QuickEncodeString(text, TzuEncodeMethod::cmBase64);
    OPENSSL_cleanse(text.data(), text.size());
    return encoded;
}

}  // namespace zu
