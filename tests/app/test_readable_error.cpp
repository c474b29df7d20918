// The words the window finds for failures, by exception class, code and what
// it was doing; the exception's own text goes under the details button.
#include <gtest/gtest.h>

#include "app/zuReadableError.h"
#include "base/zuException.h"
#include "imap/zuImapError.h"
#include "imap/zuImapResponse.h"
#include "net/zuSocketUtils.h"
#include "net/zuSocksReply.h"
#include "net/zuSspi.h"

using namespace zu;

TEST(ReadableError, NamesTheFailureInWords) {
    const TzuErrorContext login{TzuActivity::acLogin, "mail.example.test", 993, true, {}};
    const TzuErrorContext plainLogin{TzuActivity::acLogin, "mail.example.test", 143, false, {}};
    const TzuErrorContext open{TzuActivity::acOpenFolder, "h", 143, false, "Archive/2025"};
    const TzuErrorContext fetch{TzuActivity::acFetchMessage, "h", 143, false, {}};
    const TzuErrorContext proxied{
        TzuActivity::acLogin, "mail.example.test", 143, false, {}, "proxy.example.test", 1080};
    const struct {
        std::exception_ptr error;
        TzuErrorContext context;
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(
             EzuTcpClientError("a0001 NO [AUTHENTICATIONFAILED] Authentication failed.", zuImapNO)),
         login, "The server refused the login: Authentication failed."},
        {std::make_exception_ptr(
             EzuTcpClientError("a0007 NO Mailbox doesn't exist: Archive/2025", zuImapNO)),
         open,
         "The server refused to open the folder \"Archive/2025\": Mailbox doesn't exist: "
         "Archive/2025."},
        {std::make_exception_ptr(EzuImap4Error("a0009 BAD Error in IMAP command", zuImapBAD)),
         fetch, "The server refused to send the message: Error in IMAP command."},
        {std::make_exception_ptr(EzuSocketError("Socket operation on non-socket", zuWSAENOTSOCK)),
         fetch, "The server closed the connection."},
        {std::make_exception_ptr(EzuTcpClientError(
             "Connection closed by the server: Server shutting down", zuWSAENOTSOCK)),
         fetch, "The server closed the connection: Server shutting down."},
        {std::make_exception_ptr(EzuSocketError("Connection refused", zuWSAECONNREFUSED)), login,
         "The server \"mail.example.test\" does not accept connections on port 993."},
        // Through a proxy, the proxy is what refused.
        {std::make_exception_ptr(EzuSocketError("Connection refused", zuWSAECONNREFUSED)), proxied,
         "The SOCKS proxy \"proxy.example.test\" does not accept connections on port 1080."},
        {std::make_exception_ptr(EzuSocketError("Name or service not known", zuWSAHOST_NOT_FOUND)),
         login, "The server name \"mail.example.test\" could not be found."},
        {std::make_exception_ptr(EzuSocketError("Timeout error occured", zuTimeoutError)), fetch,
         "The server did not answer in time."},
        {std::make_exception_ptr(EzuSocketError("Connection reset by peer", zuWSAECONNRESET)),
         fetch, "The connection to the server was lost."},
        {std::make_exception_ptr(EzuSocketError("wrong version number", zuSEC_E_ILLEGAL_MESSAGE)),
         login, "This port speaks plain text; untick Use SSL / TLS or use port 993"},
        {std::make_exception_ptr(EzuSSPIError("wrong version number", zuSEC_E_ILLEGAL_MESSAGE)),
         login, "This port speaks plain text; untick Use SSL / TLS or use port 993"},
        // STARTTLS on a server that speaks TLS: no plain port to blame.
        {std::make_exception_ptr(EzuSSPIError("wrong version number", zuSEC_E_ILLEGAL_MESSAGE)),
         plainLogin, "The secure connection to the server failed: wrong version number."},
        {std::make_exception_ptr(EzuSocketError("self-signed certificate", zuCERT_E_UNTRUSTEDROOT)),
         login, "The server's certificate was not accepted: self-signed certificate."},
        {std::make_exception_ptr(
             EzuSocksFirewallError("SOCKS error: connection not allowed by ruleset", 2)),
         login,
         "The SOCKS proxy did not open the way to the server: SOCKS error: connection not "
         "allowed by ruleset."},
        {std::make_exception_ptr(EzuConvertError("'abc' is not a valid integer value")), login,
         "The port is not a whole number: 'abc' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        const TzuReadableError r = ReadableError(c.error, c.context);
        EXPECT_EQ(r.Text, c.text);
        // The exception's own words stay at hand.
        try {
            std::rethrow_exception(c.error);
        } catch (const EzuException& e) {
            EXPECT_EQ(r.Details, e.Message()) << c.text;
        }
    }
    // A message that is already the words has no details.
    const TzuReadableError plain =
        ReadableError(std::make_exception_ptr(EzuException("Out of paper")), login);
    EXPECT_EQ(plain.Text, "Out of paper");
    EXPECT_EQ(plain.Details, "");
}

TEST(ReadableError, ARefusalNamesItsStatusLineAndKeepsTheRestForDetails) {
    const TzuErrorContext login{TzuActivity::acLogin, "mail.example.test", 143, false, {}};
    const TzuReadableError r = ReadableError(
        std::make_exception_ptr(EzuTcpClientError("a0001 NO [AUTHENTICATIONFAILED] bad", zuImapNO,
                                                  "* OK [ALERT] Password expires soon")),
        login);
    EXPECT_EQ(r.Text, "The server refused the login: bad.");
    EXPECT_EQ(r.Details,
              "* OK [ALERT] Password expires soon\r\na0001 NO [AUTHENTICATIONFAILED] bad");
}

TEST(ReadableError, ServerReplyTextDropsTagStatusAndCode) {
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"a0001 NO [AUTHENTICATIONFAILED] Authentication failed.", "Authentication failed."},
        {"a0002 bad Missing argument", "Missing argument"},
        {"* BYE Server shutting down\r\n", "Server shutting down"},
        {"a0003 NO [UNCLOSED", "[UNCLOSED"},
        {"a0004 NO", ""},
        {"not a reply at all", "not a reply at all"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ServerReplyText(c.line), c.text) << c.line;
}
