#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/zuStream.h"
#include "dns/zuDnsMessage.h"
#include "dns/zuDnsWireBytes.h"

namespace zu {
namespace {

using test::Hex;
using test::TWire;

TzuDnsMessage& Parsed(TzuDnsMessage& message, const TWire& wire) {
    message.Parse(wire.Bytes());
    return message;
}

// The error a parse raises, as "code: message"; "none" when it succeeds.
std::string ParseError(const TWire& wire) {
    TzuDnsMessage message;
    try {
        message.Parse(wire.Bytes());
    } catch (const EzuDnsError& e) {
        return std::to_string(e.ErrorCode()) + ": " + e.Message();
    }
    return "none";
}

const std::string kSizeError = "-1: The size of the datagram is invalid";
const std::string kNameError = "-3: The domain name in the datagram is invalid";

TEST(DnsMessage, BuildsTheTxtQueryByteForByte) {
    TzuDnsMessage query;
    query.Header().SetIsQuery(true);
    query.Header().SetIsRecursionDesired(true);
    query.Header().SetID(0x1234);
    auto* question = query.Queries().Add(std::make_unique<TzuDnsTXTRecord>());
    question->SetName("example.com");
    TzuMemoryStream stream;
    query.Build(stream);
    EXPECT_EQ(Hex(stream.Bytes()),
              "12 34 01 00 00 01 00 00 00 00 00 00 "
              "07 65 78 61 6d 70 6c 65 03 63 6f 6d 00 00 10 00 01");
}

TEST(DnsMessage, HeaderFlagsAndOpCodes) {
    struct TCase {
        std::uint16_t flags;
        TzuDnsOpCode opCode;
    };
    // Only bits 11 and 12 choose the op code.
    for (const TCase& c :
         {TCase{0x0800, TzuDnsOpCode::ocInverseQuery}, TCase{0x1000, TzuDnsOpCode::ocStatus},
          TCase{0x1800, TzuDnsOpCode::ocQuery}, TCase{0x2000, TzuDnsOpCode::ocQuery},
          TCase{0x6800, TzuDnsOpCode::ocInverseQuery}}) {
        TzuDnsMessageHeader header;
        header.SetFlags(c.flags);
        EXPECT_EQ(header.OpCode(), c.opCode) << std::hex << c.flags;
    }
    TzuDnsMessageHeader header;
    header.SetFlags(0x87F5);  // QR, AA, TC, RD, RA, Z bits, RCODE 5
    EXPECT_FALSE(header.IsQuery());
    EXPECT_TRUE(header.IsAuthoritativeAnswer());
    EXPECT_TRUE(header.IsTruncated());
    EXPECT_TRUE(header.IsRecursionDesired());
    EXPECT_TRUE(header.IsRecursionAvailable());
    EXPECT_EQ(header.ResponseCode(), 5);
    EXPECT_EQ(header.Flags(), 0x8785);  // Z is written as 0
    header.SetOpCode(TzuDnsOpCode::ocStatus);
    EXPECT_EQ(header.Flags(), 0x9785);
    header.SetOpCode(TzuDnsOpCode::ocInverseQuery);
    EXPECT_EQ(header.Flags(), 0x8F85);
}

TEST(DnsMessage, QueryIdsAreRandomNotTheClock) {
    std::set<std::uint16_t> ids;
    for (int i = 0; i < 16; ++i) ids.insert(TzuDnsMessageHeader().ID());
    // Sixteen headers made within the same millisecond would share a clock ID.
    EXPECT_GT(ids.size(), 12u);
}

// One answer of `type` with `data`, owner compressed to the question name.
TWire Answer(unsigned type, std::string_view data) {
    TWire w;
    w.Header(0x1234, 0x8180, 1, 1).Question("example.com", type).Pointer(12).RecordTail(type, data);
    return w;
}

std::string WireName(std::string_view dotted) {
    return TWire().Name(dotted).Str();
}

TEST(DnsMessage, ParsesEachRecordType) {
    struct TCase {
        unsigned type;
        std::string data;
        std::string text;
    };
    const std::string soa = WireName("ns1.example.com") + WireName("hostmaster.example.com") +
                            TWire().DWord(2024).DWord(3600).DWord(600).DWord(86400).DWord(60).Str();
    const TCase cases[] = {
        {1, "\xC0\xA8\x01\x02", "192.168.1.2"},
        {2, WireName("ns1.example.com"), "ns1.example.com"},
        {5, WireName("www.example.net"), "www.example.net"},
        {6, soa, "ns1.example.com. hostmaster.example.com. 2024 3600 600 86400 60"},
        {12, WireName("host.example.com"), "host.example.com"},
        {15, TWire().Word(10).Name("mail.example.com").Str(), "10 mail.example.com"},
        {16, "\x05hello", "\"hello\""},
        // Every string of the record as it came: a DKIM key split in two.
        {16, std::string("\x03v=D") + "\x04KIM1", "\"v=D\" \"KIM1\""},
        {16,
         std::string("\x00\x02"
                     "ab",
                     4),
         "\"\" \"ab\""},
        // Bytes a terminal would act on, and the quote and backslash.
        {16, std::string("\x06\x1b[2J\r\n") + "\x04\"\\\xC3\xA9",
         "\"\\027[2J\\013\\010\" \"\\\"\\\\\\195\\169\""},
        {28, std::string("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16),
         "2001:DB8::1"},
        {28, std::string(15, '\0') + "\x01", "::1"},
        {28, std::string("\xfe\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16),
         "FE80::"},
        {99, "opaque", ""},
    };
    for (const TCase& c : cases) {
        TzuDnsMessage message;
        Parsed(message, Answer(c.type, c.data));
        ASSERT_EQ(message.Answers().Count(), 1) << c.type;
        const TzuDnsRecord& record = message.Answers()[0];
        EXPECT_EQ(record.Name(), "example.com");
        EXPECT_EQ(record.RecordType(), static_cast<int>(c.type));
        EXPECT_EQ(record.TTL(), 300u);
        EXPECT_EQ(record.DataLength(), c.data.size());
        EXPECT_EQ(record.DataText(), c.text) << c.type;
        EXPECT_EQ(typeid(record) == typeid(TzuDnsRecord), c.type == 99) << c.type;
    }
}

TEST(DnsMessage, TypedFieldsOfParsedRecords) {
    TzuDnsMessage message;
    Parsed(message, Answer(16, std::string("\x03v=D") + "\x04KIM1"));
    EXPECT_EQ(dynamic_cast<TzuDnsTXTRecord&>(message.Answers()[0]).Text(), "v=DKIM1");
    Parsed(message, Answer(15, TWire().Word(5).Name("mx.example.com").Str()));
    auto& mx = dynamic_cast<TzuDnsMXRecord&>(message.Answers()[0]);
    EXPECT_EQ(mx.Preference(), 5);
    EXPECT_EQ(mx.MailServer(), "mx.example.com");
}

TEST(DnsMessage, CompressedNamesAndEveryOtherSection) {
    // The answer's owner points at the question; its data ends in a pointer to
    // the middle of the question name; the next record follows right after.
    TWire w;
    w.Header(0x4321, 0x8400, 1, 2, 1, 1).Question("www.example.com", 5);
    w.Pointer(12).RecordTail(5, TWire().Byte(4).Raw("host").Pointer(16).Str());
    w.Pointer(16).RecordTail(1, std::string("\x0a\x00\x00\x01", 4));
    w.Pointer(16).RecordTail(2, TWire().Byte(2).Raw("ns").Pointer(16).Str());
    w.Name("ns.example.com").RecordTail(28, std::string(15, '\0') + "\x02");
    TzuDnsMessage message;
    Parsed(message, w);
    EXPECT_EQ(message.Header().ID(), 0x4321);
    EXPECT_TRUE(message.Header().IsAuthoritativeAnswer());
    ASSERT_EQ(message.Queries().Count(), 1);
    EXPECT_EQ(message.Queries()[0].Name(), "www.example.com");
    EXPECT_EQ(message.Queries()[0].RecordType(), 5);
    ASSERT_EQ(message.Answers().Count(), 2);
    EXPECT_EQ(message.Answers()[0].Name(), "www.example.com");
    EXPECT_EQ(message.Answers()[0].DataText(), "host.example.com");
    EXPECT_EQ(message.Answers()[1].Name(), "example.com");
    EXPECT_EQ(message.Answers()[1].DataText(), "10.0.0.1");
    ASSERT_EQ(message.NameServers().Count(), 1);
    EXPECT_EQ(message.NameServers()[0].DataText(), "ns.example.com");
    ASSERT_EQ(message.AdditionalRecords().Count(), 1);
    EXPECT_EQ(message.AdditionalRecords()[0].DataText(), "::2");
}

TEST(DnsMessage, ResponseCodeRaisesAfterTheSectionsWereRead) {
    TWire w;
    w.Header(0x1234, 0x8183, 1, 0, 1).Question("missing.example.com", 16);
    w.Name("example.com")
        .RecordTail(
            6, WireName("ns.example.com") + WireName("root.example.com") + std::string(20, '\x01'));
    TzuDnsMessage message;
    try {
        message.Parse(w.Bytes());
        FAIL() << "no error";
    } catch (const EzuDnsError& e) {
        EXPECT_EQ(e.ErrorCode(), 3);
        EXPECT_EQ(e.Message(), "No such name");
    }
    ASSERT_EQ(message.Queries().Count(), 1);
    EXPECT_EQ(message.Queries()[0].Name(), "missing.example.com");
    EXPECT_EQ(message.NameServers().Count(), 1);
}

// The OPT pseudo-record: CLASS is its payload size, TTL the upper bits of the
// response code, the version and the flags; a reply's code is both parts.
TEST(DnsMessage, OptRecordAndTheExtendedResponseCode) {
    struct TCase {
        unsigned rcode;
        std::uint32_t ttl;
        int code;
    };
    for (const TCase& c : {TCase{0, 0x00008000, 0}, TCase{0, 0x01000000, zuDnsBadVersion},
                           TCase{3, 0x00000000, zuDnsNameError}, TCase{1, 0x02000000, 33}}) {
        TWire w;
        w.Header(7, 0x8180 | c.rcode, 1, 0, 0, 1).Question("example.com", 16);
        w.Byte(0).Word(41).Word(1232).DWord(c.ttl).Word(6).Word(10).Word(2).Raw("\xAB\xCD");
        TzuDnsMessage message;
        try {
            message.Parse(w.Bytes());
            EXPECT_EQ(c.code, 0);
        } catch (const EzuDnsError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        EXPECT_EQ(message.ExtendedResponseCode(), c.code);
        const TzuDnsOPTRecord* opt = message.Opt();
        ASSERT_NE(opt, nullptr);
        EXPECT_EQ(opt->UdpPayloadSize(), 1232);
        EXPECT_EQ(opt->ExtendedResponseCode(), c.ttl >> 24);
        EXPECT_EQ(opt->Version(), 0);
        EXPECT_EQ(opt->Flags(), c.ttl & 0xFFFF);
        EXPECT_EQ(Hex(opt->Options()), "00 0a 00 02 ab cd");
        if (c.code != 0) continue;
        EXPECT_EQ(opt->DataText(), "version: 0, flags: do; udp: 1232; options: 000a0002abcd");
        // It builds back as it came.
        const TzuByteArray bytes = message.BuildBytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), w.Str());
    }
}

// The strings of a TXT record stay as they came, or as they were set.
TEST(DnsMessage, TxtStringsKeepTheirBounds) {
    TzuDnsMessage message;
    Parsed(message, Answer(16, std::string("\x03v=D\x00\x04KIM1", 10)));
    auto& txt = dynamic_cast<TzuDnsTXTRecord&>(message.Answers()[0]);
    EXPECT_EQ(txt.Text(), "v=DKIM1");
    EXPECT_EQ(txt.Strings(), (std::vector<std::string_view>{"v=D", "", "KIM1"}));
    TzuDnsMessage back;
    back.Parse(message.BuildBytes());
    EXPECT_EQ(back.Answers()[0].DataText(), "\"v=D\" \"\" \"KIM1\"");

    TzuDnsTXTRecord set;
    set.SetStrings({"a", std::string(300, 'b')});
    EXPECT_EQ(set.Text(), "a" + std::string(300, 'b'));
    EXPECT_EQ(set.Strings().size(), 3u);
    EXPECT_EQ(set.Strings()[1].size(), 255u);
    set.SetText(std::string(300, 'c'));
    EXPECT_EQ(set.Strings().size(), 2u);
    EXPECT_EQ(set.Strings()[0].size(), 255u);
}

TEST(DnsMessage, ResponseCodeTexts) {
    const char* const texts[] = {"Unspecified error", "Format error",    "Server failure",
                                 "No such name",      "Not implemented", "Refused",
                                 "Unspecified error"};
    for (int code = 0; code <= 6; ++code) {
        const EzuDnsError e(code);
        EXPECT_EQ(e.Message(), texts[code]);
        EXPECT_EQ(e.ErrorCode(), code);
    }
}

TEST(DnsMessage, EmptyStreamLeavesTheMessageEmpty) {
    TzuDnsMessage message;
    message.Queries().Add(std::make_unique<TzuDnsTXTRecord>())->SetName("a");
    TzuMemoryStream empty;
    message.Parse(empty);
    EXPECT_EQ(message.Queries().Count(), 0);
}

TEST(DnsMessage, ParseReadsFromTheStreamPosition) {
    TzuMemoryStream stream;
    stream.WriteText("junk");
    stream.WriteText(Answer(1, "\x01\x02\x03\x04").Str());
    stream.SetPosition(4);
    TzuDnsMessage message;
    message.Parse(stream);
    EXPECT_EQ(message.Answers()[0].DataText(), "1.2.3.4");
}

// A reply whose second answer's owner is a pointer to the last of `count`
// pointers, each pointing at the one before; they sit in the data of the first
// answer (at 31), the first of them points at the question name.
TWire PointerChain(int count) {
    TWire w;
    w.Header(1, 0x8180, 1, 2).Question("a", 1).Pointer(12);
    TWire chain;
    chain.Pointer(12);
    for (int i = 1; i < count; ++i) chain.Pointer(31 + 2 * (i - 1));
    w.RecordTail(99, chain.Str());
    w.Pointer(31 + 2 * (count - 1)).RecordTail(1, "\x01\x02\x03\x04");
    return w;
}

// Malformed replies: each breaks one bound, and each ends in a clear error.
TEST(DnsMessage, MalformedRepliesRaise) {
    struct TCase {
        const char* what;
        TWire wire;
        std::string error;
    };
    auto header = [](unsigned qd, unsigned an) { return TWire().Header(1, 0x8180, qd, an); };
    std::vector<TCase> cases = {
        {"header cut short", TWire().Word(1).Word(0x8180).Word(1), kSizeError},
        {"question missing", header(1, 0), kSizeError},
        {"question type cut", header(1, 0).Name("a").Byte(0), kSizeError},
        {"label past the end", header(1, 0).Byte(5).Raw("ab"), kSizeError},
        {"name without its zero", header(1, 0).Byte(1).Raw("a"), kSizeError},
        {"pointer past the end", header(1, 0).Pointer(400).Word(1).Word(1), kSizeError},
        {"pointer cut in half", header(1, 0).Byte(0xC0), kSizeError},
        {"pointer to itself", header(1, 0).Pointer(12).Word(1).Word(1), kNameError},
        {"pointer forward", header(1, 0).Pointer(14).Name("a").Word(1).Word(1), kNameError},
        {"label loop", header(1, 0).Byte(1).Raw("a").Pointer(12).Word(1).Word(1), kNameError},
        {"label type 0x40", header(1, 0).Byte(0x41).Raw("a").Byte(0).Word(1).Word(1), kNameError},
        {"label type 0x80", header(1, 0).Byte(0x81).Raw("a").Byte(0).Word(1).Word(1), kNameError},
        {"name of 257 bytes",
         header(1, 0)
             .Name(std::string(63, 'a') + '.' + std::string(63, 'b') + '.' + std::string(63, 'c') +
                   '.' + std::string(63, 'd'))
             .Word(1)
             .Word(1),
         kNameError},
        {"128 pointers", PointerChain(127), "none"},
        {"129 pointers", PointerChain(128), kNameError},
        {"data past the datagram",
         header(1, 1).Question("a", 1).Pointer(12).Word(1).Word(1).DWord(0).Word(4).Raw("\x01\x02"),
         kSizeError},
        {"answer cut before RDLENGTH",
         header(1, 1).Question("a", 1).Pointer(12).Word(1).Word(1).DWord(0).Byte(0), kSizeError},
        {"A data shorter than four",
         header(1, 1).Question("a", 1).Pointer(12).RecordTail(1, "\x01\x02\x03"), kSizeError},
        {"AAAA data short",
         header(1, 1).Question("a", 28).Pointer(12).RecordTail(28, std::string(15, '\0')),
         kSizeError},
        {"MX data short", header(1, 1).Question("a", 15).Pointer(12).RecordTail(15, "\x01"),
         kSizeError},
        {"SOA numbers missing",
         header(1, 1).Question("a", 6).Pointer(12).RecordTail(
             6, WireName("a") + WireName("b") + std::string(19, '\0')),
         kSizeError},
        {"name past RDLENGTH",
         header(1, 1)
             .Question("a", 2)
             .Pointer(12)
             .RecordTail(2,
                         "\x03"
                         "abc")
             .Byte(0),
         kSizeError},
        {"TXT string past RDLENGTH",
         header(1, 1)
             .Question("a", 16)
             .Pointer(12)
             .RecordTail(16,
                         "\x05"
                         "ab")
             .Raw("cdefgh"),
         kSizeError},
        {"TXT second string past RDLENGTH",
         header(1, 1).Question("a", 16).Pointer(12).RecordTail(16,
                                                               "\x01"
                                                               "a\x09"
                                                               "bc"),
         kSizeError},
    };
    for (const TCase& c : cases) EXPECT_EQ(ParseError(c.wire), c.error) << c.what;
}

TEST(DnsMessage, RecordsReadBeforeAnErrorStay) {
    TWire w;
    w.Header(1, 0x8180, 1, 2).Question("a.example", 1);
    w.Pointer(12).RecordTail(1, "\x01\x02\x03\x04");
    w.Pointer(12).Word(16).Word(1).DWord(0).Word(10).Raw("\x09short");
    TzuDnsMessage message;
    EXPECT_THROW(message.Parse(w.Bytes()), EzuDnsError);
    ASSERT_EQ(message.Answers().Count(), 2);
    EXPECT_EQ(message.Answers()[0].DataText(), "1.2.3.4");
    EXPECT_EQ(message.Answers()[1].RecordType(), 16);
}

TEST(DnsMessage, DataShorterThanRdlengthIsSkipped) {
    // Parsing goes on after RDLENGTH, whatever the data read took.
    TWire w;
    w.Header(1, 0x8180, 1, 2).Question("a", 1);
    w.Pointer(12).RecordTail(1, "\x01\x02\x03\x04\x05\x06");
    w.Pointer(12).RecordTail(99, "xyz");
    w.Pointer(12).RecordTail(1, "\x07\x07\x07\x07");  // beyond ANCOUNT: ignored
    TzuDnsMessage message;
    Parsed(message, w);
    ASSERT_EQ(message.Answers().Count(), 2);
    EXPECT_EQ(message.Answers()[0].DataText(), "1.2.3.4");
    EXPECT_EQ(message.Answers()[1].RecordType(), 99);
}

TEST(DnsMessage, LabelBytesAreEscapedInTheTextForm) {
    struct TCase {
        std::string label;
        std::string text;
    };
    const TCase cases[] = {
        {"a.b", "a\\.b"},   {"a\\b", "a\\\\b"}, {std::string("a\0b", 3), "a\\000b"},
        {"a b", "a\\032b"}, {"\xff", "\\255"},  {"Mixed-Case_09", "Mixed-Case_09"},
    };
    for (const TCase& c : cases) {
        TWire w;
        w.Header(1, 0x8180, 1, 0).Byte(static_cast<unsigned>(c.label.size())).Raw(c.label);
        w.Name("example").Word(1).Word(1);
        TzuDnsMessage message;
        Parsed(message, w);
        const std::string name = message.Queries()[0].Name();
        EXPECT_EQ(name, c.text + ".example");
        // The text form writes back to the same bytes.
        const auto wire = TzuDnsWriter::EncodeName(name);
        EXPECT_EQ(std::string(wire.begin(), wire.end()), w.Str().substr(12, wire.size()));
    }
}

TEST(DnsMessage, NamesThatCannotBeAskedAreRefusedBeforeSending) {
    const std::string label63(63, 'a');
    const std::string name255 =
        label63 + '.' + label63 + '.' + label63 + '.' + std::string(61, 'd');
    struct TCase {
        std::string name;
        std::string error;
    };
    const TCase cases[] = {
        {label63 + "a.example", "The domain name has a label longer than 63 bytes"},
        {"a..example", "The domain name has an empty label"},
        {".example", "The domain name has an empty label"},
        {"example..", "The domain name has an empty label"},
        {name255 + "d", "The domain name is longer than 255 bytes"},
        {std::string(100000, 'x'), "The domain name has a label longer than 63 bytes"},
        {std::string(10000, '.'), "The domain name has an empty label"},
        {"a\\", "The domain name ends in a lone backslash"},
        {"a\\25", "The domain name has an invalid escape"},
        {"a\\256", "The domain name has an invalid escape"},
        {name255, ""},
        {name255 + ".", ""},
        {label63 + ".example", ""},
        {"example.", ""},
        {".", ""},
        {"", ""},
    };
    for (const TCase& c : cases) {
        TzuDnsMessage query;
        query.Queries().Add(std::make_unique<TzuDnsTXTRecord>())->SetName(c.name);
        TzuMemoryStream stream;
        std::string error;
        try {
            query.Build(stream, 1024);
        } catch (const EzuDnsError& e) {
            EXPECT_EQ(e.ErrorCode(), zuDnsInvalidDomainName);
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.name.substr(0, 80);
        if (!error.empty()) {
            EXPECT_EQ(stream.Size(), 0);
        }
    }
}

TEST(DnsMessage, BuildNeverOverrunsItsBuffer) {
    TzuDnsMessage message;
    auto* txt =
        static_cast<TzuDnsTXTRecord*>(message.Answers().Add(std::make_unique<TzuDnsTXTRecord>()));
    txt->SetName("big.example");
    txt->SetText(std::string(600, 'x'));
    TzuMemoryStream stream;
    try {
        message.Build(stream);
        FAIL() << "built past 512 bytes";
    } catch (const EzuDnsError& e) {
        EXPECT_EQ(e.ErrorCode(), zuDnsMessageTooLarge);
    }
    EXPECT_EQ(stream.Size(), 0);
    message.Build(stream, 1024);
    EXPECT_GT(stream.Size(), 600);
}

TEST(DnsMessage, BadRecordDataRaisesServerFailure) {
    auto a = [](std::string address) {
        auto r = std::make_unique<TzuDnsARecord>();
        r->SetIPAddress(std::move(address));
        return std::unique_ptr<TzuDnsRecord>(std::move(r));
    };
    auto aaaa = [](std::string address) {
        auto r = std::make_unique<TzuDnsAAAARecord>();
        r->SetIPv6Address(std::move(address));
        return std::unique_ptr<TzuDnsRecord>(std::move(r));
    };
    std::vector<std::unique_ptr<TzuDnsRecord>> bad;
    for (const char* address :
         {"10.0.0", "10.0.0.1.2", "a.b.c.d", "256.0.0.1", "-1.0.0.1", "1..2.3", "1.2.3.4 ", ""})
        bad.push_back(a(address));
    for (const char* address : {"", "1.2.3.4", "2001:db8::g", "::1::2"})
        bad.push_back(aaaa(address));
    bad.push_back(std::make_unique<TzuDnsNSRecord>());
    bad.push_back(std::make_unique<TzuDnsCNAMERecord>());
    bad.push_back(std::make_unique<TzuDnsPTRRecord>());
    bad.push_back(std::make_unique<TzuDnsMXRecord>());
    bad.push_back(std::make_unique<TzuDnsTXTRecord>());
    for (auto& record : bad) {
        TzuDnsMessage message;
        message.Answers().Add(std::move(record))->SetName("x.example");
        try {
            message.BuildBytes();
            ADD_FAILURE() << "built type " << message.Answers()[0].RecordType() << " "
                          << message.Answers()[0].DataText();
        } catch (const EzuDnsError& e) {
            EXPECT_EQ(e.ErrorCode(), 2);
            EXPECT_EQ(e.Message(), "Server failure");
        }
    }
}

TEST(DnsMessage, EveryTypeBuildsAndParsesBack) {
    TzuDnsMessage message;
    message.Header().SetID(7);
    message.Header().SetIsAuthoritativeAnswer(true);
    message.Queries().Add(std::make_unique<TzuDnsTXTRecord>())->SetName("sel._domainkey.example");
    auto add = [&](std::unique_ptr<TzuDnsRecord> r) {
        r->SetName("owner.example");
        r->SetTTL(3600);
        r->SetRecordClass(TzuDnsRecordClass::rcChaos);
        return message.Answers().Add(std::move(r));
    };
    auto a = std::make_unique<TzuDnsARecord>();
    a->SetIPAddress("10.20.30.40");
    add(std::move(a));
    auto ns = std::make_unique<TzuDnsNSRecord>();
    ns->SetNameServer("ns.example");
    add(std::move(ns));
    auto cname = std::make_unique<TzuDnsCNAMERecord>();
    cname->SetPrimaryName("target.example");
    add(std::move(cname));
    auto soa = std::make_unique<TzuDnsSOARecord>();
    soa->SetPrimaryNameServer("ns.example");
    soa->SetResponsibleMailbox("root.example");
    soa->SetSerialNumber(1);
    soa->SetRefreshInterval(2);
    soa->SetRetryInterval(3);
    soa->SetExpirationLimit(4);
    soa->SetMinimumTTL(0xFFFFFFFF);
    add(std::move(soa));
    auto ptr = std::make_unique<TzuDnsPTRRecord>();
    ptr->SetDomainName("host.example");
    add(std::move(ptr));
    auto mx = std::make_unique<TzuDnsMXRecord>();
    mx->SetPreference(65535);
    mx->SetMailServer("mx.example");
    add(std::move(mx));
    auto txt = std::make_unique<TzuDnsTXTRecord>();
    txt->SetText(std::string(255, 'k') + std::string(200, 'p'));  // two strings on the wire
    add(std::move(txt));
    auto aaaa = std::make_unique<TzuDnsAAAARecord>();
    aaaa->SetIPv6Address("2001:db8:0:0:1:0:0:1");
    add(std::move(aaaa));
    const TzuByteArray bytes = message.BuildBytes(2048);

    TzuDnsMessage back;
    back.Parse(bytes);
    EXPECT_EQ(back.Header().ID(), 7);
    EXPECT_FALSE(back.Header().IsQuery());
    EXPECT_TRUE(back.Header().IsAuthoritativeAnswer());
    ASSERT_EQ(back.Answers().Count(), message.Answers().Count());
    for (int i = 0; i < back.Answers().Count(); ++i) {
        const TzuDnsRecord& r = back.Answers()[i];
        EXPECT_EQ(r.Name(), "owner.example");
        EXPECT_EQ(r.TTL(), 3600u);
        EXPECT_EQ(r.RecordClass(), TzuDnsRecordClass::rcChaos);
        EXPECT_EQ(r.DataLength(), message.Answers()[i].DataLength());
        if (r.RecordType() != zuDnsTypeAAAA) {
            EXPECT_EQ(r.DataText(), message.Answers()[i].DataText());
        }
    }
    EXPECT_EQ(back.Answers()[7].DataText(), "2001:DB8::1:0:0:1");
    EXPECT_EQ(dynamic_cast<TzuDnsTXTRecord&>(back.Answers()[6]).Text().size(), 455u);
}

TEST(DnsMessage, RecordClassesOnTheWire) {
    for (const auto& [wire, cls] :
         {std::pair{1u, TzuDnsRecordClass::rcInternet}, std::pair{3u, TzuDnsRecordClass::rcChaos},
          std::pair{4u, TzuDnsRecordClass::rcHesiod},
          std::pair{255u, TzuDnsRecordClass::rcInternet}}) {
        TWire w;
        w.Header(1, 0x8180, 1, 0).Question("a", 1, wire);
        TzuDnsMessage message;
        Parsed(message, w);
        EXPECT_EQ(message.Queries()[0].RecordClass(), cls) << wire;
    }
}

// A type of its own, added through the factory.
class TSpfLikeRecord : public TzuDnsTXTRecord {
  public:
    TSpfLikeRecord() { SetRecordType(99); }
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override {
        return std::make_unique<TSpfLikeRecord>();
    }
};

class TExtendedMessage : public TzuDnsMessage {
  public:
    std::unique_ptr<TzuDnsRecord> CreateRecord(int recordType) override {
        if (recordType == 99) return std::make_unique<TSpfLikeRecord>();
        return TzuDnsMessage::CreateRecord(recordType);
    }
};

TEST(DnsMessage, AssignCopiesThroughTheVirtualConstructor) {
    TExtendedMessage message;
    TWire w;
    w.Header(9, 0x8180, 1, 2).Question("Example.COM", 99);
    w.Pointer(12).RecordTail(99, "\x03spf");
    w.Pointer(12).RecordTail(1, "\x01\x01\x01\x01");
    Parsed(message, w);

    TzuDnsMessage copy;
    copy.Assign(message);
    EXPECT_EQ(copy.Header().ID(), 9);
    ASSERT_EQ(copy.Answers().Count(), 2);
    const auto* spf = dynamic_cast<const TSpfLikeRecord*>(&copy.Answers()[0]);
    ASSERT_NE(spf, nullptr);
    EXPECT_EQ(spf->Text(), "spf");
    EXPECT_EQ(copy.Answers()[1].DataText(), "1.1.1.1");

    EXPECT_EQ(copy.Answers().FindItem("example.com", 1), &copy.Answers()[1]);
    EXPECT_EQ(copy.Answers().FindItem("EXAMPLE.com", 99), &copy.Answers()[0]);
    EXPECT_EQ(copy.Answers().FindItem("example.com", 16), nullptr);
    EXPECT_EQ(copy.Answers().FindItem("other.com", 1), nullptr);
    EXPECT_THROW(copy.Answers()[2], EzuRangeError);
}

}  // namespace
}  // namespace zu
