// The question the window asks about a server certificate that did not pass
// the chain check: every problem found (the check reports only the first, so
// it is run again letting through each problem already named), then the
// certificate's subject, issuer, validity and SHA-256 fingerprint.
#pragma once

#include <QDateTime>
#include <string>
#include <vector>

#include "net/zuTlsTypes.h"

namespace zu {

class TzuCertificate;

// How the client checked the server, to check again the same way.
struct TzuCertificateCheck {
    std::string TargetName;
    std::string TrustFile;
    TzuCertificateVerifyFlags CertificateFlags = 0;
    TzuCertificateChainVerifyFlags CertChainFlags = 0;
};

// The problems in words, the reported one first.
std::vector<std::string> CertificateProblems(TzuCertificate& certificate, std::int32_t reportedCode,
                                             const std::string& reportedText,
                                             const TzuCertificateCheck& check);

// The whole question; it ends with "\r\n Do you wish to proceed ?".
std::string CertificatePromptText(TzuCertificate& certificate,
                                  const std::vector<std::string>& problems);

// A TDateTime (local time) as a QDateTime; invalid for 0.
QDateTime LocalDateTime(double dateTime);

}  // namespace zu
