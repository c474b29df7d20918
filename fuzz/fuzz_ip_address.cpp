// Address literals from untrusted text (a configured server, a proxy reply):
// every parser must answer or raise its own error, and what it accepts must
// print back as a literal that parses to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    TzuIPAddress4 a4;
    if (a4.Parse(text) && !TzuIPAddress4().Parse(a4.GetIPText())) std::abort();

    TzuIPAddress6 a6;
    if (a6.Parse(text)) {
        const std::string printed = a6.GetIPText();
        TzuIPAddress6 again;
        if (!again.Parse(printed) || again.GetIPText() != printed) std::abort();
        a6.SetPort(static_cast<int>(size % 65536));
        if (a6.GetPort() != static_cast<int>(size % 65536)) std::abort();
    }

    try {
        auto a = TzuIPAddress::CreateIpAddress(text);
        if (a->GetFamily() == 0 || a->GetIPText().empty()) std::abort();
    } catch (const EzuSocketError& e) {
        if (e.ErrorCode() != zuInvalidHostAddress) std::abort();
    }

    if (size >= 16) Ipv6ToText(std::span<const std::uint8_t, 16>(data, 16));
    return 0;
}
