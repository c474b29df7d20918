#include <gtest/gtest.h>

#include "zuTestFiles.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/zuException.h"
#include "mail/zuEmailAddress.h"

using namespace zu;

namespace {

struct Mailbox {
    std::string name, email;
    bool operator==(const Mailbox&) const = default;
};
using Mailboxes = std::vector<Mailbox>;

void PrintTo(const Mailbox& m, std::ostream* os) {
    *os << "[" << m.name << " | " << m.email << "]";
}

Mailboxes Parse(std::string_view text) {
    TzuEmailAddressList list;
    list.AddAddresses(text);
    Mailboxes out;
    for (int i = 0; i < list.Count(); ++i) out.push_back({list[i].Name(), list[i].Email()});
    return out;
}

}  // namespace

TEST(EmailAddress, ReadingForms) {
    const struct {
        const char* text;
        const char* name;
        const char* email;
    } cases[] = {
        {"\"John Doe\" <jd@host>", "John Doe", "jd@host"},
        {"jd@host (John Doe)", "John Doe", "jd@host"},
        {"jd@host", "", "jd@host"},
        {"John Doe <JD@Host>", "John Doe", "JD@Host"},
        {"'John Doe' <jd@host>", "John Doe", "jd@host"},
        {"\"Doe \\\"JD\\\" John\" <x@y>", "Doe \"JD\" John", "x@y"},
        {"\"back\\\\slash\" <x@y>", "back\\slash", "x@y"},
        // A later address outside brackets replaces an earlier one, whether or
        // not text follows it; one in brackets is never replaced by a bare one.
        {"old@a new@b", "old@a", "new@b"},
        {"old@a new@b ", "old@a", "new@b"},
        {"<in@brackets> bare@later", "bare@later", "in@brackets"},
        {"<in@brackets> bare@later ", "bare@later", "in@brackets"},
        {"\"x <y@z>\" <real@host>", "x <y@z>", "real@host"},
        {"John Doe <jd@host", "John Doe", "jd@host"},
        {"Foo <>", "Foo", ""},
        {"no address here", "no address here", ""},
        {"@", "@", ""},
        {"a@", "a@", ""},
        {"", "", ""},
        // Comments alone name the address: the last one does.
        {"(leading) bob@example.com (trailing)", "trailing", "bob@example.com"},
        {"bob@example.com (a \\) b) ()", "a ) b", "bob@example.com"},
        {"x@y ()", "", "x@y"},
        // An obsolete source route is no part of the address, nor of a name.
        {"<@relay.example:user@example.com>", "", "user@example.com"},
        {"Bob <@a.example,@b.example:bob@example.com>", "Bob", "bob@example.com"},
        // A domain literal is part of the address.
        {"user@[192.0.2.1]", "", "user@[192.0.2.1]"},
        {"Op <op@[IPv6:2001:db8::1]>", "Op", "op@[IPv6:2001:db8::1]"},
        {"user@[192.0.2.1 x", "user@[192.0.2.1 x", ""},
        // Address characters of a UTF-8 address (RFC 6532), not "everything".
        {"j\xC3\xB6rg@b\xC3\xBC"
         "cher.example (J\xC3\xB6rg)",
         "J\xC3\xB6rg",
         "j\xC3\xB6rg@b\xC3\xBC"
         "cher.example"},
        {"J\xC3\xB6rg M\xC3\xBCller <jm@b\xC3\xBC"
         "cher.example>",
         "J\xC3\xB6rg M\xC3\xBCller",
         "jm@b\xC3\xBC"
         "cher.example"},
    };
    for (const auto& c : cases) {
        TzuEmailAddressItem item;
        item.SetFullAddress(c.text);
        EXPECT_EQ(item.Email(), c.email) << c.text;
        EXPECT_EQ(item.Name(), c.name) << c.text;
        EXPECT_EQ(TzuEmailAddressItem::ExtractEmail(c.text), c.email) << c.text;
    }
}

TEST(EmailAddress, WritingForms) {
    const struct {
        const char* name;
        const char* email;
        const char* full;
    } cases[] = {
        {"John Doe", "jd@host", "\"John Doe\" <jd@host>"},
        {"", "jd@host", "jd@host"},
        {"jd@host", "jd@host", "jd@host"},
        {"JD@host", "jd@host", "\"JD@host\" <jd@host>"},
        {"Doe \"JD\" John", "x@y", "\"Doe \\\"JD\\\" John\" <x@y>"},
        {"Doe \"JD\"", "x@y", "\"Doe \\\"JD\\\"\" <x@y>"},
        // A comma or another special outside quotes would split or break a list.
        {"Doe,John", "x@y", "\"Doe,John\" <x@y>"},
        {"J. R.", "x@y", "\"J. R.\" <x@y>"},
        {"a\\b", "x@y", "\"a\\\\b\" <x@y>"},
        {"John", "x@y", "John <x@y>"},
        {"J\xC3\xB6rg", "x@y", "J\xC3\xB6rg <x@y>"},
        {"Undisclosed", "", "Undisclosed <>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildFullAddress(c.name, c.email), c.full) << c.name;
        // What is written reads back as it was.
        TzuEmailAddressItem item;
        item.SetFullAddress(c.full);
        if (*c.name && std::string(c.name) != c.email) {
            EXPECT_EQ(item.Name(), c.name) << c.full;
        }
        EXPECT_EQ(item.Email(), c.email) << c.full;
    }
    TzuEmailAddressItem item;
    item.SetName("John Doe");
    item.SetEmail("jd@host");
    item.SetNameSeparator("");
    EXPECT_EQ(item.FullAddress(), "\"John Doe\"<jd@host>");
}

TEST(EmailAddress, ItemAndHelpers) {
    TzuEmailAddressItem a;
    int changes = 0;
    a.OnChanged = [&](TzuObject* sender) {
        EXPECT_EQ(sender, &a);
        ++changes;
    };
    a.SetFullAddress("\"John Doe\" <jd@host>");
    a.SetFullAddress("\"John Doe\" <jd@host>");
    a.SetName("John Doe");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(a.GetDisplayName(), "John Doe");
    TzuEmailAddressItem b;
    b.SetNameSeparator("-");
    b.Assign(a);
    EXPECT_EQ(b.Email(), "jd@host");
    EXPECT_EQ(b.NameSeparator(), "-");
    a.Clear();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(a.FullAddress(), "");
    a.SetEmail("x@y");
    EXPECT_EQ(a.GetDisplayName(), "x@y");

    std::string name, email;
    EXPECT_TRUE(ParseFullAddress("John <j@x>", name, email));
    EXPECT_EQ(name, "John");
    EXPECT_EQ(email, "j@x");
    EXPECT_FALSE(ParseFullAddress("j@x", name, email));
    EXPECT_EQ(name, "j@x");

    EXPECT_EQ(TzuEmailAddressItem::UnescapeName("a\\\"b\"c\\\\d\\"), "a\"b c\\d");
    EXPECT_TRUE(TzuEmailAddressItem::IsEmailChar('"', true));
    EXPECT_FALSE(TzuEmailAddressItem::IsEmailChar('\xC3', true));
    EXPECT_TRUE(TzuEmailAddressItem::IsEmailChar('\xC3', false));
    EXPECT_FALSE(TzuEmailAddressItem::IsEmailChar(' ', false));
    EXPECT_FALSE(TzuEmailAddressItem::IsEmailChar('<', false));
}

TEST(EmailAddress, List) {
    TzuEmailAddressList list;
    int changes = 0;
    list.OnChanged = [&](TzuObject*) { ++changes; };
    list.Add("a@b");
    list.Add().SetFullAddress("C <c@d>");
    EXPECT_EQ(changes, 4);  // one for each new item, one for each change of it
    list[0].SetName("A");
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(list[1].Collection(), &list);
    TzuEmailAddressList copy;
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy[0].FullAddress(), "A <a@b>");
    EXPECT_EQ(copy[1].Collection(), &copy);
    list.Delete(0);
    EXPECT_EQ(list[0].Email(), "c@d");
    EXPECT_THROW(list[1], EzuRangeError);
    EXPECT_THROW(list.Delete(-1), EzuRangeError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);

    EXPECT_EQ(SplitAddressList("a@b, \"c, d\" <e@f>, (x, y) g@h, <i,j@k>, ,"),
              (std::vector<std::string>{"a@b", "\"c, d\" <e@f>", "(x, y) g@h", "<i,j@k>"}));
    EXPECT_EQ(SplitAddressList("\"a\\\", b\" <c@d>, (x \\) y, z) e@f"),
              (std::vector<std::string>{"\"a\\\", b\" <c@d>", "(x \\) y, z) e@f"}));
    EXPECT_EQ(SplitAddressList("Team: a@b, c@d; e@f, Empty:;"),
              (std::vector<std::string>{"a@b", "c@d", "e@f"}));
    EXPECT_EQ(SplitAddressList("\"Re: x\" <a@b>"), (std::vector<std::string>{"\"Re: x\" <a@b>"}));
    // Outside a group a ";" separates as a comma does.
    EXPECT_EQ(
        SplitAddressList("b@example.com; c@example.com; \"D, E\" <d@example.com>;"),
        (std::vector<std::string>{"b@example.com", "c@example.com", "\"D, E\" <d@example.com>"}));
    EXPECT_EQ(SplitAddressList("Team: a@b; c@d; \"x; y\" <e@f>"),
              (std::vector<std::string>{"a@b", "c@d", "\"x; y\" <e@f>"}));
    EXPECT_EQ(Parse("user@[192.0.2.1], bob@example.com"),
              (Mailboxes{{"", "user@[192.0.2.1]"}, {"", "bob@example.com"}}));
}

// A derived item sees the display name before it is stored: the seam where a
// mail header list decodes encoded words.
TEST(EmailAddress, NameDecoderSeam) {
    class TUpperNames : public TzuEmailAddressItem {
      protected:
        std::string DecodeName(std::string name) const override {
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return name;
        }
    };
    class TUpperList : public TzuEmailAddressList {
      protected:
        std::unique_ptr<TzuEmailAddressItem> CreateItem() override {
            return std::make_unique<TUpperNames>();
        }
    };
    TUpperList list;
    list.AddAddresses("john <j@x>, k@y");
    EXPECT_EQ(list[0].Name(), "JOHN");
    EXPECT_EQ(list[1].Email(), "k@y");
}

TEST(EmailAddress, HostileTextStaysLinear) {
    // Each of these takes quadratic time with a naive search or repeated copies;
    // they must merely finish (the size keeps a quadratic run far from quick).
    const std::size_t n = 1 << 18;
    std::string runs, repeated, brackets;
    for (std::size_t i = 0; runs.size() < n; ++i) runs += "aaaaaaaaaaaaaaaaaaaaa@b ";
    repeated = std::string(n, 'a') + " " + std::string(n, 'a') + "@b";
    for (std::size_t i = 0; brackets.size() < n; ++i) brackets += "<a@b>";
    for (const std::string* text : {&runs, &repeated, &brackets}) {
        TzuEmailAddressItem item;
        item.SetFullAddress(*text);
        EXPECT_FALSE(item.Email().empty());
    }
    EXPECT_EQ(SplitAddressList(std::string(n, '(')).size(), 1u);
}

// --- the same forms as Python's email.headerregistry reads them --------------

using zu::test::ReadFile;
using zu::test::RunCommand;

namespace {

const std::string kDataDir = std::string(ZU_SOURCE_DIR) + "/tests/mail/data/";

// "= form" lines, each followed by "+ name<TAB>bare address" lines.
std::vector<std::pair<std::string, Mailboxes>> ReadExpectation(const std::string& text) {
    std::vector<std::pair<std::string, Mailboxes>> forms;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("= ")) {
            forms.push_back({line.substr(2), {}});
        } else if (line.starts_with("+ ") && !forms.empty()) {
            const std::size_t tab = line.find('\t');
            forms.back().second.push_back({line.substr(2, tab - 2), line.substr(tab + 1)});
        }
    }
    return forms;
}

// Where our reading stays different from Python's, what ours is and why.
const std::map<std::string, std::pair<Mailboxes, const char*>> kKnownDifferences = {
    {"jd@host (John Doe)",
     {{{"John Doe", "jd@host"}},
      "a comment after a bare address is the old way of writing a display name, and is "
      "read as one; Python drops comments"}},
    {"x@y (comment (nested))", {{{"comment (nested)", "x@y"}}, "the same: the comment names"}},
    {"(leading) bob@example.com (trailing)",
     {{{"trailing", "bob@example.com"}}, "the same: of several comments the last one names"}},
    {"jd@host (J\xC3\xB6rg M\xC3\xBCller)",
     {{{"J\xC3\xB6rg M\xC3\xBCller", "jd@host"}}, "the same, with a UTF-8 comment"}},
    {"John <x@y> (c)",
     {{{"John  (c)", "x@y"}},
      "text around the bracketed address, comments included, is the display name"}},
    {"<jd@host> John",
     {{{"John", "jd@host"}}, "the same: Python drops text after the angle address"}},
    {"Doe, John <jd@host>",
     {{{"Doe", ""}, {"John", "jd@host"}},
      "an unquoted comma splits; a piece without an address is a name, where Python makes "
      "it an bare address"}},
    {"John Doe jd@host",
     {{{"John Doe", "jd@host"}},
      "missing brackets: the run with the @ is the address, the rest the name; Python "
      "makes one quoted local part of everything"}},
    {"'John' <x@y>", {{{"John", "x@y"}}, "single quotes around a display name are taken off"}},
    {"b@example.com; c@example.com; \"D, E\" <d@example.com>",
     {{{"", "b@example.com"}, {"", "c@example.com"}, {"D, E", "d@example.com"}},
      "a \";\" outside a group separates addresses, as many senders write them (GMime reads "
      "it so too); Python ends the list there"}},
    {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>",
     {{{"Pete(A nice ) chap)", "pete(his account)@silly.test(his host)"}},
      "comments inside an angle address are not taken out (RFC 5322 A.5; not seen in real "
      "mail)"}},
    {"jd@host <jd@host>",
     {{{"jd@host", "jd@host"}},
      "the repeated address becomes the name; FullAddress does not write it twice"}},
    {"Foo <>", {{{"Foo", ""}}, "the empty address is empty; Python keeps \"<>\" as bare address"}},
    {"=?utf-8?Q?J=C3=B6rg?= <j@x>",
     {{{"=?utf-8?Q?J=C3=B6rg?=", "j@x"}},
      "encoded words in the name are decoded by the mail header list, not here"}},
};

}  // namespace

TEST(EmailAddressPeer, ExpectationFileIsCurrent) {
    const char* python = "/usr/bin/python3";
    ASSERT_TRUE(std::filesystem::exists(python))
        << python << " is missing: install the package python3";
    const std::string command = std::string(python) + " " + ZU_SOURCE_DIR +
                                "/tests/mail/address_peer.py " + kDataDir + "address_forms.txt";
    std::string output;
    EXPECT_EQ(RunCommand(command, output), 0);
    EXPECT_EQ(output, ReadFile(kDataDir + "address_forms.expected"))
        << "Python reads the forms differently now: regenerate with\n  " << command
        << " > tests/mail/data/address_forms.expected\nand review the known differences";
}

TEST(EmailAddressPeer, FormsAgreeOrDifferForAKnownReason) {
    const auto forms = ReadExpectation(ReadFile(kDataDir + "address_forms.expected"));
    ASSERT_GE(forms.size(), 30u);
    std::size_t differing = 0;
    for (const auto& [form, python] : forms) {
        const Mailboxes ours = Parse(form);
        const auto known = kKnownDifferences.find(form);
        if (known == kKnownDifferences.end()) {
            EXPECT_EQ(ours, python) << form;
            continue;
        }
        ++differing;
        EXPECT_NE(ours, python) << form << ": agrees now, drop it from the known differences";
        EXPECT_EQ(ours, known->second.first) << form << " (" << known->second.second << ")";
    }
    EXPECT_EQ(differing, kKnownDifferences.size()) << "a known difference has no form";
}
