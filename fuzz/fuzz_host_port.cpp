// Server names from settings and command lines: whatever is taken has a host
// and a port in range, and writing it back the way it was read gives the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/zuHostPort.h"

using namespace zu;
using zu::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = ParseHostPort(text, 53);
    if (!parsed) return 0;
    Check(!parsed->Host.empty() && parsed->Port >= 1 && parsed->Port <= 65535);
    // A bracketed host ends at its first ']', so only one without a ']' can
    // be written back in brackets.
    if (parsed->Host.find(']') != std::string::npos) return 0;
    const bool brackets =
        parsed->Host.find(':') != std::string::npos || parsed->Host.starts_with('[');
    const std::string written =
        (brackets ? "[" + parsed->Host + "]" : parsed->Host) + ":" + std::to_string(parsed->Port);
    const auto again = ParseHostPort(written, 0);
    Check(again && again->Host == parsed->Host && again->Port == parsed->Port);
    return 0;
}
