// zu-dns [@SERVER[:PORT]] [--tcp|--udp] TYPE NAME: asks a name server (the
// system's when none is given) for the records of NAME and prints the parsed
// reply: the header, every section's records and, for TXT, the text a DKIM
// verifier would read. Everything of the server's is escaped as dig writes it
// (names and character-strings with \DDD for any byte outside printable
// ASCII): a reply cannot put control sequences or lines of its own on the
// terminal.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "base/zuAscii.h"
#include "dns/zuDnsQuery.h"
#include "net/zuHostPort.h"
#include "text/zuIdnTranslator.h"

namespace {

using namespace zu;

struct TTypeName {
    const char* name;
    int type;
};

constexpr TTypeName kTypes[] = {
    {"A", zuDnsTypeA},     {"NS", zuDnsTypeNS}, {"CNAME", zuDnsTypeCNAME}, {"SOA", zuDnsTypeSOA},
    {"PTR", zuDnsTypePTR}, {"MX", zuDnsTypeMX}, {"TXT", zuDnsTypeTXT},     {"AAAA", zuDnsTypeAAAA},
};

int TypeOf(std::string_view name) {
    for (const auto& t : kTypes)
        if (AsciiEqualsIgnoreCase(name, t.name)) return t.type;
    return 0;
}

std::string TypeName(int type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.name;
    return "TYPE" + std::to_string(type);
}

const char* ClassName(TzuDnsRecordClass c) {
    switch (c) {
        case TzuDnsRecordClass::rcChaos:
            return "CH";
        case TzuDnsRecordClass::rcHesiod:
            return "HS";
        case TzuDnsRecordClass::rcInternet:
            break;
    }
    return "IN";
}

const char* StatusName(int code) {
    static const char* const kNames[] = {"NOERROR",  "FORMERR", "SERVFAIL",
                                         "NXDOMAIN", "NOTIMP",  "REFUSED"};
    if (code == zuDnsBadVersion) return "BADVERS";
    return code >= 0 && code <= 5 ? kNames[code] : "RCODE";
}

void AppendDecimalEscape(std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + c / 100);
    out += static_cast<char>('0' + c / 10 % 10);
    out += static_cast<char>('0' + c % 10);
}

// A name in the resolver's text form (bytes outside printable ASCII, ".",
// "\\" and space already escaped) as dig writes it: the characters a zone
// file reads specially get a backslash too. Absolute, with its final dot.
std::string PresentName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\\') {
            // An escape of the text form, kept whole.
            const std::size_t length =
                i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9' ? 4 : 2;
            out += name.substr(i, length);
            i += length - 1;
            continue;
        }
        if (c == '"' || c == '(' || c == ')' || c == ';' || c == '@' || c == '$') out += '\\';
        out += c;
    }
    return out + '.';
}

// Text of the server's outside any quotes: a backslash and every byte
// outside printable ASCII escaped.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            AppendDecimalEscape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

// The record's data as a zone file line has it.
std::string DataOf(const TzuDnsRecord& r) {
    if (const auto* name = dynamic_cast<const TzuDnsNameRecord*>(&r))
        return PresentName(name->DataText());
    if (const auto* mx = dynamic_cast<const TzuDnsMXRecord*>(&r))
        return std::to_string(mx->Preference()) + ' ' + PresentName(mx->MailServer());
    if (const auto* soa = dynamic_cast<const TzuDnsSOARecord*>(&r))
        return PresentName(soa->PrimaryNameServer()) + ' ' +
               PresentName(soa->ResponsibleMailbox()) + ' ' + std::to_string(soa->SerialNumber()) +
               ' ' + std::to_string(soa->RefreshInterval()) + ' ' +
               std::to_string(soa->RetryInterval()) + ' ' + std::to_string(soa->ExpirationLimit()) +
               ' ' + std::to_string(soa->MinimumTTL());
    // The strings of a TXT record come quoted and escaped; addresses are ours.
    return r.DataText();
}

void PrintSection(const char* title, const TzuDnsRecordList& records, bool questions) {
    bool titled = false;
    for (const auto& r : records) {
        // The OPT record has a section of its own.
        if (dynamic_cast<const TzuDnsOPTRecord*>(r.get())) continue;
        if (!titled) std::cout << "\n;; " << title << " SECTION:\n";
        titled = true;
        if (questions) {
            std::cout << ';' << PresentName(r->Name()) << '\t' << ClassName(r->RecordClass())
                      << '\t' << TypeName(r->RecordType()) << '\n';
            continue;
        }
        std::cout << PresentName(r->Name()) << '\t' << r->TTL() << '\t'
                  << ClassName(r->RecordClass()) << '\t' << TypeName(r->RecordType()) << '\t'
                  << DataOf(*r) << '\n';
    }
}

void PrintReply(const TzuDnsMessage& reply, const std::string& server, int port) {
    const TzuDnsMessageHeader& h = reply.Header();
    const int code = reply.ExtendedResponseCode();
    std::cout << ";; SERVER: " << EscapeText(server) << '#' << port << '\n';
    std::cout << ";; id: " << h.ID() << ", status: " << StatusName(code) << " (" << code << ")\n";
    std::cout << ";; flags:";
    if (!h.IsQuery()) std::cout << " qr";
    if (h.IsAuthoritativeAnswer()) std::cout << " aa";
    if (h.IsTruncated()) std::cout << " tc";
    if (h.IsRecursionDesired()) std::cout << " rd";
    if (h.IsRecursionAvailable()) std::cout << " ra";
    std::cout << "; QUERY: " << reply.Queries().Count() << ", ANSWER: " << reply.Answers().Count()
              << ", AUTHORITY: " << reply.NameServers().Count()
              << ", ADDITIONAL: " << reply.AdditionalRecords().Count() << '\n';
    if (const TzuDnsOPTRecord* opt = reply.Opt())
        std::cout << "\n;; OPT PSEUDOSECTION:\n; EDNS: " << opt->DataText() << '\n';
    PrintSection("QUESTION", reply.Queries(), true);
    PrintSection("ANSWER", reply.Answers(), false);
    // The resolver keeps only the answers owned by the name asked or by its
    // aliases; the others are no part of the reply it reads.
    if (const int ignored = h.AnswerCount() - reply.Answers().Count(); ignored > 0)
        std::cout << ";; " << ignored << " answer record" << (ignored == 1 ? "" : "s")
                  << " of other names ignored\n";
    PrintSection("AUTHORITY", reply.NameServers(), false);
    PrintSection("ADDITIONAL", reply.AdditionalRecords(), false);
}

int Usage() {
    std::cerr << "usage: zu-dns [@SERVER[:PORT]] [--tcp|--udp] TYPE NAME\n"
                 "TYPE: A, NS, CNAME, SOA, PTR, MX, TXT or AAAA\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string server;
    int port = TzuDnsQuery::kDefaultPort;
    TzuDnsProtocol protocol = TzuDnsProtocol::dpAutodetect;
    std::string typeText, name;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() > 1 && arg.front() == '@' && server.empty() && typeText.empty()) {
            const auto where = ParseHostPort(arg.substr(1), port);
            if (!where) return Usage();
            server = where->Host;
            port = where->Port;
        } else if (arg == "--tcp") {
            protocol = TzuDnsProtocol::dpUseTcp;
        } else if (arg == "--udp") {
            protocol = TzuDnsProtocol::dpUseUdp;
        } else if (typeText.empty() && !arg.starts_with("-")) {
            typeText = arg;
        } else if (name.empty() && !arg.starts_with("-")) {
            name = arg;
        } else {
            return Usage();
        }
    }
    const int type = TypeOf(typeText);
    if (type == 0 || name.empty()) return Usage();

    TzuDnsQuery query;
    query.SetServer(server);
    query.SetPort(port);
    query.SetProtocol(protocol);
    query.SetDisableGuiProcessing(true);
    std::string txt;
    try {
        if (type == zuDnsTypeTXT) {
            txt = query.ResolveTXT(name);
        } else {
            query.Clear();
            TzuDnsMessage& q = query.Query();
            q.Header().SetIsQuery(true);
            q.Header().SetIsRecursionDesired(query.IsRecursiveDesired());
            std::unique_ptr<TzuDnsRecord> question = q.CreateRecord(type);
            // As ResolveTXT asks: an international name goes out in its ASCII form.
            question->SetName(query.TranslateIDN() ? TzuIdnTranslator::EncodeDomain(name) : name);
            q.Queries().Add(std::move(question));
            query.Resolve();
        }
    } catch (const EzuDnsError& e) {
        // A reply with a response code is still a reply: it is shown below.
        if (e.ErrorCode() <= 0) {
            std::cerr << "zu-dns: " << e.Message() << " (" << e.ErrorCode() << ")\n";
            return 1;
        }
    } catch (const EzuException& e) {
        std::cerr << "zu-dns: " << e.Message() << " (" << e.ErrorCode() << ")\n";
        return 1;
    }
    if (query.Response().Queries().Empty() && query.Response().Answers().Empty()) {
        std::cerr << "zu-dns: no server answered\n";
        return 1;
    }
    PrintReply(query.Response(), query.Server(), port);
    if (type == zuDnsTypeTXT) std::cout << "\n;; TXT: " << EscapeText(txt) << '\n';
    return 0;
}
