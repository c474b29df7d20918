#include <gtest/gtest.h>

#include "mail/zuMailUtils.h"

using namespace zu;

TEST(MailUtils, EncodeIdnEmail) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"no-at-sign", "no-at-sign"},
        {"j@b\xC3\xBC"
         "cher.example",
         "j@xn--bcher-kva.example"},
        {"j\xC3\xB6rg@b\xC3\xBC"
         "cher.example",
         "j\xC3\xB6rg@xn--bcher-kva.example"},
        {"\"a@b\"@b\xC3\xBC"
         "cher.example",
         "\"a@b\"@xn--bcher-kva.example"},
        {"j@B\xC3\x9C"
         "CHER.example",
         "j@xn--bcher-kva.example"},
        {"plain@example.org", "plain@example.org"},
        {"trailing@", "trailing@"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeIdnEmail(c.in), c.out) << c.in;
}
