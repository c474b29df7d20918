#include "app/zuReadableError.h"

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "imap/zuImapError.h"
#include "imap/zuImapResponse.h"
#include "net/zuSocketUtils.h"
#include "net/zuSocksReply.h"
#include "net/zuSspi.h"
#include "net/zuTcpClientError.h"

namespace zu {

namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsWspOrLineBreak(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsWspOrLineBreak(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view NextWord(std::string_view& s) {
    s = TrimBlanks(s);
    const std::size_t end = s.find(' ');
    const std::string_view word = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
    return word;
}

bool IsStatusWord(std::string_view word) {
    const std::string upper = AsciiUpperCase(word);
    return upper == "OK" || upper == "NO" || upper == "BAD" || upper == "BYE" || upper == "PREAUTH";
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string Sentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text += '.';
    return text;
}

bool IsCertificateCode(std::int32_t code) {
    switch (code) {
        case zuCERT_E_EXPIRED:
        case zuCERT_E_CRITICAL:
        case zuCERT_E_UNTRUSTEDROOT:
        case zuCERT_E_CHAINING:
        case zuTRUST_E_FAIL:
        case zuCERT_E_CN_NO_MATCH:
        case zuCERT_E_WRONG_USAGE:
        case zuCRYPT_E_REVOKED:
        case zuSEC_E_CERT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

// What the server refused, by what the window asked of it.
std::string Refused(const TzuErrorContext& c, const std::string& reply) {
    std::string what;
    switch (c.Activity) {
        case TzuActivity::acLogin:
            what = "The server refused the login";
            break;
        case TzuActivity::acListFolders:
            what = "The server refused to list the folders";
            break;
        case TzuActivity::acOpenFolder:
            what = "The server refused to open the folder " + Quoted(c.Subject);
            break;
        case TzuActivity::acListMessages:
        case TzuActivity::acFetchMessage:
            what = "The server refused to send the message";
            break;
        default:
            what = "The server refused the request";
            break;
    }
    return reply.empty() ? what + "." : what + ": " + Sentence(reply);
}

// The words for a failure of the connection (the transport's codes).
std::string ConnectionWords(std::int32_t code, const std::string& message,
                            const TzuErrorContext& c) {
    const std::string host = c.Server.empty() ? "the server" : Quoted(c.Server);
    switch (code) {
        case zuWSAENOTSOCK: {
            // A close announced with BYE carries the server's reason.
            const std::string_view prefix = "Connection closed by the server: ";
            if (message.starts_with(prefix))
                return "The server closed the connection: " +
                       Sentence(message.substr(prefix.size()));
            return "The server closed the connection.";
        }
        case zuWSAECONNRESET:
        case zuWSAECONNABORTED:
        case zuWSAENETRESET:
            return "The connection to the server was lost.";
        case zuWSAECONNREFUSED:
            // Through a proxy the only connection made is to the proxy: a
            // target that refuses comes back as the proxy's SOCKS reply.
            if (!c.ProxyServer.empty())
                return "The SOCKS proxy " + Quoted(c.ProxyServer) +
                       " does not accept connections on port " + std::to_string(c.ProxyPort) + ".";
            return "The server " + host + " does not accept connections on port " +
                   std::to_string(c.Port) + ".";
        case zuWSAHOST_NOT_FOUND:
        case zuWSATRY_AGAIN:
        case zuWSANO_RECOVERY:
        case zuWSANO_DATA:
        case zuInvalidHostAddress:
            return "The server name " + host + " could not be found.";
        case zuWSAETIMEDOUT:
        case zuTimeoutError:
            return "The server did not answer in time.";
        case zuWSAENETDOWN:
        case zuWSAENETUNREACH:
            return "The network is not reachable.";
        case zuInvalidPortNumber:
            return "The port " + std::to_string(c.Port) + " is not a valid port number.";
        default:
            return {};
    }
}

constexpr const char* kPlainPort =
    "This port speaks plain text; untick Use SSL / TLS or use port 993";

TzuReadableError Words(std::string text, const std::string& message) {
    TzuReadableError r;
    r.Text = std::move(text);
    if (r.Text != message) r.Details = message;
    return r;
}

}  // namespace

std::string ServerReplyText(std::string_view line) {
    std::string_view rest = line;
    const std::string_view tag = NextWord(rest);
    std::string_view afterTag = rest;
    if (tag.empty() || !IsStatusWord(NextWord(afterTag))) return std::string(TrimBlanks(line));
    rest = TrimBlanks(afterTag);
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close != std::string_view::npos) rest = rest.substr(close + 1);
    }
    return std::string(TrimBlanks(rest));
}

TzuReadableError ReadableError(std::exception_ptr error, const TzuErrorContext& context) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const EzuConvertError& e) {
        return Words("The port is not a whole number: " + e.Message(), e.Message());
    } catch (const EzuTcpClientError& e) {
        const std::int32_t code = e.ErrorCode();
        // The reply as it came: what else the server said, then its status line.
        const std::string whole =
            e.Details().empty() ? e.Message() : e.Details() + "\r\n" + e.Message();
        if (code == zuImapNO || code == zuImapBAD)
            return Words(Refused(context, ServerReplyText(e.Message())), whole);
        if (code == zuImapBYE) {
            const std::string reply = ServerReplyText(e.Message());
            return Words(reply.empty() ? "The server closed the connection."
                                       : "The server closed the connection: " + Sentence(reply),
                         whole);
        }
        if (code == zuImapBusy || code == zuClientBusy)
            return Words(
                "The reader is still waiting for the server; try again once it has "
                "answered.",
                whole);
        std::string words = ConnectionWords(code, e.Message(), context);
        return Words(words.empty() ? e.Message() : std::move(words), whole);
    } catch (const EzuSocksFirewallError& e) {
        return Words("The SOCKS proxy did not open the way to the server: " + Sentence(e.Message()),
                     e.Message());
    } catch (const EzuSocketError& e) {
        const std::int32_t code = e.ErrorCode();
        if (IsCertificateCode(code))
            return Words("The server's certificate was not accepted: " + Sentence(e.Message()),
                         e.Message());
        if (code == zuSEC_E_ILLEGAL_MESSAGE && context.ImplicitTls)
            return Words(kPlainPort, e.Message());
        std::string words = ConnectionWords(code, e.Message(), context);
        return Words(words.empty() ? e.Message() : std::move(words), e.Message());
    } catch (const EzuSSPIError& e) {
        if (context.ImplicitTls && context.Activity == TzuActivity::acLogin &&
            (e.ErrorCode() == zuSEC_E_ILLEGAL_MESSAGE || e.ErrorCode() == zuSEC_E_INTERNAL_ERROR))
            return Words(kPlainPort, e.Message());
        return Words("The secure connection to the server failed: " + Sentence(e.Message()),
                     e.Message());
    } catch (const EzuException& e) {
        return Words(e.Message(), e.Message());
    } catch (const std::exception& e) {
        return Words(e.what(), e.what());
    } catch (...) {
    }
    return {"Unknown error", {}};
}

}  // namespace zu
