#include "imap/zuImapResponseReader.h"

#include <algorithm>
#include <cstring>

#include "base/zuAscii.h"

#include "imap/zuImapError.h"
#include "imap/zuImapResponse.h"
#include "text/zuTranslator.h"

namespace zu {

namespace {

bool IsStatusWord(std::string_view word) {
    for (std::string_view w : {"OK", "NO", "BAD", "BYE", "PREAUTH"})
        if (AsciiEqualsIgnoreCase(word, w)) return true;
    return false;
}

}  // namespace

std::size_t TzuImapResponseReader::TLineBreaks::Find(std::string_view s) {
    const char* const p = s.data();
    const char* const end = p + s.size();
    // The same end means the same bytes: the LF found before still stands
    // unless the search has passed it.
    if (End != end || Lf < p) {
        const void* lf = std::memchr(p, '\n', s.size());
        Lf = lf ? static_cast<const char*>(lf) : end;
        End = end;
        Examined += static_cast<std::uint64_t>(Lf - p) + (Lf < end ? 1 : 0);
    }
    const auto lfPos = static_cast<std::size_t>(Lf - p);
    const void* cr = std::memchr(p, '\r', lfPos);
    const std::size_t crPos =
        cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - p) : lfPos;
    Examined += crPos + (cr ? 1 : 0);
    return crPos;
}

std::int64_t TzuImapResponseReader::LineCost(const std::string& line) {
    static const std::size_t kLocalCapacity = std::string().capacity();
    // The line's slot in the list and its flag, each with the spare room of a
    // vector that doubles as it grows.
    std::int64_t cost = 2 * static_cast<std::int64_t>(sizeof(std::string) + sizeof(char));
    if (line.capacity() > kLocalCapacity)
        cost += static_cast<std::int64_t>(line.capacity()) + 1 + kAllocationOverhead;
    return cost;
}

std::int64_t TzuImapResponseReader::LiteralCost(const TzuImapLiteral& literal) {
    std::int64_t cost = 2 * static_cast<std::int64_t>(sizeof(TzuImapLiteral));
    if (literal.Data.Capacity() > 0)
        cost += static_cast<std::int64_t>(literal.Data.Capacity()) + kAllocationOverhead;
    return cost;
}

void TzuImapResponseReader::CountStored(std::int64_t cost) {
    fStoredBytes += cost;
    if (fStoredBytes > MaxResponseSize()) RaiseImap4Error(zuImapResponseTooLarge);
}

void TzuImapResponseReader::CheckPendingLine() const {
    if (fStoredBytes + static_cast<std::int64_t>(fLine.capacity()) > MaxResponseSize())
        RaiseImap4Error(zuImapResponseTooLarge);
}

void TzuImapResponseReader::CountLiteralGrowth(std::size_t before) {
    const std::size_t now = fLiterals.back().Data.Capacity();
    if (now == before) return;
    std::int64_t grown = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(before);
    if (before == 0) grown += kAllocationOverhead;
    CountStored(grown);
}

bool TzuImapResponseReader::LiteralAllowed(std::string_view segment, bool startsReply) {
    std::size_t codeFrom = std::string_view::npos;
    if (startsReply) {
        fFreeText = false;
        fCodeOpen = false;
        const std::size_t sp = segment.find(' ');
        const std::string_view first = segment.substr(0, sp);
        if (first == "+") {
            fFreeText = true;
            codeFrom = sp + 1;
        } else if (sp != std::string_view::npos) {
            const std::size_t sp2 = segment.find(' ', sp + 1);
            if (IsStatusWord(segment.substr(sp + 1, sp2 == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : sp2 - sp - 1))) {
                fFreeText = true;
                codeFrom = sp2 == std::string_view::npos ? segment.size() : sp2 + 1;
            }
        }
        if (fFreeText && codeFrom < segment.size() && segment[codeFrom] == '[') {
            fCodeOpen = true;
            segment.remove_prefix(codeFrom + 1);
        }
    }
    if (fCodeOpen && segment.find(']') != std::string_view::npos) fCodeOpen = false;
    return !fFreeText || fCodeOpen;
}

void TzuImapResponseReader::Reset() {
    fLine.clear();
    fSegmentStart = 0;
    fTextAfterLiteral = 0;
    fLineStartsReply = true;
    fPendingCR = false;
    fLiteralLeft = 0;
    fLiteralArmed = -1;
    fAnnouncingLine = -1;
    fFreeText = fCodeOpen = false;
    fResponseBytes = 0;
    fStoredBytes = 0;
    fFirstLine = fLines.Count();
    fStartsReply.clear();
    fLiterals.clear();
}

void TzuImapResponseReader::BeginResponse() {
    fResponseBytes = static_cast<std::int64_t>(fLine.size());
    fStoredBytes = 0;
    fFirstLine = fLines.Count();
    fStartsReply.clear();
    fLiterals.clear();
    // A literal cut off by an earlier failure still has its bytes to come; they
    // must be counted, not read as reply lines.
    if (fLiteralLeft > 0) {
        fLiterals.push_back({-1, {}, -1, 0});
        fStoredBytes = LiteralCost(fLiterals.back());
    }
    if (fLiteralArmed >= 0) fAnnouncingLine = -1;
}

bool TzuImapResponseReader::IsComplete() const {
    return fLine.empty() && fLiteralLeft == 0 && fLiteralArmed < 0 && fLineStartsReply;
}

bool TzuImapResponseReader::CanCarryStatus(int index) const {
    const int i = index - fFirstLine;
    return i >= 0 && static_cast<std::size_t>(i) < fStartsReply.size() &&
           fStartsReply[static_cast<std::size_t>(i)];
}

void TzuImapResponseReader::ReplyLineParts(int index, std::vector<TzuImapReplyPart>& parts) const {
    parts.clear();
    auto literal =
        std::lower_bound(fLiterals.begin(), fLiterals.end(), index,
                         [](const TzuImapLiteral& l, int line) { return l.LineIndex < line; });
    int line = index;
    std::size_t offset = 0;
    for (;;) {
        if (line < 0 || line >= fLines.Count()) break;
        const std::string_view text = fLines[line];
        const std::string_view rest = text.substr(std::min(offset, text.size()));
        if (literal == fLiterals.end() || literal->LineIndex != line) {
            parts.push_back({rest, nullptr});
            return;
        }
        parts.push_back({rest, &literal->Data});
        line = literal->TextLine;
        offset = literal->TextOffset;
        ++literal;
    }
    // The line goes on in bytes still to come.
    parts.clear();
}

void TzuImapResponseReader::EndPhysicalLine() {
    if (fCharSet.empty()) {
        fLines.Add(std::move(fLine));
    } else if (TzuImapLiteral* literal = LiteralEndingIn(fLines.Count());
               literal && fTextAfterLiteral > 0) {
        // The literal's last bytes and the reply's text after it are decoded
        // apart, so the text's place in the decoded line is known.
        const std::string_view raw(fLine);
        std::string line = TzuTranslator::GetString(raw.substr(0, fTextAfterLiteral), fCharSet);
        literal->TextOffset = line.size();
        line += TzuTranslator::GetString(raw.substr(fTextAfterLiteral), fCharSet);
        fLines.Add(std::move(line));
    } else {
        fLines.Add(TzuTranslator::GetString(fLine, fCharSet));
    }
    fTextAfterLiteral = 0;
    fLine.clear();
    fStartsReply.push_back(fLineStartsReply);
    fSegmentStart = 0;
    fLineStartsReply = false;
    CountStored(LineCost(fLines.Last()));
}

void TzuImapResponseReader::CountResponseBytes(std::size_t count) {
    fResponseBytes += static_cast<std::int64_t>(count);
    if (fResponseBytes > MaxResponseSize()) RaiseImap4Error(zuImapResponseTooLarge);
}

std::span<char> TzuImapResponseReader::LiteralRoom() {
    if (fLiteralLeft <= 0 || fLiterals.empty()) return {};
    auto& data = fLiterals.back().Data;
    const auto left = static_cast<std::size_t>(fLiteralLeft);
    const std::size_t before = data.Capacity();
    const std::span<char> room = data.Room(std::min<std::size_t>(left, 1), data.Size() + left);
    CountLiteralGrowth(before);
    return room.first(std::min(room.size(), left));
}

void TzuImapResponseReader::LiteralReceived(std::size_t count) {
    if (count == 0) return;
    fLiteralBreaks.Restart();
    CountResponseBytes(count);
    auto& data = fLiterals.back().Data;
    const std::size_t from = data.Size();
    data.Commit(count);
    fLiteralLeft -= static_cast<std::int64_t>(count);
    SplitLiteralLines(data.View().substr(from));
}

void TzuImapResponseReader::DiscardLines(int count) {
    const int total = fLines.Count() - fFirstLine;
    count = std::clamp(count, 0, total);
    if (count == 0) return;
    for (int i = fFirstLine; i < fFirstLine + count; ++i) fStoredBytes -= LineCost(fLines[i]);
    TzuStringList rest;
    for (int i = fFirstLine + count; i < fLines.Count(); ++i) rest.Add(std::move(fLines[i]));
    fLines.BeginUpdate();
    while (fLines.Count() > fFirstLine) fLines.Delete(fLines.Count() - 1);
    for (int i = 0; i < rest.Count(); ++i) fLines.Add(std::move(rest[i]));
    fLines.EndUpdate();
    fStartsReply.erase(fStartsReply.begin(), fStartsReply.begin() + count);
    const int firstKept = fFirstLine + count;
    // The literal still being received stays, whatever line announced it.
    const std::size_t inProgress = fLiteralLeft > 0 ? fLiterals.size() - 1 : fLiterals.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fLiterals.size(); ++i) {
        if (i != inProgress && fLiterals[i].LineIndex < firstKept) {
            fStoredBytes -= LiteralCost(fLiterals[i]);
            continue;
        }
        if (kept != i) fLiterals[kept] = std::move(fLiterals[i]);
        ++kept;
    }
    fLiterals.resize(kept);
    for (auto& l : fLiterals) {
        if (l.LineIndex >= firstKept) l.LineIndex -= count;
        if (l.TextLine >= firstKept) l.TextLine -= count;
    }
    if (fAnnouncingLine >= firstKept) fAnnouncingLine -= count;
    fStoredBytes = std::max<std::int64_t>(fStoredBytes, 0);
}

void TzuImapResponseReader::ForgetLiterals() {
    // The literal still being received keeps its room: its bytes are on their way.
    const std::size_t keep = fLiteralLeft > 0 && !fLiterals.empty() ? 1 : 0;
    for (std::size_t i = 0; i + keep < fLiterals.size(); ++i)
        fStoredBytes -= LiteralCost(fLiterals[i]);
    fLiterals.erase(fLiterals.begin(), fLiterals.end() - static_cast<std::ptrdiff_t>(keep));
    fLiterals.shrink_to_fit();
    fStoredBytes = std::max<std::int64_t>(fStoredBytes, 0);
}

void TzuImapResponseReader::Feed(std::string_view bytes) {
    fTextBreaks.Restart();
    fLiteralBreaks.Restart();
    CountResponseBytes(bytes.size());
    for (;;) {
        if (fPendingCR && fLiteralLeft == 0) {
            if (bytes.empty()) break;
            fPendingCR = false;
            if (bytes.front() == '\n') bytes.remove_prefix(1);
        }
        if (fLiteralArmed >= 0) {
            // A literal that cannot fit beside what is stored is refused before
            // room is set aside for it.
            if (fLiteralArmed > MaxResponseSize() - fStoredBytes)
                RaiseImap4Error(zuImapResponseTooLarge);
            fLiterals.push_back({fAnnouncingLine, {}, -1, 0});
            // Room for what was announced, within bounds: a server may announce
            // much and send nothing. Beyond the bound the storage grows as the
            // bytes come.
            fLiterals.back().Data.Reserve(static_cast<std::size_t>(
                std::min<std::int64_t>(fLiteralArmed, kLiteralReserveLimit)));
            CountStored(LiteralCost(fLiterals.back()));
            fLiteralLeft = fLiteralArmed;
            fLiteralArmed = -1;
            fLineStartsReply = false;  // what follows the literal continues the reply line
            if (fLiteralLeft == 0) LiteralEnded();  // "{0}": no bytes to wait for
        }
        if (bytes.empty()) break;
        if (fLiteralLeft > 0)
            FeedLiteral(bytes);
        else
            FeedText(bytes);
    }
}

void TzuImapResponseReader::FeedLiteral(std::string_view& bytes) {
    const auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(fLiteralLeft, static_cast<std::int64_t>(bytes.size())));
    const std::string_view chunk = bytes.substr(0, take);
    bytes.remove_prefix(take);
    fLiteralLeft -= static_cast<std::int64_t>(take);
    auto& data = fLiterals.back().Data;
    const std::size_t before = data.Capacity();
    data.Append(chunk, data.Size() + take + static_cast<std::size_t>(fLiteralLeft));
    CountLiteralGrowth(before);
    SplitLiteralLines(chunk);
}

void TzuImapResponseReader::LiteralEnded() {
    fSegmentStart = fLine.size();
    auto& literal = fLiterals.back();
    literal.TextLine = fLines.Count();
    literal.TextOffset = fLine.size();
    fTextAfterLiteral = fLine.size();
}

TzuImapLiteral* TzuImapResponseReader::LiteralEndingIn(int line) {
    // Only the last literal can end in the line being read: one announced
    // after it begins once that line has ended.
    if (fLiterals.empty() || fLiterals.back().TextLine != line) return nullptr;
    return &fLiterals.back();
}

void TzuImapResponseReader::SplitLiteralLines(std::string_view chunk) {
    if (!fKeepLiteralLines) {
        if (fLiteralLeft == 0) LiteralEnded();
        return;
    }

    std::size_t pos = 0;
    if (fPendingCR) {
        fPendingCR = false;
        if (!chunk.empty() && chunk.front() == '\n') pos = 1;
    }
    while (pos < chunk.size()) {
        const std::string_view rest = chunk.substr(pos);
        const std::size_t end = fLiteralBreaks.Find(rest);
        fLine.append(rest.substr(0, end));
        CheckPendingLine();
        if (end == rest.size()) break;
        EndPhysicalLine();
        pos += end + 1;
        if (rest[end] == '\r') {
            if (pos < chunk.size()) {
                if (chunk[pos] == '\n') ++pos;
            } else {
                fPendingCR = true;
            }
        }
    }
    if (fLiteralLeft == 0) LiteralEnded();
}

void TzuImapResponseReader::FeedText(std::string_view& bytes) {
    const std::size_t end = fTextBreaks.Find(bytes);
    if (fLine.size() + end > kMaxLineLength) RaiseImap4Error(zuImapResponseTooLarge);
    fLine.append(bytes.substr(0, end));
    CheckPendingLine();
    if (end == bytes.size()) {
        bytes = {};
        return;
    }
    const char lineBreak = bytes[end];
    bytes.remove_prefix(end + 1);
    const std::string_view segment = std::string_view(fLine).substr(fSegmentStart);
    const std::int64_t announced =
        LiteralAllowed(segment, fLineStartsReply) ? ImapLiteralAnnounced(segment) : -1;
    const int index = fLines.Count();
    EndPhysicalLine();
    if (announced >= 0) {
        if (announced > fMaxLiteralSize) RaiseImap4Error(zuImapResponseTooLarge);
        fLiteralArmed = announced;
        fAnnouncingLine = index;
    } else {
        fLineStartsReply = true;
    }
    fPendingCR = lineBreak == '\r';
}

}  // namespace zu
