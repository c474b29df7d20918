// The wire decoder on a hostile reply line: any pieces of text and literals,
// read by any sequence of rules. Nothing is read past the line, a literal is
// one of the line's, the first error stays (every rule fails after it and the
// error's text does not change), lists stay within their depth, and the reply
// parsers on the decoder raise only the client's own errors.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "imap/zuImapDecoder.h"
#include "imap/zuImapError.h"
#include "imap/zuImapFetch.h"
#include "imap/zuImapResponse.h"
#include "imap/zuImapUtils.h"

using namespace zu;
using zu::fuzz::Check;

namespace {

// Whether `s` lies inside one of the texts of `parts`.
bool InsideText(std::string_view s, const std::vector<TzuImapReplyPart>& parts) {
    if (s.empty()) return true;
    for (const auto& p : parts)
        if (s.data() >= p.Text.data() && s.data() + s.size() <= p.Text.data() + p.Text.size())
            return true;
    return false;
}

bool IsLiteralOf(const TzuImapString& s, const std::vector<TzuImapReplyPart>& parts) {
    if (!s.Literal) return true;
    for (const auto& p : parts)
        if (p.Literal == s.Literal) return true;
    return false;
}

// Runs rule `op` and checks what it gave.
bool Step(TzuImapDecoder& d, std::uint8_t op, const std::vector<TzuImapReplyPart>& parts) {
    std::string_view view;
    std::string text;
    TzuImapString string;
    std::uint32_t n32 = 0;
    std::uint64_t n64 = 0;
    bool spans = false;
    bool ok = false;
    switch (op % 22) {
        case 0:
            ok = d.SP();
            break;
        case 1:
            ok = d.Special(static_cast<char>("()[]<>*+\\\"{}"[op / 22 % 12]));
            break;
        case 2:
            ok = d.Atom(view);
            break;
        case 3:
            ok = d.AtomIs(op & 0x80 ? "NIL" : "FETCH");
            break;
        case 4:
            ok = d.Number(n32);
            break;
        case 5:
            ok = d.Number64(n64);
            Check(!ok || n64 <= std::uint64_t(INT64_MAX));
            break;
        case 6:
            ok = d.Quoted(text);
            break;
        case 7:
            ok = d.String(string);
            break;
        case 8:
            ok = d.AString(string);
            break;
        case 9:
            ok = d.ExpectNString(string);
            break;
        case 10:
            ok = d.Flag(view);
            break;
        case 11:
            ok = d.SkipValue();
            break;
        case 12:
            ok = d.ResponseCode(view);
            break;
        case 13:
            ok = d.EndResponseCode();
            break;
        case 14:
            view = d.CodeText();
            break;
        case 15:
            view = d.Text();
            break;
        case 16:
            ok = d.Section(view, spans);
            break;
        case 17:
            ok = d.ExpectFetchItemName(view);
            break;
        case 18:
            ok = d.Tag(view);
            break;
        case 19:
            ok = d.ExpectEnd();
            break;
        case 20:
            ok = d.ExpectList([&d] { return d.SkipValue(); });
            break;
        case 21:
            ok = d.ExpectNzNumber(n32);
            Check(!ok || n32 > 0);
            break;
    }
    Check(InsideText(view, parts) && IsLiteralOf(string, parts));
    Check(InsideText(d.Lookahead(), parts));
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The rules to run, then the line: pieces split at 0xFF, text and literal
    // by turns; the literals' announcements are written for them unless the
    // input asks for its own.
    const std::size_t opCount = data[0] % 32;
    const bool announce = data[1] & 1;
    if (size < 2 + opCount) return 0;
    const std::uint8_t* ops = data + 2;
    std::string_view rest(reinterpret_cast<const char*>(data + 2 + opCount), size - 2 - opCount);
    std::vector<std::string> texts;
    std::vector<TzuImapLiteralBytes> literals;
    for (bool isText = true;; isText = !isText) {
        const std::size_t cut = rest.find('\xFF');
        const std::string_view piece = rest.substr(0, cut);
        if (isText) {
            texts.emplace_back(piece);
        } else {
            literals.emplace_back().Append(piece, piece.size());
            if (announce) texts.back() += "{" + std::to_string(piece.size()) + "}";
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (texts.size() == literals.size()) texts.emplace_back();
    std::vector<TzuImapReplyPart> parts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        parts.push_back({texts[i], i < literals.size() ? &literals[i] : nullptr});

    TzuImapDecoder d(parts);
    std::string error;
    for (std::size_t i = 0; i < 4 * opCount; ++i) {
        const bool ok = Step(d, ops[i % opCount], parts);
        if (!error.empty()) Check(!ok && d.Failed() && d.Error() == error);
        if (d.Failed() && error.empty()) error = d.Error();
    }

    try {
        const TzuImapFetchData fetch = ParseFetchReply(parts);
        Check(fetch.Number >= 1 && (!fetch.Flags || *fetch.Flags < 64) &&
              (!fetch.Size || *fetch.Size >= 0));
        if (fetch.Body) Check(IsLiteralOf(*fetch.Body, parts));
    } catch (const EzuImap4Error& e) {
        Check(e.ErrorCode() == zuImapFetchReplyInvalid);
    }
    TzuImapListData list;
    if (ParseListReply(parts, {}, list) && list.Valid)
        Check(TzuImapUtf7Encoder::Decode(list.WireName).size() <= 4 * list.WireName.size() + 4);
    TzuImap4MailBoxInfo info;
    ParseSelectLine(parts, info);
    Check(info.ExistsMessages >= 0 && info.RecentMessages >= 0 && info.FirstUnseenMessage >= 0);
    std::vector<std::string_view> words;
    if (ParseCapabilityReply(parts, words) || ParseCapabilityCode(parts, words))
        for (std::string_view w : words) Check(!w.empty() && InsideText(w, parts));
    std::string_view text;
    if (ParseByeText(parts.front().Text, text)) Check(InsideText(text, parts));
    Check(InsideText(ResponseCodeName(parts.front().Text), parts));
    (void)IsExpungeReply(parts.front().Text);
    (void)GetFetchMessageId(parts.front().Text);
    return 0;
}
