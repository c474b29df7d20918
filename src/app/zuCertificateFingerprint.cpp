// The window's one use of the certificate class.
#include "app/main.h"
#include "net/zuCertificate.h"

namespace zu {

std::string CertificateFingerprint(TzuCertificate& certificate) {
    return certificate.FingerprintSha256();
}

}  // namespace zu
