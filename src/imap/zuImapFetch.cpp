#include "imap/zuImapFetch.h"

#include <charconv>

#include "base/zuAscii.h"
#include "imap/zuImapError.h"

namespace zu {

namespace {

// Nesting of lists deeper than this is no reply of a real server.
constexpr int kMaxListDepth = 64;

[[noreturn]] void Invalid() {
    RaiseImap4Error(zuImapFetchReplyInvalid);
}

bool IsAtomChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != '(' && c != ')' && c != '{' && c != '"' && c != '%' &&
           c != '*' && c != ']' && c != '[';
}

// Walks the text of the parts, stepping over a literal where one was announced.
class TFetchCursor {
  public:
    explicit TFetchCursor(std::span<const TzuImapReplyPart> parts) : fParts(parts) {}

    bool AtEnd() const { return fPart >= fParts.size() || (Rest().empty() && Last()); }
    char Peek() const { return Rest().empty() ? '\0' : Rest().front(); }
    void Expect(char c) {
        if (Peek() != c) Invalid();
        ++fPos;
    }
    bool Accept(char c) {
        if (Peek() != c) return false;
        ++fPos;
        return true;
    }
    std::string_view Atom() {
        const std::string_view r = Rest();
        std::size_t n = 0;
        while (n < r.size() && IsAtomChar(r[n])) ++n;
        if (n == 0) Invalid();
        fPos += n;
        return r.substr(0, n);
    }
    std::int64_t Number() {
        const std::string_view a = Atom();
        std::int64_t n = 0;
        const auto res = std::from_chars(a.data(), a.data() + a.size(), n);
        if (res.ec != std::errc() || res.ptr != a.data() + a.size() || n < 0) Invalid();
        return n;
    }
    // A string (quoted or literal) or NIL, the literal's bytes left where they are.
    TzuImapFetchString NString() {
        TzuImapFetchString s;
        if (Peek() == '"') {
            s.Text = Quoted();
        } else if (Peek() == '{') {
            s.Literal = &Literal();
        } else {
            if (!AsciiEqualsIgnoreCase(Atom(), "NIL")) Invalid();
            s.Nil = true;
        }
        return s;
    }
    // Passes over one value of an item we do not use.
    void SkipValue() {
        int depth = 0;
        for (;;) {
            const char c = Peek();
            if (c == '(') {
                if (++depth > kMaxListDepth) Invalid();
                ++fPos;
            } else if (c == ')') {
                if (depth == 0) Invalid();
                --depth;
                ++fPos;
            } else if (c == '"') {
                (void)Quoted();
            } else if (c == '{') {
                (void)Literal();
            } else if (c == ' ' && depth > 0) {
                ++fPos;
                continue;
            } else {
                (void)Atom();
                // An item value such as a section name may carry brackets.
                if (Accept('[')) SkipSection();
            }
            if (depth == 0) return;
        }
    }
    // What stands between "[" and "]" (already past the "[").
    std::string_view SkipSection() {
        const std::string_view r = Rest();
        const std::size_t close = r.find(']');
        if (close == std::string_view::npos) Invalid();
        fPos += close + 1;
        return r.substr(0, close);
    }

  private:
    bool Last() const { return fPart + 1 >= fParts.size(); }
    std::string_view Rest() const {
        return fPart < fParts.size() ? fParts[fPart].Text.substr(fPos) : std::string_view();
    }
    std::string Quoted() {
        Expect('"');
        std::string s;
        for (;;) {
            const std::string_view r = Rest();
            if (r.empty()) Invalid();  // a quoted string ends on its own line
            const char c = r.front();
            ++fPos;
            if (c == '"') return s;
            if (c == '\\') {
                if (Rest().empty()) Invalid();
                s += Rest().front();
                ++fPos;
            } else {
                s += c;
            }
        }
    }
    // "{n}" ends the text of its part; its bytes are the part's literal, and
    // the text goes on with the next part.
    const TzuImapLiteralBytes& Literal() {
        Expect('{');
        const std::string_view r = Rest();
        const std::size_t close = r.find('}');
        if (close == std::string_view::npos || close + 1 != r.size()) Invalid();
        const TzuImapLiteralBytes* literal = fParts[fPart].Literal;
        if (!literal) Invalid();
        std::string_view digits = r.substr(0, close);
        if (digits.ends_with('+')) digits.remove_suffix(1);
        std::uint64_t n = 0;
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() ||
            n != literal->Size())
            Invalid();
        ++fPart;
        fPos = 0;
        return *literal;
    }

    std::span<const TzuImapReplyPart> fParts;
    std::size_t fPart = 0;
    std::size_t fPos = 0;
};

}  // namespace

bool IsFetchReply(std::string_view line) {
    if (!line.starts_with("* ")) return false;
    std::size_t i = 2;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return i > 2 && AsciiEqualsIgnoreCase(line.substr(i, 7), " FETCH ");
}

TzuImapFetchData ParseFetchReply(std::span<const TzuImapReplyPart> parts) {
    if (parts.empty() || !IsFetchReply(parts.front().Text)) Invalid();
    TFetchCursor cursor(parts);
    TzuImapFetchData data;
    cursor.Expect('*');
    cursor.Expect(' ');
    const std::int64_t number = cursor.Number();
    if (number < 1 || number > INT32_MAX) Invalid();
    data.Number = static_cast<std::int32_t>(number);
    cursor.Expect(' ');
    (void)cursor.Atom();  // FETCH
    cursor.Expect(' ');
    cursor.Expect('(');
    bool first = true;
    while (!cursor.Accept(')')) {
        if (!first) cursor.Expect(' ');
        first = false;
        const std::string name = AsciiUpperCase(cursor.Atom());
        std::string section;
        const bool hasSection = cursor.Accept('[');
        if (hasSection) section = AsciiUpperCase(cursor.SkipSection());
        // A partial fetch's origin: "<n>".
        if (cursor.Peek() == '<') (void)cursor.Atom();
        cursor.Expect(' ');
        if (name == "FLAGS") {
            if (data.Flags) Invalid();
            cursor.Expect('(');
            TzuImapMessageFlags flags = 0;
            bool firstFlag = true;
            while (!cursor.Accept(')')) {
                if (!firstFlag) cursor.Expect(' ');
                firstFlag = false;
                cursor.Accept('\\');
                const std::string flag = "\\" + AsciiUpperCase(cursor.Atom());
                flags |= ParseMessageFlags(flag);
            }
            data.Flags = flags;
        } else if (name == "RFC822.SIZE") {
            if (data.Size) Invalid();
            data.Size = cursor.Number();
        } else if (name == "BODY" && hasSection && section == "HEADER") {
            if (data.Header) Invalid();
            TzuImapFetchString header = cursor.NString();
            data.HeaderIsNil = header.Nil;
            data.Header = std::string(header.View());
        } else if (name == "BODY" && hasSection && section.empty()) {
            if (data.Body) Invalid();
            data.Body = cursor.NString();
        } else {
            cursor.SkipValue();
        }
    }
    if (!cursor.AtEnd()) Invalid();
    return data;
}

}  // namespace zu
