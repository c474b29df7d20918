/*
 * Checks how ParseHostPort splits a server's name into host and port: one table of texts it reads,
 * with the parts expected, and one of texts it refuses.
 */
#include <gtest/gtest.h>

#include "net/zuHostPort.h"

namespace zu {
namespace {

// The second argument is the port used when the text names none, so a plain "[::1]" gives 53 while
// "[::1]:54" gives 54.
TEST(HostPort, ReadsTheFormsAServerIsNamedIn) {
    const struct {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"ns.example.test", "ns.example.test", 53},
        {"ns.example.test:5353", "ns.example.test", 5353},
        {"127.0.0.1:1", "127.0.0.1", 1},
        {"127.0.0.1:65535", "127.0.0.1", 65535},
        {"[::1]:54", "::1", 54},
        {"[::1]", "::1", 53},
        // Without brackets, two colons or more are an IPv6 address, not a port.
        {"::1", "::1", 53},
        {"fe80::1%lo", "fe80::1%lo", 53},
        {"host:00053", "host", 53},
        // Nothing is trimmed.
        {" host", " host", 53},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseHostPort(c.text, 53);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->Host, c.host) << c.text;
        EXPECT_EQ(parsed->Port, c.port) << c.text;
    }
}

TEST(HostPort, RefusesAnEmptyHostAndAnyPortButOneTo65535) {
    // The limits are tried on both sides: 0 and 65536 fail here, while 1 and 65535 pass above. The
    // twenty-digit port would overflow a 64-bit integer.
    for (const char* bad : {"", ":53", "[]", "[]:53", "host:", "host:0", "host:65536", "host:70000",
                            "host:x", "host:-1", "host:+1", "host:5 3", "host:99999999999999999999",
                            "[::1", "[::1]x", "[::1]:", "[::1]:0"})
        EXPECT_FALSE(ParseHostPort(bad, 53)) << bad;
}

}  // namespace
}  // namespace zu
