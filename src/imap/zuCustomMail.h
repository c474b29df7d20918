// The settings shared by mail protocol clients: SASL use and the attached mail
// message.
#pragma once

#include <string>

#include "imap/zuTcpCommandClient.h"

namespace zu {

class TzuMailMessage;

class TzuCustomMail : public TzuTcpCommandClient {
  public:
    using TzuTcpCommandClient::TzuTcpCommandClient;
    ~TzuCustomMail() override;

    // The mail message component attached to the client: a reference, not
    // owned, cleared when that component is destroyed. Setting it is no change
    // of the client's settings (no OnChanged). The IMAP operations take their
    // message as an argument and do not read it.
    TzuMailMessage* MailMessage() const { return fMailMessage; }
    void SetMailMessage(TzuMailMessage* value);

    // Log in with a SASL mechanism chosen from the server's capabilities.
    bool UseSasl() const { return fUseSasl; }
    void SetUseSasl(bool value) { Change(fUseSasl, value); }
    // Without a usable SASL mechanism, fail instead of the plain login command.
    bool SaslOnly() const { return fSaslOnly; }
    void SetSaslOnly(bool value) { Change(fSaslOnly, value); }

    // A token for token-based login; setting one at run time turns SASL on.
    using TzuTcpCommandClient::SetAuthorization;
    void SetAuthorization(TzuSecret value) override;

    // The XOAUTH2 initial response: "user=" UserName ^A "auth=" Authorization
    // ^A ^A, in base64 on one line. Authorization goes in as it is (with its
    // scheme word when the server wants one).
    TzuSecret GetXOAuth2String() const;

  protected:
    void Notification(TzuComponent* aComponent, TzuOperation operation) override;

  private:
    TzuMailMessage* fMailMessage = nullptr;
    bool fUseSasl = false;
    bool fSaslOnly = false;
};

}  // namespace zu
