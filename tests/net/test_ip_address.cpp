#include <gtest/gtest.h>
#include <netdb.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/zuHostResolver.h"
#include "net/zuIpAddress.h"
#include "net/zuSocketUtils.h"

namespace zu {
namespace {

template <class F>
std::int32_t CodeOf(F&& f) {
    try {
        f();
    } catch (const EzuSocketError& e) {
        return e.ErrorCode();
    }
    return 0;
}

std::array<std::uint8_t, 16> Groups(std::array<unsigned, 8> g) {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<std::uint8_t>(g[i] >> 8);
        b[2 * i + 1] = static_cast<std::uint8_t>(g[i]);
    }
    return b;
}

TEST(Ipv6ToText, CompressesOnlyTheFirstRunOfTwoOrMoreZeroGroups) {
    const struct {
        std::array<unsigned, 8> groups;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0xfe80, 0, 0, 0, 0, 0, 0, 1}, "FE80::1"},
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, "2001:DB8::"},
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:DB8::1:0:0:1"},
        // A single zero group is written as 0 and ends compression.
        {{1, 0, 2, 0, 0, 0, 0, 3}, "1:0:2:0:0:0:0:3"},
        {{0, 1, 2, 3, 4, 5, 6, 7}, "0:1:2:3:4:5:6:7"},
        {{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7:0"},
        {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},
        {{0xabcd, 0x0ef0, 0x10, 0xffff, 1, 2, 3, 4}, "ABCD:EF0:10:FFFF:1:2:3:4"},
    };
    for (const auto& c : cases) {
        const auto bytes = Groups(c.groups);
        EXPECT_EQ(Ipv6ToText(bytes), c.text);
    }
}

TEST(IpAddress, CreateIpAddressParsesLiteralsAndPrintsThemBack) {
    const struct {
        const char* text;
        int family;
        const char* printed;
    } cases[] = {
        {"192.168.1.10", AF_INET, "192.168.1.10"},
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"255.255.255.255", AF_INET, "255.255.255.255"},
        {"127.1", AF_INET, "127.0.0.1"},
        {"fe80::1", AF_INET6, "FE80::1"},
        {"::1", AF_INET6, "::1"},
        {"2001:db8::", AF_INET6, "2001:DB8::"},
        {"::ffff:1.2.3.4", AF_INET6, "::FFFF:102:304"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = TzuIPAddress::CreateIpAddress(c.text);
        EXPECT_EQ(a->GetFamily(), c.family);
        EXPECT_EQ(a->IsIPv6(), c.family == AF_INET6);
        EXPECT_EQ(a->GetIPText(), c.printed);
        EXPECT_EQ(a->GetPort(), 0);
        EXPECT_TRUE(TzuIPAddress::IsValidAddress(c.text));
    }
}

TEST(IpAddress, NonLiteralsAreInvalidHostAddresses) {
    using namespace std::string_view_literals;
    const std::string_view cases[] = {"",
                                      "localhost",
                                      "example.com",
                                      "1.2.3.4 junk",
                                      "1.2.3.4\0"
                                      "5"sv,
                                      " 1.2.3.4",
                                      "1.2.3.256",
                                      "fe80::1::2",
                                      "::g",
                                      "1.2.3.4.5"};
    for (const auto text : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(TzuIPAddress::IsValidAddress(text));
        try {
            TzuIPAddress::CreateIpAddress(text);
            ADD_FAILURE() << "accepted";
        } catch (const EzuSocketError& e) {
            EXPECT_EQ(e.ErrorCode(), zuInvalidHostAddress);
            EXPECT_EQ(e.Message(), "Invalid host address");
        }
    }
}

TEST(IpAddress, ClassicIpv4ParserRejectsTheBroadcastAddressItCannotTellFromFailure) {
    TzuIPAddress4 a;
    EXPECT_FALSE(a.Parse("255.255.255.255"));
    EXPECT_EQ(a.GetFamily(), 0);
    ASSERT_TRUE(a.Parse("10.1.2.3"));
    EXPECT_EQ(a.GetIPText(), "10.1.2.3");
    EXPECT_TRUE(a.Parse("0x7f.1"));
    EXPECT_EQ(a.GetIPText(), "127.0.0.1");
}

TEST(IpAddress, PortsAndFamilies) {
    auto a = TzuIPAddress::CreateIpAddress("fe80::1");
    a->SetPort(993);
    EXPECT_EQ(a->GetPort(), 993);
    EXPECT_EQ(a->GetIPText(), "FE80::1");

    TzuIPAddress4 v4;
    TzuIPAddress6 empty;
    const struct {
        const char* what;
        std::function<void()> f;
        std::int32_t code;
    } cases[] = {
        {"negative port", [&] { a->SetPort(-1); }, -3},
        {"port above 65535", [&] { a->SetPort(65536); }, -3},
        {"port on an empty address", [&] { empty.SetPort(1); }, -2},
        {"IPv6 family on the IPv4 class", [&] { v4.SetFamily(AF_INET6); }, -7},
        {"unknown family", [&] { TzuIPAddress::CreateAddress(AF_UNIX); }, -7},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeOf(c.f), c.code) << c.what;

    EXPECT_EQ(TzuIPAddress::CreateAnyAddress(AF_INET)->GetIPText(), "0.0.0.0");
    EXPECT_EQ(TzuIPAddress::CreateAnyAddress(AF_INET6)->GetIPText(), "::");
    EXPECT_EQ(TzuIPAddress::CreateBindingAddress("", AF_INET6)->GetFamily(), AF_INET6);
    EXPECT_EQ(TzuIPAddress::CreateBindingAddress("127.0.0.2", AF_INET6)->GetIPText(), "127.0.0.2");
    EXPECT_EQ(empty.GetIPText(), "");
    EXPECT_EQ(empty.GetSockAddr(), nullptr);
    EXPECT_EQ(empty.GetSockAddrSize(), 0u);
}

TEST(HostResolver, LiteralsAreReturnedUnchangedAndNamesResolve) {
    EXPECT_EQ(TzuHostResolver::GetIPAddress("10.0.0.1", false), "10.0.0.1");
    EXPECT_EQ(TzuHostResolver::GetIPAddress("fe80::1", false), "fe80::1");
    EXPECT_EQ(TzuHostResolver::GetIPAddress("localhost", false), "127.0.0.1");

    TzuHostResolver6 resolver(false);
    TzuStringList list{"stale"};
    resolver.GetIPAddresses("localhost", list);
    ASSERT_GE(list.Count(), 1);
    EXPECT_EQ(list.IndexOf("stale"), -1);
    EXPECT_NE(list.IndexOf("127.0.0.1"), -1);
}

TEST(HostResolver, UnknownNameRaisesTheResolverCodeWithItsText) {
    try {
        TzuHostResolver::GetIPAddress("no-such-host.invalid", false);
        FAIL() << "resolved";
    } catch (const EzuSocketError& e) {
        EXPECT_GE(e.ErrorCode(), zuWSAHOST_NOT_FOUND);
        EXPECT_LE(e.ErrorCode(), zuWSANO_DATA);
        EXPECT_FALSE(e.Message().empty());
    }
}

// A resolver result with entries of both families, as getaddrinfo lays it out.
struct TFakeList {
    sockaddr_in v4a{}, v4b{};
    sockaddr_in6 v6a{}, v6b{};
    std::vector<addrinfo> entries;

    explicit TFakeList(std::string_view order) {  // '4' and '6', in list order
        v4a.sin_family = v4b.sin_family = AF_INET;
        v4a.sin_addr.s_addr = htonl(0x0a000001);
        v4b.sin_addr.s_addr = htonl(0x0a000002);
        v6a.sin6_family = v6b.sin6_family = AF_INET6;
        v6a.sin6_addr.s6_addr[15] = 1;
        v6b.sin6_addr.s6_addr[15] = 2;
        int n4 = 0, n6 = 0;
        for (char c : order) {
            addrinfo e{};
            if (c == '4') {
                e.ai_family = AF_INET;
                e.ai_addr = reinterpret_cast<sockaddr*>(n4++ ? &v4b : &v4a);
                e.ai_addrlen = sizeof(sockaddr_in);
            } else {
                e.ai_family = AF_INET6;
                e.ai_addr = reinterpret_cast<sockaddr*>(n6++ ? &v6b : &v6a);
                e.ai_addrlen = sizeof(sockaddr_in6);
            }
            entries.push_back(e);
        }
        for (size_t i = 0; i + 1 < entries.size(); ++i) entries[i].ai_next = &entries[i + 1];
    }
    const addrinfo* Head() const { return entries.empty() ? nullptr : &entries[0]; }
};

TEST(HostResolver, SelectsThePreferredFamilyElseTheFirstAddress) {
    const struct {
        const char* order;
        bool preferIPv6;
        const char* expected;
    } cases[] = {
        {"6464", false, "10.0.0.1"}, {"6464", true, "::1"},    {"4646", true, "::1"},
        {"66", false, "::1"},        {"44", true, "10.0.0.1"}, {"", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        TFakeList list(c.order);
        const addrinfo* e = TzuHostResolver6::SelectAddress(list.Head(), c.preferIPv6);
        if (!c.expected) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(TzuHostResolver6::AddressText(*e), c.expected);
    }
}

TEST(SocketErrors, PlatformCodesMapOntoTheSocketNumbersWithThePlatformText) {
    const struct {
        int err;
        std::int32_t code;
    } errnos[] = {{EWOULDBLOCK, 10035},  {EINPROGRESS, 10035},  {ENOTSOCK, 10038},
                  {ENETDOWN, 10050},     {ECONNABORTED, 10053}, {ECONNRESET, 10054},
                  {EPIPE, 10054},        {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
                  {EHOSTUNREACH, 10065}, {EADDRINUSE, 10048},   {ENOMEM, 8}};
    for (const auto& c : errnos) {
        try {
            RaiseSocketErrno(c.err);
        } catch (const EzuSocketError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.err;
            EXPECT_EQ(e.Message(), std::strerror(c.err));
        }
    }
    const struct {
        int eai;
        std::int32_t code;
    } eais[] = {{EAI_NONAME, 11001}, {EAI_AGAIN, 11002},   {EAI_FAIL, 11003},
                {EAI_NODATA, 11004}, {EAI_SERVICE, 11003}, {EAI_BADFLAGS, 11003}};
    for (const auto& c : eais) {
        try {
            RaiseAddrInfoError(c.eai, 0);
        } catch (const EzuSocketError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.eai;
            EXPECT_EQ(e.Message(), gai_strerror(c.eai));
            EXPECT_GT(e.ErrorCode(), 0);
        }
    }
    EXPECT_EQ(MapAddrInfoError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

// The codes are what callers compare and the texts what they show: both are
// fixed, whatever the names in the code.
TEST(SocketErrors, OwnConditionsKeepTheirCodesAndTexts) {
    const struct {
        std::int32_t code;
        std::int32_t value;
        const char* text;
    } cases[] = {
        {zuTimeoutError, -1, "Timeout error occured"},
        {zuInvalidHostAddress, -2, "Invalid host address"},
        {zuInvalidPortNumber, -3, "Invalid port number"},
        {zuInvalidBatchSize, -4, "Invalid Batch Size"},
        {zuNetworkStreamRequired, -5, "NetworkStream is required"},
        {zuConnectionNotActive, -6, "The connection to the server is not active"},
        {zuInvalidAddressFamily, -7, "Invalid address family"},
        {zuLocalCertificateError, -9, "Error querying local certificate"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, c.value);
        EXPECT_STREQ(SocketErrorMessage(c.code), c.text);
    }
}

}  // namespace
}  // namespace zu
