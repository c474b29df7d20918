// What the message view shows of a loaded message: the text part a reader
// wants (the plain text of an alternative when there is one, an HTML-only
// message as text) and the addresses of a list as one line. This is the
// window's choice; the message's own GetBodyText keeps its rule.
#pragma once

#include <QString>

namespace zu {

class TzuMailMessage;
class TzuEmailAddressList;
class TzuDkimSignatureList;

// HTML as readable text: no script runs, nothing is fetched (not from the
// network, not from the local disk); a link keeps its address after its text
// when the two differ; pictures leave nothing behind.
QString HtmlToText(const QString& html);

// Every text/plain part in order; when there is none, the first text/html part
// as text; else the message's own body text.
QString MessageViewText(TzuMailMessage& message);

// The DKIM verdict of a verified message in one line: "DKIM: verified
// (domain)" for the first signature that verified, else "DKIM: failed
// (domain): reason" for the first one; empty for an unsigned message.
QString DkimVerdictLine(const TzuDkimSignatureList& signatures);

// The full addresses joined with ", ".
QString AddressLine(const TzuEmailAddressList& list);

}  // namespace zu
