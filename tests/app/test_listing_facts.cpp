// What the window reads from LIST and FETCH lines, and how it shows sizes.
#include <gtest/gtest.h>

#include "app/zuListingFacts.h"

using namespace zu;

TEST(ListingFacts, NoSelectAndNonExistentAreNotOpened) {
    const struct {
        const char* line;
        bool noSelect;
    } cases[] = {
        {R"x(* LIST (\Noselect \HasChildren) "/" "&ZeVnLIqe-")x", true},
        {R"x(* list (\NonExistent) "/" Gone)x", true},
        {R"x(* LSUB (\NOSELECT) "." Parent)x", true},
        {R"x(* LIST (\HasNoChildren) "/" INBOX)x", false},
        // The word in a name or a longer attribute is not the attribute.
        {R"x(* LIST (\HasNoChildren) "/" "\\Noselect")x", false},
        {R"x(* LIST (\NoselectX) "/" X)x", false},
        {R"x(* LIST () "/" Plain)x", false},
        {R"x(* LIST \Noselect "/" NoList)x", false},
        {R"x(* LIST (\Noselect "/" Unclosed)x", false},
        {R"x(* FETCH (\Noselect))x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ListLineIsNoSelect(c.line), c.noSelect) << c.line;
}

TEST(ListingFacts, FlagsOfAFetchLine) {
    const struct {
        const char* line;
        std::optional<TzuImapMessageFlags> flags;
    } cases[] = {
        {R"x(* 3 FETCH (FLAGS (\Seen \Answered)))x", imfSeen | imfAnswered},
        {R"x(* 12 FETCH (UID 7 FLAGS ()))x", 0},
        {R"x(* 4 fetch (flags (\Recent $Junk)))x", imfRecent},
        {R"x(* 5 FETCH (RFC822.SIZE 44))x", std::nullopt},
        // A FLAGS that is data, not the item, does not count.
        {R"x(* 6 FETCH (X-NOTE "FLAGS (\Seen)" FLAGS (\Draft)))x", imfDraft},
        {R"x(* 7 FETCH (BODY[HEADER.FIELDS (FLAGS)] "x"))x", std::nullopt},
        {R"x(* 8 FETCH (FLAGS \Seen))x", std::nullopt},
        {R"x(* OK [UNSEEN 3] FLAGS (\Seen))x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FetchLineFlags(c.line), c.flags) << c.line;
}

TEST(ListingFacts, SizesForPeople) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {812, "812 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10 * 1024, "10 KiB"},
        {52428800, "50 MiB"},
        {3LL << 30, "3.0 GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}
