// The query component and zu-dns against unbound serving the tests' zones.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "dns/zuDnsQuery.h"
#include "dns/zuDnsTestServers.h"
#include "zuTestFiles.h"

namespace zu {
namespace {

// Checks DNS answers end to end: each test puts questions to live name servers and compares the
// reply with the zone files they serve, with fixed text or with dig's output. One server pair is
// shared by the whole suite, while every test gets a fresh query object pointed at the parent, so
// settings changed in one test do not reach the next. Resolver tests read the value returned by
// ResolveTXT, or call Ask and then inspect the parsed response. The tool tests run the
// command-line program against the same pair and search its printed output.
class DnsUnbound : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fUnbound = new test::TUnbound(); }
    static void TearDownTestSuite() {
        delete fUnbound;
        fUnbound = nullptr;
    }
    void SetUp() override {
        // TUnbound's constructor does not throw when the servers fail to start; it leaves the port
        // at 0 and keeps the reason. A fatal failure here makes gtest skip the test body, so each
        // test reports that reason.
        ASSERT_TRUE(fUnbound->Running()) << fUnbound->Error();
        fQuery.SetServer(test::TUnbound::kParent);
        // Parent and child listen on the same port. A referral carries only names and addresses,
        // so this one setting must also hold for the child.
        fQuery.SetPort(fUnbound->Port());
        fQuery.SetDisableGuiProcessing(true);
        // Never the machine's configured servers.
        fQuery.SetResolvConfPath("/nonexistent/resolv.conf");
    }

    // A question of `type` for `name` through Resolve.
    void Ask(int type, const std::string& name) {
        // A test may ask several questions with the one query object, so the earlier one is
        // dropped first. The server and port set in SetUp have to survive this call.
        fQuery.Clear();
        fQuery.Query().Header().SetIsQuery(true);
        fQuery.Query().Header().SetIsRecursionDesired(true);
        fQuery.Query().Queries().Add(fQuery.Query().CreateRecord(type))->SetName(name);
        fQuery.Resolve();
    }

    static test::TUnbound* fUnbound;
    TzuDnsQuery fQuery;
};

test::TUnbound* DnsUnbound::fUnbound = nullptr;

TEST_F(DnsUnbound, MultiStringDkimKeyRecordIsWhole) {
    const std::string key = test::ZoneTxt("example.test.zone", "sel._domainkey");
    // One TXT string holds at most 255 bytes, so a key over 400 takes at least two. The check also
    // stops a failed ZoneTxt look-up, which gives an empty string, from matching an empty answer.
    ASSERT_GT(key.size(), 400u);
    EXPECT_EQ(fQuery.ResolveTXT("sel._domainkey.example.test"), key);
    EXPECT_TRUE(fQuery.Response().Header().IsAuthoritativeAnswer());
    // Names are matched without regard to case.
    EXPECT_EQ(fQuery.ResolveTXT("SEL._DomainKey.Example.TEST"), key);
}

// With EDNS a key record of 4096 bits comes in one datagram, OPT and all.
TEST_F(DnsUnbound, A4096BitKeyRecordInOneDatagramWithEdns) {
    const std::string key = test::ZoneTxt("example.test.zone", "big._domainkey");
    ASSERT_GT(key.size(), 700u);
    std::vector<std::size_t> sent, received;
    // Both handlers capture locals of this test by reference while fQuery outlives the body, so
    // they must not fire after it returns.
    fQuery.OnSendPacket = [&](TzuObject*, TzuStream& s) { sent.push_back(s.Size()); };
    fQuery.OnReceivePacket = [&](TzuObject*, TzuStream& s) { received.push_back(s.Size()); };
    // With UDP alone there is no second try over TCP, so the whole key has to arrive in the single
    // datagram counted below.
    fQuery.SetProtocol(TzuDnsProtocol::dpUseUdp);
    EXPECT_EQ(fQuery.ResolveTXT("big._domainkey.example.test"), key);
    EXPECT_FALSE(fQuery.Response().Header().IsTruncated());
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_GT(received[0], 512u);
    const TzuDnsOPTRecord* opt = fQuery.Response().Opt();
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(opt->Version(), 0);
    EXPECT_GE(opt->UdpPayloadSize(), 512);

    // And under dpAutodetect no TCP is needed.
    fQuery.SetProtocol(TzuDnsProtocol::dpAutodetect);
    sent.clear();
    EXPECT_EQ(fQuery.ResolveTXT("big._domainkey.example.test"), key);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(DnsUnbound, TruncatedOverUdpWholeOverTcp) {
    const std::string key = test::ZoneTxt("example.test.zone", "big._domainkey");
    ASSERT_GT(key.size(), 700u);
    // Without EDNS the reply does not fit 512 bytes.
    fQuery.SetEdnsPayloadSize(0);
    int packets = 0;
    fQuery.OnSendPacket = [&](TzuObject*, TzuStream&) { ++packets; };
    EXPECT_EQ(fQuery.ResolveTXT("big._domainkey.example.test"), key);
    // The first packet is the UDP question, whose reply comes back truncated; the second repeats
    // it over TCP.
    EXPECT_EQ(packets, 2);

    fQuery.SetProtocol(TzuDnsProtocol::dpUseUdp);
    // With no TCP to turn to, a truncated reply gives an empty string and no exception. Only the
    // truncation flag tells this from a name without TXT data.
    EXPECT_EQ(fQuery.ResolveTXT("big._domainkey.example.test"), "");
    EXPECT_TRUE(fQuery.Response().Header().IsTruncated());

    fQuery.SetProtocol(TzuDnsProtocol::dpUseTcp);
    packets = 0;
    EXPECT_EQ(fQuery.ResolveTXT("big._domainkey.example.test"), key);
    EXPECT_EQ(packets, 1);
}

TEST_F(DnsUnbound, NoSuchNameKeepsTheQuestion) {
    // FAIL returns from the test, so the checks after the handler run only when the error was
    // thrown. They show that the reply stays readable after the exception.
    try {
        fQuery.ResolveTXT("missing._domainkey.example.test");
        FAIL() << "no error";
    } catch (const EzuDnsError& e) {
        EXPECT_EQ(e.ErrorCode(), 3);
        EXPECT_EQ(e.Message(), "No such name");
    }
    ASSERT_EQ(fQuery.Response().Queries().Count(), 1);
    EXPECT_EQ(fQuery.Response().Queries()[0].Name(), "missing._domainkey.example.test");
    EXPECT_EQ(fQuery.Response().NameServers()[0].RecordType(), zuDnsTypeSOA);
}

TEST_F(DnsUnbound, EmptyAnswerWithAnAuthoritySection) {
    // This name exists with address records but no TXT, so the result is empty and nothing is
    // thrown, unlike a name that does not exist.
    EXPECT_EQ(fQuery.ResolveTXT("host.example.test"), "");
    EXPECT_EQ(fQuery.Response().Answers().Count(), 0);
    ASSERT_EQ(fQuery.Response().NameServers().Count(), 1);
    // A cast to a reference throws std::bad_cast on another record type, so this line also checks
    // that the record is an SOA.
    const auto& soa = dynamic_cast<const TzuDnsSOARecord&>(fQuery.Response().NameServers()[0]);
    EXPECT_EQ(soa.PrimaryNameServer(), "ns.example.test");
    EXPECT_EQ(soa.SerialNumber(), 2024122401u);
}

TEST_F(DnsUnbound, TxtRecordsJoined) {
    // The server may give the two records in either order.
    const std::string two = fQuery.ResolveTXT("multi.example.test");
    // Several records come back each in quotes with commas between; a single record, as on the
    // next line, comes back bare with its inner quotes unescaped.
    EXPECT_TRUE(two == "\"a\",\"b\"" || two == "\"b\",\"a\"") << two;
    EXPECT_EQ(fQuery.ResolveTXT("quoted.example.test"), "say \"hi\"");
    EXPECT_EQ(fQuery.ResolveTXT("empty.example.test"), "");
}

TEST_F(DnsUnbound, AddressRecordsAndTheirTextForm) {
    Ask(zuDnsTypeAAAA, "host.example.test");
    ASSERT_EQ(fQuery.Response().Answers().Count(), 2);
    std::set<std::string> v6;
    for (const auto& r : fQuery.Response().Answers()) v6.insert(r->DataText());
    // The hex digits are upper case and only one run of zeros is shortened. In
    // 2001:DB8:0:0:1:0:0:1 both runs are two groups long, and the first is the one replaced by
    // "::".
    EXPECT_EQ(v6, (std::set<std::string>{"2001:DB8::10", "2001:DB8::1:0:0:1"}));
    Ask(zuDnsTypeA, "host.example.test");
    ASSERT_EQ(fQuery.Response().Answers().Count(), 2);
    EXPECT_EQ(fQuery.Response().Answers()[0].RecordType(), zuDnsTypeA);
}

TEST_F(DnsUnbound, MailServers) {
    Ask(zuDnsTypeMX, "example.test");
    ASSERT_EQ(fQuery.Response().Answers().Count(), 2);
    std::set<std::string> mx;
    for (const auto& r : fQuery.Response().Answers()) mx.insert(r->DataText());
    EXPECT_EQ(mx, (std::set<std::string>{"10 mail.example.test", "20 backup-mail.example.test"}));
}

TEST_F(DnsUnbound, CnameChains) {
    Ask(zuDnsTypeA, "www.example.test");
    const TzuDnsRecordList& answers = fQuery.Response().Answers();
    // Two CNAME records, www to alias and alias to host, then the two A records of host.
    ASSERT_EQ(answers.Count(), 4);
    EXPECT_EQ(answers[0].DataText(), "alias.example.test");
    EXPECT_EQ(answers[1].DataText(), "host.example.test");
    // Comparing addresses shows that FindItem gives the first match in the list itself, here the
    // third record, after both CNAMEs.
    EXPECT_EQ(answers.FindItem("host.example.test", zuDnsTypeA), &answers[2]);

    const std::string key = test::ZoneTxt("example.test.zone", "sel._domainkey");
    EXPECT_EQ(fQuery.ResolveTXT("txt-alias.example.test"), key);
    // The list holds the alias that was followed, not the name it points to.
    EXPECT_EQ(fQuery.Aliases().Lines(), (std::vector<std::string>{"txt-alias.example.test"}));
}

TEST_F(DnsUnbound, ReferralThroughTheParent) {
    // Without following, the referral is what comes back.
    EXPECT_EQ(fQuery.ResolveTXT("key.sub.example.test"), "");
    EXPECT_EQ(fQuery.NameServers().Lines(), (std::vector<std::string>{"ns.sub.example.test"}));
    ASSERT_EQ(fQuery.Hosts().Count(), 1);
    EXPECT_EQ(fQuery.Hosts()[0].IPAddress(), test::TUnbound::kChild);
    // This stays null until a referral has been followed, even though the name server and its
    // address are already known from the reply.
    EXPECT_EQ(fQuery.NameServerInfo(), nullptr);

    fQuery.SetUseRecursiveQueries(true);
    EXPECT_EQ(fQuery.ResolveTXT("key.sub.example.test"), "v=DKIM1; k=rsa; p=child");
    ASSERT_NE(fQuery.NameServerInfo(), nullptr);
    EXPECT_EQ(fQuery.NameServerInfo()->IPAddress(), test::TUnbound::kChild);
    EXPECT_EQ(fQuery.NameServerInfo()->Name(), "ns.sub.example.test");
    // Following a referral leaves the configured server alone, so the next question starts at the
    // parent again; the child that answered shows up only in NameServerInfo.
    EXPECT_EQ(fQuery.Server(), test::TUnbound::kParent);
}

// deep.example.test's name server has no glue: its address is looked up from
// the root servers (the parent), through the referral to sub.example.test.
TEST_F(DnsUnbound, ReferralWhoseNameServerNeedsALookUp) {
    // An empty server makes the query start from the root list.
    fQuery.SetServer({});
    fQuery.RootNameServers().Add(test::TUnbound::kParent);
    fQuery.SetUseRecursiveQueries(true);
    EXPECT_EQ(fQuery.ResolveTXT("x.deep.example.test"), "deep answer");
    ASSERT_NE(fQuery.NameServerInfo(), nullptr);
    EXPECT_EQ(fQuery.NameServerInfo()->Name(), "ns.deep.sub.example.test");
    EXPECT_EQ(fQuery.Server(), test::TUnbound::kParent);

    // One level too few for the look-up's own referral.
    fQuery.SetMaxRecursiveQueries(1);
    EXPECT_EQ(fQuery.ResolveTXT("x.deep.example.test"), "");
}

TEST_F(DnsUnbound, TheRootServerThatAnsweredBecomesServer) {
    fQuery.SetServer({});
    // Nothing listens on the first address: the next one is asked.
    fQuery.RootNameServers().Add("127.0.0.3");
    // The order of adding matters: the address that does not answer has to come first for the move
    // to the next one to be tested.
    fQuery.RootNameServers().Add(test::TUnbound::kParent);
    const std::string key = test::ZoneTxt("example.test.zone", "sel._domainkey");
    EXPECT_EQ(fQuery.ResolveTXT("sel._domainkey.example.test"), key);
    EXPECT_EQ(fQuery.Server(), test::TUnbound::kParent);
}

// zu-dns, run as a user would.
TEST_F(DnsUnbound, ToolPrintsTheParsedReply) {
    const std::string server =
        std::string("@") + test::TUnbound::kParent + ":" + std::to_string(fUnbound->Port());
    std::string out;
    ASSERT_EQ(test::RunCommand(ZU_DNS_TOOL " " + server + " TXT sel._domainkey.example.test", out),
              0)
        << out;
    const std::string key = test::ZoneTxt("example.test.zone", "sel._domainkey");
    EXPECT_NE(out.find(";; flags: qr aa rd"), std::string::npos) << out;
    EXPECT_NE(out.find(";sel._domainkey.example.test.\tIN\tTXT"), std::string::npos) << out;
    // The strings as they were on the wire.
    EXPECT_NE(out.find("sel._domainkey.example.test.\t300\tIN\tTXT\t\"v=DKIM1; k=rsa; \" \"p=MIIB"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(";; TXT: " + key + "\n"), std::string::npos) << out;

    // Emptied before each run so that text left from the previous command cannot satisfy the
    // searches below.
    out.clear();
    ASSERT_EQ(test::RunCommand(ZU_DNS_TOOL " --tcp " + server + " MX example.test", out), 0);
    EXPECT_NE(out.find("IN\tMX\t10 mail.example.test.\n"), std::string::npos) << out;

    out.clear();
    ASSERT_EQ(test::RunCommand(ZU_DNS_TOOL " " + server + " --udp AAAA missing.example.test", out),
              0);
    // The tool exits with 0 even for a name that does not exist, since a reply was received and
    // printed; the bad record type further down exits with 2.
    EXPECT_NE(out.find("status: NXDOMAIN (3)"), std::string::npos) << out;
    EXPECT_NE(out.find("AUTHORITY SECTION:\nexample.test.\t60\tIN\tSOA\tns.example.test. "),
              std::string::npos)
        << out;

    // Every type asks for the ASCII form of an international name, as TXT does.
    out.clear();
    // The literal is split after \xBC because the "c" that follows is a hex digit and would
    // otherwise be read as part of the escape.
    ASSERT_EQ(test::RunCommand(ZU_DNS_TOOL " " + server +
                                   " A b\xC3\xBC"
                                   "cher.example.test",
                               out),
              0);
    EXPECT_NE(out.find(";xn--bcher-kva.example.test.\tIN\tA\n"), std::string::npos) << out;

    out.clear();
    EXPECT_EQ(test::RunCommand(ZU_DNS_TOOL " " + server + " BOGUS x 2>&1", out), 2);
    EXPECT_NE(out.find("usage: zu-dns"), std::string::npos);
}

// The records of an ANSWER section as (owner, type, data): dig's lines and
// ours, each owner, TTL, class and type followed by the data.
std::multiset<std::string> AnswerRecords(const std::string& output, bool wholeOutput) {
    // A multiset ignores the order of the records but still counts duplicates.
    std::multiset<std::string> records;
    std::istringstream in(output);
    std::string line;
    // dig is run with +noall +answer and prints no section heading, so its whole output counts as
    // the answer. In the tool's output the section runs from its heading to the next empty line.
    bool inAnswer = wholeOutput;
    while (std::getline(in, line)) {
        if (!wholeOutput) {
            if (line.starts_with(";; ANSWER SECTION:")) {
                inAnswer = true;
                continue;
            }
            if (line.empty()) inAnswer = false;
        }
        if (!inAnswer || line.empty() || line.front() == ';') continue;
        std::istringstream fields(line);
        std::string owner, ttl, cls, type;
        fields >> owner >> ttl >> cls >> type;
        std::string data;
        // Skipping white space first makes the number of tabs before the data irrelevant, while
        // spacing inside the data is kept. A line "a.test. 300 IN TXT "x" "y"" becomes "a.test.
        // TXT "x" "y"", without TTL and class.
        std::getline(fields >> std::ws, data);
        records.insert(owner + ' ' + type + ' ' + data);
    }
    return records;
}

// What the server sent is written as dig writes it: names and strings with
// \DDD for anything a terminal would act on, the strings of a TXT record as
// they came; and the TXT line is escaped the same way.
TEST_F(DnsUnbound, ToolOutputIsEscapedAsDigWritesIt) {
    const std::string port = std::to_string(fUnbound->Port());
    for (const char* name : {"hostile.example.test", "hostile-alias.example.test",
                             "sel._domainkey.example.test", "multi.example.test"}) {
        std::string ours, dig;
        ASSERT_EQ(test::RunCommand(std::string(ZU_DNS_TOOL " @") + test::TUnbound::kParent + ":" +
                                       port + " TXT " + name,
                                   ours),
                  0)
            << ours;
        ASSERT_EQ(
            test::RunCommand(std::string("dig +noall +answer +noidnout @") +
                                 test::TUnbound::kParent + " -p " + port + " TXT " + name + " 2>&1",
                             dig),
            0)
            << "dig failed (apt-get install bind9-dnsutils): " << dig;
        const auto digRecords = AnswerRecords(dig, true);
        // Two empty sets would compare equal, so dig must have returned something.
        EXPECT_FALSE(digRecords.empty()) << name;
        EXPECT_EQ(AnswerRecords(ours, false), digRecords) << ours;
        // Apart from newline and tab, only printable ASCII may appear. Where char is signed, bytes
        // from 0x80 up are negative and fail the lower bound.
        for (const char c : ours)
            EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F))
                << name << ": byte " << static_cast<int>(static_cast<unsigned char>(c));
    }

    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(ZU_DNS_TOOL " @") + test::TUnbound::kParent + ":" +
                                   port + " TXT hostile.example.test",
                               out),
              0);
    // The escapes are decimal: ESC is \027 and CR LF is \013\010. Left raw, that line break would
    // start a new line that reads like a section heading; the newlines at both ends of the pattern
    // prove that everything stays on one line. Backslashes are doubled, but quotes stay bare in
    // this joined form.
    EXPECT_NE(out.find("\n;; TXT: \\027]0;owned\\007\\027[2Jline\\013\\010;; ANSWER SECTION: "
                       "forgedsay \"hi\" \\\\ \\195\\169\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace zu
