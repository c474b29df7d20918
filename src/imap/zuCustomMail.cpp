#include "imap/zuCustomMail.h"

#include "mail/zuMailMessage.h"
#include "text/zuSecretBase64.h"

namespace zu {

TzuCustomMail::~TzuCustomMail() {
    if (fMailMessage) fMailMessage->RemoveFreeNotification(this);
}

void TzuCustomMail::SetMailMessage(TzuMailMessage* value) {
    if (value == fMailMessage) return;
    if (fMailMessage) fMailMessage->RemoveFreeNotification(this);
    fMailMessage = value;
    if (fMailMessage) fMailMessage->FreeNotification(this);
}

void TzuCustomMail::Notification(TzuComponent* aComponent, TzuOperation operation) {
    TzuTcpCommandClient::Notification(aComponent, operation);
    if (operation == TzuOperation::opRemove && aComponent == fMailMessage) fMailMessage = nullptr;
}

void TzuCustomMail::SetAuthorization(TzuSecret value) {
    if (value != Authorization() && !IsLoading() && !value.Empty()) SetUseSasl(true);
    TzuTcpCommandClient::SetAuthorization(std::move(value));
}

TzuSecret TzuCustomMail::GetXOAuth2String() const {
    TzuSecret text("user=");
    text.Append(UserName());
    text.Append('\x01');
    text.Append(std::string_view("auth="));
    text.Append(Authorization().View());
    text.Append(std::string_view("\x01\x01"));
    return Base64Secret(text.Bytes());
}

}  // namespace zu
