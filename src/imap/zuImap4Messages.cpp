// Message retrieval of the IMAP client: size, header and whole message by
// sequence number, without setting \Seen.
#include <string>

#include "base/zuAscii.h"
#include "base/zuScope.h"
#include "imap/zuImap4.h"
#include "mail/zuMailMessage.h"
#include "text/zuStringsUtils.h"

namespace zu {

void TzuImap4::CheckMessageNumber(std::int32_t number) {
    if (number < 1) RaiseImap4Error(zuImapMessageNumberInvalid);
}

std::int64_t TzuImap4::GetMessageSize(std::int32_t number) {
    CheckMessageNumber(number);
    return Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        SendTaggedCommand("FETCH " + std::to_string(number) + " (RFC822.SIZE)", {zuImapOK});
        return ParseMessageSize(ResponseLines(), std::to_string(number));
    });
}

void TzuImap4::RetrieveHeader(std::int32_t number, TzuMailMessage* message) {
    CheckMessageNumber(number);
    Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        SendTaggedCommand("FETCH " + std::to_string(number) + " (BODY.PEEK[HEADER])", {zuImapOK});
        ExtractMessageLines(std::to_string(number), message, true);
    });
}

void TzuImap4::RetrieveMessage(std::int32_t number, TzuMailMessage* message) {
    CheckMessageNumber(number);
    Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        const TzuRestore expected(fExpectedResponseSize, 0);
        if (OnProgress) {
            const std::int64_t size = GetMessageSize(number);
            fExpectedResponseSize = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
        }
        // The message is read from the literal's bytes: its text need not be
        // repeated line by line in ResponseLines, which halves the memory a
        // large message takes.
        fReader.SetKeepLiteralLines(false);
        const TzuScopeExit keepLines([this] { fReader.SetKeepLiteralLines(true); });
        SendTaggedCommand("FETCH " + std::to_string(number) + " (BODY.PEEK[])", {zuImapOK});
        ExtractMessageLines(std::to_string(number), message, false);
    });
}

void TzuImap4::ExtractMessageLines(const std::string& numberText, TzuMailMessage* message,
                                   bool headerOnly) {
    // The message is the literal that the FETCH line of this number announced,
    // cut out by its byte count: lines that look like replies, bare CR or LF
    // and multi-byte text inside it cannot move the cut.
    const TzuImapLiteralBytes* data = nullptr;
    for (const auto& literal : ResponseLiterals()) {
        if (literal.LineIndex < 0 || literal.LineIndex >= ResponseLines().Count()) continue;
        if (GetFetchMessageId(ResponseLines()[literal.LineIndex]) == numberText) {
            data = &literal.Data;
            break;
        }
    }
    if (!data) {
        // Without a literal the body may still be there as NIL or "": an empty
        // message. Without any body item the message was expunged meanwhile.
        bool hasBody = false;
        for (int i = 0; i < ResponseLines().Count() && !hasBody; ++i) {
            const std::string& line = ResponseLines()[i];
            hasBody = CanCarryStatus(i) && GetFetchMessageId(line) == numberText &&
                      AsciiUpperCase(line).find("BODY[") != std::string::npos;
        }
        if (!hasBody) RaiseImap4Error(zuImapMessageGone);
    }
    if (!message) return;
    if (!data || data->Empty()) {
        message->Clear();
        return;
    }
    if (headerOnly) {
        TzuStringList lines;
        AddTextToStrings(lines, data->View(), false);
        message->LoadHeaderLines(lines);
    } else {
        // Taking the received bytes over spares this copy once the message
        // can own them.
        message->LoadMessageBytes(data->View());
    }
}

}  // namespace zu
