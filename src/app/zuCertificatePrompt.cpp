#include "app/zuCertificatePrompt.h"

#include <QLocale>
#include <algorithm>

#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "net/zuCertificate.h"
#include "net/zuSspi.h"

namespace zu {

namespace {

// The option that lets a problem through, for checking what comes after it.
TzuCertificateVerifyFlags LetThrough(std::int32_t code) {
    switch (code) {
        case zuCERT_E_CN_NO_MATCH:
            return cfIgnoreCommonNameInvalid;
        case zuCERT_E_EXPIRED:
            return cfIgnoreDateInvalid;
        case zuCERT_E_UNTRUSTEDROOT:
        case zuCERT_E_CHAINING:
            return cfIgnoreUnknownAuthority;
        case zuCRYPT_E_NO_REVOCATION_CHECK:
            return cfIgnoreRevocation;
        case zuCERT_E_WRONG_USAGE:
            return cfIgnoreWrongUsage;
        case zuTRUST_E_BASIC_CONSTRAINTS:
        case zuCERT_E_CRITICAL:
            return cfIgnoreChainPolicyErrors;
        default:
            return 0;
    }
}

std::string Describe(std::int32_t code, const std::string& text, const std::string& target) {
    std::string words;
    switch (code) {
        case zuCERT_E_UNTRUSTEDROOT:
        case zuCERT_E_CHAINING:
            words = "It is not issued by an authority this computer trusts";
            break;
        case zuCERT_E_CN_NO_MATCH:
            words = "It is made out to another name than \"" + target + "\"";
            break;
        case zuCERT_E_EXPIRED:
            words = "It has expired or is not valid yet";
            break;
        case zuCRYPT_E_REVOKED:
            words = "It has been revoked by its issuer";
            break;
        case zuCRYPT_E_NO_REVOCATION_CHECK:
            words = "Whether it has been revoked cannot be checked";
            break;
        case zuCERT_E_WRONG_USAGE:
            words = "It is not meant for a server";
            break;
        default:
            return "- " + text;
    }
    return "- " + words + (text.empty() ? std::string() : " (" + text + ")");
}

std::string Colons(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

std::string DateText(double dateTime) {
    const QDateTime when = LocalDateTime(dateTime);
    if (!when.isValid()) return "unknown";
    return QLocale().toString(when, QLocale::ShortFormat).toStdString();
}

}  // namespace

QDateTime LocalDateTime(double dateTime) {
    if (dateTime == 0) return {};
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0))
        .addMSecs(static_cast<qint64>(dateTime * kMSecsPerDay + (dateTime < 0 ? -0.5 : 0.5)));
}

std::vector<std::string> CertificateProblems(TzuCertificate& certificate, std::int32_t reportedCode,
                                             const std::string& reportedText,
                                             const TzuCertificateCheck& check) {
    std::vector<std::string> problems{Describe(reportedCode, reportedText, check.TargetName)};
    std::vector<std::int32_t> seen{reportedCode};
    TzuCertificateVerifyFlags through = check.CertificateFlags | LetThrough(reportedCode);
    // The issuer is looked at first: when it was not what failed, the chain the
    // server sent was good, and it cannot be rebuilt here without the
    // intermediate certificates the server sent with it.
    if (LetThrough(reportedCode) != cfIgnoreUnknownAuthority) through |= cfIgnoreUnknownAuthority;
    for (int round = 0; round < 8; ++round) {
        TzuChainVerifyParams params;
        params.TargetName = check.TargetName;
        params.TrustFile = check.TrustFile;
        params.CertificateFlags = through;
        params.CertChainFlags = check.CertChainFlags;
        TzuChainVerifyResult result;
        try {
            result = VerifyCertificateChain(certificate.CertContext(), nullptr, params);
        } catch (const EzuException&) {
            break;  // what was found stands
        }
        if (result.Verified()) break;
        const TzuCertificateVerifyFlags next = LetThrough(result.StatusCode);
        if (std::find(seen.begin(), seen.end(), result.StatusCode) == seen.end()) {
            seen.push_back(result.StatusCode);
            problems.push_back(Describe(result.StatusCode, result.StatusText, check.TargetName));
        }
        if (next == 0 || (through & next) == next) break;
        through |= next;
    }
    return problems;
}

std::string CertificatePromptText(TzuCertificate& certificate,
                                  const std::vector<std::string>& problems) {
    std::string text = "The server's certificate did not pass the check:";
    for (const std::string& p : problems) text += "\r\n" + p;
    text += "\r\n\r\nSubject: " + certificate.IssuedTo();
    text += "\r\nIssuer: " + certificate.IssuedBy();
    text += "\r\nValid from " + DateText(certificate.ValidFrom()) + " to " +
            DateText(certificate.ValidTo());
    text += "\r\nSHA-256 fingerprint: " + Colons(certificate.FingerprintSha256());
    text += "\r\n Do you wish to proceed ?";
    return text;
}

}  // namespace zu
