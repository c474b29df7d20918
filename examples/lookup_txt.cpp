// lookup-txt: the TXT records of a name (a DKIM key record, an SPF policy).
//
//   lookup-txt [--server HOST] [--port N] [--tcp] NAME
//
// Asks the name server given, or the system's; over UDP, and again over TCP
// when the answer does not fit a datagram, or over TCP alone with --tcp.
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "dns/zuDnsQuery.h"

namespace {

int Usage() {
    std::cerr << "usage: lookup-txt [--server HOST] [--port N] [--tcp] NAME\n";
    return 2;
}

// The records' text with every byte outside printable ASCII as \DDD, so that
// what a server sends cannot act on the terminal.
std::string Printable(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            out += ch;
            continue;
        }
        out += '\\';
        out += static_cast<char>('0' + c / 100);
        out += static_cast<char>('0' + c / 10 % 10);
        out += static_cast<char>('0' + c % 10);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string server, name;
    int port = zu::TzuDnsQuery::kDefaultPort;
    bool tcp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--server" && hasValue) {
            server = argv[++i];
        } else if (arg == "--port" && hasValue) {
            const std::string_view text = argv[++i];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (error != std::errc() || end != text.data() + text.size() || port < 1 ||
                port > 65535)
                return Usage();
        } else if (arg == "--tcp") {
            tcp = true;
        } else if (arg.starts_with("-") || !name.empty()) {
            return Usage();
        } else {
            name = arg;
        }
    }
    if (name.empty()) return Usage();

    zu::TzuDnsQuery query;
    query.SetServer(server);  // empty: the servers of /etc/resolv.conf
    query.SetPort(port);
    if (tcp) query.SetProtocol(zu::TzuDnsProtocol::dpUseTcp);
    try {
        // Several records come quoted and separated by ","; one comes bare.
        const std::string text = query.ResolveTXT(name);
        if (text.empty()) {
            std::cerr << "lookup-txt: no TXT record for " << Printable(name) << '\n';
            return 1;
        }
        std::cout << Printable(text) << '\n';
    } catch (const zu::EzuException& e) {
        std::cerr << "lookup-txt: " << e.Message() << " (" << e.ErrorCode() << ")\n";
        return 1;
    }
    return 0;
}
