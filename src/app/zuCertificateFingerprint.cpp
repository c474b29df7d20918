// The window's one use of the certificate class, kept apart so that it builds
// before that class exists.
#include "app/main.h"

namespace zu {

// No certificate class yet: nothing identifies a certificate, so no earlier
// acceptance can cover it and every verification request asks the user.
std::string CertificateFingerprint(TzuCertificate&) {
    return {};
}

}  // namespace zu
