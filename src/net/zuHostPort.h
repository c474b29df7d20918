// A server as a setting or a command line names it: "HOST", "HOST:PORT",
// "[IPv6]" or "[IPv6]:PORT". An IPv6 address written without brackets (two
// colons or more) is a host without a port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zu {

struct TzuHostPort {
    std::string Host;
    int Port = 0;
};

// The host and port of `text`, `defaultPort` when it names none; nullopt for
// an empty host, a '[' without its ']', anything but ":PORT" after the ']', or
// a port that is not 1 to 65535 in decimal digits. Nothing is trimmed.
std::optional<TzuHostPort> ParseHostPort(std::string_view text, int defaultPort);

}  // namespace zu
