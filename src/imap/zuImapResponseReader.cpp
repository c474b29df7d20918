#include "imap/zuImapResponseReader.h"

#include <algorithm>
#include <cstring>

#include "base/zuAscii.h"

#include "imap/zuImapError.h"
#include "imap/zuImapResponse.h"
#include "text/zuTranslator.h"

namespace zu {

namespace {

// Position of the first CR or LF in `s`, or its size.
std::size_t FindLineBreak(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    const void* lf = std::memchr(p, '\n', n);
    const std::size_t lfPos = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : n;
    const void* cr = std::memchr(p, '\r', lfPos);
    return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - p) : lfPos;
}

bool IsStatusWord(std::string_view word) {
    for (std::string_view w : {"OK", "NO", "BAD", "BYE", "PREAUTH"})
        if (AsciiEqualsIgnoreCase(word, w)) return true;
    return false;
}

}  // namespace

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
    fLineStartsReply = true;
    fPendingCR = false;
    fLiteralLeft = 0;
    fLiteralArmed = -1;
    fAnnouncingLine = -1;
    fFreeText = fCodeOpen = false;
    fResponseBytes = 0;
    fFirstLine = fLines.Count();
    fStartsReply.clear();
    fLiterals.clear();
}

void TzuImapResponseReader::BeginResponse() {
    fResponseBytes = static_cast<std::int64_t>(fLine.size());
    fFirstLine = fLines.Count();
    fStartsReply.clear();
    fLiterals.clear();
    // A literal cut off by an earlier failure still has its bytes to come; they
    // must be counted, not read as reply lines.
    if (fLiteralLeft > 0) fLiterals.push_back({-1, {}});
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

void TzuImapResponseReader::EndPhysicalLine() {
    if (fCharSet.empty()) {
        fLines.Add(std::move(fLine));
    } else {
        fLines.Add(TzuTranslator::GetString(fLine, fCharSet));
    }
    fLine.clear();
    fStartsReply.push_back(fLineStartsReply);
    fSegmentStart = 0;
    fLineStartsReply = false;
}

void TzuImapResponseReader::CountResponseBytes(std::size_t count) {
    fResponseBytes += static_cast<std::int64_t>(count);
    if (fResponseBytes > MaxResponseSize()) RaiseImap4Error(zuImapResponseTooLarge);
}

std::span<char> TzuImapResponseReader::LiteralRoom() {
    if (fLiteralLeft <= 0 || fLiterals.empty()) return {};
    auto& data = fLiterals.back().Data;
    const auto left = static_cast<std::size_t>(fLiteralLeft);
    const std::span<char> room = data.Room(std::min<std::size_t>(left, 1), data.Size() + left);
    return room.first(std::min(room.size(), left));
}

void TzuImapResponseReader::LiteralReceived(std::size_t count) {
    if (count == 0) return;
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
        if (i != inProgress && fLiterals[i].LineIndex < firstKept) continue;
        if (kept != i) fLiterals[kept] = std::move(fLiterals[i]);
        ++kept;
    }
    fLiterals.resize(kept);
    for (auto& l : fLiterals)
        if (l.LineIndex >= firstKept) l.LineIndex -= count;
    if (fAnnouncingLine >= firstKept) fAnnouncingLine -= count;
}

void TzuImapResponseReader::Feed(std::string_view bytes) {
    CountResponseBytes(bytes.size());
    for (;;) {
        if (fPendingCR && fLiteralLeft == 0) {
            if (bytes.empty()) break;
            fPendingCR = false;
            if (bytes.front() == '\n') bytes.remove_prefix(1);
        }
        if (fLiteralArmed >= 0) {
            fLiterals.push_back({fAnnouncingLine, {}});
            // Room for what was announced, within bounds: a server may announce
            // much and send nothing. Beyond the bound the storage grows as the
            // bytes come.
            fLiterals.back().Data.Reserve(static_cast<std::size_t>(
                std::min<std::int64_t>(fLiteralArmed, kLiteralReserveLimit)));
            fLiteralLeft = fLiteralArmed;
            fLiteralArmed = -1;
            fLineStartsReply = false;  // what follows the literal continues the reply line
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
    data.Append(chunk, data.Size() + take + static_cast<std::size_t>(fLiteralLeft));
    SplitLiteralLines(chunk);
}

void TzuImapResponseReader::SplitLiteralLines(std::string_view chunk) {
    if (!fKeepLiteralLines) {
        if (fLiteralLeft == 0) fSegmentStart = fLine.size();
        return;
    }

    std::size_t pos = 0;
    if (fPendingCR) {
        fPendingCR = false;
        if (!chunk.empty() && chunk.front() == '\n') pos = 1;
    }
    while (pos < chunk.size()) {
        const std::string_view rest = chunk.substr(pos);
        const std::size_t end = FindLineBreak(rest);
        fLine.append(rest.substr(0, end));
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
    if (fLiteralLeft == 0) fSegmentStart = fLine.size();
}

void TzuImapResponseReader::FeedText(std::string_view& bytes) {
    const std::size_t end = FindLineBreak(bytes);
    if (fLine.size() + end > kMaxLineLength) RaiseImap4Error(zuImapResponseTooLarge);
    fLine.append(bytes.substr(0, end));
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
