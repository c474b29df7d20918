// A message's header as the message reads it: charsets of raw 8-bit text,
// obsolete forms, and what a hostile header may cost.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/zuDateTime.h"
#include "base/zuStringList.h"
#include "mail/zuHeaderFieldList.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailMessage.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {

struct Loaded {
    explicit Loaded(std::string_view text, std::string_view charSet = {}) {
        if (!charSet.empty()) msg.SetCharSet(std::string(charSet));
        msg.LoadMessageBytes(text);
    }
    TzuMailMessage msg;
};

double UnixOf(TDateTime local) {
    return std::round(DateTimeToUnix(LocalTimeToGlobalTime(local)));
}

const std::string kJoerg = "J\xC3\xB6rg";  // Jörg in UTF-8
const std::string kJoergMail =
    "j\xC3\xB6rg@b\xC3\xBC"
    "cher.example";  // jörg@bücher.example

}  // namespace

TEST(MessageHeader, RawUtf8IsReadAsUtf8) {
    // RFC 6532: the configured charset (iso-8859-1) would make "JÃ¶rg" of it.
    for (const bool labelled : {false, true}) {
        SCOPED_TRACE(labelled);
        const std::string text =
            "From: " + kJoerg + " <" + kJoergMail + ">\r\n" + "To: " + kJoerg +
            " <a@example.com>, b@example.com\r\n" + "Subject: Gr\xC3\xBC\xC3\x9F" + "e\r\n" +
            "X-Note: " + kJoerg + "\r\n" +
            (labelled ? "Content-Type: text/plain; charset=iso-8859-1\r\n" : "") + "\r\nbody\r\n";
        Loaded m(text);
        EXPECT_EQ(m.msg.From().Name(), kJoerg);
        EXPECT_EQ(m.msg.From().Email(), kJoergMail);
        ASSERT_EQ(m.msg.ToList().Count(), 2);
        EXPECT_EQ(m.msg.ToList()[0].Name(), kJoerg);
        EXPECT_EQ(m.msg.Subject(),
                  "Gr\xC3\xBC\xC3\x9F"
                  "e");
        EXPECT_GE(m.msg.ExtraFields().IndexOf("X-Note: " + kJoerg), 0);
    }
    // Field by field: a Latin-1 field next to a UTF-8 one is read in the charset.
    Loaded mixed("From: " + kJoerg + " <j@example.com>\r\nSubject: Caf\xE9\r\n\r\nx\r\n");
    EXPECT_EQ(mixed.msg.From().Name(), kJoerg);
    EXPECT_EQ(mixed.msg.Subject(), "Caf\xC3\xA9");
}

TEST(MessageHeader, RawEightBitTextIsDecodedOnce) {
    // The message's label equal to the configured charset once decoded the
    // already decoded text again ("CafÃ©").
    for (const char* configured : {"iso-8859-1", "utf-8"}) {
        SCOPED_TRACE(configured);
        Loaded m(
            "From: Ren\xE9 <r@example.com>\r\nTo: Zo\xEB <z@example.com>\r\n"
            "Cc: L\xE9o <l@example.com>\r\nSubject: Caf\xE9\r\n"
            "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nx\r\n",
            configured);
        EXPECT_EQ(m.msg.Subject(), "Caf\xC3\xA9");
        EXPECT_EQ(m.msg.From().Name(), "Ren\xC3\xA9");
        ASSERT_EQ(m.msg.ToList().Count(), 1);
        EXPECT_EQ(m.msg.ToList()[0].Name(), "Zo\xC3\xAB");
        ASSERT_EQ(m.msg.CCList().Count(), 1);
        EXPECT_EQ(m.msg.CCList()[0].Name(), "L\xC3\xA9o");
    }
}

TEST(MessageHeader, ObsoleteForms) {
    Loaded m(
        "From: Alice <alice@example.com>, bob@example.com\r\n"
        "Subject : Spaced\r\n"
        "To\t: b@example.net\r\n"
        "Date : Fri 21 Nov 1997 09:55:06 -0600\r\n"
        "X-Other : kept\r\n"
        "\r\nbody\r\n");
    EXPECT_EQ(m.msg.From().Name(), "Alice");
    EXPECT_EQ(m.msg.From().Email(), "alice@example.com");
    EXPECT_EQ(m.msg.Subject(), "Spaced");
    ASSERT_EQ(m.msg.ToList().Count(), 1);
    EXPECT_EQ(m.msg.ToList()[0].Email(), "b@example.net");
    EXPECT_EQ(UnixOf(m.msg.Date()), 880127706.0);
    // Known fields are known whatever the blanks; the header stays as received.
    EXPECT_EQ(m.msg.ExtraFields().Lines(), (std::vector<std::string>{"X-Other: kept"}));
    EXPECT_EQ(m.msg.RawHeader()[1], "Subject : Spaced");
}

TEST(MessageHeader, OneHugeFieldCostsNoMoreThanItsCap) {
    // A field many megabytes long, on one line or folded: its value is read up
    // to kMaxFieldValueSize bytes; the raw header keeps the whole as received,
    // and what follows the field is read as usual.
    const std::size_t n = 3 * kMaxFieldValueSize;
    std::string folded = "Subject: start";
    while (folded.size() < n) folded += "\r\n \xE9t\xE9";
    for (const std::string& field :
         {"Subject: " + std::string(n, 'a'), "Subject: " + std::string(n, '\xE9'), folded}) {
        SCOPED_TRACE(field.substr(0, 12));
        Loaded m(field + "\r\nTo: a@example.com\r\nX-After: yes\r\n\r\nbody\r\n");
        EXPECT_LE(m.msg.Subject().size(), kMaxFieldValueSize);
        EXPECT_GE(m.msg.Subject().size(), kMaxFieldValueSize / 2);
        EXPECT_TRUE(IsValidUtf8(m.msg.Subject()));
        EXPECT_EQ(m.msg.ToList().Count(), 1);
        EXPECT_GE(m.msg.ExtraFields().IndexOf("X-After: yes"), 0);
        std::size_t raw = 0;
        for (const auto& line : m.msg.RawHeader()) raw += line.size() + 2;
        EXPECT_EQ(raw, field.size() + 2 + 19 + 14);
        EXPECT_EQ(m.msg.GetBodyText().Text(), "body\r\n");
    }
}
