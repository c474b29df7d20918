// The wire decoder of IMAP replies: one complete reply line, whose literals the
// reply reader has already received, read token by token after the grammar of
// RFC 3501 (section 9). It does no I/O and keeps nothing but positions: bytes
// in, values out.
//
// Each rule is named after the grammar's and returns true when the input
// begins with it, taking it. When it does not, the plain form takes nothing
// and returns false, so a caller may try another rule; the Expect form records
// an error instead. The first error is kept, and after it every rule returns
// false: a reply that went wrong once is never read on as if it had not.
//
// A literal is read only where the grammar has a string (String, AString,
// NString): "{n}" anywhere else, such as in the free text of a status line,
// is text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imap/zuImapLiteral.h"

namespace zu {

// One piece of a reply line as the reader keeps it: text, and, when the text
// ends in "{n}", the literal it announced. The line's text goes on in the next
// part.
struct TzuImapReplyPart {
    std::string_view Text;
    const TzuImapLiteralBytes* Literal = nullptr;
};

// A string of a reply as it came: a literal's bytes where the reader keeps
// them (not copied), or the text of a quoted string or an atom; NIL is no
// string and gives empty text.
struct TzuImapString {
    const TzuImapLiteralBytes* Literal = nullptr;
    std::string Text;
    bool Nil = false;
    std::string_view View() const { return Literal ? Literal->View() : std::string_view(Text); }
};

class TzuImapDecoder {
  public:
    // Lists nested deeper than this are no reply of a real server.
    static constexpr int kMaxListDepth = 64;

    explicit TzuImapDecoder(std::span<const TzuImapReplyPart> pieces);
    // A line that announces no literal (a "{n}" at its end is then an error
    // where a string is read).
    explicit TzuImapDecoder(std::string_view line);
    explicit TzuImapDecoder(const char* line) : TzuImapDecoder(std::string_view(line)) {}
    // The decoder keeps positions in the text: it must outlive the decoder.
    explicit TzuImapDecoder(std::string&&) = delete;

    TzuImapDecoder(const TzuImapDecoder&) = delete;
    TzuImapDecoder& operator=(const TzuImapDecoder&) = delete;

    // The character `c`.
    bool Special(char c) {
        if (Failed() || fPart >= fPieces.size() || fPos >= fPieces[fPart].Text.size() ||
            fPieces[fPart].Text[fPos] != c)
            return false;
        ++fPos;
        return true;
    }
    bool ExpectSpecial(char c);
    bool SP() { return Special(' '); }
    bool ExpectSP() { return ExpectSpecial(' '); }
    // The characters of `text` exactly.
    bool Take(std::string_view text);
    // The text ahead up to the next literal or the line's end, not taken: for
    // the few forms servers write outside the grammar.
    std::string_view Lookahead() const { return Failed() ? std::string_view() : Rest(); }

    // atom: 1*ATOM-CHAR. A backslash is taken inside an atom: flags are "\"
    // atom, and servers write unquoted mailbox names with backslashes.
    bool Atom(std::string_view& out);
    bool ExpectAtom(std::string_view& out);
    // An atom equal to `word`, letter case aside; anything else is left.
    bool AtomIs(std::string_view word);
    bool ExpectAtomIs(std::string_view word);
    // tag: 1*<ASTRING-CHAR except "+">.
    bool Tag(std::string_view& out);
    // number (32 bits) and number64 (RFC 9051): 1*DIGIT within the range.
    bool Number(std::uint32_t& out);
    bool ExpectNumber(std::uint32_t& out);
    bool Number64(std::uint64_t& out);
    bool ExpectNumber64(std::uint64_t& out);
    // nz-number.
    bool ExpectNzNumber(std::uint32_t& out);

    // quoted: DQUOTE *QUOTED-CHAR DQUOTE, with "\"" and "\\" undone; any other
    // backslash, a NUL or a missing closing quote is an error.
    bool Quoted(std::string& out);
    // string: quoted / literal. A literal's bytes stay where the reader keeps
    // them; its announced size must be what was received.
    bool String(TzuImapString& out);
    bool ExpectString(TzuImapString& out);
    // astring: 1*ASTRING-CHAR / string.
    bool AString(TzuImapString& out);
    bool ExpectAString(TzuImapString& out);
    // nstring: string / NIL.
    bool ExpectNString(TzuImapString& out);
    // flag or flag-perm: "\" atom, atom, or "\*".
    bool Flag(std::string_view& out);
    bool ExpectFlag(std::string_view& out);

    // A list: "(" [item *(SP item)] ")", each item read by `item()`, which
    // returns whether it read one. Lists inside items count towards
    // kMaxListDepth.
    template <typename F>
    bool List(F&& item) {
        if (!Special('(')) return false;
        return ListItems(item);
    }
    template <typename F>
    bool ExpectList(F&& item) {
        if (List(item)) return true;
        return Fail("a list");
    }

    // One value of any kind, passed over: an atom (with a "[...]" section and a
    // "<n>" origin), a string, NIL or a list of values.
    bool SkipValue();

    // The response code of resp-text: "[" and the code's name. The caller reads
    // the code's arguments as their grammar says, then EndResponseCode.
    bool ResponseCode(std::string_view& name);
    // The rest of a response code (any text of arguments not read) and its "]".
    bool EndResponseCode();
    // The text of arguments the caller does not read, up to the code's "]".
    std::string_view CodeText();
    // text: the rest of the line's text. A "{n}" in it is text; the pieces after
    // this one are left, so they are not taken for a literal of the text.
    std::string_view Text();

    // A section of a FETCH item name, "[" section "]", as its text (empty
    // for BODY[]); a literal inside it (a quoted header name) is passed over and
    // `spansLiteral` says so.
    bool Section(std::string_view& out, bool& spansLiteral);
    // The atom part of a FETCH item name, which ends where its section begins.
    bool ExpectFetchItemName(std::string_view& out);

    // The end of the line: no text and no part left.
    bool AtEnd() const;
    bool ExpectEnd();

    bool Failed() const { return fExpected != nullptr; }
    // What the decoder wanted where it failed, for an error's text.
    std::string Error() const;

  private:
    std::string_view Rest() const {
        return fPart < fPieces.size() ? fPieces[fPart].Text.substr(fPos) : std::string_view();
    }
    char Peek() const {
        const std::string_view r = Rest();
        return r.empty() ? '\0' : r.front();
    }
    bool Fail(const char* expected);
    bool Literal(TzuImapString& out);
    template <typename F>
    bool ListItems(F& item) {
        if (++fDepth > kMaxListDepth) return Fail("a list nested less deeply");
        bool ok = true;
        if (!Special(')')) {
            for (;;) {
                if (!item()) {
                    ok = Fail("a list item");
                    break;
                }
                if (Special(')')) break;
                if (!ExpectSP()) {
                    ok = false;
                    break;
                }
            }
        }
        --fDepth;
        return ok && !Failed();
    }
    // Takes the longest run of characters for which `pred` holds.
    template <typename P>
    std::string_view TakeWhile(P pred) {
        const std::string_view r = Rest();
        std::size_t n = 0;
        while (n < r.size() && pred(r[n])) ++n;
        fPos += n;
        return r.substr(0, n);
    }

    TzuImapReplyPart fSingle;
    std::span<const TzuImapReplyPart> fPieces;
    std::size_t fPart = 0;
    std::size_t fPos = 0;
    int fDepth = 0;
    const char* fExpected = nullptr;
    std::size_t fErrorPart = 0;
    std::size_t fErrorPos = 0;
};

}  // namespace zu
