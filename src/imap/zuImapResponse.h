// IMAP reply classification and command arguments, as pure functions: bytes in,
// values out, so they are table-tested and fuzzed on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/zuSecret.h"

namespace zu {

// Reply codes of the IMAP client: 0 is a line without status.
inline constexpr int zuImapOK = 10;
inline constexpr int zuImapNO = 20;
inline constexpr int zuImapBAD = 30;
inline constexpr int zuImapPREAUTH = 40;
inline constexpr int zuImapBYE = 50;
inline constexpr int zuImapContinuation = 60;

// The status code of one reply line. While a tagged command waits only a line of
// its own `tag` carries a status; during a FETCH a line beginning with "+" is
// message data, not a continuation request. Status words are upper case.
int ParseImapStatus(std::string_view line, std::string_view tag, bool isTaggedCommand,
                    bool isFetchCommand);

// An IMAP quoted string: the value between double quotes, with a backslash before
// every backslash and double quote. A value that a quoted string cannot carry
// (CR, LF or NUL) raises EzuImap4Error before anything is sent.
std::string ImapQuotedString(std::string_view value);
// The same for a secret, built in a secret.
TzuSecret ImapQuotedSecret(std::string_view value);
// Raises as ImapQuotedString does for a value no argument form may carry,
// without making a copy of it.
void CheckImapArgument(std::string_view value);

// The size announced by a line ending in "{n}" or "{n+}" (the literal of n bytes
// follows the line), or -1 when the line announces none.
std::int64_t ImapLiteralAnnounced(std::string_view line);

}  // namespace zu
