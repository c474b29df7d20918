#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/zuStringList.h"
#include "mail/zuEmailAddress.h"
#include "mail/zuMailHeader.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {
std::atomic<int> gExceptionsThrown{0};
}  // namespace

// Counts every exception thrown in this program: the decoder of encoded words
// must tell a broken word without one.
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
    using Allocate = void* (*)(std::size_t) noexcept;
    static const auto next =
        reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
    ++gExceptionsThrown;
    return next(size);
}

namespace {

using Lines = std::vector<std::string>;
using L = TzuMailHeaderFieldList;
constexpr auto cmNone = TzuEncodeMethod::cmNone;
constexpr auto cmQP = TzuEncodeMethod::cmQuotedPrintable;
constexpr auto cmBase64 = TzuEncodeMethod::cmBase64;
constexpr auto cm8Bit = TzuEncodeMethod::cm8Bit;

struct Header {
    explicit Header(Lines lines, std::string charSet = "utf-8", int charsPerLine = 0,
                    TzuEncodeMethod encoding = cmNone)
        : list(std::move(charSet), charsPerLine, encoding) {
        for (auto& l : lines) source.Add(std::move(l));
        list.Parse(0, source);
    }
    TzuStringList source;
    TzuMailHeaderFieldList list;
};

std::vector<std::pair<std::string, std::string>> Mailboxes(const TzuEmailAddressList& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < list.Count(); ++i) out.emplace_back(list[i].Name(), list[i].Email());
    return out;
}

}  // namespace

// --- encoded words ----------------------------------------------------------------

TEST(MailHeaderEncodedWords, Rfc2047Examples) {
    // RFC 2047 section 8: white space between adjacent words goes, other stays.
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"(=?ISO-8859-1?Q?a?=)", "(a)"},
        {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
        {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?=", "Keld J\xC3\xB8rn Simonsen"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard", "Andr\xC3\xA9 Pirard"},
        {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n    "
         "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
         "If you can read this you understand the example."},
        // RFC 2231 section 5: a language after the charset.
        {"=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::DecodeEncodedWords(c.text, "us-ascii"), c.decoded) << c.text;
}

TEST(MailHeaderEncodedWords, EdgeCases) {
    const struct {
        const char* text;
        const char* charSet;
        const char* decoded;
    } cases[] = {
        {"=?utf-8?Q?Caf=C3=A9_au_lait?=", "", "Caf\xC3\xA9 au lait"},
        {"=?ISO-8859-1?B?SGVsbG8=?=", "", "Hello"},
        {"=?utf-8?B?SGVsbG8?=", "", "Hello"},  // padding left off
        {"Re: =?utf-8?Q?a?= b", "", "Re: a b"},
        {"=?utf-8?Q?a?=\tb", "", "a\tb"},  // a fold after a word keeps its white space
        {"=?utf-8?q?lower?=", "", "lower"},
        {"=?utf-8?Q?"
         "?=x",
         "", "x"},
        // An unknown letter takes the text as bytes; no letter at all is no word.
        {"=?utf-8?X?abc?=", "", "abc"},
        {"=?utf-8Q?abc?=", "", "=?utf-8Q?abc?="},
        {"=?utf-8?QQ?abc?=", "", "=?utf-8?QQ?abc?="},
        {"=?utf-8?Q?unterminated", "", "=?utf-8?Q?unterminated"},
        {"=?", "", "=?"},
        {"a =?", "", "a =?"},
        // Nothing decoded: the whole value is read in the header's charset.
        {"=?utf-8Q?abc?= caf\xE9", "iso-8859-1", "=?utf-8Q?abc?= caf\xC3\xA9"},
        // Text around decoded words is read in that charset too.
        {"caf\xE9 =?utf-8?Q?=E2=82=AC?=", "iso-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},
        // A "=?" that starts no word does not end the search for later ones.
        {"5 =? 6 =?utf-8?Q?=E2=82=AC?=", "", "5 =? 6 \xE2\x82\xAC"},
        {"=?utf-8?Q?a?= =?bad =?utf-8?Q?b?=", "", "a =?bad b"},
        // Base64 that is not base64 stays text; a malformed Q escape is kept.
        {"=?utf-8?B?!!!?=", "", "=?utf-8?B?!!!?="},
        {"=?utf-8?Q?100=?= =?utf-8?Q?=4?=", "", "100==4"},
        // A character cut between adjacent words of one charset reads whole.
        {"=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=", "", "caf\xC3\xA9"},
        {"=?utf-8?B?Y2Fmww==?=\r\n =?UTF-8?B?qQ==?=", "", "caf\xC3\xA9"},
        {"=?iso-2022-jp?B?GyRCJUYlOSVIGyhC?=", "", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
        // ISO-2022 words each end in the initial state and are converted one by one.
        {"=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?= =?iso-2022-jp?B?GyRCJE4lVSUhGyhC?=", "",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1"},
        // Words of different charsets are converted each on its own.
        {"=?iso-8859-1?Q?=E9?= =?iso-8859-2?Q?=B1?=", "", "\xC3\xA9\xC4\x85"},
        // What is not valid UTF-8 after conversion becomes U+FFFD.
        {"=?utf-8?Q?a=FFb?=", "",
         "a\xEF\xBF\xBD"
         "b"},
        {"=?utf-8?Q?caf=C3?= tail", "", "caf\xEF\xBF\xBD tail"},
        {"=?x-unknown?Q?=E9t=E9?=", "", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
        // Raw text is read as the message model reads it: in no charset (or
        // an unknown one), a byte that is not UTF-8 is windows-1252's.
        {"raw \xFF", "", "raw \xC3\xBF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::DecodeEncodedWords(c.text, c.charSet), c.decoded) << c.text;
}

TEST(MailHeaderEncodedWords, HostileInputStaysLinear) {
    // Each of these would take quadratic time if every candidate rescanned the
    // rest of the text; at this size that would not finish in the test's time.
    const std::size_t n = 1 << 18;
    const std::string inputs[] = {
        [&] {
            std::string s;
            while (s.size() < n) s += "=?a?B?!";
            return s + "?=";
        }(),
        [&] {
            std::string s;
            while (s.size() < n) s += "=?a?Q?";
            return s;
        }(),
        [&] {
            std::string s;
            while (s.size() < n) s += "=?";
            return s;
        }(),
        [&] {
            std::string s;
            while (s.size() < n) s += "=?ab?";
            return s + "?=";
        }(),
        [&] {
            std::string s;
            while (s.size() < n) s += "=?utf-8?B?w6k=?= ";
            return s;
        }(),
    };
    for (const auto& input : inputs) {
        const std::string out = L::DecodeEncodedWords(input, "utf-8");
        EXPECT_TRUE(IsValidUtf8(out));
        EXPECT_LE(out.size(), 3 * input.size());
    }
}

TEST(MailHeaderEncodedWords, BrokenWordsTakeNoException) {
    std::string broken;
    for (int i = 0; i < 1000; ++i) broken += "=?utf-8?B?!!?= =?x?B?a*b?= ";
    const int before = gExceptionsThrown;
    const std::string decoded = L::DecodeEncodedWords(broken, "utf-8");
    EXPECT_EQ(gExceptionsThrown - before, 0);
    EXPECT_EQ(decoded, broken);
    // The same check keeps a good word next to a broken one decoded.
    EXPECT_EQ(L::DecodeEncodedWords("=?utf-8?B?!!?= =?utf-8?B?w6k=?=", ""),
              "=?utf-8?B?!!?= \xC3\xA9");
}

TEST(MailHeaderEncodedWords, RawUtf8IsReadAsUtf8) {
    // RFC 6532: 8-bit header text that is valid UTF-8 is UTF-8, whatever the
    // charset the header is read in; other 8-bit text is read in that charset,
    // a run of 8-bit bytes at a time, so that one stray byte (a Latin-1 list
    // tag, a name from an old address book) costs only itself.
    const struct {
        const char* text;
        const char* charSet;
        const char* decoded;
    } cases[] = {
        {"J\xC3\xB6rg", "iso-8859-1", "J\xC3\xB6rg"},
        {"J\xC3\xB6rg =?utf-8?Q?=C3=A9?=", "iso-8859-1", "J\xC3\xB6rg \xC3\xA9"},
        {"J\xF6rg", "iso-8859-1", "J\xC3\xB6rg"},
        {"J\xC3\xB6rg \xF6", "iso-8859-1", "J\xC3\xB6rg \xC3\xB6"},
        {"[Liste \xE9t\xE9] Gr\xC3\xBC\xC3\x9F"
         "e",
         "iso-8859-1",
         "[Liste \xC3\xA9t\xC3\xA9] Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"\xE9 \xC3\xA9 =?utf-8?Q?=C3=A9?= \xE9", "", "\xC3\xA9 \xC3\xA9 \xC3\xA9 \xC3\xA9"},
        // The text between UTF-8 runs is read in the charset as one piece.
        {"\xC3\xA9 \xCF\xD2\xC5\xCC", "koi8-r", "\xC3\xA9 \xD0\xBE\xD1\x80\xD0\xB5\xD0\xBB"},
        {"\x1b$B$3\x1b(B", "iso-2022-jp", "\xE3\x81\x93"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::DecodeEncodedWords(c.text, c.charSet), c.decoded) << c.text;
    EXPECT_EQ(L::DecodeEmailAddress("J\xC3\xB6rg <j\xC3\xB6rg@b\xC3\xBC"
                                    "cher.example>",
                                    "iso-8859-1"),
              "J\xC3\xB6rg <j\xC3\xB6rg@b\xC3\xBC"
              "cher.example>");
    EXPECT_EQ(L::DecodeEmailAddress("Ren\xE9 J\xC3\xB6rg <r@example.fr>", "iso-8859-1"),
              "\"Ren\xC3\xA9 J\xC3\xB6rg\" <r@example.fr>");
    EXPECT_EQ(HeaderTextCharSet("plain", "koi8-r"), "koi8-r");
}

TEST(MailHeaderEncodedWords, Letters) {
    EXPECT_EQ(L::GetEncodingByLetter("b"), cmBase64);
    EXPECT_EQ(L::GetEncodingByLetter("Q"), cmQP);
    EXPECT_EQ(L::GetEncodingByLetter("Qx"), cmQP);
    EXPECT_EQ(L::GetEncodingByLetter("U"), cmNone);
    EXPECT_EQ(L::GetEncodingByLetter(""), cmNone);
    EXPECT_THROW(L::DecodeText("!!", "utf-8", cmBase64), EzuEncoderError);
    EXPECT_EQ(L::DecodeText("a_b=3D", "utf-8", cmQP), "a b=");
}

// --- encoding ---------------------------------------------------------------------

TEST(MailHeaderEncoding, EncodeWord) {
    const struct {
        const char* text;
        const char* charSet;
        TzuEncodeMethod method, used;
        const char* word;
    } cases[] = {
        {"a b?c_d", "utf-8", cmQP, cmQP, "=?utf-8?Q?a_b=3Fc=5Fd?="},
        {"caf\xC3\xA9", "iso-8859-1", cmQP, cmQP, "=?iso-8859-1?Q?caf=E9?="},
        {"Hello", "utf-8", cmBase64, cmBase64, "=?utf-8?B?SGVsbG8=?="},
        {"plain", "utf-8", cmNone, cmNone, "plain"},
        // Plain text that looks like a word is encoded, or it would read back decoded.
        {"=?x?Q?y?=", "utf-8", cmNone, cmQP, "=?utf-8?Q?=3D=3Fx=3FQ=3Fy=3F=3D?="},
        // Characters that would end a quoted string or a comment are escaped.
        {"\"(x)\\", "utf-8", cmQP, cmQP, "=?utf-8?Q?=22=28x=29=5C?="},
        // A word always names a charset.
        {"\xC3\xA9", "", cmQP, cmQP, "=?utf-8?Q?=C3=A9?="},
        {"caf\xC3\xA9", "iso-8859-1", cm8Bit, cm8Bit, "caf\xE9"},
    };
    for (const auto& c : cases) {
        TzuEncodeMethod method = c.method;
        EXPECT_EQ(L::EncodeWord(c.text, c.charSet, method), c.word) << c.text;
        EXPECT_EQ(method, c.used) << c.text;
    }
    TzuEncodeMethod chosen = cmNone;
    const std::string word = L::EncodeWord("\xC3\xA9t\xC3\xA9", "utf-8", chosen);
    EXPECT_NE(chosen, cmNone);
    EXPECT_EQ(L::DecodeEncodedWords(word, ""), "\xC3\xA9t\xC3\xA9");
}

TEST(MailHeaderEncoding, SplitToPiecesCutsBetweenCharacters) {
    TzuStringList pieces;
    L::SplitToPieces("abcdefg", 30, pieces, 10);  // 3 pieces wanted: runs of 2
    EXPECT_EQ(pieces.Text(), "ab\r\ncd\r\nef\r\ng\r\n");
    L::SplitToPieces("abc", 30, pieces, 0);
    EXPECT_EQ(pieces.Count(), 1);
    // Four two-byte characters in three pieces: one character each, never half.
    L::SplitToPieces("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 30, pieces, 10);
    ASSERT_EQ(pieces.Count(), 4);
    for (const auto& piece : pieces) EXPECT_EQ(piece.size(), 2u) << piece;
    // More pieces wanted than characters: one character each.
    L::SplitToPieces("\xF0\x9F\x98\x80x", 1000, pieces, 1);
    ASSERT_EQ(pieces.Count(), 2);
    EXPECT_EQ(pieces[0], "\xF0\x9F\x98\x80");
    L::SplitToPieces("", 10, pieces, 5);
    EXPECT_EQ(pieces.Count(), 0);
}

TEST(MailHeaderEncoding, EncodeHeaderValue) {
    EXPECT_EQ(L::EncodeHeaderValue("", "utf-8", 20, cmQP), "");
    EXPECT_EQ(L::EncodeHeaderValue("caf\xC3\xA9", "utf-8", 20, TzuEncodeMethod::cmUUEncode),
              "caf\xC3\xA9");
    EXPECT_EQ(L::EncodeHeaderValue("short", "utf-8", 40, cmNone), "short");
    // A long plain value becomes Q words, one per line.
    const std::string longText = "a long plain value that does not fit one line";
    const std::string encoded = L::EncodeHeaderValue(longText, "utf-8", 20, cmNone);
    EXPECT_TRUE(encoded.starts_with("=?utf-8?Q?")) << encoded;
    EXPECT_NE(encoded.find("\r\n"), std::string::npos);
    EXPECT_EQ(L::DecodeEncodedWords(encoded, ""), longText);
    // Raw 8-bit text is never cut: a fold would add white space to it.
    EXPECT_EQ(L::EncodeHeaderValue(longText, "utf-8", 20, cm8Bit), longText);
}

// --- field values and addresses ---------------------------------------------------

TEST(MailHeaderFields, ValuesAndSubject) {
    Header h({"Subject:  =?utf-8?Q?Caf=C3=A9?= ", "To: <a@x>", "\t<b@y>", "References: <1@x>",
              " <2@x>", "Comments: =?utf-8?Q?a?=", " =?utf-8?Q?b?=", ""});
    EXPECT_EQ(h.list.GetFieldValue("Subject"), " =?utf-8?Q?Caf=C3=A9?= ");
    EXPECT_EQ(h.list.GetDecodedFieldValue("Subject"), " Caf\xC3\xA9 ");
    EXPECT_EQ(h.list.GetDecodedFieldValue("Comments"), "ab");
    // Message ids folded one per line stay apart by white space only.
    EXPECT_EQ(h.list.GetFieldValue("References"), "<1@x> <2@x>");
    EXPECT_EQ(h.list.GetFieldValue("To"), "<a@x>\t<b@y>");
    EXPECT_EQ(h.list.GetDecodedFieldValue("Missing"), "");
}

TEST(MailHeaderFields, AddressFields) {
    Header h({"From: =?ISO-8859-1?Q?Patrik_F=E4ltstr=F6m?= <paf@nada.kth.se>",
              "To: =?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>, <a@x>",
              "\t<b@y>, \"Doe, John\" <jd@host>, , Team: c@x, =?utf-8?B?w6k=?= <d@x>;",
              "Cc: undisclosed-recipients:;",
              "Sender: =?utf-8?Q?only_a_name?=", "Reply-To: Name <caf\xE9@x>", "Bcc:", ""},
             "iso-8859-1");
    EXPECT_EQ(h.list.GetDecodedEmail("From"),
              "\"Patrik F\xC3\xA4ltstr\xC3\xB6m\" <paf@nada.kth.se>");
    EXPECT_EQ(h.list.GetDecodedEmail("Sender"), "=?utf-8?Q?only_a_name?=");
    EXPECT_EQ(h.list.GetDecodedEmail("Reply-To"), "Name <caf\xC3\xA9@x>");
    EXPECT_EQ(h.list.GetDecodedEmail("Missing"), "");

    TzuEmailAddressList list;
    h.list.GetEmailList("To", list);
    using M = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Mailboxes(list), (M{{"Keith Moore", "moore@cs.utk.edu"},
                                  {"", "a@x"},
                                  {"", "b@y"},
                                  {"Doe, John", "jd@host"},
                                  {"", "c@x"},
                                  {"\xC3\xA9", "d@x"}}));
    h.list.GetEmailList("Cc", list);
    EXPECT_EQ(list.Count(), 0);
    list.Add("stale@x");
    h.list.GetEmailList("Missing", list);
    EXPECT_EQ(list.Count(), 0);
}

TEST(MailHeaderFields, SingleAddressFieldsReadTheFirstMailbox) {
    Header h({"From: Alice <alice@example.com>, bob@example.com", "Sender: Doe, John <jd@host>",
              "Reply-To: bob@example.com, Alice <alice@example.com>", "Return-Path: Team: a@b;",
              "To: (leading) bob@example.com (trailing), <@relay.example:user@example.com>",
              "Cc: user@[192.0.2.1], bob@example.com", ""});
    EXPECT_EQ(h.list.GetDecodedEmail("From"), "Alice <alice@example.com>");
    // Pieces without an address are parts of a name with an unquoted comma.
    EXPECT_EQ(h.list.GetDecodedEmail("Sender"), "\"Doe, John\" <jd@host>");
    EXPECT_EQ(h.list.GetDecodedEmail("Reply-To"), "bob@example.com");
    EXPECT_EQ(h.list.GetDecodedEmail("Return-Path"), "a@b");
    TzuEmailAddressList list;
    h.list.GetEmailList("To", list);
    using M = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Mailboxes(list), (M{{"trailing", "bob@example.com"}, {"", "user@example.com"}}));
    h.list.GetEmailList("Cc", list);
    EXPECT_EQ(Mailboxes(list), (M{{"", "user@[192.0.2.1]"}, {"", "bob@example.com"}}));
}

TEST(MailHeaderFields, LargeAddressFieldsParseInLinearTime) {
    // Shapes that took quadratic time: a ":" after a long item, a field of many
    // blank fold lines, many folded bracketed addresses, many addresses. Each is
    // about 1 MB. The bound is a bound, not a measurement: a linear run takes well
    // under it also in a sanitizer build under load, a quadratic one minutes.
    const std::size_t n = std::size_t{1} << 20;
    std::vector<Lines> fields;
    fields.push_back({"To: " + std::string(n / 2, 'a') + "@b" + std::string(n / 2, ':')});
    Lines blanks = {"To: a@b"};
    for (std::size_t size = 0; size < n; size += 2) blanks.push_back("  ");
    fields.push_back(std::move(blanks));
    Lines folded = {"To: <a@b>"};
    for (std::size_t size = 0; size < n; size += 8) folded.push_back("\t<c@d.e>");
    fields.push_back(std::move(folded));
    std::string many = "To: ";
    while (many.size() < n) many += "Name <a@b>, ";
    fields.push_back({many});
    fields.push_back({"To: \"" + std::string(n, 'x') + "\" <a@b>"});
    for (Lines& lines : fields) {
        lines.push_back("");
        Header h(lines);
        // No clock here: a quadratic path over a mebibyte takes hours, far
        // past the test run's time-out, while a sanitizer build on two cores
        // needs some seconds for the linear one.
        TzuEmailAddressList list;
        h.list.GetEmailList("To", list);
        const std::string first = h.list.GetDecodedEmail("To");
        EXPECT_GE(list.Count(), 1);
        EXPECT_FALSE(first.empty());
    }
}

// --- parameters -------------------------------------------------------------------

TEST(MailHeaderParameters, Rfc2231Examples) {
    Header h({"Content-Type: message/external-body; access-type=URL;", " URL*0=\"ftp://\";",
              " URL*1=\"cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar\"",
              "Content-Language: x; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A",
              "Content-Description: x; title*0*=us-ascii'en'This%20is%20even%20more%20;",
              " title*1*=%2A%2A%2Afun%2A%2A%2A%20;", " title*2=\"isn't it!\"", ""});
    EXPECT_EQ(h.list.GetDecodedFieldItem(h.list.GetFieldValue("Content-Type"), "URL*"),
              "ftp://cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar");
    EXPECT_EQ(h.list.GetDecodedFieldItem(h.list.GetFieldValue("Content-Language"), "title*"),
              "This is ***fun***");
    EXPECT_EQ(h.list.GetDecodedFieldItem(h.list.GetFieldValue("Content-Description"), "title*"),
              "This is even more ***fun*** isn't it!");
}

TEST(MailHeaderParameters, DecodedItems) {
    Header h({""}, "iso-8859-1");
    const struct {
        const char* value;
        const char* item;
        const char* decoded;
    } cases[] = {
        {"attachment; filename*0*=utf-8''na%C3%AF; filename*1*=ve.txt", "filename*",
         "na\xC3\xAFve.txt"},
        // A character cut between sections; sections out of order.
        {"a; filename*0*=utf-8''caf%C3; filename*1*=%A9.txt", "filename*", "caf\xC3\xA9.txt"},
        {"a; filename*1*=%A9.txt; filename*0*=utf-8''caf%C3", "filename*", "caf\xC3\xA9.txt"},
        {"a; filename*0*=iso-8859-1''caf%E9; filename*1=\" =?utf-8?Q?=E2=82=AC?=\"", "filename*",
         "caf\xC3\xA9 \xE2\x82\xAC"},
        // The sections end at the first number missing; leading zeros are no number.
        {"a; f*0=a; f*1=b; f*3=d", "f*", "ab"},
        {"a; f*0=a; f*01=b", "f*", "a"},
        {"a; f*1=b", "f*", ""},
        // The whole value comes before sections; single quotes are ordinary there.
        {"a; f*=utf-8'en'it's%20ok; f*0=x; size=1", "f*", "it's ok"},
        {"a; f*=''50%25", "f*", "50%"},
        {"a; f*=no-quotes%41", "f*", "no-quotes%41"},
        {"a; f*=utf-8''%FF", "f*", "\xEF\xBF\xBD"},
        {"a; f*=x-unknown''%E9", "f*", "\xEF\xBF\xBD"},
        // Malformed escapes are text.
        {"a; f*=utf-8''%41%G1%4", "f*", "A%G1%4"},
        // Names without "*" read the item and decode its encoded words.
        {"a; filename=\"=?utf-8?B?Y2Fmw6kudHh0?=\"", "filename", "caf\xC3\xA9.txt"},
        // Single quotes do not quote: they are characters of the value.
        {"a; name=it's.txt; size=1", "name", "it's.txt"},
        {"a; name=it's.txt; size=1", "size", "1"},
        {"a; name='x'", "name", "'x'"},
        {"a; name=caf\xE9", "name", "caf\xC3\xA9"},
        {"a; name=x", "missing", ""},
        {"a; name=x", "missing*", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.list.GetDecodedFieldItem(c.value, c.item), c.decoded) << c.value;
        EXPECT_FALSE(h.list.ExtendedValueMode());
    }
    // Many sections read in one pass.
    std::string value = "a";
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        value += "; f*" + std::to_string(i) + "*=%41";
        expected += 'A';
    }
    value.insert(value.find("%41"), "utf-8''");
    EXPECT_EQ(h.list.GetDecodedFieldItem(value, "f*"), expected);
}

TEST(MailHeaderParameters, EncodeExtendedItem) {
    EXPECT_EQ(L::EncodeExtendedItem("filename*", "na\xC3\xAFve.txt", 70, "utf-8"),
              "filename*=utf-8''na%C3%AFve.txt");
    EXPECT_EQ(L::EncodeExtendedItem("f*", "50%25", 70, "utf-8"), "f*=utf-8''50%2525");
    EXPECT_EQ(L::EncodeExtendedItem("f*", "x", 70, ""), "f*=utf-8''x");
    EXPECT_EQ(L::EncodeExtendedItem("f*", "abcd", 4, "us-ascii"),
              "f*0*=us-ascii''a;\r\nf*1*=b;\r\nf*2*=c;\r\nf*3*=d");
}

// Written items read back as they were, for every method and width.
TEST(MailHeaderParameters, AddEncodedFieldItemRoundTrips) {
    const std::string values[] = {
        "report.pdf",
        "50%25 \"quoted\" back\\slash; semi=colon 'single'",
        "na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 with a rather long name that must be folded.txt",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
        "\xE3\x83\xAB\xE5\x90\x8D\xE3\x81\xA7\xE3\x81\x99.doc",
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84",
        "looks =?utf-8?Q?like?= a word",
    };
    const struct {
        const char* charSet;
        TzuEncodeMethod method;
    } settings[] = {{"utf-8", cmNone},
                    {"utf-8", cmQP},
                    {"UTF-8", cmBase64},
                    {"", cmQP},
                    {"iso-2022-jp", cmBase64}};
    for (const auto& s : settings)
        for (const int width : {0, 30, 76})
            for (const auto& value : values)
                for (const char* item : {"filename", "filename*"}) {
                    Header h({"Content-Disposition: attachment", "X-After: kept", ""}, s.charSet,
                             width, s.method);
                    if (TzuTranslator::GetString(TzuTranslator::GetBytes(value, s.charSet),
                                                 s.charSet) != value)
                        continue;  // the charset lacks some of its characters
                    h.list.AddEncodedFieldItem("Content-Disposition", item, value);
                    const std::string where = std::string(s.charSet) + " " + std::to_string(width) +
                                              " " + item + " " + value;
                    ASSERT_EQ(h.list.FieldCount(), 2) << where;
                    EXPECT_EQ(h.list.GetFieldValue("X-After"), "kept") << where;
                    const std::string field = h.list.GetFieldValue("Content-Disposition");
                    EXPECT_EQ(h.list.GetFieldItem(field, ""), "attachment") << where;
                    EXPECT_EQ(h.list.GetDecodedFieldItem(field, item), value) << where << "\n"
                                                                              << h.source.Text();
                    for (const auto& line : h.source) EXPECT_TRUE(IsValidUtf8(line)) << where;
                }
}

TEST(MailHeaderParameters, AddEncodedFieldItemLayout) {
    Header h({"Content-Type: text/plain", "Content-Disposition:", ""}, "utf-8", 76, cmQP);
    h.list.AddEncodedFieldItem("Content-Type", "name", "caf\xC3\xA9.txt");
    h.list.AddEncodedFieldItem("Content-Disposition", "filename*", "caf\xC3\xA9.txt");
    h.list.AddEncodedFieldItem("Content-Disposition", "size", "  ");
    h.list.AddEncodedFieldItem("Missing", "name", "x");
    EXPECT_EQ(h.source.Text(),
              "Content-Type: text/plain;\r\n\tname=\"=?utf-8?Q?caf=C3=A9=2Etxt?=\"\r\n"
              "Content-Disposition:\r\n\tfilename*=utf-8''caf%C3%A9.txt\r\n\r\n");
    EXPECT_EQ(h.list.FieldCount(), 2);
}
