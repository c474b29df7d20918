// Message retrieval of the IMAP client: size, header and whole message by
// sequence number, without setting \Seen.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/zuAscii.h"
#include "base/zuScope.h"
#include "imap/zuImap4.h"
#include "mail/zuMailMessage.h"
#include "text/zuStringsUtils.h"

namespace zu {

void TzuImap4::CheckMessageNumber(std::int32_t number) {
    if (number < 1) RaiseImap4Error(zuImapMessageNumberInvalid);
}

std::int64_t TzuImap4::GetMessageSize(std::int32_t number) {
    CheckMessageNumber(number);
    return Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        SendTaggedCommandFmt("FETCH %d (RFC822.SIZE)", {number}, {zuImapOK});
        return FetchedMessageSize(number);
    });
}

std::int64_t TzuImap4::FetchedMessageSize(std::int32_t number) {
    const std::string numberText = std::to_string(number);
    for (int i = 0; i < ResponseLines().Count(); ++i) {
        const std::string& line = ResponseLines()[i];
        if (!CanCarryStatus(i) || !IsFetchReply(line) || GetFetchMessageId(line) != numberText)
            continue;
        // An unsolicited FETCH of the same message (new flags) may come first.
        const TzuImapFetchData data = ParseFetchReply(ReplyLine(i));
        if (data.Size) return *data.Size;
    }
    return 0;
}

void TzuImap4::RetrieveHeader(std::int32_t number, TzuMailMessage* message) {
    CheckMessageNumber(number);
    Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        // The header is read from the literal's bytes, as a message is.
        fReader.SetKeepLiteralLines(false);
        const TzuScopeExit keepLines([this] { fReader.SetKeepLiteralLines(true); });
        SendTaggedCommandFmt("FETCH %d (BODY.PEEK[HEADER])", {number}, {zuImapOK});
        ExtractMessageLines(std::to_string(number), message, true);
    });
}

void TzuImap4::RetrieveMessage(std::int32_t number, TzuMailMessage* message) {
    CheckMessageNumber(number);
    Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        const TzuRestore expected(fExpectedResponseSize, 0);
        if (OnProgress) {
            const std::int64_t size = GetMessageSize(number);
            fExpectedResponseSize = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
        }
        // The message is read from the literal's bytes: its text need not be
        // repeated line by line in ResponseLines, which halves the memory a
        // large message takes.
        fReader.SetKeepLiteralLines(false);
        const TzuScopeExit keepLines([this] { fReader.SetKeepLiteralLines(true); });
        SendTaggedCommandFmt("FETCH %d (BODY.PEEK[])", {number}, {zuImapOK});
        ExtractMessageLines(std::to_string(number), message, false);
    });
}

std::vector<TzuImapMessageSummary> TzuImap4::GetMessageSizes(std::int32_t first, std::int32_t last,
                                                             const TzuImapSummaryEvent& onRange) {
    return FetchRanges(first, last, false, onRange);
}

std::vector<TzuImapMessageSummary> TzuImap4::RetrieveHeaders(std::int32_t first, std::int32_t last,
                                                             const TzuImapSummaryEvent& onRange) {
    return FetchRanges(first, last, true, onRange);
}

void TzuImap4::LoadSummaryHeader(const TzuImapMessageSummary& summary, TzuMailMessage& message) {
    TzuStringList lines;
    AddTextToStrings(lines, summary.Header, false);
    message.LoadHeaderLines(lines);
}

std::vector<TzuImapMessageSummary> TzuImap4::FetchRanges(std::int32_t first, std::int32_t last,
                                                         bool headers,
                                                         const TzuImapSummaryEvent& onRange) {
    CheckMessageNumber(first);
    return Guarded([&] {
        CheckState({TzuImapState::imsAuthenticated, TzuImapState::imsSelected});
        std::vector<TzuImapMessageSummary> result;
        if (last < first) return result;
        // The exchange as SendCommandSync holds it, with several commands.
        if (ExchangeActive()) RaiseBusy();
        TzuBusyScope busy(*this);
        TzuExchangeScope exchange(*this);
        CheckConnected();
        SetInProgress(true);
        const TzuScopeExit done([this] { SetInProgress(false); });
        const TzuRestore fetch(fIsFetchCommand, true);
        const TzuRestore tagged(fIsTaggedCommand, true);
        // Headers are taken from the literals' bytes.
        fReader.SetKeepLiteralLines(false);
        const TzuScopeExit keepLines([this] { fReader.SetKeepLiteralLines(true); });
        try {
            RunFetchRanges(first, last, headers, onRange, result);
        } catch (const EzuTcpClientError&) {
            throw;
        } catch (const EzuSocketError& e) {
            RaiseTransportError(e);
        }
        fOutOfStep = false;
        return result;
    });
}

void TzuImap4::RunFetchRanges(std::int32_t first, std::int32_t last, bool headers,
                              const TzuImapSummaryEvent& onRange,
                              std::vector<TzuImapMessageSummary>& result) {
    struct TRange {
        std::string Tag;
        std::int32_t From, To;
    };
    // Entries of a range whose reply is complete take no more data; a header
    // may come as NIL, so its arrival is kept apart from its bytes.
    enum : std::uint8_t { kOpen = 0, kFinal = 1, kHeaderCame = 2, kNothingCame = 4 };
    std::vector<std::uint8_t> states;
    std::deque<TRange> inFlight;
    std::int64_t next = first;
    const std::string items =
        headers ? " (FLAGS RFC822.SIZE BODY.PEEK[HEADER])" : " (FLAGS RFC822.SIZE)";
    auto sendNext = [&] {
        const auto from = static_cast<std::int32_t>(next);
        const auto to =
            static_cast<std::int32_t>(std::min<std::int64_t>(last, next + fFetchRangeSize - 1));
        // Entries are made as their range is asked for: a range the server
        // refuses does not leave the rest of a huge request allocated.
        for (std::int32_t n = from; n <= to; ++n) {
            result.push_back({});
            result.back().Number = n;
            states.push_back(kOpen);
        }
        inFlight.push_back({NextTag(), from, to});
        SendCommand(inFlight.back().Tag + " FETCH " + std::to_string(from) + ":" +
                    std::to_string(to) + items);
        next = std::int64_t(to) + 1;
    };
    auto fail = [this]() -> void {
        // The replies still on their way cannot be trusted to fit either.
        DropConnection();
        RaiseImap4Error(zuImapFetchReplyInvalid);
    };

    ResponseLines().Clear();
    fReader.BeginResponse();
    while (inFlight.size() < kFetchRangesInFlight && next <= last) sendNext();
    int errorCode = 0;
    std::string errorText;
    std::vector<TzuImapReplyPart> parts;

    auto handleFetch = [&](int from) {
        fReader.ReplyLineParts(from, parts);
        TzuImapFetchData data;
        try {
            data = ParseFetchReply(parts);
        } catch (const EzuImap4Error&) {
            fail();
        }
        const std::int64_t index = std::int64_t(data.Number) - first;
        const bool ours = index >= 0 && index < static_cast<std::int64_t>(result.size()) &&
                          !(states[static_cast<std::size_t>(index)] & kFinal);
        if (!ours) {
            // A server may tell of new flags at any time; anything else for a
            // message not asked for (or already complete) is no answer of ours.
            if (data.Size || data.Header) fail();
            return;
        }
        auto& entry = result[static_cast<std::size_t>(index)];
        auto& state = states[static_cast<std::size_t>(index)];
        // Items may come in several replies for one message, but each once.
        if ((data.Size && entry.Present) || (data.Header && (state & kHeaderCame))) fail();
        if (data.Flags) entry.Flags = *data.Flags;
        if (data.Size) {
            entry.Size = *data.Size;
            entry.Present = true;
        }
        if (data.Header) {
            if (!headers) fail();
            entry.Header = std::move(*data.Header);
            state |= kHeaderCame;
            if (data.HeaderIsNil) state |= kNothingCame;
        }
    };
    auto completeRange = [&](std::size_t which, int code, const std::string& line) {
        const TRange range = inFlight[which];
        inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(which));
        const auto from = static_cast<std::size_t>(range.From - first);
        const auto count = static_cast<std::size_t>(range.To - range.From + 1);
        // A server that no longer has some of the messages may say so, and
        // still send the others: those that came are the answer. It may also
        // send the gone ones, without contents: no header, size 0.
        const bool expunged = AsciiEqualsIgnoreCase(ResponseCodeName(line), "EXPUNGEISSUED");
        for (std::size_t i = from; i < from + count; ++i) {
            // A message is there when all that was asked of it came.
            auto& entry = result[i];
            if (headers && !(states[i] & kHeaderCame)) entry.Present = false;
            if (expunged && entry.Size == 0 && (!headers || (states[i] & kNothingCame)))
                entry.Present = false;
            states[i] |= kFinal;
            if (!entry.Present) {
                const std::int32_t number = entry.Number;
                entry = {};
                entry.Number = number;
            }
        }
        if (code != zuImapOK && !(code == zuImapNO && expunged)) {
            if (errorCode == 0) {
                errorCode = code;
                errorText = line;
            }
            return;
        }
        if (errorCode == 0) {
            if (next <= last) sendNext();
            if (onRange) {
                try {
                    onRange(std::span<const TzuImapMessageSummary>(result).subspan(from, count));
                } catch (...) {
                    // The replies still due would meet the next command.
                    if (!inFlight.empty()) DropConnection();
                    throw;
                }
            }
        }
        fReader.RestartBudget();
    };
    auto handleReply = [&](int from) {
        const std::string& line = ResponseLines()[from];
        if (IsFetchReply(line)) return handleFetch(from);
        if (line.starts_with("* ")) {
            // Numbers of the listing would shift under an expunge; a server
            // must not send one while it answers a FETCH.
            if (IsExpungeReply(line)) fail();
            return;  // EXISTS, RECENT, OK [...], BYE: nothing a listing uses
        }
        TzuImapDecoder decoder(line);
        std::string_view tag;
        if (!decoder.Tag(tag)) return;  // "+": not for this exchange
        for (std::size_t i = 0; i < inFlight.size(); ++i) {
            if (!AsciiEqualsIgnoreCase(tag, inFlight[i].Tag)) continue;
            const int code = ParseImapStatus(line, inFlight[i].Tag, true, true);
            if (code != zuImapOK && code != zuImapNO && code != zuImapBAD) fail();
            return completeRange(i, code, line);
        }
        // Another tag, or "+": not for this exchange.
    };

    // Lines of a reply still coming that have been looked at already: a reply
    // of many pieces is not walked again for every read.
    int scanned = 0;
    while (!inFlight.empty()) {
        ReadResponseChunk(false);
        // Each reply line is handled once it is complete: when the next one
        // has begun, or when the bytes so far end with it.
        const int count = ResponseLines().Count();
        int start = 0;
        while (start < count && !inFlight.empty()) {
            int end = std::max(start + 1, scanned);
            while (end < count && !CanCarryStatus(end)) ++end;
            if (end == count && !fReader.IsComplete()) break;
            scanned = 0;
            handleReply(start);
            start = end;
        }
        fReader.DiscardLines(start);
        scanned = start < count ? count - start : 0;
    }
    if (errorCode != 0) throw EzuTcpClientError(std::string(Trim(errorText)), errorCode);
}

void TzuImap4::ExtractMessageLines(const std::string& numberText, TzuMailMessage* message,
                                   bool headerOnly) {
    // The answer is the section asked for (BODY[HEADER] or BODY[]) in a FETCH
    // reply of this number: a literal cut out by its byte count, so lines that
    // look like replies, bare CR or LF and multi-byte text inside it cannot
    // move the cut; or a quoted string; or NIL. Another section (BODY[1],
    // BODY[TEXT]) answers another question.
    const TzuStringList& lines = ResponseLines();
    std::optional<TzuImapFetchString> found;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines[i];
        if (!CanCarryStatus(i) || !IsFetchReply(line) || GetFetchMessageId(line) != numberText)
            continue;
        TzuImapFetchData data = ParseFetchReply(ReplyLine(i));
        std::optional<TzuImapFetchString> answer;
        if (headerOnly && data.Header) {
            answer.emplace();
            answer->Text = std::move(*data.Header);
        } else if (!headerOnly && data.Body) {
            answer = std::move(data.Body);
        }
        if (answer) {
            // One message has one answer.
            if (found) RaiseImap4Error(zuImapFetchReplyInvalid);
            found = std::move(answer);
        }
    }
    // Without the section asked for the message was expunged meanwhile, or the
    // server answered something else.
    if (!found) RaiseImap4Error(zuImapMessageGone);
    if (!message) return;
    if (found->View().empty()) {
        message->Clear();
        return;
    }
    if (headerOnly) {
        TzuStringList header;
        AddTextToStrings(header, found->View(), false);
        message->LoadHeaderLines(header);
        return;
    }
    if (found->Literal) {
        // The message takes the received bytes over: no copy of them is made.
        for (auto& literal : fReader.Literals()) {
            if (&literal.Data != found->Literal) continue;
            message->LoadMessageBytes(std::move(literal.Data));
            return;
        }
    }
    message->LoadMessageBytes(std::move(found->Text));
}

}  // namespace zu
