// Splits the bytes of IMAP replies into the lines of a string list, knowing the
// literals: after a line that ends in "{n}" the next n bytes are data, whatever
// they contain, so a message line that reads like a status line never ends a
// reply. The literal's text still appears in the list as lines (its bytes split
// at CR, LF and CR LF, the last one continued by what follows the literal), and
// its exact bytes are kept beside the list, received in place when the caller
// asks for the literal's room. Status lines (OK, NO, BAD, BYE,
// PREAUTH and continuation requests) have free text, so a "{n}" there announces
// nothing unless it stands inside the line's "[...]" response code.
//
// A reply's budget bounds what it costs in memory, not only what it brings:
// every line and literal it stores is counted with the room it takes (the
// string or byte storage, its slot in the list, the allocator's share), so a
// flood of tiny lines or empty literals meets the same bound as one large
// literal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuStringList.h"
#include "imap/zuImapDecoder.h"
#include "imap/zuImapLiteral.h"

namespace zu {

class TzuImapResponseReader {
  public:
    static constexpr std::int64_t kDefaultMaxLiteralSize = std::int64_t(1) << 30;
    // A line outside a literal longer than this is not an IMAP reply line.
    static constexpr std::size_t kMaxLineLength = 64u << 20;
    // At most this much is set aside when a literal is announced.
    static constexpr std::int64_t kLiteralReserveLimit = std::int64_t(64) << 20;
    // What one reply may hold beyond its largest literal: room for one line of
    // the largest size accepted.
    static constexpr std::int64_t kResponseMargin = static_cast<std::int64_t>(kMaxLineLength);
    // What the allocator adds to each block it hands out, as counted.
    static constexpr std::int64_t kAllocationOverhead = 16;

    explicit TzuImapResponseReader(TzuStringList& lines) : fLines(lines) {}

    // Lines outside and inside literals are decoded with this charset.
    void SetCharSet(std::string charSet) { fCharSet = std::move(charSet); }
    void SetMaxLiteralSize(std::int64_t value) { fMaxLiteralSize = value; }
    // Whether the text of literals also appears as lines of the list (the
    // default); a caller that reads the literal's bytes itself can spare them.
    void SetKeepLiteralLines(bool value) { fKeepLiteralLines = value; }
    bool KeepLiteralLines() const { return fKeepLiteralLines; }
    std::int64_t MaxLiteralSize() const { return fMaxLiteralSize; }
    // The budget of one reply: both the bytes it brings and the memory that
    // what it stores takes (lines and literals) stay within it. Until it is
    // set, MaxLiteralSize plus kResponseMargin.
    std::int64_t MaxResponseSize() const {
        return fMaxResponseSize >= 0 ? fMaxResponseSize : fMaxLiteralSize + kResponseMargin;
    }
    void SetMaxResponseSize(std::int64_t value) { fMaxResponseSize = value; }

    // Forgets everything, for a new connection.
    void Reset();
    // The caller has cleared the list for a new reply; bytes already received of
    // the next line are kept.
    void BeginResponse();
    // Adds the lines of `bytes`. A literal above MaxLiteralSize, an endless
    // line or a reply above MaxResponseSize raises EzuImap4Error; the reader is
    // then out of step with the server until Reset.
    void Feed(std::string_view bytes);
    // True when the bytes so far end with a complete reply line (not inside a
    // line or a literal).
    bool IsComplete() const;
    // True when line `index` begins a reply line, so it may carry a status; the
    // lines of a literal and the text after it never do.
    bool CanCarryStatus(int index) const;
    const std::vector<TzuImapLiteral>& Literals() const { return fLiterals; }
    std::vector<TzuImapLiteral>& Literals() { return fLiterals; }
    // The pieces of the reply line that begins at line `index` (one that
    // CanCarryStatus), each literal's bytes beside the text that announced it,
    // for the wire decoder. Empty when the line is not complete yet.
    void ReplyLineParts(int index, std::vector<TzuImapReplyPart>& parts) const;

    // The unfilled room of the literal being received (empty outside one):
    // the caller receives into it and reports with LiteralReceived how much
    // arrived. The room never reaches beyond the literal's end.
    std::span<char> LiteralRoom();
    // `count` bytes of the room were received; the same as Feed of them.
    void LiteralReceived(std::size_t count);
    // Forgets the first `count` lines of this reply and the literals they
    // announced, once the caller has used them; what follows keeps its state.
    void DiscardLines(int count);
    // A reply has ended among several that follow each other: the budget of
    // bytes counts from here (what is still stored stays counted until it is
    // discarded).
    void RestartBudget() { fResponseBytes = 0; }
    // Frees the literals of this reply at once (a refused reply's data).
    void ForgetLiterals();

    // The memory that what this reply stores takes, as the budget counts it.
    std::int64_t StoredBytes() const { return fStoredBytes; }
    // Bytes the line search has looked at since the reader was made: at most
    // a few times what was fed, whatever the bytes are.
    std::uint64_t BytesExamined() const { return fTextBreaks.Examined + fLiteralBreaks.Examined; }

  private:
    // Finds the next CR or LF in the bytes of one Feed. Where the next LF is
    // is kept, so a run of bare CRs does not look for an LF over the rest of
    // the bytes once per CR. The text between literals and the literals'
    // lines keep one each: a literal does not make the text's search start
    // again.
    struct TLineBreaks {
        const char* End = nullptr;  // the end of the bytes the kept LF is for
        const char* Lf = nullptr;   // the next LF at or after the last search, or End
        std::uint64_t Examined = 0;
        void Restart() { End = Lf = nullptr; }
        // Position of the first CR or LF in `s`, or its size; `s` ends where
        // the bytes of this Feed (or their literal part) end.
        std::size_t Find(std::string_view s);
    };

    // The memory a stored line takes, as counted.
    static std::int64_t LineCost(const std::string& line);
    static std::int64_t LiteralCost(const TzuImapLiteral& literal);
    void CountStored(std::int64_t cost);
    // The line being read grew: it must still fit beside what is stored.
    void CheckPendingLine() const;
    // The storage of the literal being received may have grown from `before`.
    void CountLiteralGrowth(std::size_t before);
    void EndPhysicalLine();
    // The literal is complete: the reply line's text goes on from here.
    void LiteralEnded();
    // The literal whose text goes on in line `line`, if it is the last one.
    TzuImapLiteral* LiteralEndingIn(int line);
    void FeedLiteral(std::string_view& bytes);
    // The lines of `chunk`, bytes of the current literal just stored.
    void SplitLiteralLines(std::string_view chunk);
    void CountResponseBytes(std::size_t count);
    void FeedText(std::string_view& bytes);
    // Whether a literal may be announced at the end of `segment`, the text of
    // the reply line since its start or its last literal.
    bool LiteralAllowed(std::string_view segment, bool startsReply);

    TzuStringList& fLines;
    std::string fCharSet;
    std::int64_t fMaxLiteralSize = kDefaultMaxLiteralSize;
    std::int64_t fMaxResponseSize = -1;
    std::int64_t fResponseBytes = 0;  // received since the reply began
    std::int64_t fStoredBytes = 0;    // what the stored lines and literals take
    bool fKeepLiteralLines = true;

    std::string fLine;                  // raw bytes of the physical line being read
    std::size_t fSegmentStart = 0;      // where in fLine the text after the last literal begins
    std::size_t fTextAfterLiteral = 0;  // the same, for the literal that ended in fLine
    bool fLineStartsReply = true;       // the physical line being read begins a reply line
    bool fPendingCR = false;            // a CR ended the last line; an LF right after belongs to it
    std::int64_t fLiteralLeft = 0;      // bytes of the current literal still to come
    std::int64_t fLiteralArmed = -1;    // announced, begins once the line end is complete
    int fAnnouncingLine = -1;
    bool fFreeText = false;          // the reply line is a status line
    bool fCodeOpen = false;          // ...whose response code has not closed yet
    int fFirstLine = 0;              // list index of the first line of this reply
    std::vector<char> fStartsReply;  // per line from fFirstLine
    std::vector<TzuImapLiteral> fLiterals;
    TLineBreaks fTextBreaks;
    TLineBreaks fLiteralBreaks;
};

}  // namespace zu
