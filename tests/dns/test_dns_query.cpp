// The query component against a scripted name server: what unbound will not
// do (wrong IDs, strangers, wrong questions, broken replies, early closes).
#include <gtest/gtest.h>

#include <filesystem>

#include "dns/zuDnsQuery.h"
#include "dns/zuDnsTestServers.h"
#include "dns/zuDnsWireBytes.h"
#include "zuTestFiles.h"

namespace zu {
namespace {

using test::ReplyTo;
using test::TScriptedDns;
using test::TWire;
using test::WithLength;

using TDatagrams = std::vector<TScriptedDns::TDatagram>;

// Gives back the base type, so the result can go straight into a section's Add, which takes the
// record over. The owner name has to be passed in, since a reply may deliberately carry a record
// of another name than its question.
std::unique_ptr<TzuDnsRecord> Txt(const std::string& name, const std::string& text) {
    auto r = std::make_unique<TzuDnsTXTRecord>();
    r->SetName(name);
    r->SetTTL(60);
    r->SetText(text);
    return r;
}

// T is deduced from the setter: &TzuDnsARecord::SetIPAddress makes an A record. The setter must be
// declared in the record class itself and take its string by value; for an inherited one the
// pointer has the base's type, and a base object would be built. No TTL is set, unlike in Txt.
template <typename T>
std::unique_ptr<TzuDnsRecord> Record(const std::string& name, void (T::*set)(std::string),
                                     std::string value) {
    auto r = std::make_unique<T>();
    r->SetName(name);
    ((*r).*set)(std::move(value));
    return r;
}

// A reply to `query` whose one answer is a TXT record with `text`.
std::string TxtReply(const std::string& query, const std::string& text) {
    // ReplyTo hands the callback a message that already holds the query's question, so the owner
    // is read from there and the reply matches whatever name was asked.
    return ReplyTo(query,
                   [&](TzuDnsMessage& m) { m.Answers().Add(Txt(m.Queries()[0].Name(), text)); });
}

// The same reply with its ID changed.
std::string WithId(std::string reply, unsigned id) {
    // The ID is the first two bytes of a message, high byte first: 0x1234 is written as 0x12,
    // 0x34. Bits above the sixteenth fall away in the casts, so a caller may pass IdOf(q) + 1 even
    // for 0xFFFF, which gives 0. The reply must hold at least two bytes.
    reply[0] = static_cast<char>(id >> 8);
    reply[1] = static_cast<char>(id);
    return reply;
}

unsigned IdOf(const std::string& message) {
    // The casts matter where char is signed: a byte of 0xCD would be extended to a negative number
    // and spoil the high byte. With them 0xAB, 0xCD gives 0xABCD. A message taken from TCP must
    // have its two length bytes cut off first.
    return (static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]);
}

// The question of a query as it was sent: its name (labels, as the resolver
// writes them), TYPE and CLASS. What follows it (an OPT record) is no part.
std::string QuestionOf(const std::string& query) {
    // The question starts after the 12 header bytes. Each step jumps over a length byte and its
    // label, until the zero byte that ends the name; five more bytes take in that zero, TYPE and
    // CLASS. For the name a.b the loop goes 12, 14, 16, and 16 + 5 - 12 = 9 bytes are returned. A
    // compression pointer would be misread as a length, so this suits queries but not replies in
    // general.
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) at += 1 + static_cast<unsigned char>(query[at]);
    return query.substr(12, at + 5 - 12);
}

// A query component aimed at the scripted server, never at this machine's
// configured name servers.
struct TQuery : TzuDnsQuery {
    // Passing "" as the server leaves the component to its list of root name servers, or to the
    // resolver configuration if that list is empty. The tests that use a list fill it themselves,
    // and the path set below does not exist, so a forgotten list can't send queries to real
    // servers.
    explicit TQuery(int port, const char* server = "127.0.0.1") {
        SetServer(server);
        SetPort(port);
        SetTimeOut(2000);
        SetDisableGuiProcessing(true);
        SetResolvConfPath("/nonexistent/resolv.conf");
    }
};

// The query is checked twice: as bytes on the wire, parsed again from what the server saw, and as
// the message the component keeps in Query(). The equal IDs tie the two together.
TEST(DnsQuery, SendsOneTxtQueryWithRecursionDesired) {
    TScriptedDns server([](const std::string& q) { return TDatagrams{{TxtReply(q, "v=DKIM1")}}; });
    TQuery query(server.Port());
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.Example.COM"), "v=DKIM1");
    // Seen() is taken once into a local, so the count and the bytes looked at below belong to the
    // same snapshot.
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].tcp);
    TzuDnsMessage sent;
    sent.Parse(std::span(reinterpret_cast<const std::uint8_t*>(seen[0].bytes.data()),
                         seen[0].bytes.size()));
    EXPECT_TRUE(sent.Header().IsQuery());
    EXPECT_TRUE(sent.Header().IsRecursionDesired());
    ASSERT_EQ(sent.Queries().Count(), 1);
    // The name goes out in the letter case it was given in; comparing without regard to case is
    // left to the matching of replies.
    EXPECT_EQ(sent.Queries()[0].Name(), "sel._domainkey.Example.COM");
    EXPECT_EQ(sent.Queries()[0].RecordType(), 16);
    EXPECT_EQ(sent.Queries()[0].RecordClass(), TzuDnsRecordClass::rcInternet);
    EXPECT_EQ(sent.Header().ID(), query.Query().Header().ID());
    EXPECT_EQ(query.Server(), "127.0.0.1");
}

TEST(DnsQuery, InternationalNamesGoOutInTheirAsciiForm) {
    TScriptedDns server([](const std::string& q) { return TDatagrams{{TxtReply(q, "k")}}; });
    // However the name is written, it is mapped (UTS #46) to one form.
    for (const char* name : {"sel._domainkey.bücher.example", "sel._domainkey.BÜCHER.example"}) {
        TQuery query(server.Port());
        // The result doesn't matter here. The reply is there so that the look-up ends at once
        // instead of running into its time-out.
        query.ResolveTXT(name);
        EXPECT_EQ(query.Query().Queries()[0].Name(), "sel._domainkey.xn--bcher-kva.example")
            << name;
    }
}

// Each of these is dropped; the matching reply after it is the one parsed.
TEST(DnsQuery, RepliesThatDoNotMatchAreDropped) {
    // Each stray is made from the query itself, so that it differs from a genuine reply in the one
    // respect its case names and can't be dropped for some other reason.
    struct TCase {
        const char* what;
        std::function<TScriptedDns::TDatagram(const std::string& query)> stray;
    };
    // The last two cases need no forged record. A query sent back has the right ID and the right
    // question, and just its header flag tells it from a reply; five bytes are fewer than a header
    // has, so that datagram must be passed over and not raise a parse error.
    const TCase cases[] = {
        {"another ID",
         [](const std::string& q) {
             // XOR with a value other than zero changes the ID whatever it was, so this case can't
             // match by chance.
             return TScriptedDns::TDatagram{WithId(TxtReply(q, "forged"), IdOf(q) ^ 0x5A5A)};
         }},
        {"another port",
         [](const std::string& q) {
             // The flag has the datagram sent from another port than the one the query went to,
             // while its contents are those of a matching reply.
             return TScriptedDns::TDatagram{TxtReply(q, "forged"), true};
         }},
        {"another address",
         [](const std::string& q) {
             // Linux treats the whole 127 network as loopback, so the server can send from a
             // second address there without any set-up. A system that knows just the usual
             // loopback address needs this one configured first.
             return TScriptedDns::TDatagram{TxtReply(q, "forged"), false, "127.0.0.4"};
         }},
        {"another name",
         [](const std::string& q) {
             return TScriptedDns::TDatagram{ReplyTo(q, [](TzuDnsMessage& m) {
                 // Question and record are renamed together, so the reply is consistent in itself.
                 // It can be told from a genuine one by comparing its question with the query's,
                 // not by looking at the reply alone.
                 m.Queries()[0].SetName("other._domainkey.example.com");
                 m.Answers().Add(Txt("other._domainkey.example.com", "forged"));
             })};
         }},
        {"a name differing in its last byte",
         [](const std::string& q) {
             return TScriptedDns::TDatagram{ReplyTo(q, [](TzuDnsMessage& m) {
                 // The same length and the same bytes up to the last one: a comparison that stops
                 // one byte early would take it.
                 m.Queries()[0].SetName("sel._domainkey.example.con");
                 m.Answers().Add(Txt("sel._domainkey.example.con", "forged"));
             })};
         }},
        {"a name with one more label",
         [](const std::string& q) {
             return TScriptedDns::TDatagram{ReplyTo(q, [](TzuDnsMessage& m) {
                 // The name asked is a full prefix of this one, so a comparison over the length of
                 // the shorter name would take it.
                 m.Queries()[0].SetName("sel._domainkey.example.com.evil");
                 m.Answers().Add(Txt("sel._domainkey.example.com.evil", "forged"));
             })};
         }},
        {"another type",
         [](const std::string& q) {
             return TScriptedDns::TDatagram{ReplyTo(q, [](TzuDnsMessage& m) {
                 // TYPE 1 is A, while the query asks for 16, TXT. The answer is still a TXT record
                 // under the right name, so the question's type is all that gives this reply away.
                 m.Queries()[0].SetRecordType(1);
                 m.Answers().Add(Txt(m.Queries()[0].Name(), "forged"));
             })};
         }},
        {"another class",
         [](const std::string& q) {
             return TScriptedDns::TDatagram{ReplyTo(q, [](TzuDnsMessage& m) {
                 m.Queries()[0].SetRecordClass(TzuDnsRecordClass::rcChaos);
                 m.Answers().Add(Txt(m.Queries()[0].Name(), "forged"));
             })};
         }},
        {"no question",
         [](const std::string& q) {
             return TScriptedDns::TDatagram{ReplyTo(q, [](TzuDnsMessage& m) {
                 // The record has to be added before the questions are cleared, because its owner
                 // is read from the first question.
                 m.Answers().Add(Txt(m.Queries()[0].Name(), "forged"));
                 m.Queries().Clear();
             })};
         }},
        {"the query sent back", [](const std::string& q) { return TScriptedDns::TDatagram{q}; }},
        {"a malformed datagram",
         [](const std::string& q) { return TScriptedDns::TDatagram{q.substr(0, 5)}; }},
    };
    for (const TCase& c : cases) {
        // The stray goes first. Getting "genuine" then shows both that the stray was dropped and
        // that the component kept waiting on the same query; in the other order the look-up would
        // be over before the stray was read.
        TScriptedDns server([&](const std::string& q) {
            return TDatagrams{c.stray(q), {TxtReply(q, "genuine")}};
        });
        TQuery query(server.Port());
        EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "genuine") << c.what;
    }
}

// Letter case is no part of a name: a server (or a resolver that mixes the
// case of its own queries) may give the question back in another case.
TEST(DnsQuery, TheQuestionNameMatchesWithoutRegardToCase) {
    TScriptedDns server([](const std::string& q) {
        // The answer's owner keeps the case of the name asked, so the difference lies in the
        // question alone.
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
            m.Queries()[0].SetName("SEL._DomainKey.eXample.COM");
            m.Answers().Add(Txt("sel._domainkey.example.com", "genuine"));
        })}};
    });
    TQuery query(server.Port());
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "genuine");
}

TEST(DnsQuery, OnlyStraysEndInTheTimeOut) {
    TScriptedDns server([](const std::string& q) {
        // Two different grounds for dropping, a wrong ID and a wrong port, and no genuine reply
        // after them. The wait must run on to its end and not fail at the first stray.
        return TDatagrams{{WithId(TxtReply(q, "forged"), IdOf(q) + 1)}, {TxtReply(q, "x"), true}};
    });
    TQuery query(server.Port());
    // The test has to sit out this time in full, hence a shorter one than TQuery sets.
    query.SetTimeOut(300);
    try {
        query.ResolveTXT("sel._domainkey.example.com");
        // FAIL leaves the test function at once, which suits a single check. The loops over cases
        // further down use ADD_FAILURE, so that the remaining cases still run.
        FAIL() << "no error";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
        EXPECT_EQ(e.Message(), "Timeout error occured");
    }
}

// With a server set by SetServer there is no other to turn to, so the error is thrown to the
// caller. EveryServerFailingGivesAnEmptyResult shows the other side: with a server list the same
// kind of failure ends in an empty result.
TEST(DnsQuery, MalformedRepliesReachTheCallerOfAnExplicitServer) {
    struct TCase {
        const char* what;
        std::function<std::string(const std::string& query)> reply;
        std::int32_t code;
    };
    // The question is copied so that the reply matches; what follows is bad.
    auto header = [](const std::string& q, unsigned an) {
        TWire w;
        // The flags 0x8180 mark a reply without error, with recursion desired and available. The
        // four counts follow: one question, `an` answers and nothing in the other two sections.
        // The count is written as given; each case has to supply the matching records, or leave
        // them broken.
        w.Word(IdOf(q)).Word(0x8180).Word(1).Word(an).Word(0).Word(0);
        w.Raw(QuestionOf(q));
        return w;
    };
    const TCase cases[] = {
        {"compression loop",
         [&](const std::string& q) {
             TWire w = header(q, 1);
             // The offset is taken before the name is written, so it is where the name begins. The
             // label "a" is then followed by a pointer back to that same offset, and reading the
             // name comes round to the same label without end.
             const unsigned at = static_cast<unsigned>(w.Size());
             return w.Byte(1).Raw("a").Pointer(at).Word(16).Word(1).DWord(0).Word(0).Str();
         },
         zuDnsInvalidNameInDatagram},
        {"record cut short",
         [&](const std::string& q) {
             // The owner is a pointer to offset 12, the question's name. The record announces 40
             // bytes of data, yet 6 follow: the length byte 5 and "short".
             return header(q, 1)
                 .Pointer(12)
                 .Word(16)
                 .Word(1)
                 .DWord(0)
                 .Word(40)
                 .Raw("\x05short")
                 .Str();
         },
         zuDnsInvalidDatagramSize},
        {"server failure",
         [&](const std::string& q) {
             TWire w = header(q, 0);
             std::string s = w.Str();
             // Byte 3 is the low half of the flags, whose last four bits are the response code:
             // 0x8180 becomes 0x8182. That code, 2, is also the error code the case expects, so a
             // server's own failure reaches the caller under its DNS number.
             s[3] = static_cast<char>(0x82);
             return s;
         },
         2},
    };
    for (const TCase& c : cases) {
        // Server and query are new for each case, so no connection state or remembered server is
        // carried from one case to the next.
        TScriptedDns server([&](const std::string& q) { return TDatagrams{{c.reply(q)}}; });
        TQuery query(server.Port());
        try {
            query.ResolveTXT("sel._domainkey.example.com");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EzuDnsError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.what;
        }
    }
}

// Such names must be refused before anything is sent, which the empty Seen() at the end proves for
// both ways of choosing a server. The server would answer if it were asked, so a missing check
// shows up as a result instead of a time-out.
TEST(DnsQuery, NamesThatCannotBeAskedAreNeverSent) {
    TScriptedDns server([](const std::string& q) { return TDatagrams{{TxtReply(q, "x")}}; });
    TQuery query(server.Port());
    // The first name has a label of 64 bytes where DNS allows 63, the second an empty label
    // between two dots, and the third is a single label of 300 bytes, longer than a whole name may
    // be.
    for (const std::string& name :
         {std::string(64, 's') + "._domainkey.example.com",
          std::string("sel._domainkey..example.com"), std::string(300, 'a')}) {
        try {
            query.ResolveTXT(name);
            ADD_FAILURE() << name << ": no error";
        } catch (const EzuDnsError& e) {
            EXPECT_EQ(e.ErrorCode(), zuDnsInvalidDomainName);
        }
    }
    // Also through a server list, which would have taken it for a failing server.
    query.SetServer({});
    query.RootNameServers().Add("127.0.0.1");
    // For a server list an ordinary failure means trying the next one and at last an empty result.
    // A name that can't be asked must not go that way, since no server could do better with it.
    EXPECT_THROW(query.ResolveTXT("a..b"), EzuDnsError);
    EXPECT_TRUE(server.Seen().empty());
}

// TC under dpAutodetect: the same query again over TCP, with its length.
TEST(DnsQuery, TruncatedRepliesGoOverTcp) {
    // This is more than the 512 bytes of a classic UDP reply and more than the 255 one
    // character-string can hold. The result therefore also shows that the strings inside one TXT
    // record are joined with nothing between them.
    const std::string big(700, 'k');
    auto truncated = [](const std::string& q) {
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) { m.Header().SetIsTruncated(true); })}};
    };
    // The first handler answers UDP, the second TCP. A TCP handler gets the query without its
    // length but has to put one before its own reply. The bytes after the reply must be left
    // alone, since the announced length is what ends it.
    TScriptedDns server(truncated, [&](const std::string& q) {
        return WithLength(TxtReply(q, big)) + "trailing bytes belong to nothing";
    });
    TQuery query(server.Port());
    std::vector<std::string> sent, received;
    query.OnSendPacket = [&](TzuObject*, TzuStream& s) {
        // The bytes are copied into strings so they can be compared after the look-up. The cast is
        // unchecked: it relies on the component passing a TzuMemoryStream to both packet events.
        sent.emplace_back(static_cast<TzuMemoryStream&>(s).View());
    };
    query.OnReceivePacket = [&](TzuObject*, TzuStream& s) {
        received.emplace_back(static_cast<TzuMemoryStream&>(s).View());
    };
    EXPECT_EQ(query.ResolveTXT("big._domainkey.example.com"), big);
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].tcp);
    EXPECT_TRUE(seen[1].tcp);
    // The equality covers the ID too: the repeat over TCP is byte for byte the UDP query with two
    // length bytes in front. The events see the same form as the wire, length included.
    EXPECT_EQ(seen[1].bytes, WithLength(seen[0].bytes));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], seen[0].bytes);
    EXPECT_EQ(sent[1], seen[1].bytes);
    ASSERT_EQ(received.size(), 2u);
    // The TCP reply with its length in front.
    EXPECT_GE(received[1].size(), 2 + big.size());
    // The first two bytes are the length, so the ID of the TCP reply is at offset 2. It is
    // compared with the ID at the start of the UDP query.
    EXPECT_EQ(received[1].substr(2, 2), seen[0].bytes.substr(0, 2));

    // Under dpUseUdp the truncated reply is the answer.
    query.SetProtocol(TzuDnsProtocol::dpUseUdp);
    // The truncated reply carries no records, so the text is empty, and no error is raised for it.
    // The count of 3 below is the two queries of the first look-up and this single one.
    EXPECT_EQ(query.ResolveTXT("big._domainkey.example.com"), "");
    EXPECT_TRUE(query.Response().Header().IsTruncated());
    EXPECT_EQ(server.Seen().size(), 3u);
}

// Only what answers the question is taken from a reply: a record of another
// owner is no key record of the name asked, however it came into the answer.
TEST(DnsQuery, OnlyRecordsOfTheQuestionOrItsCnameChainAreAnswers) {
    const std::string asked = "sel._domainkey.example.test";
    auto cname = [](const std::string& owner, const std::string& target) {
        return Record(owner, &TzuDnsCNAMERecord::SetPrimaryName, target);
    };
    // A chain of `links` CNAMEs from the question's name, ending in a TXT record.
    auto chain = [&](int links) {
        // Captured by copy, because the returned function is called after chain() has ended and
        // its parameter `links` is gone.
        return [=](TzuDnsMessage& m) {
            std::string owner = asked;
            // For two links this adds asked -> c1, c1 -> c2 and then the TXT record under c2,
            // three records in all. The owner moves on to the target each time, so the text sits
            // where the last alias leads.
            for (int i = 1; i <= links; ++i) {
                const std::string target = "c" + std::to_string(i) + ".example.test";
                m.Answers().Add(cname(owner, target));
                owner = target;
            }
            m.Answers().Add(Txt(owner, "end of chain"));
        };
    };
    // `result` is what ResolveTXT returns, `kept` the number of answer records left in the
    // response afterwards. The two are separate: a CNAME on the way counts as kept though it adds
    // no text.
    struct TCase {
        const char* what;
        std::function<void(TzuDnsMessage&)> fill;
        std::string result;
        int kept;
    };
    // The limit is tested from both sides. A chain of kMaxCnameChain links keeps all its CNAMEs
    // and the TXT record, one more than the limit. With one more link the same number is kept, but
    // now all of them are CNAMEs, and the text behind the last is dropped.
    const TCase cases[] = {
        {"another owner", [](TzuDnsMessage& m) { m.Answers().Add(Txt("sel.evil.test", "forged")); },
         "", 0},
        {"another owner before the genuine one",
         [&](TzuDnsMessage& m) {
             m.Answers().Add(Txt("sel.evil.test", "forged"));
             m.Answers().Add(Txt(asked, "genuine"));
         },
         "genuine", 1},
        {"the owner in other letter case",
         [](TzuDnsMessage& m) { m.Answers().Add(Txt("SEL._DomainKey.example.TEST", "genuine")); },
         "genuine", 1},
        {"a name below the question's",
         [&](TzuDnsMessage& m) { m.Answers().Add(Txt("x." + asked, "forged")); }, "", 0},
        {"a chain of two", chain(2), "end of chain", 3},
        {"a chain listed backwards",
         [&](TzuDnsMessage& m) {
             // The text comes before the alias that leads to it, and that alias before the one for
             // the name asked. A single pass down the answers would still know just the name asked
             // when it met the first two records.
             m.Answers().Add(Txt("b.example.test", "genuine"));
             m.Answers().Add(cname("a.example.test", "b.example.test"));
             m.Answers().Add(cname(asked, "a.example.test"));
         },
         "genuine", 3},
        {"an alias of another name",
         [&](TzuDnsMessage& m) {
             // The alias is sound in itself, but it starts at a name nobody asked for, so neither
             // it nor the text it leads to belongs to the answer.
             m.Answers().Add(cname("other.example.test", "b.example.test"));
             m.Answers().Add(Txt("b.example.test", "forged"));
         },
         "", 0},
        {"a record where no alias leads",
         [&](TzuDnsMessage& m) {
             // The alias is kept because its owner is the name asked. It leads to another name
             // than the one the text belongs to, which leaves one record and no text.
             m.Answers().Add(cname(asked, "a.example.test"));
             m.Answers().Add(Txt("b.example.test", "forged"));
         },
         "", 1},
        {"a loop",
         [&](TzuDnsMessage& m) {
             // Following the aliases must come to an end although they lead back to the start.
             // Both names have been reached by then, so the text under the second one still
             // counts.
             m.Answers().Add(cname(asked, "a.example.test"));
             m.Answers().Add(cname("a.example.test", asked));
             m.Answers().Add(Txt("a.example.test", "genuine"));
         },
         "genuine", 3},
        {"the longest chain followed", chain(TzuDnsQuery::kMaxCnameChain), "end of chain",
         TzuDnsQuery::kMaxCnameChain + 1},
        {"one link more", chain(TzuDnsQuery::kMaxCnameChain + 1), "",
         TzuDnsQuery::kMaxCnameChain + 1},
    };
    for (const TCase& c : cases) {
        TScriptedDns server([&](const std::string& q) { return TDatagrams{{ReplyTo(q, c.fill)}}; });
        TQuery query(server.Port());
        EXPECT_EQ(query.ResolveTXT(asked), c.result) << c.what;
        // What a DKIM verifier reads of the reply holds nothing else.
        EXPECT_EQ(query.Response().Answers().Count(), c.kept) << c.what;
    }
}

// zu-dns shows the reply as the resolver reads it: a record of another owner
// is counted, not shown, and no part of the TXT line.
TEST(DnsQuery, ToolLeavesOutAnswersOfOtherNames) {
    // The foreign record comes first, so a tool that showed the first answer, or joined them all,
    // would print it.
    TScriptedDns server([](const std::string& q) {
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
            m.Answers().Add(Txt("sel.evil.test", "v=DKIM1; p=forged"));
            m.Answers().Add(Txt(m.Queries()[0].Name(), "v=DKIM1; p=genuine"));
        })}};
    });
    std::string out;
    // The macro is a string literal that is joined to the arguments after it. The tool gets the
    // server's port on its command line, and its output goes into `out`, which each check prints
    // if it fails.
    ASSERT_EQ(test::RunCommand(ZU_DNS_TOOL " @127.0.0.1:" + std::to_string(server.Port()) +
                                   " TXT sel._domainkey.example.test",
                               out),
              0)
        << out;
    EXPECT_EQ(out.find("forged"), std::string::npos) << out;
    // The line breaks on both sides pin the whole line, including the singular "record" for a
    // count of one.
    EXPECT_NE(out.find("\n;; 1 answer record of other names ignored\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n;; TXT: v=DKIM1; p=genuine\n"), std::string::npos) << out;
}

// A referral counts for a zone that holds the question's name, and its glue
// only for a name server inside that zone: any other address would be the
// referring server's word for a zone it does not serve.
TEST(DnsQuery, ReferralGlueCountsOnlyInsideTheReferredZone) {
    // The question is for sel._domainkey.example in each case. What varies is the zone the
    // referral names and the name server it gives; the glue address is the second server's every
    // time.
    struct TCase {
        const char* what;
        const char* zone;
        const char* nameServer;
        bool followed;
    };
    // Zones are compared label by label: "example" ends with the letters of "ample", but no label
    // begins there, so that zone does not hold the name. The root zone, the empty name, holds
    // every name and so every name server as well.
    const TCase cases[] = {
        {"a name server outside the zone", "example", "ns.evil", false},
        {"a referral for another zone", "other", "ns.other", false},
        {"a zone that only ends like the name", "ample", "ns.ample", false},
        {"a name server inside the zone", "example", "ns.example", true},
        {"the root zone", "", "ns.anywhere", true},
    };
    for (const TCase& c : cases) {
        // The component has one port for all the servers it asks, so parent and child need
        // different loopback addresses on the same port.
        auto servers = test::OnOnePort(
            [&](const std::string& q) {
                return TDatagrams{{ReplyTo(q, [&](TzuDnsMessage& m) {
                    m.NameServers().Add(
                        Record(c.zone, &TzuDnsNSRecord::SetNameServer, c.nameServer));
                    m.AdditionalRecords().Add(
                        Record(c.nameServer, &TzuDnsARecord::SetIPAddress, "127.0.0.6"));
                })}};
            },
            "127.0.0.1", [](const std::string& q) { return TDatagrams{{TxtReply(q, "child")}}; },
            "127.0.0.6");
        // Through the root list: a name server whose address is needed is
        // looked up there (and the parent answers with its referral again).
        TQuery query(servers.first->Port(), "");
        query.RootNameServers().Add("127.0.0.1");
        query.SetUseRecursiveQueries(true);
        // When the referral is not followed, the parent's reply stands, and it has no TXT record.
        // The two checks below tell that from a child that was asked in vain: it saw no query, and
        // no name server was recorded.
        EXPECT_EQ(query.ResolveTXT("sel._domainkey.example"), c.followed ? "child" : "") << c.what;
        EXPECT_EQ(servers.second->Seen().size(), c.followed ? 1u : 0u) << c.what;
        EXPECT_EQ(query.NameServerInfo() != nullptr, c.followed) << c.what;
    }
}

// Queries offer EDNS, and a datagram is read whole whatever its size: a
// server may send more than 512 bytes without setting TC.
TEST(DnsQuery, QueriesOfferEdnsAndRepliesAreReadWhole) {
    // Well over 512 bytes, and TC is not set. No TCP handler is given, so the text has to come out
    // of the one datagram.
    const std::string big(3000, 'k');
    TScriptedDns server([&](const std::string& q) { return TDatagrams{{TxtReply(q, big)}}; });
    TQuery query(server.Port());
    EXPECT_EQ(query.ResolveTXT("big._domainkey.example.com"), big);
    // Parses the i-th query the server saw. The bytes are copied to a local first, because the
    // span passed to Parse owns nothing and must not outlast them. at() throws if fewer queries
    // came in.
    auto sentMessage = [&](std::size_t i) {
        auto m = std::make_unique<TzuDnsMessage>();
        const std::string bytes = server.Seen().at(i).bytes;
        m->Parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        return m;
    };
    const auto withEdns = sentMessage(0);
    ASSERT_EQ(withEdns->AdditionalRecords().Count(), 1);
    // The record belongs to the parsed message, so `withEdns` has to live as long as this pointer
    // is used.
    const TzuDnsOPTRecord* opt = withEdns->Opt();
    ASSERT_NE(opt, nullptr);
    // An OPT record is owned by the root, so its name is empty, and the field that is otherwise
    // CLASS carries the payload size. A TTL of zero means no extended response code, version 0 and
    // no flags.
    EXPECT_EQ(opt->Name(), "");
    EXPECT_EQ(opt->UdpPayloadSize(), TzuDnsQuery::kDefaultEdnsPayloadSize);
    EXPECT_EQ(opt->TTL(), 0u);
    EXPECT_TRUE(opt->Options().empty());
    // The query the caller sees is the one it built.
    EXPECT_EQ(query.Query().AdditionalRecords().Count(), 0);

    // Zero turns the OPT record off. The reply is still read whole, so the size offered to the
    // server does not limit what is read.
    query.SetEdnsPayloadSize(0);
    EXPECT_EQ(query.ResolveTXT("big._domainkey.example.com"), big);
    EXPECT_EQ(sentMessage(1)->AdditionalRecords().Count(), 0);
    EXPECT_EQ(server.Seen().size(), 2u);
}

// A server that does not take the OPT record is asked again without it, over
// the protocol in use, once.
TEST(DnsQuery, AServerThatRefusesEdnsIsAskedAgainWithout) {
    // Expects a bare message; a query seen over TCP has to lose its length bytes first.
    auto hasOpt = [](const std::string& q) {
        TzuDnsMessage m;
        m.Parse(std::span(reinterpret_cast<const std::uint8_t*>(q.data()), q.size()));
        return m.Opt() != nullptr;
    };
    struct TCase {
        const char* what;
        std::function<void(TzuDnsMessage&)> refuse;
    };
    const TCase cases[] = {
        {"FORMERR",
         [](TzuDnsMessage& m) {
             // The OPT record is taken out as well, as in the reply of a server that does not know
             // EDNS at all. In the next case the server knows it and refuses the version, so its
             // reply keeps the record.
             m.Header().SetResponseCode(zuDnsFormatError);
             m.AdditionalRecords().Clear();
         }},
        {"BADVERS",
         [](TzuDnsMessage& m) {
             // The reply still carries an OPT record at this point. If it did not, the cast to a
             // reference would throw instead of yielding a null pointer.
             auto& opt = dynamic_cast<TzuDnsOPTRecord&>(m.AdditionalRecords()[0]);
             // A response code above 15 does not fit the header's four bits, so its upper bits
             // travel in the top byte of the OPT record's TTL. BADVERS is 16: 16 >> 4 is 1, placed
             // in the top byte, and the header's part stays 0. A reader of the header alone would
             // see no error.
             opt.SetTTL(std::uint32_t{zuDnsBadVersion >> 4} << 24);
         }},
    };
    for (const TCase& c : cases) {
        for (const TzuDnsProtocol protocol : {TzuDnsProtocol::dpUseUdp, TzuDnsProtocol::dpUseTcp}) {
            // One function serves both protocols and decides by the query, not by a count. A
            // repeat that still carried the OPT record would be refused again and show up in the
            // result.
            auto answer = [&](const std::string& q) {
                return hasOpt(q) ? ReplyTo(q, c.refuse) : TxtReply(q, "without EDNS");
            };
            TScriptedDns server([&](const std::string& q) { return TDatagrams{{answer(q)}}; },
                                [&](const std::string& q) { return WithLength(answer(q)); });
            TQuery query(server.Port());
            query.SetProtocol(protocol);
            EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "without EDNS") << c.what;
            const auto seen = server.Seen();
            ASSERT_EQ(seen.size(), 2u) << c.what;
            const bool tcp = protocol == TzuDnsProtocol::dpUseTcp;
            // Seen() keeps the two length bytes of a TCP query, though the handler is given the
            // query without them. They are cut off so that hasOpt and IdOf find the header at the
            // start.
            const std::string first = tcp ? seen[0].bytes.substr(2) : seen[0].bytes;
            const std::string second = tcp ? seen[1].bytes.substr(2) : seen[1].bytes;
            EXPECT_TRUE(hasOpt(first)) << c.what;
            EXPECT_FALSE(hasOpt(second)) << c.what;
            // Each query of its own ID.
            EXPECT_NE(IdOf(first), IdOf(second)) << c.what;
            EXPECT_EQ(IdOf(second), query.Query().Header().ID()) << c.what;
        }
    }

    // A server that refuses the question itself is not asked a third time.
    TScriptedDns refusing([](const std::string& q) {
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
            m.Header().SetResponseCode(zuDnsFormatError);
            m.AdditionalRecords().Clear();
        })}};
    });
    TQuery query(refusing.Port());
    try {
        query.ResolveTXT("sel._domainkey.example.com");
        ADD_FAILURE() << "no error";
    } catch (const EzuDnsError& e) {
        EXPECT_EQ(e.ErrorCode(), zuDnsFormatError);
    }
    // One query with the OPT record and one without. The second refusal can't be put down to EDNS
    // any more, so it is thrown to the caller.
    EXPECT_EQ(refusing.Seen().size(), 2u);
}

// Over UDP a reply that does not match is dropped and the wait goes on. A TCP connection has one
// peer and one reply to come, so here a mismatch is an error at once.
TEST(DnsQuery, TcpRepliesAreReadExactly) {
    struct TCase {
        const char* what;
        std::function<std::string(const std::string& query)> reply;
        std::int32_t code;  // 0: the answer comes through
    };
    // The first three cases break off at different points: inside the message, after one of the
    // two length bytes, and before any byte. All three give the same error code, and none may end
    // in a wait for the time-out. The last case has a second framed message behind the reply,
    // which must be left unread.
    const TCase cases[] = {
        {"closed before the announced length",
         [](const std::string& q) { return WithLength(TxtReply(q, "whole")).substr(0, 20); },
         zuDnsInvalidDatagramSize},
        {"closed inside the length", [](const std::string&) { return std::string("\x01"); },
         zuDnsInvalidDatagramSize},
        {"closed at once", [](const std::string&) { return std::string(); },
         zuDnsInvalidDatagramSize},
        {"another ID",
         [](const std::string& q) { return WithLength(WithId(TxtReply(q, "x"), IdOf(q) ^ 1)); },
         zuDnsReplyMismatch},
        {"another question",
         [](const std::string& q) {
             return WithLength(ReplyTo(q, [](TzuDnsMessage& m) { m.Queries()[0].SetName("x"); }));
         },
         zuDnsReplyMismatch},
        {"more after it",
         [](const std::string& q) { return WithLength(TxtReply(q, "whole")) + WithLength("x"); },
         0},
    };
    for (const TCase& c : cases) {
        TScriptedDns server(nullptr, c.reply);
        TQuery query(server.Port());
        query.SetProtocol(TzuDnsProtocol::dpUseTcp);
        try {
            // Each case passes by one of two ways: the text comes through and the code must be 0,
            // or an error is thrown and must carry the case's code. The second check catches a
            // case that should have failed but returned the text.
            EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "whole") << c.what;
            EXPECT_EQ(c.code, 0) << c.what;
        } catch (const EzuDnsError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.what << ": " << e.Message();
        }
        // Checked after success and failure alike: an error in the middle of a reply must not
        // leave the connection open for the next look-up.
        EXPECT_FALSE(query.TcpClient().Active()) << c.what;
    }
}

// One time-out for the whole reply, not one per byte that trickles in.
TEST(DnsQuery, ATcpReplyThatTricklesInTimesOut) {
    // Each byte comes well within the time-out, so a limit that started again at every read would
    // not end this look-up until the whole reply was in.
    TScriptedDns server(nullptr, [](const std::string& q) { return WithLength(TxtReply(q, "x")); });
    server.SetTcpTrickle(50);
    TQuery query(server.Port());
    query.SetProtocol(TzuDnsProtocol::dpUseTcp);
    query.SetTimeOut(400);
    try {
        query.ResolveTXT("sel._domainkey.example.com");
        FAIL() << "no error";
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError) << e.Message();
    }
    // The connection's own time-out is the query's again.
    EXPECT_EQ(query.TcpClient().TimeOut(), 400);
}

TEST(DnsQuery, TxtResultsAreQuotedAndJoined) {
    struct TCase {
        std::vector<std::string> texts;
        std::string result;
    };
    // Several records are each put in quotes and joined by commas; a single one comes out bare. A
    // text that has quotes in it already gets no more: "a" stays as it is beside "b", and say "hi"
    // goes in unchanged. With no records at all the result is empty, the same as for one empty
    // text.
    const TCase cases[] = {
        {{"a", "b"}, "\"a\",\"b\""},
        {{"v=DKIM1; p=abc"}, "v=DKIM1; p=abc"},
        {{""}, ""},
        {{"", "b"}, "\"\",\"b\""},
        // One record: quotes that begin and end the result go.
        {{"\"quoted\""}, "quoted"},
        {{"\"a\"", "b"}, "\"a\",\"b\""},
        {{"say \"hi\"", "x"}, "say \"hi\",\"x\""},
        {{}, ""},
    };
    for (const TCase& c : cases) {
        // Written by hand: an empty character-string cannot be built.
        TScriptedDns server([&](const std::string& q) {
            TWire w;
            // The answer count comes from the list, so the case without texts yields a valid reply
            // with no answers. Each record's owner is a pointer to offset 12, the question's name,
            // and its data is one length byte followed by the text, which must therefore stay
            // within 255 bytes.
            w.Word(IdOf(q)).Word(0x8180).Word(1).Word(static_cast<unsigned>(c.texts.size()));
            w.Word(0).Word(0).Raw(QuestionOf(q));
            for (const std::string& t : c.texts)
                w.Pointer(12).RecordTail(16, static_cast<char>(t.size()) + t);
            return TDatagrams{{w.Str()}};
        });
        TQuery query(server.Port());
        EXPECT_EQ(query.ResolveTXT("t.example.com"), c.result);
    }
}

TEST(DnsQuery, ResultListsComeFromTheirSections) {
    TScriptedDns server([](const std::string& q) {
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
            const std::string name = m.Queries()[0].Name();
            // The question's name is an alias here, so the text belongs to the target and reaches
            // the result through the CNAME.
            m.Answers().Add(Record(name, &TzuDnsCNAMERecord::SetPrimaryName, "target.example"));
            m.Answers().Add(Txt("target.example", "text"));
            m.NameServers().Add(Record("example", &TzuDnsNSRecord::SetNameServer, "ns1.example"));
            m.NameServers().Add(Record("example", &TzuDnsNSRecord::SetNameServer, "ns2.example"));
            m.AdditionalRecords().Add(
                Record("ns1.example", &TzuDnsARecord::SetIPAddress, "192.0.2.1"));
            m.AdditionalRecords().Add(
                Record("ns1.example", &TzuDnsAAAARecord::SetIPv6Address, "2001:db8::53"));
            m.AdditionalRecords().Add(
                Record("ns2.example", &TzuDnsARecord::SetIPAddress, "192.0.2.2"));
            m.AdditionalRecords().Add(
                Record("other.example", &TzuDnsCNAMERecord::SetPrimaryName, "x.example"));
        })}};
    });
    TQuery query(server.Port());
    EXPECT_EQ(query.ResolveTXT("alias.example"), "text");
    // The additional section holds four records of three types. A and AAAA records go to separate
    // lists in the order of the reply, and both keep the name server's name as theirs.
    ASSERT_EQ(query.Hosts().Count(), 2);
    EXPECT_EQ(query.Hosts()[0].IPAddress(), "192.0.2.1");
    EXPECT_EQ(query.Hosts()[0].Name(), "ns1.example");
    EXPECT_EQ(query.Hosts()[1].Name(), "ns2.example");
    ASSERT_EQ(query.IPv6Hosts().Count(), 1);
    EXPECT_EQ(query.IPv6Hosts()[0].IPAddress(), "2001:DB8::53");
    EXPECT_EQ(query.NameServers().Lines(),
              (std::vector<std::string>{"ns1.example", "ns2.example"}));
    // The aliases are the owners of CNAME records, not their targets. They come from the answers
    // first and then from the additional section.
    EXPECT_EQ(query.Aliases().Lines(),
              (std::vector<std::string>{"alias.example", "other.example"}));
    EXPECT_TRUE(query.MailServers().Empty());
    // No referral was followed, since recursive queries were not asked for; the NS records alone
    // do not set this.
    EXPECT_EQ(query.NameServerInfo(), nullptr);
}

TEST(DnsQuery, EveryServerFailingGivesAnEmptyResult) {
    // A failure reply that still carries an answer: nothing of it stays.
    TScriptedDns failing([](const std::string& q) {
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
            m.Header().SetResponseCode(2);
            m.Answers().Add(Txt(m.Queries()[0].Name(), "half-read"));
        })}};
    });
    TQuery query(failing.Port(), "");
    // The same address twice counts as two entries, and each is asked once, hence the two queries
    // at the end.
    query.RootNameServers().Add("127.0.0.1");
    query.RootNameServers().Add("127.0.0.1");
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "");
    // No server answered properly, so none is remembered. The response is emptied too: neither the
    // question nor the record of the last failing reply may be taken for a result.
    EXPECT_EQ(query.Server(), "");
    EXPECT_EQ(query.Response().Answers().Count(), 0);
    EXPECT_EQ(query.Response().Queries().Count(), 0);
    EXPECT_EQ(failing.Seen().size(), 2u);
}

TEST(DnsQuery, AServerThatDoesNotAnswerGivesWayToTheNext) {
    // The second on another loopback address, on the same port.
    auto servers = test::OnOnePort(
        nullptr, "127.0.0.1",
        [](const std::string& q) { return TDatagrams{{TxtReply(q, "second")}}; }, "127.0.0.5");
    TScriptedDns& silent = *servers.first;
    TQuery query(silent.Port(), "");
    // The silent server costs this whole time before the next one is asked, so it is kept short.
    query.SetTimeOut(300);
    query.RootNameServers().Add("127.0.0.1");
    query.RootNameServers().Add("127.0.0.5");
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "second");
    EXPECT_EQ(query.Server(), "127.0.0.5");
    EXPECT_EQ(silent.Seen().size(), 1u);
    // The next look-up goes straight to the one that answered.
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "second");
    // Still 1: the server that answered is remembered in Server(), so the second look-up does not
    // wait for the silent one again.
    EXPECT_EQ(silent.Seen().size(), 1u);
}

TEST(DnsQuery, AnAbortEndsTheLookUpWithoutAskingTheNextServer) {
    auto servers = test::OnOnePort(nullptr, "127.0.0.1", nullptr, "127.0.0.5");
    TQuery query(servers.first->Port(), "");
    // Only the abort can end the wait in the time a test takes.
    query.SetTimeOut(3600000);
    query.RootNameServers().Add("127.0.0.1");
    query.RootNameServers().Add("127.0.0.5");
    int sent = 0;
    query.OnSendPacket = [&](TzuObject*, TzuStream&) {
        // Aborts during the first send alone, so that the second look-up below can run its course
        // with the same handler in place.
        if (++sent == 1) query.Abort();
    };
    // An abort gives an empty result and no exception, and the second server in the list is not
    // tried.
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "");
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(servers.second->Seen().size(), 0u);
    // The next look-up asks again.
    query.SetTimeOut(300);
    query.ResolveTXT("sel._domainkey.example.com");
    // One send from the aborted look-up and two from this one, which asks both silent servers in
    // turn. An abort therefore does not last beyond the look-up it ended.
    EXPECT_EQ(sent, 3);
}

TEST(DnsQuery, ServersComeFromTheResolverConfigurationInOrder) {
    // The process ID in the file name keeps test runs that go on at the same time from writing
    // over each other's file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("zu-resolv-" + std::to_string(getpid()) + ".conf");
    // The lines cover a comment, other keywords, a comment after an address, leading blanks, a tab
    // as separator and two addresses joined by a comma. Repeated addresses are dropped without
    // regard to letter case, and the first spelling stays: FE80::1 is kept and fe80::1 is left
    // out.
    test::WriteFile(path,
                    "# comment\nsearch example\nnameserver 127.0.0.7\n"
                    "nameserver FE80::1 ; trailing comment\nnameserver 127.0.0.7\n"
                    "  nameserver\tfe80::1\nnameserver 127.0.0.8,127.0.0.9\noptions ndots:1\n");
    TzuStringList servers;
    TzuDnsQuery::ReadResolvConf(path.string(), servers);
    EXPECT_EQ(servers.Lines(),
              (std::vector<std::string>{"127.0.0.7", "FE80::1", "127.0.0.8", "127.0.0.9"}));

    TScriptedDns server([](const std::string& q) { return TDatagrams{{TxtReply(q, "found")}}; },
                        nullptr, "127.0.0.9");
    test::WriteFile(path, "nameserver 127.0.0.9\n");
    TQuery query(server.Port(), "");
    // Replaces the path TQuery sets. Server and list are both empty, so the look-up has to read
    // this file, and what it read is then found in RootNameServers().
    query.SetResolvConfPath(path.string());
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example.com"), "found");
    EXPECT_EQ(query.RootNameServers().Lines(), (std::vector<std::string>{"127.0.0.9"}));
    EXPECT_EQ(query.Server(), "127.0.0.9");
    std::filesystem::remove(path);

    TzuStringList none;
    // A file that can't be opened leaves the list empty and raises no error.
    TzuDnsQuery::ReadResolvConf("/nonexistent/resolv.conf", none);
    EXPECT_TRUE(none.Empty());
}

// Every query is answered with a referral to a name server whose address
// needs another referral: the look-ups must end.
TEST(DnsQuery, ReferralDepthIsBoundedThroughNameServerLookUps) {
    TScriptedDns server([](const std::string& q) {
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
            // The counter is kept between calls, so each referral names a server that has not come
            // up before. A name already looked up can't be what ends the chain.
            static int n = 0;
            m.NameServers().Add(Record("loop.example", &TzuDnsNSRecord::SetNameServer,
                                       "ns" + std::to_string(++n) + ".loop.example"));
        })}};
    });
    for (int max : {0, 1, 4}) {
        TQuery query(server.Port(), "");
        query.RootNameServers().Add("127.0.0.1");
        query.SetUseRecursiveQueries(true);
        query.SetMaxRecursiveQueries(max);
        const std::size_t before = server.Seen().size();
        EXPECT_EQ(query.ResolveTXT("x.loop.example"), "");
        // With a maximum of 0 the first query is still sent, with 1 one more for the name server's
        // address, and with 4 five in all. The server is shared by the three runs, so the count
        // before each is subtracted.
        EXPECT_EQ(server.Seen().size() - before, static_cast<std::size_t>(max + 1)) << max;
    }
}

// A referral to three name servers without glue, each of whose look-ups is
// answered the same way: within the depth bound alone that is 1 + 3 + 9 + 27
// + 81 queries, and a reply of a few hundred name servers would make it
// millions. One look-up sends a bounded number of queries, whatever the
// replies say.
TEST(DnsQuery, ReferralsSendABoundedNumberOfQueriesInAll) {
    TScriptedDns server([](const std::string& q) {
        return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
            // Fresh names again, three to a reply, so each branch of the tree needs look-ups of
            // its own.
            static int n = 0;
            for (int i = 0; i < 3; ++i)
                m.NameServers().Add(Record("wide.example", &TzuDnsNSRecord::SetNameServer,
                                           "ns" + std::to_string(++n) + ".wide.example"));
        })}};
    });
    TQuery query(server.Port(), "");
    query.RootNameServers().Add("127.0.0.1");
    query.SetUseRecursiveQueries(true);
    EXPECT_EQ(query.ResolveTXT("x.wide.example"), "");
    // An exact count, not an upper bound: it shows that the look-up used its whole allowance and
    // stopped there, before the depth limit alone would have ended it.
    EXPECT_EQ(server.Seen().size(), static_cast<std::size_t>(TzuDnsQuery::kMaxQueriesPerLookUp));
    // The root that answered the first query stays the one to ask, and its
    // referral is what the look-up gives.
    EXPECT_EQ(query.Server(), "127.0.0.1");
    EXPECT_EQ(query.NameServers().Count(), 3);
    // Every look-up has the whole allowance again.
    EXPECT_EQ(query.ResolveTXT("x.wide.example"), "");
    // The allowance belongs to one call of ResolveTXT. If it were not renewed, the second look-up
    // would send fewer queries or none.
    EXPECT_EQ(server.Seen().size(),
              2 * static_cast<std::size_t>(TzuDnsQuery::kMaxQueriesPerLookUp));
}

TEST(DnsQuery, ReferralFollowsTheGlueOfTheFirstNameServer) {
    auto servers = test::OnOnePort(
        [](const std::string& q) {
            return TDatagrams{{ReplyTo(q, [](TzuDnsMessage& m) {
                m.NameServers().Add(
                    Record("example", &TzuDnsNSRecord::SetNameServer, "ns.example"));
                // The glue's owner is written in another letter case than the name in the NS
                // record and must still be found. NameServerInfo() below gives the name as the NS
                // record has it.
                m.AdditionalRecords().Add(
                    Record("NS.example", &TzuDnsARecord::SetIPAddress, "127.0.0.6"));
            })}};
        },
        "127.0.0.1", [](const std::string& q) { return TDatagrams{{TxtReply(q, "child")}}; },
        "127.0.0.6");
    TScriptedDns& parent = *servers.first;
    TScriptedDns& child = *servers.second;
    TQuery query(parent.Port());
    query.SetUseRecursiveQueries(true);
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example"), "child");
    ASSERT_NE(query.NameServerInfo(), nullptr);
    EXPECT_EQ(query.NameServerInfo()->IPAddress(), "127.0.0.6");
    EXPECT_EQ(query.NameServerInfo()->Name(), "ns.example");
    // Following a referral does not change the server to ask: the next look-up starts at the
    // parent again.
    EXPECT_EQ(query.Server(), "127.0.0.1");

    // At level 0 the referral level sends nothing: the response ends up empty.
    query.SetMaxRecursiveQueries(0);
    EXPECT_EQ(query.ResolveTXT("sel._domainkey.example"), "");
    EXPECT_EQ(query.Response().Answers().Count(), 0);
    EXPECT_EQ(query.Response().NameServers().Count(), 0);
    // Still the one query from the first look-up: at level 0 the child is not contacted, although
    // its address was in the parent's reply.
    EXPECT_EQ(child.Seen().size(), 1u);
}

TEST(DnsQuery, SettingsReachTheClientsAndEventsFire) {
    TScriptedDns server([](const std::string& q) { return TDatagrams{{TxtReply(q, "x")}}; });
    TQuery query(server.Port());
    int changes = 0;
    // Set after TQuery's constructor has made its own settings, so those changes are not counted.
    query.OnChanged = [&](TzuObject* sender) {
        EXPECT_EQ(sender, &query);
        ++changes;
    };
    int udpSetups = 0;
    // The client is checked inside the event, which shows that its settings are already in place
    // when a handler gets to change them.
    query.OnSetupUdpClient = [&](TzuObject* sender, TzuUdpClient& client) {
        EXPECT_EQ(sender, &query);
        EXPECT_EQ(client.Server(), query.Server());
        EXPECT_EQ(client.Port(), query.Port());
        EXPECT_EQ(client.DatagramSize(), TzuDnsQuery::kMaxDatagramSize);
        EXPECT_EQ(client.TimeOut(), query.TimeOut());
        ++udpSetups;
    };
    query.OnSetupTcpClient = [&](TzuObject*, TzuTcpClientTls& client) {
        EXPECT_EQ(client.BatchSize(), query.BatchSize());
        EXPECT_EQ(client.UseTLS(), TzuClientTlsMode::ctNone);
    };
    query.ResolveTXT("a.example");
    EXPECT_EQ(udpSetups, 1);
    query.SetTimeOut(1234);
    EXPECT_EQ(query.UdpClient().TimeOut(), 1234);
    // A new time-out is passed on to the client at once, not at the next look-up, and the event
    // fires again because of it.
    EXPECT_EQ(udpSetups, 2);
    query.SetTimeOut(1234);
    query.SetUsePrimaryServer(true);
    query.SetProtocol(TzuDnsProtocol::dpUseTcp);
    // Time-out, primary server and protocol make three. Setting 1234 a second time changes nothing
    // and so fires no event.
    EXPECT_EQ(changes, 3);
    query.SetBatchSize(4096);
    EXPECT_EQ(query.TcpClient().BatchSize(), 4096);
    // Both clients are closed after every exchange.
    EXPECT_FALSE(query.UdpClient().Active());
}

}  // namespace
}  // namespace zu

namespace zu {
namespace {

// A handler that frees the component while it waits for the reply: the wait
// ends, and the component goes once the look-up has returned.
TEST(DnsQuery, FreedFromAHandlerWhileWaiting) {
    TScriptedDns silent(nullptr);
    // Allocated with new and not deleted here, because the handler gives the object away to
    // TzuDeferredFree. A smart pointer would free it a second time.
    auto* query = new TQuery(silent.Port());
    query->SetTimeOut(60000);
    // The look-up is still running on this object when the handler is called, so it must not be
    // deleted on the spot. The long time-out makes sure that it is the request to free it that
    // ends the wait.
    query->OnSendPacket = [query](TzuObject*, TzuStream&) { TzuDeferredFree::Free(query); };
    // The object may be gone once this call has returned, so nothing after it may use the pointer.
    // The result is a string of its own and outlives the component.
    EXPECT_EQ(query->ResolveTXT("sel._domainkey.example.com"), "");
}

}  // namespace
}  // namespace zu
