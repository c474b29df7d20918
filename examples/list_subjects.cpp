// list-subjects: the messages of one IMAP folder, each with its number, sender
// and subject.
//
//   list-subjects [--port N] [--starttls] [--ca FILE] [--folder NAME] SERVER USER
//
// TLS from the first byte on port 993, or with --starttls STARTTLS after the
// greeting on port 143. The server's certificate is always checked, against
// the system's trusted certificates and those of the PEM file --ca names (a
// server whose certificate is of its own making). The password comes from the
// environment variable ZU_IMAP_PASSWORD, or is asked for on the terminal.
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "imap/zuImap4.h"
#include "mail/zuMailMessage.h"

namespace {

int Usage() {
    std::cerr << "usage: list-subjects [--port N] [--starttls] [--ca FILE] [--folder NAME] "
                 "SERVER USER\n"
                 "       the password is taken from ZU_IMAP_PASSWORD, or asked for\n";
    return 2;
}

// Asked for with the terminal's echo off.
bool ReadPassword(std::string& password) {
    if (const char* fromEnvironment = std::getenv("ZU_IMAP_PASSWORD")) {
        password = fromEnvironment;
        return true;
    }
    termios shown{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &shown) != 0) return false;
    termios hidden = shown;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::cerr << "Password: " << std::flush;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown);
    std::cerr << '\n';
    return read;
}

// What the server sent, with control characters (a terminal's escape
// sequences among them) shown as '?'.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    bool startTls = false;
    std::string trustFile, folder = "INBOX", server, user;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            const std::string_view text = argv[++i];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (error != std::errc() || end != text.data() + text.size() || port < 1 ||
                port > 65535)
                return Usage();
        } else if (arg == "--starttls") {
            startTls = true;
        } else if (arg == "--ca" && hasValue) {
            trustFile = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            folder = argv[++i];
        } else if (arg.starts_with("-")) {
            return Usage();
        } else if (server.empty()) {
            server = arg;
        } else if (user.empty()) {
            user = arg;
        } else {
            return Usage();
        }
    }
    std::string password;
    if (user.empty() || !ReadPassword(password)) return Usage();

    zu::TzuImap4 imap;
    imap.SetServer(server);
    imap.SetPort(port ? port : startTls ? 143 : 993);
    imap.SetUseTLS(startTls ? zu::TzuClientTlsMode::ctExplicit : zu::TzuClientTlsMode::ctImplicit);
    imap.SetTrustFile(trustFile);
    imap.SetUserName(user);
    imap.SetPassword(std::move(password));  // taken over, and the string wiped
    try {
        imap.Open();  // connects, runs TLS and logs in
        imap.SelectMailBox(folder);
        const std::int32_t count = imap.CurrentMailBox().ExistsMessages;
        // The headers of all messages in a few FETCH commands, not one per message.
        for (const zu::TzuImapMessageSummary& summary : imap.RetrieveHeaders(1, count)) {
            if (!summary.Present) continue;  // expunged while listed
            zu::TzuMailMessage message;
            zu::TzuImap4::LoadSummaryHeader(summary, message);
            std::cout << summary.Number << '\t' << Printable(message.From().FullAddress()) << '\t'
                      << Printable(message.Subject()) << '\n';
        }
        imap.Close();  // LOGOUT, then the connection ends
    } catch (const zu::EzuException& e) {
        std::cerr << "list-subjects: " << e.Message() << " (" << e.ErrorCode() << ")\n";
        return 1;
    }
    return 0;
}
