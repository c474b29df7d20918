#include "dns/zuDnsQuery.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/zuAscii.h"
#include "base/zuDateTime.h"
#include "dns/zuDnsError.h"
#include "text/zuIdnTranslator.h"
#include "net/zuCleanUp.h"
#include "net/zuSocketUtils.h"

namespace zu {

namespace {

// The wire form of a name, letters in lower case: two names are the same
// name when these are equal.
std::vector<std::uint8_t> CanonicalName(std::string_view name) {
    auto wire = TzuDnsWriter::EncodeName(name);
    for (auto& b : wire) b = static_cast<std::uint8_t>(AsciiLower(static_cast<char>(b)));
    return wire;
}

// The canonical wire form of a name; empty for one that has none.
std::vector<std::uint8_t> CanonicalNameOrEmpty(std::string_view name) noexcept {
    try {
        return CanonicalName(name);
    } catch (...) {
        return {};
    }
}

// Whether the wire name `name` is `zone` or lies below it.
bool InZone(std::span<const std::uint8_t> name, std::span<const std::uint8_t> zone) {
    if (name.empty() || zone.empty()) return false;
    for (std::size_t at = 0; at < name.size(); at += std::size_t{name[at]} + 1) {
        if (name.size() - at == zone.size() &&
            std::equal(zone.begin(), zone.end(), name.begin() + static_cast<std::ptrdiff_t>(at)))
            return true;
        if (name[at] == 0) break;
    }
    return false;
}

// `message` (a query of questions alone or with records of its own) with an
// OPT record offering `payload` bytes added to its additional section.
TzuByteArray WithOpt(std::span<const std::uint8_t> message, int payload, std::size_t capacity) {
    TzuDnsOPTRecord opt;
    opt.SetUdpPayloadSize(static_cast<std::uint16_t>(std::min(payload, 0xFFFF)));
    TzuDnsWriter writer(capacity);
    writer.WriteBytes(message);
    opt.Build(writer);
    const unsigned additional = ((unsigned{message[10]} << 8) | message[11]) + 1;
    if (additional > 0xFFFF) EzuDnsError::Raise(zuDnsMessageTooLarge);
    writer.PatchWord(10, static_cast<std::uint16_t>(additional));
    return std::move(writer).TakeBytes();
}

bool CarriesOpt(const TzuDnsMessage& message) {
    for (const auto& record : message.AdditionalRecords())
        if (record->RecordType() == zuDnsTypeOPT) return true;
    return false;
}

std::string QuoteTxt(const std::string& text) {
    if (text.empty()) return "\"\"";
    if (text.front() == '"' || text.back() == '"') return text;
    return '"' + text + '"';
}

// Runs a clean-up step whose transport errors must not hide the error (or
// the result) being returned.
template <typename TStep>
void Quietly(TStep&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// The reply repeats the questions just as they were sent (the usual case):
// compared in place, names' letters in either case. False says only that
// the full check must decide.
bool ReplyRepeatsQuestions(std::span<const std::uint8_t> reply,
                           std::span<const std::uint8_t> sent) {
    if (sent.size() < 12 || reply.size() < sent.size()) return false;
    // Only in a message of questions alone do they run to its end.
    for (std::size_t i = 6; i < 12; ++i)
        if (sent[i] != 0) return false;
    if (reply[0] != sent[0] || reply[1] != sent[1] || (reply[2] & 0x80) == 0 ||
        reply[4] != sent[4] || reply[5] != sent[5])
        return false;
    std::size_t at = 12;
    while (at < sent.size()) {
        // A name as the writer puts it: labels, never pointers, then the root.
        for (;;) {
            const std::uint8_t length = sent[at];
            if (reply[at] != length || length > zuDnsMaxLabelLength) return false;
            ++at;
            if (length == 0) break;
            if (at + length > sent.size()) return false;
            for (const std::size_t end = at + length; at < end; ++at)
                if (AsciiLower(static_cast<char>(reply[at])) !=
                    AsciiLower(static_cast<char>(sent[at])))
                    return false;
        }
        if (at + 4 > sent.size() || std::memcmp(&reply[at], &sent[at], 4) != 0) return false;
        at += 4;
    }
    return true;
}

}  // namespace

bool DnsReplyMatchesQuery(std::span<const std::uint8_t> reply, const TzuDnsMessage& query) {
    try {
        TzuDnsReader reader(reply);
        if (reader.ReadWord() != query.Header().ID()) return false;
        // A response, never a query sent back.
        if ((reader.ReadWord() & 0x8000) == 0) return false;
        if (reader.ReadWord() != query.Queries().Count()) return false;
        reader.SetPosition(12);
        for (const auto& question : query.Queries()) {
            const std::string name = reader.ReadName();
            const int type = reader.ReadWord();
            const int recordClass = reader.ReadWord();
            if (type != question->RecordType() ||
                recordClass != DnsRecordClassToWire(question->RecordClass()) ||
                CanonicalName(name) != CanonicalName(question->Name()))
                return false;
        }
        return true;
    } catch (const EzuDnsError&) {
        return false;
    }
}

// A server (or anyone who can put a datagram in front of its reply) must not
// make a record of another name the one asked for.
void KeepAnswersToTheQuestions(const TzuDnsMessage& query, TzuDnsMessage& response) {
    TzuDnsRecordList& answers = response.Answers();
    if (answers.Empty()) return;
    // The usual answer: every record owned by the one name asked, written as
    // the question writes it (the same text is the same name).
    if (query.Queries().Count() == 1 &&
        std::all_of(answers.begin(), answers.end(), [&](const auto& record) {
            return AsciiEqualsIgnoreCase(record->Name(), query.Queries()[0].Name());
        }))
        return;
    std::vector<std::vector<std::uint8_t>> owners;
    owners.reserve(static_cast<std::size_t>(answers.Count()));
    for (const auto& record : answers) owners.push_back(CanonicalNameOrEmpty(record->Name()));
    std::vector<std::vector<std::uint8_t>> chain;
    for (const auto& question : query.Queries()) {
        auto name = CanonicalNameOrEmpty(question->Name());
        for (int links = 0; !name.empty() && links <= TzuDnsQuery::kMaxCnameChain; ++links) {
            if (std::find(chain.begin(), chain.end(), name) != chain.end()) break;
            chain.push_back(name);
            // The first CNAME of the name leads on; a name has one at most.
            std::vector<std::uint8_t> next;
            for (int i = 0; i < answers.Count(); ++i)
                if (const auto* cname = dynamic_cast<const TzuDnsCNAMERecord*>(&answers[i]);
                    cname && owners[static_cast<std::size_t>(i)] == name) {
                    next = CanonicalNameOrEmpty(cname->PrimaryName());
                    break;
                }
            name = std::move(next);
        }
    }
    std::size_t index = 0;
    answers.RemoveIf([&](const TzuDnsRecord&) {
        const auto& owner = owners[index++];
        return owner.empty() || std::find(chain.begin(), chain.end(), owner) == chain.end();
    });
}

TzuDnsQuery::TzuDnsQuery(TzuComponent* aOwner) : TzuComponent(aOwner) {}

TzuDnsQuery::~TzuDnsQuery() {
    CloseClients();
}

// Settings

void TzuDnsQuery::SetServer(std::string value) {
    ChangeClientSetting(fServer, std::move(value));
}
void TzuDnsQuery::SetPort(int value) {
    ChangeClientSetting(fPort, value);
}
void TzuDnsQuery::SetBatchSize(int value) {
    ChangeClientSetting(fBatchSize, value);
}
void TzuDnsQuery::SetTimeOut(int value) {
    ChangeClientSetting(fTimeOut, value);
}
void TzuDnsQuery::SetBitsPerSec(int value) {
    ChangeClientSetting(fBitsPerSec, value);
}
void TzuDnsQuery::SetUseIpV6(bool value) {
    ChangeClientSetting(fUseIpV6, value);
}
void TzuDnsQuery::SetLocalBinding(std::string value) {
    ChangeClientSetting(fLocalBinding, std::move(value));
}
void TzuDnsQuery::SetDisableGuiProcessing(bool value) {
    ChangeClientSetting(fDisableGuiProcessing, value);
}

// Clients

std::unique_ptr<TzuUdpClient> TzuDnsQuery::CreateUdpClient() {
    return std::make_unique<TzuUdpClient>();
}

std::unique_ptr<TzuTcpClientTls> TzuDnsQuery::CreateTcpClient() {
    return std::make_unique<TzuTcpClientTls>();
}

TzuUdpClient& TzuDnsQuery::UdpClient() {
    if (!fUdpClient) {
        fUdpClient.reset(CreateUdpClient().release());
        SetupUdpClient(*fUdpClient);
    }
    return *fUdpClient;
}

TzuTcpClientTls& TzuDnsQuery::TcpClient() {
    if (!fTcpClient) {
        fTcpClient.reset(CreateTcpClient().release());
        SetupTcpClient(*fTcpClient);
    }
    return *fTcpClient;
}

void TzuDnsQuery::SetupClients() {
    if (fUdpClient) SetupUdpClient(*fUdpClient);
    if (fTcpClient) SetupTcpClient(*fTcpClient);
}

void TzuDnsQuery::SetupUdpClient(TzuUdpClient& client) {
    client.SetServer(fServer);
    client.SetPort(fPort);
    // Any datagram is read whole: a server may send more than it was offered
    // (or than 512 bytes without EDNS) and still not set TC.
    client.SetDatagramSize(kMaxDatagramSize);
    client.SetTimeOut(fTimeOut);
    client.SetBitsPerSec(fBitsPerSec);
    client.SetUseIpV6(fUseIpV6);
    client.SetLocalBinding(fLocalBinding);
    client.SetDisableGuiProcessing(fDisableGuiProcessing);
    DoSetupUdpClient(client);
}

void TzuDnsQuery::SetupTcpClient(TzuTcpClientTls& client) {
    client.SetServer(fServer);
    client.SetPort(fPort);
    client.SetBatchSize(fBatchSize);
    client.SetTimeOut(fTimeOut);
    client.SetBitsPerSec(fBitsPerSec);
    client.SetUseIpV6(fUseIpV6);
    client.SetLocalBinding(fLocalBinding);
    client.SetDisableGuiProcessing(fDisableGuiProcessing);
    DoSetupTcpClient(client);
}

void TzuDnsQuery::CloseClients() noexcept {
    if (fUdpClient) Quietly([&] { fUdpClient->Close(); });
    if (fTcpClient) Quietly([&] { fTcpClient->Close(); });
}

void TzuDnsQuery::Close() {
    if (fUdpClient) fUdpClient->Close();
    if (fTcpClient) fTcpClient->Close();
}

void TzuDnsQuery::Abort() {
    fAborted = true;
    if (fUdpClient) fUdpClient->GetConnection().Abort();
    if (fTcpClient) fTcpClient->GetConnection().Abort();
}

void TzuDnsQuery::FreeRequested() {
    // A handler inside one of our waits freed us: end the wait, and every
    // further server is skipped (see ResolveAt).
    Abort();
}

// Events

void TzuDnsQuery::DoChanged() {
    if (OnChanged) OnChanged(this);
}
void TzuDnsQuery::DoReceivePacket(TzuStream& data) {
    if (OnReceivePacket) OnReceivePacket(this, data);
}
void TzuDnsQuery::DoSendPacket(TzuStream& data) {
    if (OnSendPacket) OnSendPacket(this, data);
}
void TzuDnsQuery::DoSetupUdpClient(TzuUdpClient& client) {
    if (OnSetupUdpClient) OnSetupUdpClient(this, client);
}
void TzuDnsQuery::DoSetupTcpClient(TzuTcpClientTls& client) {
    if (OnSetupTcpClient) OnSetupTcpClient(this, client);
}

// Look-ups

void TzuDnsQuery::Clear() {
    fQuery.Clear();
    fResponse.Clear();
    fHosts.Clear();
    fIPv6Hosts.Clear();
    fMailServers.Clear();
    fNameServers.Clear();
    fAliases.Clear();
    fNameServerInfo.reset();
}

std::string TzuDnsQuery::ResolveTXT(std::string_view hostName) {
    TzuBusyScope busy(*this);
    Clear();
    fQuery.Header().SetIsQuery(true);
    fQuery.Header().SetIsRecursionDesired(fIsRecursiveDesired);
    auto* question = fQuery.Queries().Add(std::make_unique<TzuDnsTXTRecord>());
    if (!fTranslateIDN) {
        question->SetName(std::string(hostName));
    } else {
        if (hostName != fLastHostName || fLastHostName.empty()) {
            fLastEncodedHostName = TzuIdnTranslator::EncodeDomain(hostName);
            fLastHostName = hostName;
        }
        question->SetName(fLastEncodedHostName);
    }
    question->SetRecordClass(TzuDnsRecordClass::rcInternet);
    Resolve();
    CollectResults();

    const TzuDnsTXTRecord* first = nullptr;
    int records = 0;
    for (const auto& answer : fResponse.Answers())
        if (const auto* txt = dynamic_cast<const TzuDnsTXTRecord*>(answer.get())) {
            if (records++ == 0) first = txt;
        }
    if (records == 0) return {};
    if (records == 1) {
        // A lone text loses the quotes it would get in a list, or, where it
        // brings its own at both ends, those.
        const std::string& text = first->Text();
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            return text.substr(1, text.size() - 2);
        return text;
    }
    std::string result;
    records = 0;
    for (const auto& answer : fResponse.Answers()) {
        const auto* txt = dynamic_cast<const TzuDnsTXTRecord*>(answer.get());
        if (!txt) continue;
        if (records++ > 0) result += ',';
        result += QuoteTxt(txt->Text());
    }
    return result;
}

void TzuDnsQuery::CollectResults() {
    for (const auto& record : fResponse.AdditionalRecords()) {
        if (const auto* a = dynamic_cast<const TzuDnsARecord*>(record.get()))
            fHosts.Add(a->IPAddress(), a->Name());
        else if (const auto* aaaa = dynamic_cast<const TzuDnsAAAARecord*>(record.get()))
            fIPv6Hosts.Add(aaaa->IPv6Address(), aaaa->Name());
    }
    for (const auto& record : fResponse.NameServers())
        if (const auto* ns = dynamic_cast<const TzuDnsNSRecord*>(record.get()))
            fNameServers.Add(ns->NameServer());
    for (const auto* section : {&fResponse.Answers(), &fResponse.AdditionalRecords()})
        for (const auto& record : *section)
            if (dynamic_cast<const TzuDnsCNAMERecord*>(record.get())) fAliases.Add(record->Name());
}

void TzuDnsQuery::Resolve() {
    TzuBusyScope busy(*this);
    // A name that cannot be asked is refused before anything is sent, also
    // when a server list would take the error for a failing server.
    for (const auto& question : fQuery.Queries()) TzuDnsWriter::EncodeName(question->Name());
    fQueriesLeft = kMaxQueriesPerLookUp;
    fAborted = false;
    ResolveAt(fQuery, fResponse, 0);
}

void TzuDnsQuery::ReadResolvConf(const std::string& path, TzuStringList& servers) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Words are separated by blanks (and commas, as a server list may be
        // written); a comment runs to the end of the line.
        std::vector<std::string> words;
        std::string word;
        for (const char c : line) {
            if (c == '#' || c == ';') break;
            if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) words.push_back(std::move(word));
        if (words.empty() || words[0] != "nameserver") continue;
        for (std::size_t i = 1; i < words.size(); ++i)
            if (servers.IndexOf(words[i]) < 0) servers.Add(words[i]);
    }
}

void TzuDnsQuery::ResolveAt(TzuDnsMessage& query, TzuDnsMessage& response, int depth) {
    if (fAutodetectServer && fServer.empty() && fRootNameServers.Empty())
        ReadResolvConf(fResolvConfPath, fRootNameServers);

    if (!fServer.empty() || fRootNameServers.Empty()) {
        const std::string server = fServer;
        struct TRestore {
            TzuDnsQuery& query;
            const std::string& server;
            ~TRestore() {
                Quietly([&] { query.SetServer(server); });
            }
        } restore{*this, server};
        QueryServer(query, response, depth);
        return;
    }

    // A copy: a handler may change the list while we wait.
    TzuStringList roots;
    roots.Assign(fRootNameServers);
    for (const std::string& root : roots) {
        if (IsFreePending() || fAborted || fQueriesLeft <= 0) break;
        SetServer(root);
        try {
            QueryServer(query, response, depth);
            // An ended exchange is no answer, and its server not the one
            // that answers.
            if (fAborted) {
                response.Clear();
                SetServer({});
                return;
            }
            SetServer(root);
            return;
        } catch (const EzuSocketError&) {
            // A failed server leaves nothing half-read behind for the next.
            response.Clear();
            SetServer({});
        }
    }
}

std::string TzuDnsQuery::LookUpNameServer(const std::string& name, int depth) {
    TzuDnsMessage nsQuery;
    nsQuery.Header().SetIsQuery(true);
    nsQuery.Header().SetIsRecursionDesired(fIsRecursiveDesired);
    auto* question = nsQuery.Queries().Add(std::make_unique<TzuDnsARecord>());
    question->SetName(name);
    question->SetRecordClass(TzuDnsRecordClass::rcInternet);
    TzuDnsMessage nsResponse;
    SetServer({});
    // The look-up counts as one more level: a name server whose own address
    // needs a referral cannot lead on without end.
    ResolveAt(nsQuery, nsResponse, depth);
    if (nsResponse.Answers().Empty()) return {};
    const auto* a = dynamic_cast<const TzuDnsARecord*>(&nsResponse.Answers()[0]);
    return a ? a->IPAddress() : std::string();
}

void TzuDnsQuery::QueryServer(TzuDnsMessage& query, TzuDnsMessage& response, int depth) {
    if (depth > fMaxRecursiveQueries || fQueriesLeft <= 0 || IsFreePending() || fAborted) return;
    --fQueriesLeft;
    SendAndReceive(query, response);
    if (!fUseRecursiveQueries || !response.Answers().Empty()) return;

    // Copies: the look-ups below may reuse the response's lists.
    TzuDnsRecordList authority, additional;
    authority.Assign(response.NameServers());
    additional.Assign(response.AdditionalRecords());
    const auto asked = query.Queries().Empty() ? std::vector<std::uint8_t>{}
                                               : CanonicalNameOrEmpty(query.Queries()[0].Name());
    for (const auto& record : authority) {
        // With the allowance spent no name server can be asked: the referral
        // is the answer. After an abort none is asked either.
        if (fQueriesLeft <= 0 || fAborted) break;
        const auto* ns = dynamic_cast<const TzuDnsNSRecord*>(record.get());
        if (!ns) continue;
        // Only a zone that holds the name asked for is a referral for it, and
        // only for a name server inside that zone can the referring server
        // vouch for an address: any other would let it send the look-up (and
        // every later one of that name server) anywhere.
        const auto zone = CanonicalNameOrEmpty(ns->Name());
        if (!asked.empty() && !InZone(asked, zone)) continue;
        const std::string& name = ns->NameServer();
        try {
            std::string address;
            const auto* glue =
                InZone(CanonicalNameOrEmpty(name), zone)
                    ? dynamic_cast<const TzuDnsARecord*>(additional.FindItem(name, zuDnsTypeA))
                    : nullptr;
            if (glue)
                address = glue->IPAddress();
            else
                address = LookUpNameServer(name, depth + 1);
            if (address.empty()) continue;
            SetServer(address);
            fNameServerInfo = std::make_unique<TzuHostInfo>(address, name);
            TzuDnsMessage next;
            QueryServer(query, next, depth + 1);
            response.Assign(next);
            return;
        } catch (const EzuSocketError&) {
            // This name server failed; the next one may answer.
        }
    }
}

template <typename TExchange>
auto TzuDnsQuery::WithEdnsFallBack(TzuDnsMessage& query, bool& edns, TExchange&& exchange) {
    if (!edns) return exchange(false);
    try {
        return exchange(true);
    } catch (const EzuDnsError& e) {
        // FORMERR from a server that does not know OPT, BADVERS from one
        // that knows another version (RFC 6891 sections 6.2.2 and 7).
        if (e.ErrorCode() != zuDnsFormatError && e.ErrorCode() != zuDnsBadVersion) throw;
    }
    edns = false;
    CloseClients();
    // A new ID: a late copy of the refused reply is no answer to this one.
    query.Header().SetID(NewDnsQueryID());
    return exchange(false);
}

void TzuDnsQuery::SendAndReceive(TzuDnsMessage& query, TzuDnsMessage& response) {
    struct TCloseAfter {
        TzuDnsQuery& query;
        ~TCloseAfter() { query.CloseClients(); }
    } closeAfter{*this};
    bool edns = fEdnsPayloadSize > 0 && !CarriesOpt(query);
    try {
        if (fProtocol != TzuDnsProtocol::dpUseTcp) {
            const bool truncated = WithEdnsFallBack(
                query, edns, [&](bool opt) { return ExchangeUdp(query, response, opt); });
            if (fProtocol == TzuDnsProtocol::dpUseUdp || !truncated) {
                KeepAnswersToTheQuestions(query, response);
                return;
            }
        }
        WithEdnsFallBack(query, edns, [&](bool opt) { ExchangeTcp(query, response, opt); });
    } catch (const EzuDnsError& e) {
        // A reply with a response code stays for the caller to read.
        if (e.ErrorCode() > 0) KeepAnswersToTheQuestions(query, response);
        throw;
    }
    KeepAnswersToTheQuestions(query, response);
}

bool TzuDnsQuery::ExchangeUdp(TzuDnsMessage& query, TzuDnsMessage& response, bool edns) {
    TzuUdpClient& client = UdpClient();
    const TzuByteArray message = query.BuildBytes(TzuDnsMessage::kDefaultBufferSize);
    TzuMemoryStream sent;
    if (edns)
        sent.WriteBytes(WithOpt(message, fEdnsPayloadSize, TzuDnsMessage::kDefaultBufferSize));
    else
        sent.WriteBytes(message);
    client.Open();
    // Only the reply to this query is taken; the connected socket already
    // drops datagrams of any other sender.
    TzuUdpClientConnection& connection = client.GetConnection();
    struct TForgetCheck {
        TzuUdpClientConnection& connection;
        ~TForgetCheck() { connection.SetDatagramCheck({}); }
    } forgetCheck{connection};
    connection.SetDatagramCheck([&query, &message](std::span<const std::uint8_t> datagram) {
        return ReplyRepeatsQuestions(datagram, message) || DnsReplyMatchesQuery(datagram, query);
    });
    sent.SetPosition(0);
    client.SendPacket(sent);
    sent.SetPosition(0);
    DoSendPacket(sent);
    TzuMemoryStream received;
    client.ReceivePacket(received);
    received.SetPosition(0);
    DoReceivePacket(received);
    const auto bytes = received.Bytes();
    const bool truncated = bytes.size() >= 4 && (bytes[2] & 0x02) != 0;
    try {
        response.Parse(bytes);
    } catch (const EzuDnsError& e) {
        // A truncated reply may end inside a record; the whole one comes over
        // TCP.
        if (!truncated || fProtocol != TzuDnsProtocol::dpAutodetect || e.ErrorCode() >= 0) throw;
    }
    return truncated;
}

void TzuDnsQuery::ExchangeTcp(TzuDnsMessage& query, TzuDnsMessage& response, bool edns) {
    TzuTcpClientTls& client = TcpClient();
    // BatchSize less its two bytes of length (512 where that leaves nothing).
    const int capacity = fBatchSize > 2 ? fBatchSize - 2 : TzuDnsMessage::kDefaultBufferSize;
    const TzuByteArray message = query.BuildBytes(capacity);
    TzuByteArray withOpt;
    if (edns) withOpt = WithOpt(message, fEdnsPayloadSize, static_cast<std::size_t>(capacity));
    const std::span<const std::uint8_t> wire = edns ? withOpt : message;
    TzuMemoryStream sent;
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(wire.size() >> 8),
                                    static_cast<std::uint8_t>(wire.size())};
    sent.WriteBytes(length);
    sent.WriteBytes(wire);
    client.Open();
    TzuTcpClientConnection& connection = client.GetConnection();
    sent.SetPosition(0);
    connection.WriteData(&sent);
    sent.SetPosition(0);
    DoSendPacket(sent);

    // Exactly the announced length: fewer bytes before the peer closes are no
    // reply, bytes after it belong to nothing. The whole reply must come
    // within TimeOut: a server that sends it a byte at a time cannot hold the
    // look-up for a time-out per byte.
    TzuMemoryStream received;
    std::size_t needed = 2;
    const std::uint64_t start = TickCount();
    struct TRestoreTimeOut {
        TzuTcpClientConnection& connection;
        int timeOut;
        ~TRestoreTimeOut() { connection.SetTimeOut(timeOut); }
    } restoreTimeOut{connection, connection.TimeOut()};
    for (;;) {
        if (received.Size() >= 2) {
            const auto bytes = received.Bytes();
            needed = 2 + ((std::size_t{bytes[0]} << 8) | bytes[1]);
        }
        if (static_cast<std::size_t>(received.Size()) >= needed) break;
        if (!connection.Active() || connection.IsAborted()) RaiseDatagramSizeError();
        if (fTimeOut >= 0) {
            const std::uint64_t elapsed = TickCount() - start;
            if (elapsed >= static_cast<std::uint64_t>(fTimeOut)) RaiseSocketError(zuTimeoutError);
            connection.SetTimeOut(fTimeOut - static_cast<int>(elapsed));
        }
        received.SetPosition(received.Size());
        connection.ReadData(&received);
    }
    received.SetPosition(0);
    DoReceivePacket(received);
    const auto reply = received.Bytes().subspan(2, needed - 2);
    if (!ReplyRepeatsQuestions(reply, message) && !DnsReplyMatchesQuery(reply, query))
        EzuDnsError::Raise(zuDnsReplyMismatch);
    response.Parse(reply);
}

}  // namespace zu
