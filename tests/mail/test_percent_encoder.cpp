#include <gtest/gtest.h>

#include <string>

#include "mail/zuPercentEncoder.h"

using namespace zu;

namespace {

std::string DecodedText(const TzuPercentEncoder& encoder, std::string_view text) {
    const TzuByteArray bytes = encoder.DecodeToBytes(text);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(PercentEncoder, DecodeToBytes) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"%41%G1%42", "A%G1B"},
        {"%e9%C3%a9", "\xE9\xC3\xA9"},
        // Nothing of a cut or malformed escape is lost.
        {"%4G", "%4G"},
        {"50%", "50%"},
        {"%4", "%4"},
        {"%%41", "%A"},
        {"%", "%"},
        {"a+b c", "a+b c"},
        {"", ""},
    };
    TzuPercentEncoder encoder;
    for (const auto& c : cases) EXPECT_EQ(DecodedText(encoder, c.text), c.bytes) << c.text;
}

TEST(PercentEncoder, EncodeBytesAndSettings) {
    TzuPercentEncoder encoder;
    EXPECT_EQ(encoder.Encode("a b\t\xC3\xA9~", "utf-8"), "a b%09%C3%A9~");
    // "%" is escaped, or it would read back as an escape.
    EXPECT_EQ(encoder.Encode("50%41", "utf-8"), "50%2541");
    encoder.SetKeepEscapes(true);
    EXPECT_EQ(encoder.Encode("50%41 %4", "utf-8"), "50%41 %254");
    encoder.SetUnsafeChars(" ;");
    EXPECT_EQ(encoder.Encode("a b;c", "utf-8"), "a%20b%3Bc");
    EXPECT_EQ(encoder.Encode("caf\xC3\xA9", "iso-8859-1"), "caf%E9");
    EXPECT_EQ(encoder.Decode("caf%E9", "iso-8859-1"), "caf\xC3\xA9");
    EXPECT_EQ(encoder.Decode("%FF", ""), "\xEF\xBF\xBD");  // always valid UTF-8
    EXPECT_EQ(encoder.Encode("", "utf-8"), "");
}

TEST(Rfc2231HeaderEncoder, EscapesAllButAttributeChars) {
    TzuRfc2231HeaderEncoder encoder;
    std::string safe;
    for (int c = 0; c < 256; ++c)
        if (!encoder.IsUnsafeChar(static_cast<std::uint8_t>(c))) safe += static_cast<char>(c);
    EXPECT_EQ(safe, "!#$&+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz{|}~");
    for (const char* text : {"50%25", "a b;c=\"d\"*'e'(f)", "na\xC3\xAFve.txt"})
        EXPECT_EQ(encoder.Decode(encoder.Encode(text, "utf-8"), "utf-8"), text);
}

TEST(Rfc2231HeaderEncoder, ExtendedValues) {
    TzuRfc2231HeaderEncoder encoder;
    EXPECT_EQ(encoder.EncodeExtendedValue("caf\xC3\xA9 50%", "utf-8", "fr"),
              "utf-8'fr'caf%C3%A9%2050%25");
    EXPECT_EQ(encoder.CharSet(), "utf-8");
    EXPECT_EQ(encoder.Language(), "fr");
    EXPECT_EQ(encoder.EncodeExtendedValue("as is", "", "fr"), "as is");
    EXPECT_EQ(encoder.Language(), "");

    EXPECT_EQ(encoder.DecodeExtendedValue("iso-8859-1'en'caf%E9"), "caf\xC3\xA9");
    EXPECT_EQ(encoder.CharSet(), "iso-8859-1");
    EXPECT_EQ(encoder.Language(), "en");
    EXPECT_EQ(encoder.DecodeExtendedValue("no quotes%20"), "no quotes%20");
    EXPECT_EQ(encoder.CharSet(), "iso-8859-1");  // kept from the last value that had one

    std::string charSet, value, language;
    EXPECT_TRUE(encoder.ParseExtendedValue("''x'y", charSet, value, language));
    EXPECT_EQ(charSet + "|" + language + "|" + value, "||x'y");
    EXPECT_FALSE(encoder.ParseExtendedValue("a'b", charSet, value, language));
    EXPECT_EQ(charSet + "|" + language + "|" + value, "||a'b");
}
