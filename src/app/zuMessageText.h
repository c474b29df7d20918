// What the message view shows of a loaded message: the text part a reader
// wants (the plain text of an alternative when there is one, an HTML-only
// message as text) and the addresses of a list as one line. This is the
// window's choice; the message's own GetBodyText keeps its rule.
#pragma once

#include <QString>
#include <string_view>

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
// (domain)" for a signature that verified (one by the sender's domain first),
// with what a reader should know of it: whether the signing domain is the
// sender's (the domain of `fromEmail` or a parent of it) or another one,
// that rsa-sha1 is outdated, and how much of the body l= left unsigned. Else
// "DKIM: failed (domain): reason" for the first one, or "DKIM: not checked
// (domain): reason" when its key could not be had for now (the signer's name
// server did not answer): that says nothing against the message. Empty for
// an unsigned message. Nothing of the message's text can break the line or
// pass for markup.
QString DkimVerdictLine(const TzuDkimSignatureList& signatures, std::string_view fromEmail = {});
// The line while the signatures of the message on screen are being checked.
QString DkimCheckingLine();

// The full addresses joined with ", ".
QString AddressLine(const TzuEmailAddressList& list);

}  // namespace zu
