// The option sets of TLS and certificate checking, shared by the TCP client,
// the TLS stream, the TLS engine and the certificate checks. Sets are bit
// masks: bit n for the n-th value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/zuTypes.h"

namespace zu {

class TzuCertificate;
class TzuCertificateList;

enum TzuCertificateVerifyFlag : std::uint32_t {
    cfIgnoreCommonNameInvalid = 1u << 0,
    cfIgnoreDateInvalid = 1u << 1,
    cfIgnoreUnknownAuthority = 1u << 2,
    cfIgnoreRevocation = 1u << 3,
    cfIgnoreWrongUsage = 1u << 4,
    cfIgnoreChainPolicyErrors = 1u << 5,
};
using TzuCertificateVerifyFlags = std::uint32_t;

enum TzuCertificateChainVerifyFlag : std::uint32_t {
    rfCheckEndOnly = 1u << 0,
    rfCheckAll = 1u << 1,
    rfExcludeRoot = 1u << 2,
    rfCacheEndCert = 1u << 3,
    rfCheckCacheOnly = 1u << 4,
    rfUseCacheOnlyUrlRetrieval = 1u << 5,
    rfDisableRootAutoUpdate = 1u << 6,
    rfAccumulativeTimeout = 1u << 7,
};
using TzuCertificateChainVerifyFlags = std::uint32_t;

enum TzuTlsFlag : std::uint32_t {
    tfUseSSL2 = 1u << 0,
    tfUseSSL3 = 1u << 1,
    tfUseTLS = 1u << 2,
    tfUseTLS11 = 1u << 3,
    tfUseTLS12 = 1u << 4,
    tfUseTLS13 = 1u << 5,
};
using TzuTlsFlags = std::uint32_t;

inline constexpr TzuTlsFlags zuDefaultTlsFlags = tfUseTLS | tfUseTLS11 | tfUseTLS12;

// Asked for a client certificate: the handler sets aCertificate (it stays the
// handler's) and may add the certificates of its chain to aExtraCerts.
using TzuGetCertificateEvent = std::function<void(TzuObject* sender, TzuCertificate*& aCertificate,
                                                  TzuCertificateList& aExtraCerts, bool& handled)>;
// The server certificate's verification result; the handler may accept a
// certificate that failed, or refuse one that passed.
using TzuVerifyPeerEvent =
    std::function<void(TzuObject* sender, TzuCertificate& aCertificate,
                       const std::string& aStatusText, int aStatusCode, bool& aVerified)>;

}  // namespace zu
