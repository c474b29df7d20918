#include "imap/zuImapDecoder.h"

#include <charconv>

#include "base/zuAscii.h"

namespace zu {

namespace {

// ATOM-CHAR: any CHAR but "(" ")" "{" SP CTL "%" "*" DQUOTE "]";
// the backslash is let in (see Atom).
constexpr bool IsAtomChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '(' && c != ')' && c != '{' && c != '%' && c != '*' &&
           c != '"' && c != ']';
}

constexpr bool IsAStringChar(char c) {
    return IsAtomChar(c) || c == ']';
}

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

template <typename T>
bool ParseDigits(std::string_view digits, T& out) {
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

}  // namespace

TzuImapDecoder::TzuImapDecoder(std::span<const TzuImapReplyPart> pieces) : fPieces(pieces) {}

TzuImapDecoder::TzuImapDecoder(std::string_view line) : fSingle{line, nullptr} {
    fPieces = std::span<const TzuImapReplyPart>(&fSingle, 1);
}

bool TzuImapDecoder::Fail(const char* expected) {
    if (!fExpected) {
        fExpected = expected;
        fErrorPart = fPart;
        fErrorPos = fPos;
    }
    return false;
}

std::string TzuImapDecoder::Error() const {
    if (!fExpected) return {};
    std::string text = "expected ";
    text += fExpected;
    text += " at byte " + std::to_string(fErrorPos);
    if (fErrorPart > 0) text += " after literal " + std::to_string(fErrorPart);
    return text;
}

bool TzuImapDecoder::ExpectSpecial(char c) {
    if (Special(c)) return true;
    switch (c) {
        case ' ':
            return Fail("SP");
        case '(':
            return Fail("\"(\"");
        case ')':
            return Fail("\")\"");
        case ']':
            return Fail("\"]\"");
        default:
            return Fail("a special character");
    }
}

bool TzuImapDecoder::Take(std::string_view text) {
    if (Failed() || !Rest().starts_with(text)) return false;
    fPos += text.size();
    return true;
}

bool TzuImapDecoder::Tag(std::string_view& out) {
    if (Failed()) return false;
    const std::string_view tag = TakeWhile([](char c) { return IsAStringChar(c) && c != '+'; });
    if (tag.empty()) return false;
    out = tag;
    return true;
}

bool TzuImapDecoder::Atom(std::string_view& out) {
    if (Failed()) return false;
    const std::string_view atom = TakeWhile(IsAtomChar);
    if (atom.empty()) return false;
    out = atom;
    return true;
}

bool TzuImapDecoder::ExpectAtom(std::string_view& out) {
    return Atom(out) || Fail("an atom");
}

bool TzuImapDecoder::AtomIs(std::string_view word) {
    if (Failed()) return false;
    const std::string_view r = Rest();
    std::size_t n = 0;
    while (n < r.size() && IsAtomChar(r[n])) ++n;
    if (n != word.size() || !AsciiEqualsIgnoreCase(r.substr(0, n), word)) return false;
    fPos += n;
    return true;
}

bool TzuImapDecoder::ExpectAtomIs(std::string_view word) {
    return AtomIs(word) || Fail("a keyword");
}

bool TzuImapDecoder::Number(std::uint32_t& out) {
    if (Failed() || !IsDigit(Peek())) return false;
    if (!ParseDigits(TakeWhile(IsDigit), out)) return Fail("a number within 32 bits");
    return true;
}

bool TzuImapDecoder::ExpectNumber(std::uint32_t& out) {
    return Number(out) || Fail("a number");
}

bool TzuImapDecoder::Number64(std::uint64_t& out) {
    if (Failed() || !IsDigit(Peek())) return false;
    if (!ParseDigits(TakeWhile(IsDigit), out) || out > std::uint64_t(INT64_MAX))
        return Fail("a number within 63 bits");
    return true;
}

bool TzuImapDecoder::ExpectNumber64(std::uint64_t& out) {
    return Number64(out) || Fail("a number");
}

bool TzuImapDecoder::ExpectNzNumber(std::uint32_t& out) {
    if (!ExpectNumber(out)) return false;
    return out != 0 || Fail("a number above 0");
}

bool TzuImapDecoder::Quoted(std::string& out) {
    if (Failed() || Peek() != '"') return false;
    const std::string_view r = Rest().substr(1);
    out.clear();
    std::size_t run = 0;  // start of the characters not yet copied
    for (std::size_t i = 0; i < r.size(); ++i) {
        const char c = r[i];
        if (c == '"') {
            out.append(r.substr(run, i - run));
            fPos += i + 2;
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= r.size() || (r[i + 1] != '"' && r[i + 1] != '\\')) {
                fPos += i + 1;
                return Fail("\\\" or \\\\ after a backslash");
            }
            out.append(r.substr(run, i - run));
            out += r[++i];
            run = i + 1;
        } else if (c == '\0') {
            fPos += i + 1;
            return Fail("a character of a quoted string");
        }
    }
    // A quoted string cannot go on past a literal or the line's end.
    fPos += r.size() + 1;
    return Fail("the closing quote");
}

bool TzuImapDecoder::Literal(TzuImapString& out) {
    if (Failed() || Peek() != '{') return false;
    std::string_view r = Rest();
    // "{" number ["+"] "}" ends the text of its part; the bytes follow.
    if (r.size() < 3 || r.back() != '}') return Fail("a literal's announcement at the line's end");
    std::string_view digits = r.substr(1, r.size() - 2);
    if (digits.ends_with('+')) digits.remove_suffix(1);
    std::uint64_t size = 0;
    if (digits.empty() || !IsDigit(digits.front()) || !ParseDigits(digits, size))
        return Fail("a literal's size");
    const TzuImapLiteralBytes* literal = fPieces[fPart].Literal;
    if (!literal) return Fail("the bytes of the literal announced");
    if (size != literal->Size()) return Fail("a literal of the size announced");
    out.Literal = literal;
    out.Text.clear();
    out.Nil = false;
    ++fPart;
    fPos = 0;
    return true;
}

bool TzuImapDecoder::String(TzuImapString& out) {
    if (Failed()) return false;
    if (Peek() == '{') return Literal(out);
    if (Peek() != '"') return false;
    out.Literal = nullptr;
    out.Nil = false;
    return Quoted(out.Text);
}

bool TzuImapDecoder::ExpectString(TzuImapString& out) {
    return String(out) || Fail("a string");
}

bool TzuImapDecoder::AString(TzuImapString& out) {
    if (Failed()) return false;
    if (Peek() == '{' || Peek() == '"') return String(out);
    const std::string_view atom = TakeWhile(IsAStringChar);
    if (atom.empty()) return false;
    out.Literal = nullptr;
    out.Nil = false;
    out.Text.assign(atom);
    return true;
}

bool TzuImapDecoder::ExpectAString(TzuImapString& out) {
    return AString(out) || Fail("an astring");
}

bool TzuImapDecoder::ExpectNString(TzuImapString& out) {
    if (String(out)) return true;
    if (AtomIs("NIL")) {
        out.Literal = nullptr;
        out.Text.clear();
        out.Nil = true;
        return true;
    }
    return Fail("a string or NIL");
}

bool TzuImapDecoder::Flag(std::string_view& out) {
    if (Failed()) return false;
    const std::string_view r = Rest();
    if (r.starts_with("\\*")) {
        out = r.substr(0, 2);
        fPos += 2;
        return true;
    }
    return Atom(out);
}

bool TzuImapDecoder::ExpectFlag(std::string_view& out) {
    return Flag(out) || Fail("a flag");
}

bool TzuImapDecoder::SkipValue() {
    if (Failed()) return false;
    const char c = Peek();
    if (c == '(') return List([this] { return SkipValue(); });
    if (c == '"' || c == '{') {
        TzuImapString s;
        return String(s);
    }
    const std::string_view atom = TakeWhile([](char ch) { return IsAStringChar(ch) && ch != '['; });
    if (Peek() == '[') {
        std::string_view section;
        bool spansLiteral = false;
        if (!Section(section, spansLiteral)) return false;
        // A partial fetch's origin, "<n>".
        if (Peek() == '<') TakeWhile(IsAtomChar);
        return true;
    }
    return !atom.empty() || Fail("a value");
}

bool TzuImapDecoder::ResponseCode(std::string_view& name) {
    if (!Special('[')) return false;
    return Atom(name) || Fail("the name of a response code");
}

std::string_view TzuImapDecoder::CodeText() {
    if (Failed()) return {};
    return TakeWhile([](char c) { return c != ']'; });
}

bool TzuImapDecoder::EndResponseCode() {
    if (SP()) CodeText();
    return ExpectSpecial(']');
}

std::string_view TzuImapDecoder::Text() {
    if (Failed()) return {};
    const std::string_view r = Rest();
    fPos += r.size();
    return r;
}

bool TzuImapDecoder::Section(std::string_view& out, bool& spansLiteral) {
    if (!Special('[')) return false;
    const std::size_t startPart = fPart;
    const std::size_t startPos = fPos;
    // A section: a part number, HEADER, HEADER.FIELDS[.NOT] with its list of
    // header names, TEXT, MIME; read as its tokens, so a "]" inside a quoted
    // header name does not end it.
    while (!Failed() && Peek() != ']') {
        const char c = Peek();
        if (Rest().empty()) {
            Fail("\"]\"");
        } else if (c == ' ') {
            ++fPos;
        } else if (c == '(') {
            ExpectList([this] {
                TzuImapString name;
                return AString(name);
            });
        } else {
            std::string_view atom;
            ExpectAtom(atom);
        }
    }
    if (Failed()) return false;
    spansLiteral = fPart != startPart;
    out = spansLiteral ? std::string_view() : fPieces[fPart].Text.substr(startPos, fPos - startPos);
    ++fPos;  // the "]"
    return true;
}

bool TzuImapDecoder::ExpectFetchItemName(std::string_view& out) {
    if (Failed()) return false;
    out = TakeWhile([](char c) { return IsAtomChar(c) && c != '['; });
    return !out.empty() || Fail("the name of a FETCH item");
}

bool TzuImapDecoder::AtEnd() const {
    return fPart >= fPieces.size() || (fPart + 1 == fPieces.size() && Rest().empty());
}

bool TzuImapDecoder::ExpectEnd() {
    if (Failed()) return false;
    return AtEnd() || Fail("the end of the line");
}

}  // namespace zu
