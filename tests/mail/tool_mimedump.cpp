// What zu-mimedump prints (DumpMessage): the fields as the model reads them,
// always valid JSON and valid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "mail/zuMailMessage.h"
#include "mimedump.h"
#include "text/zuUtf8.h"
#include "zuJsonCheck.h"

using namespace zu;

namespace {

// Each call gets a fresh TzuMailMessage, so nothing one case loaded can show up in the output of
// the next.
std::string Dump(std::string_view message, bool asLines = false) {
    TzuMailMessage msg;
    return DumpMessage(msg, message, asLines);
}

}  // namespace

TEST(MimeDump, FieldsAsTheModelReadsThem) {
    const struct {
        const char* what;
        std::string message;
        std::string expected;  // a piece of the output
    } cases[] = {
        {"blanks before the colon of Date", "Date : Mon, 3 Jan 2000 10:00:00 +0000\r\n\r\nx\r\n",
         "\"date\": \"2000-01-03T10:00:00Z\""},
        {"no date", "Subject: x\r\n\r\nx\r\n", "\"date\": null"},
        {"an RFC 2231 charset",
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset*=us-ascii''koi8-r\r\n\r\nx\r\n",
         "\"charset\": \"koi8-r\""},
        {"a byte in a charset label that is not UTF-8",
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\xE9\"\r\n\r\nx\r\n",
         "\"charset\": \"utf-8\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both ways of loading must give the same piece. In the last case the lone byte E9 has to
        // come out as EF BF BD, the UTF-8 form of U+FFFD.
        for (bool asLines : {false, true}) {
            const std::string out = Dump(c.message, asLines);
            EXPECT_TRUE(IsValidUtf8(out)) << out;
            EXPECT_TRUE(test::TzuJsonCheck::IsJson(out)) << out;
            EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        }
    }
}

TEST(MimeDump, JsonStringIsValidJsonForAnyBytes) {
    std::string all;
    // The counter is an int because a char could not reach 256 and the loop would not end. The
    // zero byte goes in as well, since std::string keeps it.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // A lone C3 is a lead byte with nothing after it, so the text ends in the middle of a
    // character.
    for (const std::string& text : {all, std::string("\xC3"), std::string("a\"b\\c\x7F")}) {
        const std::string json = JsonString(text);
        EXPECT_TRUE(IsValidUtf8(json));
        EXPECT_TRUE(test::TzuJsonCheck::IsJson(json)) << json;
    }
}

// The other tests rest on this checker, so it has to be shown to refuse bad text as well as accept
// good.
TEST(MimeDump, JsonCheckRefusesWhatIsNotJson) {
    for (const char* text : {"", "{", "{\"a\" 1}", "[1,]", "\"\x01\"", "\"\\x\"", "nul", "01x",
                             "{\"a\": 1} {}", "[\"\\u12\"]"})
        EXPECT_FALSE(test::TzuJsonCheck::IsJson(text)) << text;
    for (const char* text : {"{}", "[]", "null", "-0.5e+3", "{\"a\": [true, false, \"\\u00e9\"]}"})
        EXPECT_TRUE(test::TzuJsonCheck::IsJson(text)) << text;
}
