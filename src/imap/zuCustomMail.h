// The settings shared by mail protocol clients: SASL use.
#pragma once

#include <string>

#include "imap/zuTcpCommandClient.h"

namespace zu {

class TzuCustomMail : public TzuTcpCommandClient {
  public:
    using TzuTcpCommandClient::TzuTcpCommandClient;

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

  private:
    bool fUseSasl = false;
    bool fSaslOnly = false;
};

}  // namespace zu
