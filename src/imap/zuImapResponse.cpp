#include "imap/zuImapResponse.h"

#include "base/zuAscii.h"
#include "imap/zuImapError.h"

namespace zu {

int ParseImapStatus(std::string_view line, std::string_view tag, bool isTaggedCommand,
                    bool isFetchCommand) {
    if (line.empty()) return 0;
    if (!isFetchCommand && (line.starts_with("+ ") || Trim(line) == "+")) return zuImapContinuation;
    const std::size_t p = line.find(' ');
    if (p == std::string_view::npos || p == 0 || p == line.size() - 1) return 0;
    const std::string_view rest = Trim(line.substr(p + 1));
    if (isTaggedCommand) {
        // The whole first word is the tag: a0001 must not take the reply of a00010.
        if (p != tag.size() || !AsciiEqualsIgnoreCase(line.substr(0, p), tag)) return 0;
    }
    const std::string_view word = Trim(rest.substr(0, rest.find(' ')));
    if (word == "OK") return zuImapOK;
    if (word == "NO") return zuImapNO;
    if (word == "BAD") return zuImapBAD;
    if (word == "PREAUTH") return zuImapPREAUTH;
    if (word == "BYE") return zuImapBYE;
    return 0;
}

int DecodeStatusResponse(TzuImapDecoder& d, std::string_view& tag) {
    if (d.Special('*'))
        tag = "*";
    else if (!d.Tag(tag))
        return 0;
    if (!d.SP()) return 0;
    if (d.AtomIs("OK")) return zuImapOK;
    if (d.AtomIs("NO")) return zuImapNO;
    if (d.AtomIs("BAD")) return zuImapBAD;
    if (d.AtomIs("PREAUTH")) return zuImapPREAUTH;
    if (d.AtomIs("BYE")) return zuImapBYE;
    return 0;
}

bool DecodeCapabilities(TzuImapDecoder& d, std::vector<std::string_view>& words) {
    words.clear();
    while (d.SP()) {
        std::string_view word;
        if (d.AtEnd() || d.Lookahead().starts_with(']')) break;
        if (!d.ExpectAtom(word)) return false;
        words.push_back(word);
    }
    return !d.Failed();
}

bool ParseCapabilityReply(std::span<const TzuImapReplyPart> parts,
                          std::vector<std::string_view>& words) {
    TzuImapDecoder d(parts);
    if (!d.Special('*') || !d.SP() || !d.AtomIs("CAPABILITY")) return false;
    return DecodeCapabilities(d, words) && d.ExpectEnd();
}

bool ParseCapabilityCode(std::span<const TzuImapReplyPart> parts,
                         std::vector<std::string_view>& words) {
    TzuImapDecoder d(parts);
    std::string_view tag, code;
    if (DecodeStatusResponse(d, tag) == 0 || !d.SP() || !d.ResponseCode(code) ||
        !AsciiEqualsIgnoreCase(code, "CAPABILITY"))
        return false;
    return DecodeCapabilities(d, words) && d.ExpectSpecial(']');
}

std::string_view ResponseCodeName(std::string_view line) {
    TzuImapDecoder d(line);
    std::string_view tag, code;
    if (DecodeStatusResponse(d, tag) == 0 || !d.SP() || !d.ResponseCode(code)) return {};
    return code;
}

bool ParseByeText(std::string_view line, std::string_view& text) {
    TzuImapDecoder d(line);
    std::string_view tag;
    if (DecodeStatusResponse(d, tag) != zuImapBYE || tag != "*" || !d.SP()) return false;
    text = Trim(d.Text());
    return true;
}

namespace {

template <typename TOut>
void AppendQuoted(std::string_view value, TOut& out) {
    CheckImapArgument(value);
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Appends as a string does, for AppendQuoted.
struct TzuSecretAppender {
    TzuSecret& secret;
    TzuSecretAppender& operator+=(char c) {
        secret.Append(c);
        return *this;
    }
};

}  // namespace

void CheckImapArgument(std::string_view value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') RaiseImap4Error(zuImapInvalidArgument);
}

std::string ImapQuotedString(std::string_view value) {
    std::string s;
    s.reserve(value.size() + 2);
    AppendQuoted(value, s);
    return s;
}

TzuSecret ImapQuotedSecret(std::string_view value) {
    TzuSecret s;
    // The most it can grow to: nothing moves while it is built.
    s.Reserve(2 * value.size() + 2);
    TzuSecretAppender out{s};
    AppendQuoted(value, out);
    return s;
}

std::int64_t ImapLiteralAnnounced(std::string_view line) {
    if (line.size() < 3 || line.back() != '}') return -1;
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '+') line.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < line.size() && line[line.size() - 1 - digits] >= '0' &&
           line[line.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || digits == line.size() || line[line.size() - 1 - digits] != '{') return -1;
    // More digits than any size we would accept: report it as too large.
    if (digits > 18) return INT64_MAX;
    std::int64_t n = 0;
    for (std::size_t i = line.size() - digits; i < line.size(); ++i) n = n * 10 + (line[i] - '0');
    return n;
}

}  // namespace zu
