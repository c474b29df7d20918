#include "app/zuMessageText.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVariant>

#include "base/zuAscii.h"
#include "dkim/zuDkimSignature.h"
#include "mail/zuMailMessage.h"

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

QString DkimVerdictLine(const TzuDkimSignatureList& signatures) {
    if (signatures.Count() == 0) return {};
    for (int i = 0; i < signatures.Count(); ++i) {
        const TzuDkimSignature& s = signatures[i];
        if (s.VerifyStatus().Status() == TzuDkimVerifyResult::vrVerified)
            return QStringLiteral("DKIM: verified (%1)").arg(QString::fromStdString(s.Domain()));
    }
    const TzuDkimSignature& first = signatures[0];
    QString line = QStringLiteral("DKIM: failed (%1)").arg(QString::fromStdString(first.Domain()));
    if (!first.VerifyStatus().StatusText().empty())
        line += QStringLiteral(": ") + QString::fromStdString(first.VerifyStatus().StatusText());
    return line;
}

}  // namespace zu
