#include "app/zuMessageText.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVariant>

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "dkim/zuDkimSignature.h"
#include "mail/zuMailMessage.h"
#include "text/zuIdnTranslator.h"

namespace zu {

namespace {

// The text parts of `bodies` whose type is `type`, nested multiparts included,
// in order; attachments (a text file attached, say) are not text to read.
void CollectText(const TzuMessageBodies& bodies, std::string_view type,
                 std::vector<const TzuTextBody*>& found) {
    for (const auto& item : bodies) {
        if (const auto* multipart = dynamic_cast<const TzuMultipartBody*>(item.get())) {
            CollectText(multipart->GetBodies(), type, found);
        } else if (const auto* text = dynamic_cast<const TzuTextBody*>(item.get())) {
            if (AsciiLowerCase(text->ContentType()) == type) found.push_back(text);
        }
    }
}

QString Lines(const TzuStringList& lines) {
    QString text;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i) text += QLatin1Char('\n');
        text += QString::fromStdString(lines[i]);
    }
    return text;
}

}  // namespace

QString HtmlToText(const QString& html) {
    QTextDocument document;
    // Pictures and style sheets a message names are never looked up.
    document.setResourceProvider([](const QUrl&) { return QVariant(); });
    document.setHtml(html);
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString part = fragment.text();
            part.remove(QChar::ObjectReplacementCharacter);
            part.replace(QChar::LineSeparator, QLatin1Char('\n'));
            part.replace(QChar::Nbsp, QLatin1Char(' '));
            text += part;
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor()) continue;
            const QString href = format.anchorHref().trimmed();
            // The next fragment may still belong to the same link.
            auto next = it;
            ++next;
            const bool sameLinkGoesOn =
                !next.atEnd() && next.fragment().charFormat().isAnchor() &&
                next.fragment().charFormat().anchorHref() == format.anchorHref();
            if (!href.isEmpty() && !sameLinkGoesOn && href != part.trimmed() &&
                href != QStringLiteral("mailto:") + part.trimmed())
                text += QStringLiteral(" <") + href + QLatin1Char('>');
        }
    }
    return text;
}

QString MessageViewText(TzuMailMessage& message) {
    std::vector<const TzuTextBody*> parts;
    CollectText(message.Bodies(), "text/plain", parts);
    if (!parts.empty()) {
        QString text;
        for (const TzuTextBody* part : parts) {
            if (!text.isEmpty()) text += QLatin1Char('\n');
            text += Lines(part->Strings());
        }
        return text;
    }
    CollectText(message.Bodies(), "text/html", parts);
    if (!parts.empty()) return HtmlToText(Lines(parts.front()->Strings()));
    return Lines(message.GetBodyText());
}

QString AddressLine(const TzuEmailAddressList& list) {
    QString line;
    for (int i = 0; i < list.Count(); ++i) {
        if (i) line += QStringLiteral(", ");
        line += QString::fromStdString(list[i].FullAddress());
    }
    return line;
}

namespace {

// A domain as the message wrote it, each byte outside printable ASCII shown
// as \xNN: a domain name in DNS is ASCII, and anything else (a direction
// mark, a line break) could make the line read as something it is not.
QString ShownDomain(std::string_view domain) {
    constexpr std::size_t kLongest = 253;
    QString out;
    for (std::size_t i = 0; i < domain.size() && i < kLongest; ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        if (c >= 0x21 && c < 0x7F)
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    if (domain.size() > kLongest) out += QStringLiteral("...");
    return out;
}

// Free text on one line: control characters become spaces.
QString OneLine(std::string_view text) {
    QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

std::string AsciiDomain(std::string_view domain) {
    std::string trimmed(Trim(domain));
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    try {
        return AsciiLowerCase(TzuIdnTranslator::EncodeDomain(trimmed));
    } catch (const EzuException&) {
        return AsciiLowerCase(trimmed);
    }
}

// The signing domain is the sender's: the domain of the From address or a
// parent of it. A parent of one label ("com") is no one's own domain.
bool SendersDomain(std::string_view signingDomain, std::string_view fromEmail) {
    const std::size_t at = fromEmail.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string from = AsciiDomain(fromEmail.substr(at + 1));
    const std::string signer = AsciiDomain(signingDomain);
    if (signer.empty() || from.empty()) return false;
    if (from == signer) return true;
    return signer.find('.') != std::string::npos && from.size() > signer.size() &&
           from.ends_with(signer) && from[from.size() - signer.size() - 1] == '.';
}

}  // namespace

QString DkimVerdictLine(const TzuDkimSignatureList& signatures, std::string_view fromEmail) {
    if (signatures.Count() == 0) return {};
    const TzuDkimSignature* verified = nullptr;
    for (int i = 0; i < signatures.Count(); ++i) {
        const TzuDkimSignature& s = signatures[i];
        if (s.VerifyStatus().Status() != TzuDkimVerifyResult::vrVerified) continue;
        if (!verified) verified = &s;
        if (SendersDomain(s.Domain(), fromEmail)) {
            verified = &s;
            break;
        }
    }
    if (verified) {
        const TzuDkimSignature& s = *verified;
        QString line = QStringLiteral("DKIM: verified (%1)").arg(ShownDomain(s.Domain()));
        const std::size_t at = fromEmail.rfind('@');
        if (SendersDomain(s.Domain(), fromEmail))
            line += QStringLiteral(", the sender's domain");
        else if (at != std::string_view::npos)
            line += QStringLiteral(", not the sender's domain %1")
                        .arg(ShownDomain(AsciiDomain(fromEmail.substr(at + 1))));
        // RFC 8301: SHA-1 is too weak to trust for signatures.
        if (AsciiEqualsIgnoreCase(Trim(s.SignatureAlgorithm()), "rsa-sha1"))
            line += QStringLiteral("; rsa-sha1 is outdated");
        if (const std::int64_t unsigned_ = s.VerifyStatus().UnsignedBodyLength(); unsigned_ > 0)
            line += QStringLiteral("; the last %1 characters of the body are not signed")
                        .arg(unsigned_);
        return line;
    }
    const TzuDkimSignature& first = signatures[0];
    const bool temporary = first.VerifyStatus().AuthResult() == TzuDkimAuthResult::darTempError;
    QString line =
        (temporary ? QStringLiteral("DKIM: not checked (%1)") : QStringLiteral("DKIM: failed (%1)"))
            .arg(ShownDomain(first.Domain()));
    if (!first.VerifyStatus().StatusText().empty())
        line += QStringLiteral(": ") + OneLine(first.VerifyStatus().StatusText());
    return line;
}

QString DkimCheckingLine() {
    return QStringLiteral("DKIM: checking\u2026");
}

}  // namespace zu
