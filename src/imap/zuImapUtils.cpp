#include "imap/zuImapUtils.h"

#include <charconv>

#include "base/zuAscii.h"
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

std::int32_t NumberOrZero(std::string_view s) {
    s = Trim(s);
    std::int32_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return (r.ec == std::errc() && r.ptr == s.data() + s.size()) ? v : 0;
}

// One IMAP string at the front of `s` (quoted, with escapes undone, or an atom
// up to the next space), taken off `s`.
std::string TakeString(std::string_view& s) {
    s = Trim(s);
    std::string out;
    if (!s.empty() && s.front() == '"') {
        std::size_t i = 1;
        for (; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) ++i;
            out += s[i];
        }
        s.remove_prefix(std::min(i + 1, s.size()));
        return out;
    }
    const std::size_t end = std::min(s.find(' '), s.size());
    out.assign(s.substr(0, end));
    s.remove_prefix(end);
    return out;
}

}  // namespace

TzuImapMessageFlags ParseMessageFlags(std::string_view text) {
    TzuImapMessageFlags flags = 0;
    for (const auto& f : kFlags)
        if (text.find(f.text) != std::string_view::npos) flags |= f.flag;
    return flags;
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

std::string ParseListLine(std::string_view line, char& separator, const std::string* literal) {
    return TzuImapUtf7Encoder::Decode(ParseListLineWireName(line, separator, literal));
}

std::string ParseListLineWireName(std::string_view line, char& separator,
                                  const std::string* literal) {
    separator = '\0';
    const std::size_t p = line.find(')');
    if (p == std::string_view::npos) return {};
    std::string_view rest = Trim(line.substr(p + 1));
    if (rest.starts_with("\"\\\"") && (rest.size() == 3 || rest[3] == ' ')) {
        // A lone backslash between quotes, as some servers write it.
        separator = '\\';
        rest.remove_prefix(3);
    } else if (!rest.empty() && rest.front() == '"') {
        const std::string sep = TakeString(rest);
        separator = sep.empty() ? '\0' : sep.front();
    } else {
        TakeString(rest);  // NIL
    }
    rest = Trim(rest);
    std::string name;
    if (ImapLiteralAnnounced(rest) >= 0 && rest.front() == '{') {
        if (literal) name = *literal;
    } else if (!rest.empty() && rest.front() == '"') {
        name = TakeString(rest);
    } else {
        name = std::string(rest);
    }
    return name;
}

std::string GetFetchMessageId(std::string_view line) {
    const std::string u = AsciiUpperCase(line);
    const std::size_t p = u.find(" FETCH");
    // "* n FETCH": the number stands between the asterisk and the keyword.
    if (p == std::string::npos || p < 3) return "0";
    std::int64_t n = 0;
    const std::string_view digits = Trim(std::string_view(line).substr(1, p - 1));
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) n = 0;
    return std::to_string(n);
}

std::int64_t GetLiteralSize(std::string_view line) {
    const std::size_t close = line.rfind('}');
    if (close == std::string_view::npos) return 0;
    const std::size_t open = line.rfind('{', close);
    if (open == std::string_view::npos) return 0;
    std::string_view digits = line.substr(open + 1, close - open - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    std::int64_t n = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return (r.ec == std::errc() && r.ptr == digits.data() + digits.size() && n > 0) ? n : 0;
}

std::int64_t ParseMessageSize(const TzuStringList& lines, std::string_view numberText) {
    for (const std::string& line : lines) {
        const std::string u = AsciiUpperCase(line);
        if (GetFetchMessageId(u) != numberText) continue;
        // An unsolicited FETCH of the same message (new flags) may come first.
        const std::size_t p = u.find("RFC822.SIZE ");
        if (p == std::string::npos) continue;
        const std::string digits = ExtractNumeric(u, static_cast<int>(p + 13));
        std::int64_t n = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), n);
        return n;
    }
    return 0;
}

void ParseSelectResponse(const TzuStringList& lines, std::string_view name,
                         TzuImap4MailBoxInfo& info) {
    info.Clear();
    info.Name = std::string(name);
    for (const std::string& line : lines) {
        const std::string u = AsciiUpperCase(line);
        std::size_t p;
        // Counts stand between "* " and the keyword.
        auto countBefore = [&](std::size_t at) {
            return at > 2 ? NumberOrZero(std::string_view(line).substr(2, at - 2)) : 0;
        };
        auto flagsFrom = [&](std::size_t at) {
            const std::size_t close = u.find(')', at);
            return ParseMessageFlags(
                std::string_view(u).substr(at, close == std::string::npos ? close : close - at));
        };
        if ((p = u.find("EXISTS")) != std::string::npos) {
            info.ExistsMessages = countBefore(p);
        } else if (u.find("FLAGS") == std::string::npos &&
                   (p = u.find("RECENT")) != std::string::npos) {
            info.RecentMessages = countBefore(p);
        } else if ((p = u.find("[UNSEEN")) != std::string::npos) {
            const std::size_t close = u.find(']', p);
            if (close != std::string::npos)
                info.FirstUnseenMessage =
                    NumberOrZero(std::string_view(line).substr(p + 7, close - p - 7));
        } else if (u.find("[READ-WRITE]") != std::string::npos) {
            info.ReadOnly = false;
        } else if (u.find("[READ-ONLY]") != std::string::npos) {
            info.ReadOnly = true;
        } else if (u.find("[PERMANENTFLAGS") == std::string::npos &&
                   (p = u.find("FLAGS")) != std::string::npos) {
            info.Flags = flagsFrom(p);
        } else if ((p = u.find("[PERMANENTFLAGS")) != std::string::npos) {
            info.PermanentFlags = flagsFrom(p);
        }
        if ((p = u.find("[UIDVALIDITY")) != std::string::npos) {
            const std::size_t close = u.find(']', p + 12);
            info.UIDValidity = std::string(Trim(std::string_view(line).substr(
                p + 12, close == std::string::npos ? std::string::npos : close - p - 12)));
        }
    }
}

}  // namespace zu
