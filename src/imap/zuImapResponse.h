// IMAP reply classification and command arguments, as pure functions: bytes in,
// values out, so they are table-tested and fuzzed on their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuSecret.h"
#include "imap/zuImapDecoder.h"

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

// The start of a status response (resp-cond-state, resp-cond-bye, greeting):
// the tag, "*" for an untagged one, SP and the status word, letter case aside.
// Returns the word's reply code, or 0 when the line is no status response; the
// decoder is left before the resp-text (its SP, response code and text).
int DecodeStatusResponse(TzuImapDecoder& d, std::string_view& tag);
// The words of capability-data after its "CAPABILITY": *(SP atom). A space at
// the end of the line is let pass.
bool DecodeCapabilities(TzuImapDecoder& d, std::vector<std::string_view>& words);
// The capabilities of a "* CAPABILITY" reply line, or of the CAPABILITY
// response code of a status line (such as the greeting); false when the line
// has neither, or they do not decode.
bool ParseCapabilityReply(std::span<const TzuImapReplyPart> parts,
                          std::vector<std::string_view>& words);
bool ParseCapabilityCode(std::span<const TzuImapReplyPart> parts,
                         std::vector<std::string_view>& words);
// The name of the response code of a status line, empty when it has none.
std::string_view ResponseCodeName(std::string_view line);
// The text of an untagged BYE, its response code included ("[UNAVAILABLE]
// maintenance"); false when the line is no BYE.
bool ParseByeText(std::string_view line, std::string_view& text);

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
