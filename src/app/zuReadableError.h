// What the window says when something fails: the failure in words a user can
// act on, chosen by the exception's class and code and by what the window was
// doing, with the exception's own text kept for a details button.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zu {

// What the window was doing when the failure came.
enum class TzuActivity : std::uint8_t {
    acNone,
    acLogin,
    acListFolders,
    acOpenFolder,
    acListMessages,
    acFetchMessage,
    acSaveAttachment,
};

struct TzuErrorContext {
    TzuActivity Activity = TzuActivity::acNone;
    std::string Server{};
    int Port = 0;
    // The connection was to speak TLS from its first byte.
    bool ImplicitTls = false;
    // The folder or the file concerned, for the words.
    std::string Subject{};
    // The SOCKS proxy the connection goes through; empty: none. The socket is
    // then connected to the proxy, never to Server.
    std::string ProxyServer{};
    int ProxyPort = 0;
};

struct TzuReadableError {
    std::string Text;
    // The exception's own message, when it says something the text does not.
    std::string Details;
};

TzuReadableError ReadableError(std::exception_ptr error, const TzuErrorContext& context);

// The human part of a server's status reply: without its tag, its status word
// and a leading response code in brackets ("a0001 NO [AUTHENTICATIONFAILED]
// Authentication failed." gives "Authentication failed."). A line that is no
// status reply comes back trimmed.
std::string ServerReplyText(std::string_view line);

}  // namespace zu
