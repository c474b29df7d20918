// What a listing FETCH brings per message, and the parser of one FETCH reply:
// "* n FETCH (...)" with its items, whose strings may be literals that came
// beside the reply's lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imap/zuImapDecoder.h"
#include "imap/zuImapLiteral.h"
#include "imap/zuImapUtils.h"

namespace zu {

// One message of a listing, by its sequence number.
struct TzuImapMessageSummary {
    std::int32_t Number = 0;
    // False when the server sent nothing for the number: the message was
    // expunged meanwhile (the other fields are then empty).
    bool Present = false;
    std::int64_t Size = 0;
    TzuImapMessageFlags Flags = 0;
    // The header's bytes as sent, CR LF line ends and the empty line that
    // ends it included; empty for a listing of sizes.
    std::string Header;
};

// A string item as it came (see TzuImapString).
using TzuImapFetchString = TzuImapString;

// The items of one FETCH reply that the client asks for.
struct TzuImapFetchData {
    std::int32_t Number = 0;
    std::optional<TzuImapMessageFlags> Flags;
    std::optional<std::int64_t> Size;
    std::optional<std::string> Header;  // BODY[HEADER]; NIL gives an empty one
    bool HeaderIsNil = false;
    std::optional<TzuImapFetchString> Body;  // BODY[], the whole message
};

// Whether `line` begins a FETCH reply: "*" SP digits SP "FETCH" SP, whatever
// the digits (a number out of range makes it an invalid one).
bool IsFetchReply(std::string_view line);
// Whether `line` is an EXPUNGE reply: "*" SP nz-number SP "EXPUNGE".
bool IsExpungeReply(std::string_view line);
// Parses the FETCH reply made of `parts`. Items other than FLAGS, RFC822.SIZE,
// BODY[HEADER] and BODY[] are passed over (another section, such
// as BODY[1] or BODY[TEXT], is not the one asked for); an item given twice, a
// bad number or anything that is not a FETCH reply raises EzuImap4Error
// "The server sent an invalid FETCH reply" (-210).
TzuImapFetchData ParseFetchReply(std::span<const TzuImapReplyPart> parts);

}  // namespace zu
