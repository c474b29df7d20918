// Where the verifier's key records come from: a handler that hands over a
// public key, else a TXT resolver the application sets, else DNS through the
// query held here, whose answers are kept as long as their TTL allows, within
// the time a message's policy grants its look-ups.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuTypes.h"
#include "dkim/zuDkimKey.h"
#include "dkim/zuDkimPolicy.h"
#include "dkim/zuDkimSignature.h"

namespace zu {

class TzuDnsQuery;

// Looks up the TXT records at `name`, appending each record's text to
// `records`; none found leaves it empty.
using TzuDkimTxtResolver =
    std::function<void(const std::string& name, std::vector<std::string>& records)>;
// Fills `key` with the public key for a signature, of the signature's own key
// type (SubjectPublicKeyInfo DER for rsa, the 32 raw bytes for ed25519), or
// leaves it empty.
using TzuDkimKeySupplier = std::function<void(TzuDkimSignature& signature, TzuByteArray& key)>;

// The status text of a signature whose key look-up ran out of time (code -15,
// a temporary error).
inline constexpr std::string_view kDkimNoAnswerText =
    "The signer's name server did not answer in time";
// The status text of a signature whose key look-up was ended by Abort (code
// -15, a temporary error): nothing was learnt of it.
inline constexpr std::string_view kDkimLookUpAbortedText = "The key look-up was cancelled";

class TzuDkimKeySource : public TzuObject {
  public:
    TzuDkimKeySource();
    ~TzuDkimKeySource() override;

    void SetKeySupplier(TzuDkimKeySupplier value) { fKeySupplier = std::move(value); }
    const TzuDkimTxtResolver& TxtResolver() const { return fTxtResolver; }
    void SetTxtResolver(TzuDkimTxtResolver value) { fTxtResolver = std::move(value); }
    // The query that looks key records up (recursion desired).
    TzuDnsQuery& DnsQuery() { return *fDnsQuery; }
    // Asks the name server `server` ("HOST", "HOST:PORT", "[IPv6]:PORT");
    // empty: the system's. Forgets the answers of the one before.
    void UseDnsServer(std::string_view server);

    // Starts the look-up budget of one message from the policy's time limits,
    // and forgets an Abort of the message before.
    void BeginMessage(const TzuDkimPolicy& policy);
    // Ends the look-up that waits now (a handler inside its wait calls it) and
    // refuses the rest of this message's: each raises kDkimLookUpAbortedText.
    void Abort();
    bool Aborted() const { return fAborted; }
    // The key records for a signature: the supplier's key, or the TXT records
    // at the signature's key domain. Raises kDkimNoAnswerText when the
    // message's budget is spent or the name server did not answer in it.
    std::unique_ptr<TzuDkimKeyList> GetPublicKeys(TzuDkimSignature& signature);
    static std::string GetPublicKeyDomain(std::string_view selector, std::string_view domain);

    // Forgets the DNS answers kept.
    void ClearCache() { fCache.clear(); }

  private:
    using TClock = std::chrono::steady_clock;
    void LookUp(const std::string& name, std::vector<std::string>& records);
    // The time a look-up may take now; raises when the budget is spent.
    int LookUpTimeOut(int queryTimeOut) const;

    struct TCachedAnswer {
        std::string Name;
        std::vector<std::string> Records;
        TClock::time_point Expires;
    };
    std::vector<TCachedAnswer> fCache;  // most recently used last

    TzuDkimKeySupplier fKeySupplier;
    TzuDkimTxtResolver fTxtResolver;
    std::unique_ptr<TzuDnsQuery> fDnsQuery;
    int fLookupTimeOut = 0;
    std::optional<TClock::time_point> fDeadline;
    bool fAborted = false;
};

}  // namespace zu
