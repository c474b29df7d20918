// What IMAP reports about mailboxes: message flags, the state of the selected
// mailbox, the modified UTF-7 form of mailbox names, and the parsers of LIST and
// SELECT replies (pure functions over reply lines, on the wire decoder).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "imap/zuImapDecoder.h"

namespace zu {

enum TzuImapMessageFlag : std::uint8_t {
    imfAnswered = 1u << 0,
    imfFlagged = 1u << 1,
    imfDeleted = 1u << 2,
    imfSeen = 1u << 3,
    imfDraft = 1u << 4,
    imfRecent = 1u << 5,
};
using TzuImapMessageFlags = std::uint8_t;

// The flags whose names occur in `text` (upper case, as callers pass it).
TzuImapMessageFlags ParseMessageFlags(std::string_view text);
// The flag that one flag of a reply names ("\Seen", letter case aside); 0 for
// a keyword or a flag of no bit here.
TzuImapMessageFlags MessageFlagOf(std::string_view flag);

class TzuImap4MailBoxInfo {
  public:
    TzuImap4MailBoxInfo() { Clear(); }
    virtual ~TzuImap4MailBoxInfo() = default;
    virtual void Clear();
    virtual void Assign(const TzuImap4MailBoxInfo& source) { *this = source; }

    std::string Name;
    std::int32_t RecentMessages = 0;
    std::int32_t FirstUnseenMessage = 0;
    std::int32_t ExistsMessages = 0;
    bool ReadOnly = false;
    TzuImapMessageFlags Flags = 0;
    TzuImapMessageFlags PermanentFlags = 0;
    std::string UIDValidity;
};

// One mailbox of a LIST reply.
struct TzuImapMailBox {
    // The name as shown: decoded, and distinct among the names of one
    // listing. A name that does not decode cleanly, or whose decoded form
    // another listed name has, is shown as the server wrote it, and with a
    // number after it when that is taken too.
    std::string Name;
    // The name as the server sent it: what SELECT sends back.
    std::string WireName;
};

// Mailbox names travel in modified UTF-7 (RFC 3501 section 5.1.3).
class TzuImapUtf7Encoder {
  public:
    static std::string Encode(std::string_view text);
    static std::string Decode(std::string_view text);
    static std::string EncodeRun(std::u16string_view run);
    static std::string DecodeRun(std::string_view run);
};

// The mailbox of one LIST or LSUB reply line (mailbox-list of RFC 3501).
struct TzuImapListData {
    // The line decoded as a whole; a line that does not holds no mailbox.
    bool Valid = false;
    // The hierarchy separator, the character 0 for NIL; read also from a line
    // that goes wrong after it.
    char Separator = '\0';
    // The name as the server sent it, not decoded.
    std::string WireName;
};
// Whether `parts` is an untagged reply of `command` ("*" SP command SP ...;
// any command word when `command` is empty); its mailbox is then in `out`.
bool ParseListReply(std::span<const TzuImapReplyPart> parts, std::string_view command,
                    TzuImapListData& out);

// The name (decoded) and hierarchy separator of one LIST or LSUB reply line; a
// separator of NIL is the character 0. A name sent as a literal is taken from
// `literal` (the literal's bytes) when the line announces one.
std::string ParseListLine(std::string_view line, char& separator,
                          const std::string* literal = nullptr);
// The same name as the server sent it, not decoded.
std::string ParseListLineWireName(std::string_view line, char& separator,
                                  const std::string* literal = nullptr);

// The message number of a "* n FETCH" line as decimal text; "0" when the line
// is not one.
std::string GetFetchMessageId(std::string_view line);
// The size of the literal the line announces ("{n}" at its end); 0 when it
// announces none.
std::int64_t GetLiteralSize(std::string_view line);
// RFC822.SIZE of message `numberText` in a FETCH reply whose lines carry no
// literals; 0 when absent. A reply line that does not decode has no size.
std::int64_t ParseMessageSize(const TzuStringList& lines, std::string_view numberText);

// Takes what one reply line of a SELECT or EXAMINE reply reports into `info`:
// the EXISTS and RECENT counts, the FLAGS list, and the response codes UNSEEN,
// UIDVALIDITY, PERMANENTFLAGS, READ-WRITE and READ-ONLY of its status lines. A
// line that does not decode reports nothing.
void ParseSelectLine(std::span<const TzuImapReplyPart> parts, TzuImap4MailBoxInfo& info);
// Fills `info` from the lines of a SELECT or EXAMINE reply that carry no
// literals.
void ParseSelectResponse(const TzuStringList& lines, std::string_view name,
                         TzuImap4MailBoxInfo& info);

}  // namespace zu
