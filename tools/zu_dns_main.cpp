// zu-dns [@SERVER[:PORT]] [--tcp|--udp] TYPE NAME: asks a name server (the
// system's when none is given) for the records of NAME and prints the parsed
// reply: the header, every section's records and, for TXT, the text a DKIM
// verifier would read.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "base/zuAscii.h"
#include "dns/zuDnsQuery.h"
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
    return code >= 0 && code <= 5 ? kNames[code] : "RCODE";
}

std::string Owner(const std::string& name) {
    return name + ".";
}

void PrintSection(const char* title, const TzuDnsRecordList& records, bool questions) {
    if (records.Empty()) return;
    std::cout << "\n;; " << title << " SECTION:\n";
    for (const auto& r : records) {
        if (questions) {
            std::cout << ';' << Owner(r->Name()) << '\t' << ClassName(r->RecordClass()) << '\t'
                      << TypeName(r->RecordType()) << '\n';
            continue;
        }
        std::string data = r->DataText();
        // Names in the data are written absolute, as a zone file has them.
        switch (r->RecordType()) {
            case zuDnsTypeNS:
            case zuDnsTypeCNAME:
            case zuDnsTypePTR:
            case zuDnsTypeMX:
                data += '.';
                break;
            default:
                break;
        }
        std::cout << Owner(r->Name()) << '\t' << r->TTL() << '\t' << ClassName(r->RecordClass())
                  << '\t' << TypeName(r->RecordType()) << '\t' << data << '\n';
    }
}

void PrintReply(const TzuDnsMessage& reply, const std::string& server, int port) {
    const TzuDnsMessageHeader& h = reply.Header();
    std::cout << ";; SERVER: " << server << '#' << port << '\n';
    std::cout << ";; id: " << h.ID() << ", status: " << StatusName(h.ResponseCode()) << " ("
              << h.ResponseCode() << ")\n";
    std::cout << ";; flags:";
    if (!h.IsQuery()) std::cout << " qr";
    if (h.IsAuthoritativeAnswer()) std::cout << " aa";
    if (h.IsTruncated()) std::cout << " tc";
    if (h.IsRecursionDesired()) std::cout << " rd";
    if (h.IsRecursionAvailable()) std::cout << " ra";
    std::cout << "; QUERY: " << reply.Queries().Count() << ", ANSWER: " << reply.Answers().Count()
              << ", AUTHORITY: " << reply.NameServers().Count()
              << ", ADDITIONAL: " << reply.AdditionalRecords().Count() << '\n';
    PrintSection("QUESTION", reply.Queries(), true);
    PrintSection("ANSWER", reply.Answers(), false);
    PrintSection("AUTHORITY", reply.NameServers(), false);
    PrintSection("ADDITIONAL", reply.AdditionalRecords(), false);
}

int Usage() {
    std::cerr << "usage: zu-dns [@SERVER[:PORT]] [--tcp|--udp] TYPE NAME\n"
                 "TYPE: A, NS, CNAME, SOA, PTR, MX, TXT or AAAA\n";
    return 2;
}

// "host", "host:port", "[v6]:port" or a bare IPv6 address.
bool ParseServer(std::string_view text, std::string& host, int& port) {
    std::string_view portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        hasPort = true;
    } else {
        host = std::string(text);
    }
    if (host.empty()) return false;
    if (!hasPort) return true;
    if (portText.empty() || portText.size() > 5) return false;
    port = 0;
    for (const char c : portText) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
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
            if (!ParseServer(arg.substr(1), server, port)) return Usage();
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
    if (type == zuDnsTypeTXT) std::cout << "\n;; TXT: " << txt << '\n';
    return 0;
}
