#include "dns/zuDnsQuery.h"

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
    // Without EDNS no reply datagram is longer.
    client.SetDatagramSize(TzuDnsMessage::kDefaultBufferSize);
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

void TzuDnsQuery::FreeRequested() {
    // A handler inside one of our waits freed us: end the wait, and every
    // further server is skipped (see ResolveAt).
    if (fUdpClient) fUdpClient->GetConnection().Abort();
    if (fTcpClient) fTcpClient->GetConnection().Abort();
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
        if (IsFreePending() || fQueriesLeft <= 0) break;
        SetServer(root);
        try {
            QueryServer(query, response, depth);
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
    if (depth > fMaxRecursiveQueries || fQueriesLeft <= 0 || IsFreePending()) return;
    --fQueriesLeft;
    SendAndReceive(query, response);
    if (!fUseRecursiveQueries || !response.Answers().Empty()) return;

    // Copies: the look-ups below may reuse the response's lists.
    TzuDnsRecordList authority, additional;
    authority.Assign(response.NameServers());
    additional.Assign(response.AdditionalRecords());
    for (const auto& record : authority) {
        // With the allowance spent no name server can be asked: the referral
        // is the answer.
        if (fQueriesLeft <= 0) break;
        const auto* ns = dynamic_cast<const TzuDnsNSRecord*>(record.get());
        if (!ns) continue;
        const std::string& name = ns->NameServer();
        try {
            std::string address;
            if (const auto* glue =
                    dynamic_cast<const TzuDnsARecord*>(additional.FindItem(name, zuDnsTypeA)))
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

void TzuDnsQuery::SendAndReceive(TzuDnsMessage& query, TzuDnsMessage& response) {
    struct TCloseAfter {
        TzuDnsQuery& query;
        ~TCloseAfter() { query.CloseClients(); }
    } closeAfter{*this};
    if (fProtocol != TzuDnsProtocol::dpUseTcp) {
        const bool truncated = ExchangeUdp(query, response);
        if (fProtocol == TzuDnsProtocol::dpUseUdp || !truncated) return;
    }
    ExchangeTcp(query, response);
}

bool TzuDnsQuery::ExchangeUdp(TzuDnsMessage& query, TzuDnsMessage& response) {
    TzuUdpClient& client = UdpClient();
    const TzuByteArray message = query.BuildBytes(TzuDnsMessage::kDefaultBufferSize);
    TzuMemoryStream sent;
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

void TzuDnsQuery::ExchangeTcp(TzuDnsMessage& query, TzuDnsMessage& response) {
    TzuTcpClientTls& client = TcpClient();
    const TzuByteArray message = query.BuildBytes(fBatchSize - 2);
    TzuMemoryStream sent;
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(message.size() >> 8),
                                    static_cast<std::uint8_t>(message.size())};
    sent.WriteBytes(length);
    sent.WriteBytes(message);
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
        throw EzuDnsError("The reply does not match the query", zuDnsReplyMismatch);
    response.Parse(reply);
}

}  // namespace zu
