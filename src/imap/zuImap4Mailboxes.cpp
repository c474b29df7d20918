// The mailbox commands of the IMAP client: LIST and SELECT.
#include "base/zuAscii.h"
#include "imap/zuImap4.h"

namespace zu {

void TzuImap4::ListMailBoxes(TzuStringList& list, std::string_view reference,
                             std::string_view pattern) {
    CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
    const std::string command = "LIST " + ImapQuotedString(TzuImapUtf7Encoder::Encode(reference)) +
                                " " + ImapQuotedString(TzuImapUtf7Encoder::Encode(pattern));
    SendTaggedCommand(command, {zuImapOK});
    ParseMailBoxes(list, "LIST");
}

void TzuImap4::ParseMailBoxes(TzuStringList& list, std::string_view command) {
    const std::string prefix = "* " + AsciiUpperCase(command) + " ";
    list.BeginUpdate();
    list.Clear();
    const auto& literals = ResponseLiterals();
    for (int i = 0; i < ResponseLines().Count(); ++i) {
        const std::string& line = ResponseLines()[i];
        if (!CanCarryStatus(i) ||
            !AsciiUpperCase(line.substr(0, prefix.size())).starts_with(prefix))
            continue;
        const std::string* literal = nullptr;
        for (const auto& l : literals)
            if (l.LineIndex == i) literal = &l.Data;
        char separator = '\0';
        std::string name = ParseListLine(line, separator, literal);
        fMailBoxSeparator = separator;
        if (!name.empty()) list.Add(std::move(name));
    }
    list.EndUpdate();
}

void TzuImap4::SelectMailBox(std::string_view name) {
    CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
    try {
        SendTaggedCommand("SELECT " + ImapQuotedString(TzuImapUtf7Encoder::Encode(name)),
                          {zuImapOK});
        ParseSelectResponse(ResponseLines(), name, fCurrentMailBox);
    } catch (const EzuSocketError&) {
        fCurrentMailBox.Clear();
        fConnectionState = TzuImapState::imsAuthenticated;
        throw;
    }
    fConnectionState = TzuImapState::imsSelected;
}

}  // namespace zu
