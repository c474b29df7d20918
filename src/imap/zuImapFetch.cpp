#include "imap/zuImapFetch.h"

#include <charconv>

#include "base/zuAscii.h"
#include "imap/zuImapError.h"

namespace zu {

namespace {

[[noreturn]] void Invalid() {
    RaiseImap4Error(zuImapFetchReplyInvalid);
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// One msg-att item: its name (with a section and a partial origin), SP and
// its value. An item that comes twice makes the reply invalid.
bool FetchItem(TzuImapDecoder& d, TzuImapFetchData& data) {
    std::string_view name;
    if (!d.ExpectFetchItemName(name)) return false;
    std::string_view section;
    bool sectionSpansLiteral = false;
    const bool hasSection = d.Section(section, sectionSpansLiteral);
    if (d.Special('<')) {
        std::uint32_t origin = 0;
        d.ExpectNumber(origin);
        d.ExpectSpecial('>');
    }
    if (!d.ExpectSP()) return false;
    const bool body = hasSection && !sectionSpansLiteral && AsciiEqualsIgnoreCase(name, "BODY");
    if (!hasSection && AsciiEqualsIgnoreCase(name, "FLAGS")) {
        if (data.Flags) Invalid();
        TzuImapMessageFlags flags = 0;
        d.ExpectList([&] {
            std::string_view flag;
            if (!d.Flag(flag)) return false;
            flags |= MessageFlagOf(flag);
            return true;
        });
        data.Flags = flags;
    } else if (!hasSection && AsciiEqualsIgnoreCase(name, "RFC822.SIZE")) {
        if (data.Size) Invalid();
        std::uint64_t size = 0;
        d.ExpectNumber64(size);
        data.Size = static_cast<std::int64_t>(size);
    } else if (body && AsciiEqualsIgnoreCase(section, "HEADER")) {
        if (data.Header) Invalid();
        TzuImapString header;
        d.ExpectNString(header);
        data.HeaderIsNil = header.Nil;
        data.Header = std::string(header.View());
    } else if (body && section.empty()) {
        if (data.Body) Invalid();
        TzuImapString message;
        d.ExpectNString(message);
        data.Body = std::move(message);
    } else {
        d.SkipValue();
    }
    return !d.Failed();
}

}  // namespace

bool IsFetchReply(std::string_view line) {
    TzuImapDecoder d(line);
    std::string_view number;
    return d.Special('*') && d.SP() && d.Atom(number) && AllDigits(number) && d.SP() &&
           d.AtomIs("FETCH") && d.SP();
}

bool IsExpungeReply(std::string_view line) {
    TzuImapDecoder d(line);
    std::uint32_t number = 0;
    // Whatever follows: a listing must not go on over a malformed one either.
    return d.Special('*') && d.SP() && d.Number(number) && d.SP() && d.AtomIs("EXPUNGE") &&
           (d.AtEnd() || d.Lookahead().starts_with(' '));
}

TzuImapFetchData ParseFetchReply(std::span<const TzuImapReplyPart> parts) {
    if (parts.empty() || !IsFetchReply(parts.front().Text)) Invalid();
    TzuImapDecoder d(parts);
    TzuImapFetchData data;
    std::uint32_t number = 0;
    d.ExpectSpecial('*');
    d.ExpectSP();
    if (!d.ExpectNzNumber(number) || number > INT32_MAX) Invalid();
    data.Number = static_cast<std::int32_t>(number);
    d.ExpectSP();
    d.ExpectAtomIs("FETCH");
    d.ExpectSP();
    d.ExpectList([&] { return FetchItem(d, data); });
    if (!d.ExpectEnd()) Invalid();
    return data;
}

}  // namespace zu
