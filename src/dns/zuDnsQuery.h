// The DNS query component: sends one query to a name server and parses the
// reply, over UDP with a fall-back to TCP when the reply is truncated. It
// finds the name servers itself when none is set, can follow referrals, and
// collects the addresses, name servers and aliases that come with the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/zuComponent.h"
#include "base/zuDeferredFree.h"
#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "dns/zuDnsHostList.h"
#include "dns/zuDnsMessage.h"
#include "net/zuTcpClientTls.h"
#include "net/zuUdpClient.h"

namespace zu {

enum class TzuDnsProtocol : std::uint8_t { dpAutodetect, dpUseUdp, dpUseTcp };

// `aData` holds the message as it went or came over the wire (over TCP with
// its two-byte length).
using TzuDnsPacketEvent = std::function<void(TzuObject* sender, TzuStream& aData)>;
using TzuDnsSetupUdpClientEvent = std::function<void(TzuObject* sender, TzuUdpClient& aClient)>;
using TzuDnsSetupTcpClientEvent = std::function<void(TzuObject* sender, TzuTcpClientTls& aClient)>;

class TzuDnsQuery : public TzuComponent {
  public:
    static constexpr int kDefaultPort = 53;
    static constexpr const char* kDefaultResolvConf = "/etc/resolv.conf";
    // Queries one Resolve sends at most, referrals and the look-ups of name
    // server addresses included: the depth bound alone lets a referral to n
    // name servers without glue fan out to about n^MaxRecursiveQueries
    // queries.
    static constexpr int kMaxQueriesPerLookUp = 32;
    // The UDP payload an OPT record offers by default: what fits a datagram
    // unfragmented on nearly every path, and a DKIM key record of 4096 bits.
    static constexpr int kDefaultEdnsPayloadSize = 1232;
    // The largest datagram read: whatever a server sends, whatever it was
    // offered.
    static constexpr int kMaxDatagramSize = 65535;
    // CNAME records followed from the question's name within one answer.
    static constexpr int kMaxCnameChain = 16;

    explicit TzuDnsQuery(TzuComponent* aOwner = nullptr);
    ~TzuDnsQuery() override;

    // The TXT records of `hostName` (its ASCII form when TranslateIDN), each
    // in double quotes unless it begins or ends with one, joined by ","; a
    // single record comes without the quotes. With an explicit Server, its
    // failures reach the caller; through RootNameServers a server that fails
    // only moves on to the next, and when all fail the result is empty.
    std::string ResolveTXT(std::string_view hostName);
    // Sends Query and fills Response, from Server or else from the first of
    // RootNameServers that answers (which then becomes Server). Of the
    // reply's answer section only the records owned by a question's name, or
    // by a name a CNAME chain of that answer leads to from it, are kept.
    void Resolve();
    // Empties both messages, the host lists, NameServers and Aliases, and
    // forgets NameServerInfo.
    void Clear();
    // Closes the UDP and the TCP client.
    void Close();
    // Ends the look-up that waits now (a handler inside the wait calls it):
    // the wait returns at once, and no other server, referral or name server
    // address is asked; the look-up then fails or finds nothing. The next
    // look-up starts afresh.
    void Abort();

    // Name server to ask; empty: RootNameServers.
    const std::string& Server() const { return fServer; }
    void SetServer(std::string value);
    int Port() const { return fPort; }
    void SetPort(int value);
    // TCP batch size; a TCP query may take BatchSize - 2 bytes.
    int BatchSize() const { return fBatchSize; }
    void SetBatchSize(int value);
    TzuDnsProtocol Protocol() const { return fProtocol; }
    void SetProtocol(TzuDnsProtocol value) { Change(fProtocol, value); }
    // The UDP payload offered in an OPT record (EDNS, RFC 6891) sent with
    // every query that has none of its own; 0: no OPT record. A server that
    // answers FORMERR or BADVERS to it is asked again without.
    int EdnsPayloadSize() const { return fEdnsPayloadSize; }
    void SetEdnsPayloadSize(int value) { Change(fEdnsPayloadSize, value); }
    // The RD flag of each query.
    bool IsRecursiveDesired() const { return fIsRecursiveDesired; }
    void SetIsRecursiveDesired(bool value) { Change(fIsRecursiveDesired, value); }
    // Follow referrals to the name servers of the authority section: those
    // of a zone that holds the question's name, by the address the additional
    // section gives only for a name server inside that zone.
    bool UseRecursiveQueries() const { return fUseRecursiveQueries; }
    void SetUseRecursiveQueries(bool value) { Change(fUseRecursiveQueries, value); }
    // The deepest referral level followed, the look-ups of name server
    // addresses on the way included.
    int MaxRecursiveQueries() const { return fMaxRecursiveQueries; }
    void SetMaxRecursiveQueries(int value) { Change(fMaxRecursiveQueries, value); }
    // Fill RootNameServers from the system's resolver configuration when both
    // it and Server are empty.
    bool AutodetectServer() const { return fAutodetectServer; }
    void SetAutodetectServer(bool value) { Change(fAutodetectServer, value); }
    // Kept for the owner; the look-ups here do not read it.
    bool UsePrimaryServer() const { return fUsePrimaryServer; }
    void SetUsePrimaryServer(bool value) { Change(fUsePrimaryServer, value); }
    const TzuStringList& RootNameServers() const { return fRootNameServers; }
    TzuStringList& RootNameServers() { return fRootNameServers; }
    void SetRootNameServers(const TzuStringList& value) { fRootNameServers.Assign(value); }
    // The queried name is sent in its ASCII (Punycode) form.
    bool TranslateIDN() const { return fTranslateIDN; }
    void SetTranslateIDN(bool value) { Change(fTranslateIDN, value); }
    int TimeOut() const { return fTimeOut; }
    void SetTimeOut(int value);
    int BitsPerSec() const { return fBitsPerSec; }
    void SetBitsPerSec(int value);
    bool UseIpV6() const { return fUseIpV6; }
    void SetUseIpV6(bool value);
    const std::string& LocalBinding() const { return fLocalBinding; }
    void SetLocalBinding(std::string value);
    bool DisableGuiProcessing() const { return fDisableGuiProcessing; }
    void SetDisableGuiProcessing(bool value);
    // The resolver configuration AutodetectServer reads ("nameserver" lines).
    const std::string& ResolvConfPath() const { return fResolvConfPath; }
    void SetResolvConfPath(std::string value) { Change(fResolvConfPath, std::move(value)); }

    TzuDnsMessage& Query() { return fQuery; }
    TzuDnsMessage& Response() { return fResponse; }
    const TzuDnsMessage& Response() const { return fResponse; }
    // From the A and AAAA records of the reply's additional section.
    const TzuHostList& Hosts() const { return fHosts; }
    const TzuHostList& IPv6Hosts() const { return fIPv6Hosts; }
    const TzuMailServerList& MailServers() const { return fMailServers; }
    // The NS names of the reply's authority section.
    const TzuStringList& NameServers() const { return fNameServers; }
    // The owners of the CNAME records of the answer and additional sections.
    const TzuStringList& Aliases() const { return fAliases; }
    // The name server a referral moved to; nullptr when none did.
    const TzuHostInfo* NameServerInfo() const { return fNameServerInfo.get(); }

    // The clients, made on first use.
    TzuUdpClient& UdpClient();
    TzuTcpClientTls& TcpClient();

    // Appends the "nameserver" addresses of a resolver configuration to
    // `servers`, in file order, each once (ASCII case ignored). A file that
    // cannot be read adds nothing.
    static void ReadResolvConf(const std::string& path, TzuStringList& servers);

    TzuNotifyEvent OnChanged;
    TzuDnsPacketEvent OnReceivePacket;
    TzuDnsPacketEvent OnSendPacket;
    TzuDnsSetupUdpClientEvent OnSetupUdpClient;
    TzuDnsSetupTcpClientEvent OnSetupTcpClient;

  protected:
    virtual std::unique_ptr<TzuUdpClient> CreateUdpClient();
    virtual std::unique_ptr<TzuTcpClientTls> CreateTcpClient();

    // One exchange with Server and the referrals it leads to; nothing at a
    // depth beyond MaxRecursiveQueries, nor once the look-up has sent
    // kMaxQueriesPerLookUp queries.
    virtual void QueryServer(TzuDnsMessage& query, TzuDnsMessage& response, int depth);
    // One query and its reply, over the protocol chosen.
    virtual void SendAndReceive(TzuDnsMessage& query, TzuDnsMessage& response);

    void DoChanged() override;
    virtual void DoReceivePacket(TzuStream& data);
    virtual void DoSendPacket(TzuStream& data);
    virtual void DoSetupUdpClient(TzuUdpClient& client);
    virtual void DoSetupTcpClient(TzuTcpClientTls& client);

    void FreeRequested() override;

  private:
    // Change, and copy the settings into the clients when it changed.
    template <typename T, typename U>
    void ChangeClientSetting(T& current, U&& value) {
        Change(current, std::forward<U>(value), [this, &current](U&& v) {
            current = std::forward<U>(v);
            SetupClients();
        });
    }

    // Resolve for `query` into `response`, referrals starting at `depth`.
    void ResolveAt(TzuDnsMessage& query, TzuDnsMessage& response, int depth);
    // The address of name server `name` from the configured servers, "" when
    // none answered with one.
    std::string LookUpNameServer(const std::string& name, int depth);
    // True when the reply was truncated (TC). `edns`: with an OPT record.
    bool ExchangeUdp(TzuDnsMessage& query, TzuDnsMessage& response, bool edns);
    void ExchangeTcp(TzuDnsMessage& query, TzuDnsMessage& response, bool edns);
    // Runs `exchange` with an OPT record when `edns`, and once more without
    // when the server says it does not take it; `edns` then becomes false.
    template <typename TExchange>
    auto WithEdnsFallBack(TzuDnsMessage& query, bool& edns, TExchange&& exchange);
    void CollectResults();
    void SetupClients();
    void SetupUdpClient(TzuUdpClient& client);
    void SetupTcpClient(TzuTcpClientTls& client);
    void CloseClients() noexcept;

    std::string fServer;
    int fPort = kDefaultPort;
    int fBatchSize = 16384;
    TzuDnsProtocol fProtocol = TzuDnsProtocol::dpAutodetect;
    bool fIsRecursiveDesired = true;
    bool fUseRecursiveQueries = false;
    int fMaxRecursiveQueries = 4;
    int fEdnsPayloadSize = kDefaultEdnsPayloadSize;
    bool fAutodetectServer = true;
    bool fUsePrimaryServer = false;
    TzuStringList fRootNameServers;
    bool fTranslateIDN = true;
    int fTimeOut = 5000;
    int fBitsPerSec = 0;
    bool fUseIpV6 = false;
    std::string fLocalBinding;
    bool fDisableGuiProcessing = false;
    std::string fResolvConfPath = kDefaultResolvConf;
    int fQueriesLeft = kMaxQueriesPerLookUp;
    bool fAborted = false;

    TzuDnsMessage fQuery;
    TzuDnsMessage fResponse;
    // The last name asked and its IDN form: the same name is asked again and
    // again (one key record per message signed).
    std::string fLastHostName;
    std::string fLastEncodedHostName;
    TzuHostList fHosts;
    TzuHostList fIPv6Hosts;
    TzuMailServerList fMailServers;
    TzuStringList fNameServers;
    TzuStringList fAliases;
    std::unique_ptr<TzuHostInfo> fNameServerInfo;
    TzuDeferredPtr<TzuUdpClient> fUdpClient;
    TzuDeferredPtr<TzuTcpClientTls> fTcpClient;
};

// Whether `reply` answers `query`: the same ID and the same question (name
// without regard to ASCII case, type and class). A reply too short or too
// malformed to tell does not.
bool DnsReplyMatchesQuery(std::span<const std::uint8_t> reply, const TzuDnsMessage& query);

// Drops from `response`'s answer section every record that answers none of
// `query`'s questions: what stays is owned by a question's name or by a name a
// chain of at most TzuDnsQuery::kMaxCnameChain CNAME records of that section
// leads to from it (names compared without regard to ASCII case).
void KeepAnswersToTheQuestions(const TzuDnsMessage& query, TzuDnsMessage& response);

}  // namespace zu
