// The mailbox commands of the IMAP client: LIST and SELECT.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/zuAscii.h"
#include "imap/zuImap4.h"
#include "text/zuUtf8.h"

namespace zu {

void TzuImap4::ListMailBoxes(TzuStringList& list, std::string_view reference,
                             std::string_view pattern) {
    Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        SendTaggedCommand(CommandWithArguments("LIST", {TzuImapUtf7Encoder::Encode(reference),
                                                        TzuImapUtf7Encoder::Encode(pattern)}),
                          {zuImapOK});
        ParseMailBoxes(list, "LIST");
    });
}

void TzuImap4::ParseMailBoxes(TzuStringList& list, std::string_view command) {
    const std::string prefix = "* " + AsciiUpperCase(command) + " ";
    struct Entry {
        std::string wire, decoded;
        bool canonical;
    };
    std::vector<Entry> entries;
    std::size_t nonCanonical = 0;
    // Literals are in the order of the lines that announced them: one walk
    // through both.
    const auto& literals = ResponseLiterals();
    std::size_t next = 0;
    for (int i = 0; i < ResponseLines().Count(); ++i) {
        const std::string& line = ResponseLines()[i];
        if (!CanCarryStatus(i) ||
            !AsciiUpperCase(line.substr(0, prefix.size())).starts_with(prefix))
            continue;
        while (next < literals.size() && literals[next].LineIndex < i) ++next;
        const bool hasLiteral = next < literals.size() && literals[next].LineIndex == i;
        const std::string literal =
            hasLiteral ? std::string(literals[next].Data.View()) : std::string();
        char separator = '\0';
        std::string wire = ParseListLineWireName(line, separator, hasLiteral ? &literal : nullptr);
        fMailBoxSeparator = separator;
        // Printable ASCII without "&" is its own decoded and encoded form.
        const bool plain = std::all_of(wire.begin(), wire.end(),
                                       [](char ch) { return ch >= 32 && ch <= 126 && ch != '&'; });
        std::string decoded = plain ? wire : TzuImapUtf7Encoder::Decode(wire);
        const bool canonical = plain || TzuImapUtf7Encoder::Encode(decoded) == wire;
        if (!canonical) ++nonCanonical;
        entries.push_back({std::move(wire), std::move(decoded), canonical});
    }
    // Names in canonical form differ as their wire names do; only the others
    // can collide with a name already shown.
    std::unordered_set<std::string> canonicalNames, shown;
    if (nonCanonical > 0)
        for (const Entry& e : entries)
            if (e.canonical) canonicalNames.insert(e.decoded);
    // A mailbox listed twice is shown once.
    std::unordered_set<std::string_view> listed;
    listed.reserve(entries.size());
    list.BeginUpdate();
    list.Clear();
    for (Entry& e : entries) {
        if (!listed.insert(e.wire).second) continue;
        std::string name = std::move(e.decoded);
        if (!e.canonical) {
            // A name that decodes to nothing, or to another listed name, is
            // shown as the server wrote it.
            if (name.empty() || canonicalNames.contains(name) || shown.contains(name)) {
                name.clear();
                AppendSanitizedUtf8(e.wire, name);
            }
            // One that even so stands for another name cannot be told apart.
            if (name.empty() || canonicalNames.contains(name) || shown.contains(name)) continue;
            fWireNames[name] = e.wire;
            shown.insert(name);
        } else if (!fWireNames.empty()) {
            fWireNames.erase(name);
        }
        if (name.empty()) continue;
        list.Add(std::move(name));
    }
    list.EndUpdate();
}

void TzuImap4::SelectMailBox(std::string_view name) {
    Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        // Refused before anything is sent, so the selection stays as it is.
        if (ExchangeActive()) RaiseBusy();
        const auto wire = fWireNames.find(std::string(name));
        const std::string wireName =
            wire != fWireNames.end() ? wire->second : TzuImapUtf7Encoder::Encode(name);
        try {
            SendTaggedCommand(CommandWithArguments("SELECT", {wireName}), {zuImapOK});
            ParseSelectResponse(ResponseLines(), name, fCurrentMailBox);
        } catch (const EzuSocketError&) {
            fCurrentMailBox.Clear();
            // A session that a broken reply ended stays ended.
            if (fConnectionState != TzuImapState::imsNotAuthenticated)
                fConnectionState = TzuImapState::imsAuthenticated;
            throw;
        }
        fConnectionState = TzuImapState::imsSelected;
    });
}

}  // namespace zu
