#include "imap/zuImapUtils.h"

#include <charconv>
#include <optional>

#include "base/zuAscii.h"
#include "imap/zuImapError.h"
#include "imap/zuImapFetch.h"
#include "imap/zuImapResponse.h"
#include "mail/zuEncoder.h"
#include "text/zuTextUtils.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {

constexpr struct {
    std::string_view text;
    TzuImapMessageFlag flag;
} kFlags[] = {{"\\ANSWERED", imfAnswered}, {"\\FLAGGED", imfFlagged}, {"\\DELETED", imfDeleted},
              {"\\SEEN", imfSeen},         {"\\DRAFT", imfDraft},     {"\\RECENT", imfRecent}};

// A count of a reply within the range of the fields that keep it; 0 beyond.
std::int32_t Count(std::uint32_t n) {
    return n > INT32_MAX ? 0 : static_cast<std::int32_t>(n);
}

// flag-list / the list of PERMANENTFLAGS: "(" [flag *(SP flag)] ")".
bool FlagList(TzuImapDecoder& d, TzuImapMessageFlags& flags) {
    flags = 0;
    return d.ExpectList([&] {
        std::string_view flag;
        if (!d.Flag(flag)) return false;
        flags |= MessageFlagOf(flag);
        return true;
    });
}

}  // namespace

TzuImapMessageFlags ParseMessageFlags(std::string_view text) {
    TzuImapMessageFlags flags = 0;
    for (const auto& f : kFlags)
        if (text.find(f.text) != std::string_view::npos) flags |= f.flag;
    return flags;
}

TzuImapMessageFlags MessageFlagOf(std::string_view flag) {
    for (const auto& f : kFlags)
        if (AsciiEqualsIgnoreCase(flag, f.text)) return f.flag;
    return 0;
}

void TzuImap4MailBoxInfo::Clear() {
    Name.clear();
    RecentMessages = FirstUnseenMessage = ExistsMessages = 0;
    ReadOnly = false;
    Flags = PermanentFlags = 0;
    UIDValidity.clear();
}

std::string TzuImapUtf7Encoder::EncodeRun(std::u16string_view run) {
    TzuByteArray bytes;
    bytes.reserve(run.size() * 2);
    for (char16_t u : run) {
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
        bytes.push_back(static_cast<std::uint8_t>(u));
    }
    std::string s = TzuEncoder::QuickEncodeBytes(bytes, TzuEncodeMethod::cmBase64);
    for (char& c : s)
        if (c == '/') c = ',';
    return TrimRightChars(s, TzuCharSet("="));
}

std::string TzuImapUtf7Encoder::DecodeRun(std::string_view run) {
    std::string b64(run);
    for (char& c : b64)
        if (c == ',') c = '/';
    // Modified base64 drops the padding; the decoder wants whole groups.
    while (b64.size() % 4 != 0) b64 += '=';
    // A name from the server is shown whatever it holds: bad characters are passed over.
    TzuEncoder decoder;
    decoder.SetEncodeMethod(TzuEncodeMethod::cmBase64);
    decoder.SetErrorProcessing(TzuEncodeErrorProcessing::epContinue);
    const TzuByteArray bytes = decoder.DecodeBytes(b64);
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide += static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    return Utf8Encode(wide);
}

std::string TzuImapUtf7Encoder::Encode(std::string_view text) {
    std::string out;
    std::u16string run;
    auto flush = [&] {
        if (run.empty()) return;
        out += '&';
        out += EncodeRun(run);
        out += '-';
        run.clear();
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = DecodeUtf8Char(text, pos);
        if (cp >= 32 && cp <= 126) {
            flush();
            if (cp == '&')
                out += "&-";
            else
                out += static_cast<char>(cp);
        } else if (cp >= 0x10000) {
            run += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            run += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            run += static_cast<char16_t>(cp);
        }
    }
    flush();
    return out;
}

std::string TzuImapUtf7Encoder::Decode(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t a = std::min(text.find('&', from), text.size());
        // Names are 7-bit on the wire; stray 8-bit bytes must not make invalid text.
        AppendSanitizedUtf8(text.substr(from, a - from), out);
        if (a + 1 >= text.size()) break;  // a lone "&" at the end is dropped
        const std::size_t d = std::min(text.find('-', a + 1), text.size());
        if (d == a + 1)
            out += '&';
        else
            out += DecodeRun(text.substr(a + 1, d - a - 1));
        from = d + 1;
    }
    return out;
}

bool ParseListReply(std::span<const TzuImapReplyPart> parts, std::string_view command,
                    TzuImapListData& out) {
    out = {};
    TzuImapDecoder d(parts);
    std::string_view word;
    if (!d.Special('*') || !d.SP() || !(command.empty() ? d.Atom(word) : d.AtomIs(command)) ||
        !d.SP())
        return false;
    // mbx-list-flags: the attributes, which nothing here keeps.
    d.ExpectList([&d] {
        std::string_view attribute;
        return d.Flag(attribute);
    });
    d.ExpectSP();
    const std::string_view ahead = d.Lookahead();
    if (ahead == "\"\\\"" || ahead.starts_with("\"\\\" ")) {
        // A lone backslash between quotes, as some servers write it.
        d.Take("\"\\\"");
        out.Separator = '\\';
    } else if (!d.AtomIs("NIL")) {
        std::string separator;
        if (!d.Quoted(separator)) return true;
        out.Separator = separator.empty() ? '\0' : separator.front();
    }
    d.ExpectSP();
    TzuImapString name;
    d.ExpectAString(name);
    // mbox-list-extended (RFC 5258), which is not asked for, is passed over.
    if (d.SP() && !d.List([&d] { return d.SkipValue(); })) return true;
    if (!d.ExpectEnd()) return true;
    out.WireName = name.Literal ? std::string(name.View()) : std::move(name.Text);
    out.Valid = true;
    return true;
}

std::string ParseListLine(std::string_view line, char& separator, const std::string* literal) {
    return TzuImapUtf7Encoder::Decode(ParseListLineWireName(line, separator, literal));
}

std::string ParseListLineWireName(std::string_view line, char& separator,
                                  const std::string* literal) {
    TzuImapLiteralBytes bytes;
    TzuImapReplyPart parts[2] = {{line, nullptr}, {}};
    std::size_t count = 1;
    if (literal && ImapLiteralAnnounced(line) >= 0) {
        bytes.Append(*literal, literal->size());
        parts[0].Literal = &bytes;
        count = 2;
    }
    TzuImapListData data;
    ParseListReply(std::span<const TzuImapReplyPart>(parts, count), {}, data);
    separator = data.Separator;
    return data.WireName;
}

std::string GetFetchMessageId(std::string_view line) {
    TzuImapDecoder d(line);
    std::uint32_t n = 0;
    // "*" SP number SP "FETCH", whatever follows.
    if (!d.Special('*') || !d.SP() || !d.Number(n) || !d.SP() || !d.AtomIs("FETCH") ||
        !(d.AtEnd() || d.Lookahead().starts_with(' ')))
        return "0";
    return std::to_string(n);
}

std::int64_t GetLiteralSize(std::string_view line) {
    const std::int64_t size = ImapLiteralAnnounced(line);
    // More digits than a size holds read as no size, as a size of 0 does.
    return size > 0 && size < INT64_MAX ? size : 0;
}

std::int64_t ParseMessageSize(const TzuStringList& lines, std::string_view numberText) {
    for (const std::string& line : lines) {
        if (!IsFetchReply(line) || GetFetchMessageId(line) != numberText) continue;
        const TzuImapReplyPart part{line, nullptr};
        std::optional<TzuImapFetchData> data;
        try {
            data = ParseFetchReply(std::span<const TzuImapReplyPart>(&part, 1));
        } catch (const EzuImap4Error&) {
            continue;
        }
        // An unsolicited FETCH of the same message (new flags) may come first.
        if (data->Size) return *data->Size;
    }
    return 0;
}

void ParseSelectLine(std::span<const TzuImapReplyPart> parts, TzuImap4MailBoxInfo& info) {
    // What the line reports is taken once all of it has decoded.
    TzuImap4MailBoxInfo found = info;
    {
        TzuImapDecoder d(parts);
        std::uint32_t count = 0;
        const bool untagged = d.Special('*') && d.SP();
        if (untagged && d.Number(count)) {
            // message-data: nz-number SP ("EXISTS" / "RECENT"); others (EXPUNGE,
            // FETCH) report nothing of the mailbox.
            d.ExpectSP();
            if (d.AtomIs("EXISTS"))
                found.ExistsMessages = Count(count);
            else if (d.AtomIs("RECENT"))
                found.RecentMessages = Count(count);
            else
                return;
            if (d.ExpectEnd()) info = found;
            return;
        }
        if (untagged && d.AtomIs("FLAGS")) {
            d.ExpectSP();
            if (FlagList(d, found.Flags) && d.ExpectEnd()) info = found;
            return;
        }
    }
    // resp-cond-state and resp-cond-bye, untagged or the command's own.
    TzuImapDecoder d(parts);
    std::string_view tag, code;
    if (DecodeStatusResponse(d, tag) == 0 || !d.SP() || !d.ResponseCode(code)) return;
    std::uint32_t number = 0;
    if (AsciiEqualsIgnoreCase(code, "UNSEEN")) {
        if (d.ExpectSP() && d.ExpectNzNumber(number)) found.FirstUnseenMessage = Count(number);
    } else if (AsciiEqualsIgnoreCase(code, "UIDVALIDITY")) {
        std::string_view validity;
        if (d.ExpectSP() && d.ExpectAtom(validity)) found.UIDValidity = std::string(validity);
    } else if (AsciiEqualsIgnoreCase(code, "PERMANENTFLAGS")) {
        if (d.ExpectSP()) FlagList(d, found.PermanentFlags);
    } else if (AsciiEqualsIgnoreCase(code, "READ-WRITE")) {
        found.ReadOnly = false;
    } else if (AsciiEqualsIgnoreCase(code, "READ-ONLY")) {
        found.ReadOnly = true;
    }
    if (d.EndResponseCode()) info = found;
}

void ParseSelectResponse(const TzuStringList& lines, std::string_view name,
                         TzuImap4MailBoxInfo& info) {
    info.Clear();
    info.Name = std::string(name);
    for (const std::string& line : lines) {
        const TzuImapReplyPart part{line, nullptr};
        ParseSelectLine(std::span<const TzuImapReplyPart>(&part, 1), info);
    }
}

}  // namespace zu
