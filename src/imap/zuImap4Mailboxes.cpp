// The mailbox commands of the IMAP client: LIST and SELECT.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imap/zuImap4.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {

bool IsModifiedBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == ',';
}

// Whether every "&" of a wire name stands for something: "&-", or a run that
// holds at least one whole UTF-16 unit. A name such as "R&D", sent without
// encoding, would decode to "R" and lose the rest.
bool DecodesWhole(std::string_view wire) {
    for (std::size_t a = wire.find('&'); a != std::string_view::npos; a = wire.find('&', a)) {
        std::size_t i = a + 1;
        if (i < wire.size() && wire[i] == '-') {
            a = i + 1;
            continue;
        }
        std::size_t digits = 0;
        for (; i < wire.size() && wire[i] != '-'; ++i)
            if (IsModifiedBase64(wire[i])) ++digits;
        if (digits * 6 < 16) return false;
        a = i;
    }
    return true;
}

}  // namespace

void TzuImap4::ListMailBoxes(TzuStringList& list, std::string_view reference,
                             std::string_view pattern) {
    Guarded([&] {
        std::vector<TzuImapMailBox> boxes;
        ListMailBoxes(boxes, reference, pattern);
        list.BeginUpdate();
        list.Clear();
        for (TzuImapMailBox& box : boxes) list.Add(std::move(box.Name));
        list.EndUpdate();
    });
}

void TzuImap4::ListMailBoxes(std::vector<TzuImapMailBox>& list, std::string_view reference,
                             std::string_view pattern) {
    Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        SendTaggedCommandFmt(
            "LIST %s %s",
            {TzuImapUtf7Encoder::Encode(reference), TzuImapUtf7Encoder::Encode(pattern)},
            {zuImapOK});
        ParseMailBoxes(list, "LIST");
    });
}

void TzuImap4::ParseMailBoxes(TzuStringList& list, std::string_view command) {
    std::vector<TzuImapMailBox> boxes;
    ParseMailBoxes(boxes, command);
    list.BeginUpdate();
    list.Clear();
    for (TzuImapMailBox& box : boxes) list.Add(std::move(box.Name));
    list.EndUpdate();
}

void TzuImap4::ParseMailBoxes(std::vector<TzuImapMailBox>& list, std::string_view command) {
    struct Entry {
        std::string wire, decoded;
        bool canonical;
    };
    std::vector<Entry> entries;
    // A mailbox listed twice is shown once.
    std::unordered_set<std::string> listed;
    TzuImapListData data;
    for (int i = 0; i < ResponseLines().Count(); ++i) {
        if (!CanCarryStatus(i) || !ParseListReply(ReplyLine(i), command, data)) continue;
        fMailBoxSeparator = data.Separator;
        std::string& wire = data.WireName;
        if (!data.Valid || wire.empty() || listed.contains(wire)) continue;
        listed.insert(wire);
        // Printable ASCII without "&" is its own decoded and encoded form.
        const bool plain = std::all_of(wire.begin(), wire.end(),
                                       [](char ch) { return ch >= 32 && ch <= 126 && ch != '&'; });
        std::string decoded = plain ? wire : TzuImapUtf7Encoder::Decode(wire);
        const bool canonical = plain || TzuImapUtf7Encoder::Encode(decoded) == wire;
        entries.push_back({std::move(wire), std::move(decoded), canonical});
    }
    // A name in canonical form is shown decoded: those differ as their wire
    // names do. Any other takes a form of its own that no listed name has.
    std::unordered_set<std::string> taken;
    for (const Entry& e : entries)
        if (e.canonical) taken.insert(e.decoded);
    std::unordered_map<std::string, int> nextNumber;
    list.clear();
    list.reserve(entries.size());
    for (Entry& e : entries) {
        std::string name = std::move(e.decoded);
        if (!e.canonical) {
            if (name.empty() || !DecodesWhole(e.wire) || taken.contains(name)) {
                std::string raw;
                AppendSanitizedUtf8(e.wire, raw);
                if (taken.contains(raw)) {
                    int& n = nextNumber.try_emplace(raw, 2).first->second;
                    std::string numbered;
                    do numbered = raw + " (" + std::to_string(n++) + ")";
                    while (taken.contains(numbered));
                    raw = std::move(numbered);
                }
                name = std::move(raw);
            }
            taken.insert(name);
            fWireNames[name] = e.wire;
        } else if (!fWireNames.empty()) {
            fWireNames.erase(name);
        }
        list.push_back({std::move(name), std::move(e.wire)});
    }
}

void TzuImap4::SelectMailBox(std::string_view name) {
    Guarded([&] {
        const auto wire = fWireNames.find(std::string(name));
        const std::string wireName =
            wire != fWireNames.end() ? wire->second : TzuImapUtf7Encoder::Encode(name);
        SelectWireName(wireName, name);
    });
}

void TzuImap4::SelectMailBox(const TzuImapMailBox& mailbox) {
    if (mailbox.WireName.empty()) {
        SelectMailBox(mailbox.Name);
        return;
    }
    Guarded([&] { SelectWireName(mailbox.WireName, mailbox.Name); });
}

void TzuImap4::SelectWireName(std::string_view wireName, std::string_view name) {
    CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
    // Refused before anything is sent, so the selection stays as it is.
    if (ExchangeActive()) RaiseBusy();
    try {
        SendTaggedCommandFmt("SELECT %s", {wireName}, {zuImapOK});
        fCurrentMailBox.Clear();
        fCurrentMailBox.Name = std::string(name);
        for (int i = 0; i < ResponseLines().Count(); ++i)
            if (CanCarryStatus(i)) ParseSelectLine(ReplyLine(i), fCurrentMailBox);
    } catch (const EzuSocketError&) {
        fCurrentMailBox.Clear();
        // A session that a broken reply ended stays ended.
        if (fConnectionState != TzuImapState::imsNotAuthenticated)
            fConnectionState = TzuImapState::imsAuthenticated;
        throw;
    }
    fConnectionState = TzuImapState::imsSelected;
}

}  // namespace zu
