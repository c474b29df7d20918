// Certificates from untrusted DER (a server's certificate message): reading
// the fields and checking the chain must answer or raise the system's own
// errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/zuCertificate.h"
#include "net/zuSspi.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<TzuCertificate> cert;
    try {
        cert = TzuCertificate::FromDer({data, size});
    } catch (const EzuCryptError&) {
        return 0;
    }
    if (cert->Thumbprint().size() != 40 || cert->FingerprintSha256().size() != 64) std::abort();
    if (cert->Version() > 2) std::abort();
    const TzuByteArray der = cert->DerBytes();
    if (der.empty()) std::abort();
    TzuChainVerifyParams p;
    p.TargetName = cert->IssuedTo();
    p.CertChainFlags = size & 1 ? rfCheckEndOnly : 0;
    try {
        const TzuChainVerifyResult r = VerifyCertificateChain(cert->CertContext(), nullptr, p);
        if (r.StatusText.empty()) std::abort();
    } catch (const EzuSSPIError&) {
    }
    return 0;
}
