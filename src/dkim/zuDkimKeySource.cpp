/*
 * Finds the key records for a signature. GetPublicKeys asks the key supplier first, then the
 * resolver if one is set, and otherwise LookUp, which answers from a small cache or sends a TXT
 * query. BeginMessage has to run before a message's look-ups, because it clears the abort flag and
 * sets the deadline by which LookUpTimeOut shortens each query's wait. Abort may arrive while a
 * query waits, so the flag is tested again once a look-up returns or throws. Time-outs and aborts
 * are raised as temporary errors, while a name that does not exist gives an empty list.
 */
#include "dkim/zuDkimKeySource.h"

#include <algorithm>

#include "base/zuAscii.h"
#include "dkim/zuDkimError.h"
#include "dkim/zuDkimKeyType.h"
#include "dns/zuDnsError.h"
#include "dns/zuDnsQuery.h"
#include "dns/zuDnsRecord.h"
#include "mail/zuEncoder.h"
#include "net/zuHostPort.h"
#include "net/zuSocketUtils.h"

namespace zu {

namespace {

// Answers kept at most, and for at most this long whatever their TTL says: a
// key that was replaced is seen within the hour.
constexpr std::size_t kCachedAnswers = 64;
constexpr std::uint32_t kLongestTtl = 3600;

[[noreturn]] void RaiseNoAnswer() {
    throw EzuDkimError(std::string(kDkimNoAnswerText), kDkimKeyRequired,
                       TzuDkimAuthResult::darTempError);
}

[[noreturn]] void RaiseAborted() {
    throw EzuDkimError(std::string(kDkimLookUpAbortedText), kDkimKeyRequired,
                       TzuDkimAuthResult::darTempError);
}

}  // namespace

TzuDkimKeySource::TzuDkimKeySource() : fDnsQuery(std::make_unique<TzuDnsQuery>()) {
    fDnsQuery->SetIsRecursiveDesired(true);
}

// Defined here because the header only declares TzuDnsQuery, and unique_ptr needs the complete
// type to delete it.
TzuDkimKeySource::~TzuDkimKeySource() = default;

void TzuDkimKeySource::UseDnsServer(std::string_view server) {
    server = Trim(server);
    TzuHostPort where{"", TzuDnsQuery::kDefaultPort};
    if (!server.empty()) {
        auto parsed = ParseHostPort(server, TzuDnsQuery::kDefaultPort);
        // Raised before anything is set, so a bad server text leaves the query and the cache as
        // they were.
        if (!parsed)
            throw EzuDkimError("The DNS server \"" + std::string(server) + "\" is invalid",
                               kDkimInvalidParams);
        where = std::move(*parsed);
    }
    fDnsQuery->SetServer(where.Host);
    fDnsQuery->SetPort(where.Port);
    // Another server may well publish other keys.
    ClearCache();
}

void TzuDkimKeySource::BeginMessage(const TzuDkimPolicy& policy) {
    fAborted = false;
    fLookupTimeOut = policy.LookupTimeOut();
    // Cleared first, so that a policy without a budget does not inherit the deadline of the
    // message before.
    fDeadline.reset();
    if (policy.MessageTimeBudget() > 0)
        fDeadline = TClock::now() + std::chrono::milliseconds(policy.MessageTimeBudget());
}

// The smallest limit wins, and a negative query time-out counts as none. With -1 from the query,
// 5000 from the policy and 3200 ms left of the budget, the result goes from -1 to 5000 to 3200.
int TzuDkimKeySource::LookUpTimeOut(int queryTimeOut) const {
    int timeOut = queryTimeOut;
    if (fLookupTimeOut > 0 && (timeOut < 0 || fLookupTimeOut < timeOut)) timeOut = fLookupTimeOut;
    if (fDeadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*fDeadline - TClock::now())
                .count();
        // The cast drops fractions, so less than a whole millisecond left counts as spent too.
        if (left <= 0) RaiseNoAnswer();
        if (timeOut < 0 || left < timeOut) timeOut = static_cast<int>(left);
    }
    return timeOut;
}

void TzuDkimKeySource::Abort() {
    // Set before the query is stopped, so that the waiting LookUp finds the flag when ResolveTXT
    // comes back.
    fAborted = true;
    fDnsQuery->Abort();
}

std::string TzuDkimKeySource::GetPublicKeyDomain(std::string_view selector,
                                                 std::string_view domain) {
    std::string name(selector);
    name += "._domainkey.";
    name += domain;
    return name;
}

std::unique_ptr<TzuDkimKeyList> TzuDkimKeySource::GetPublicKeys(TzuDkimSignature& signature) {
    auto keys = std::make_unique<TzuDkimKeyList>();
    TzuByteArray supplied;
    if (fKeySupplier) fKeySupplier(signature, supplied);
    if (!supplied.empty()) {
        auto key = std::make_unique<TzuDkimKey>();
        // TzuDkimKey holds its key as base64 text, as a record would give it, so the supplier's
        // raw bytes are encoded first.
        key->SetPublicKey(TzuEncoder::QuickEncodeBytesWrapped(supplied, TzuEncodeMethod::cmBase64));
        // The supplier's key is of the type the signature asks for.
        if (const std::string type = DkimSignatureKeyType(signature); type != kDkimDefaultKeyType)
            key->SetKeyType(type);
        keys->Add(std::move(key));
        return keys;
    }
    const std::string name = GetPublicKeyDomain(signature.Selector(), signature.Domain());
    std::vector<std::string> records;
    // After an Abort neither the resolver nor the cache is asked.
    if (fAborted) RaiseAborted();
    if (fTxtResolver)
        fTxtResolver(name, records);
    else
        LookUp(name, records);
    // Whatever an ended look-up came to, it is no answer.
    if (fAborted) RaiseAborted();
    for (const std::string& record : records) {
        auto key = std::make_unique<TzuDkimKey>();
        key->Parse(record);
        keys->Add(std::move(key));
    }
    return keys;
}

void TzuDkimKeySource::LookUp(const std::string& name, std::vector<std::string>& records) {
    // Taken before the query, so a kept answer's lifetime counts from the asking, not from the
    // reply.
    const auto now = TClock::now();
    std::erase_if(fCache, [&](const TCachedAnswer& a) { return a.Expires <= now; });
    for (auto it = fCache.begin(); it != fCache.end(); ++it) {
        if (!AsciiEqualsIgnoreCase(it->Name, name)) continue;
        // Moves the hit to the back, since the front is what gets evicted: a hit on A turns A, B,
        // C into B, C, A. Afterwards the iterator no longer points at the hit, hence back().
        std::rotate(it, it + 1, fCache.end());
        records = fCache.back().Records;
        return;
    }

    const int queryTimeOut = fDnsQuery->TimeOut();
    // LookUpTimeOut may raise, and does so before the query's own time-out is replaced. A cached
    // answer has returned by now, so it is served even when the budget is spent.
    fDnsQuery->SetTimeOut(LookUpTimeOut(queryTimeOut));
    try {
        fDnsQuery->ResolveTXT(name);
    } catch (const EzuSocketError& e) {
        // Restored on each way out; otherwise the next look-up would start from this one's
        // shortened limit.
        fDnsQuery->SetTimeOut(queryTimeOut);
        if (fAborted) RaiseAborted();
        // A name that does not exist has no key record; a server that keeps
        // silent is told apart from one that answers with a failure, which
        // is reported as it is.
        if (dynamic_cast<const EzuDnsError*>(&e) && e.ErrorCode() == zuDnsNameError) return;
        if (e.ErrorCode() == zuTimeoutError) RaiseNoAnswer();
        throw;
    } catch (...) {
        fDnsQuery->SetTimeOut(queryTimeOut);
        if (fAborted) RaiseAborted();
        throw;
    }
    fDnsQuery->SetTimeOut(queryTimeOut);
    // What an ended look-up came to is no answer to keep.
    if (fAborted) RaiseAborted();

    // The shortest TTL among the TXT records decides: 7200 and 300 keep the answer for 300
    // seconds, 7200 alone for 3600.
    std::uint32_t ttl = kLongestTtl;
    for (const auto& record : fDnsQuery->Response().Answers())
        if (const auto* txt = dynamic_cast<const TzuDnsTXTRecord*>(record.get())) {
            records.push_back(txt->Text());
            ttl = std::min(ttl, txt->TTL());
        }
    // Neither an answer without TXT records nor one with a TTL of 0 is kept, so the next call asks
    // again.
    if (records.empty() || ttl == 0) return;
    if (fCache.size() == kCachedAnswers) fCache.erase(fCache.begin());
    fCache.push_back({name, records, now + std::chrono::seconds(ttl)});
}

}  // namespace zu
