// Loads a message with the installed message model (a DKIM verifier
// attached), converts a charset with the text layer and builds an IMAP client
// without connecting it: every library is linked and loaded.
#include <iostream>

#include "dkim/zuDkim.h"
#include "imap/zuImap4.h"
#include "mail/zuMailMessage.h"
#include "text/zuTranslator.h"

int main() {
    zu::TzuDkim dkim;
    zu::TzuMailMessage message;
    message.SetDkim(&dkim);
    message.LoadMessageBytes(
        "Subject: =?iso-8859-1?q?Caf=E9?=\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "hello\r\n");
    zu::TzuImap4 client;
    const bool idle = client.ConnectionState() == zu::TzuImapState::imsNotAuthenticated;
    const std::string word =
        zu::TzuTranslator::GetString(std::string_view("\xe9t\xe9"), "iso-8859-1");
    const bool noSignature = dkim.Signatures().Count() == 0;
    std::cout << message.Subject() << '|' << word << '|' << (idle ? "idle" : "busy") << '|'
              << (noSignature ? "unsigned" : "signed") << '\n';
    return message.Subject() == "Caf\xc3\xa9" && word == "\xc3\xa9t\xc3\xa9" && idle && noSignature
               ? 0
               : 1;
}
