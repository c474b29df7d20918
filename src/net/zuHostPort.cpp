#include "net/zuHostPort.h"

namespace zu {

namespace {

std::optional<int> ParsePort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
        // Leading zeros are allowed; a value past the range stops at once, so
        // a long run of digits cannot overflow.
        if (port > 65535) return std::nullopt;
    }
    if (port == 0) return std::nullopt;
    return port;
}

}  // namespace

std::optional<TzuHostPort> ParseHostPort(std::string_view text, int defaultPort) {
    std::string_view host = text;
    std::optional<std::string_view> portText;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    TzuHostPort result{std::string(host), defaultPort};
    if (portText) {
        const std::optional<int> port = ParsePort(*portText);
        if (!port) return std::nullopt;
        result.Port = *port;
    }
    return result;
}

}  // namespace zu
