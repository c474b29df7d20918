#include <gtest/gtest.h>

#include <string>

#include "base/zuAscii.h"
#include "text/zuIdnTranslator.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {

std::u32string CodePoints(std::string_view hex) {
    std::u32string out;
    for (std::size_t p = 0; p < hex.size();) {
        std::size_t used = 0;
        out += static_cast<char32_t>(std::stoul(std::string(hex.substr(p)), &used, 16));
        p += used;
    }
    return out;
}

std::string Utf8(std::u32string_view points) {
    std::string s;
    for (char32_t c : points) AppendUtf8(c, s);
    return s;
}

template <class F>
std::string IdnErrorOf(F f) {
    try {
        f();
    } catch (const EzuIdnError& e) {
        return e.Message();
    }
    return "no error";
}

// RFC 3492 section 7.1. The RFC writes (I) with an upper-case "D": that is the
// optional mixed-case annotation, which this encoder does not produce.
const struct {
    const char* name;
    const char* points;
    const char* punycode;
} kRfc3492[] = {
    {"A", "0644 064A 0647 0645 0627 0628 062A 0643 0644 0645 0648 0634 0639 0631 0628 064A 061F",
     "egbpdaj6bu4bxfgehfvwxn"},
    {"B", "4ED6 4EEC 4E3A 4EC0 4E48 4E0D 8BF4 4E2D 6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"C", "4ED6 5011 7232 4EC0 9EBD 4E0D 8AAA 4E2D 6587", "ihqwctvzc91f659drss3x8bo0yb"},
    {"D",
     "0050 0072 006F 010D 0070 0072 006F 0073 0074 011B 006E 0065 006D 006C 0075 0076 00ED 010D "
     "0065 0073 006B 0079",
     "Proprostnemluvesky-uyb24dma41a"},
    {"E",
     "05DC 05DE 05D4 05D4 05DD 05E4 05E9 05D5 05D8 05DC 05D0 05DE 05D3 05D1 05E8 05D9 05DD 05E2 "
     "05D1 05E8 05D9 05EA",
     "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F",
     "092F 0939 0932 094B 0917 0939 093F 0928 094D 0926 0940 0915 094D 092F 094B 0902 0928 0939 "
     "0940 0902 092C 094B 0932 0938 0915 0924 0947 0939 0948 0902",
     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G",
     "306A 305C 307F 3093 306A 65E5 672C 8A9E 3092 8A71 3057 3066 304F 308C 306A 3044 306E 304B",
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"H",
     "C138 ACC4 C758 BAA8 B4E0 C0AC B78C B4E4 C774 D55C AD6D C5B4 B97C C774 D574 D55C B2E4 BA74 "
     "C5BC B9C8 B098 C88B C744 AE4C",
     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"I",
     "043F 043E 0447 0435 043C 0443 0436 0435 043E 043D 0438 043D 0435 0433 043E 0432 043E 0440 "
     "044F 0442 043F 043E 0440 0443 0441 0441 043A 0438",
     "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"J",
     "0050 006F 0072 0071 0075 00E9 006E 006F 0070 0075 0065 0064 0065 006E 0073 0069 006D 0070 "
     "006C 0065 006D 0065 006E 0074 0065 0068 0061 0062 006C 0061 0072 0065 006E 0045 0073 0070 "
     "0061 00F1 006F 006C",
     "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K",
     "0054 1EA1 0069 0073 0061 006F 0068 1ECD 006B 0068 00F4 006E 0067 0074 0068 1EC3 0063 0068 "
     "1EC9 006E 00F3 0069 0074 0069 1EBF 006E 0067 0056 0069 1EC7 0074",
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L", "0033 5E74 0042 7D44 91D1 516B 5148 751F", "3B-ww4c5e180e575a65lsy2b"},
    {"M",
     "5B89 5BA4 5948 7F8E 6075 002D 0077 0069 0074 0068 002D 0053 0055 0050 0045 0052 002D 004D "
     "004F 004E 004B 0045 0059 0053",
     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N",
     "0048 0065 006C 006C 006F 002D 0041 006E 006F 0074 0068 0065 0072 002D 0057 0061 0079 002D "
     "305D 308C 305E 308C 306E 5834 6240",
     "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O", "3072 3068 3064 5C4B 6839 306E 4E0B 0032", "2-u9tlzr9756bt3uc0v"},
    {"P", "004D 0061 006A 0069 3067 004B 006F 0069 3059 308B 0035 79D2 524D",
     "MajiKoi5-783gue6qz075azm5e"},
    {"Q", "30D1 30D5 30A3 30FC 0064 0065 30EB 30F3 30D0", "de-jg4avhby1noc0d"},
    {"R", "305D 306E 30B9 30D4 30FC 30C9 3067", "d9juau41awczczp"},
    {"S", "002D 003E 0020 0024 0031 002E 0030 0030 0020 003C 002D", "-> $1.00 <--"},
};

}  // namespace

TEST(IdnTranslator, Rfc3492Vectors) {
    for (const auto& v : kRfc3492) {
        const std::u32string points = CodePoints(v.points);
        EXPECT_EQ(TzuIdnTranslator::Punycode(points), v.punycode) << v.name;
        // As a label the same code points come in as UTF-8 and get the prefix,
        // unless they are all basic (S). Mapping lower-cases them first: the
        // letters are lower-case already but for the basic ones, which Punycode
        // copies as they are.
        const std::string label = Utf8(points);
        const std::string expected = TzuIdnTranslator::IsBasic(label)
                                         ? label
                                         : std::string("xn--") + AsciiLowerCase(v.punycode);
        EXPECT_EQ(TzuIdnTranslator::EncodeLabel(label), expected) << v.name;
    }
}

TEST(IdnTranslator, LabelsAndDomains) {
    const struct {
        const char* in;
        const char* label;   // the text as one label; nullptr: not checked, "!": refused
        const char* domain;  // "!": refused
    } cases[] = {
        {"b\xC3\xBC"
         "cher",
         "xn--bcher-kva", "xn--bcher-kva"},
        // Mapped before encoding (UTS #46): upper case folds, so that a name
        // has one ASCII form however it is written.
        {"B\xC3\xBC"
         "cher",
         "xn--bcher-kva", "xn--bcher-kva"},
        {"B\xC3\x9C"
         "CHER.example",
         "!", "xn--bcher-kva.example"},
        {"sel._domainkey.B\xC3\x9C"
         "cher.Example",
         nullptr, "sel._domainkey.xn--bcher-kva.example"},
        // Non-transitional: "ß" is a letter of its own, not "ss".
        {"Stra\xC3\x9F"
         "e",
         "xn--strae-oqa", "xn--strae-oqa"},
        // Full-width letters are the ASCII ones; a decomposed "ü" is the
        // precomposed one.
        {"\xEF\xBC\xA2\xEF\xBC\xB5\xEF\xBC\xA3\xEF\xBC\xA8", "buch", "buch"},
        {"bu\xCC\x88"
         "cher",
         "xn--bcher-kva", "xn--bcher-kva"},
        // An ASCII name is sent as written.
        {"MiXed-Case", "MiXed-Case", "MiXed-Case"},
        {"", "", ""},
        {"a.b.", "a.b.", "a.b."},
        {"a..b", "a..b", "a..b"},
        {"m\xC3\xBCnchen.example.", "!", "xn--mnchen-3ya.example."},
        {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "!",
         "xn--r8jz45g.xn--zckzah"},
        // The ideographic full stop separates labels as the dot does.
        {"\xE4\xBE\x8B\xE3\x81\x88\xE3\x80\x82\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "!",
         "xn--r8jz45g.xn--zckzah"},
        // What IDNA does not allow has no ASCII form: a private-use character,
        // a label that starts with a combining mark.
        {"\xEE\x80\x80"
         "a",
         "!", "!"},
        {"\xCC\x88"
         "a.example",
         "!", "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        if (c.label && std::string(c.label) == "!") {
            EXPECT_EQ(IdnErrorOf([&] { TzuIdnTranslator::EncodeLabel(c.in); }),
                      "Bad input value for the IDN translator");
        } else if (c.label) {
            EXPECT_EQ(TzuIdnTranslator::EncodeLabel(c.in), c.label);
        }
        if (std::string(c.domain) == "!") {
            EXPECT_EQ(IdnErrorOf([&] { TzuIdnTranslator::EncodeDomain(c.in); }),
                      "Bad input value for the IDN translator");
        } else {
            EXPECT_EQ(TzuIdnTranslator::EncodeDomain(c.in), c.domain);
        }
    }
}

TEST(IdnTranslator, Digits) {
    EXPECT_EQ(TzuIdnTranslator::EncodeDigit(0), 'a');
    EXPECT_EQ(TzuIdnTranslator::EncodeDigit(25), 'z');
    EXPECT_EQ(TzuIdnTranslator::EncodeDigit(26), '0');
    EXPECT_EQ(TzuIdnTranslator::EncodeDigit(35), '9');
    for (int bad : {-1, 36})
        EXPECT_EQ(IdnErrorOf([&] { TzuIdnTranslator::EncodeDigit(bad); }),
                  "Bad input value for the IDN translator");
}

TEST(IdnTranslator, Failures) {
    // Bytes that are not UTF-8 have no code points to encode.
    EXPECT_EQ(IdnErrorOf([] {
                  TzuIdnTranslator::EncodeLabel(
                      "b\xFC"
                      "cher");
              }),
              "Bad input value for the IDN translator");
    EXPECT_EQ(IdnErrorOf([] { TzuIdnTranslator::EncodeDomain("ok.\xC3"); }),
              "Bad input value for the IDN translator");
    std::string longLabel;
    for (std::size_t i = 0; i <= TzuIdnTranslator::kMaxLabelChars; ++i) longLabel += "\xC3\xA9";
    EXPECT_EQ(IdnErrorOf([&] { TzuIdnTranslator::EncodeLabel(longLabel); }),
              "Bad input value for the IDN translator");
    // The first delta is (0x10FFFF - 128) * 2001, past 2^31 - 1.
    std::u32string wide(2000, U'a');
    wide += U'\x10FFFF';
    EXPECT_EQ(IdnErrorOf([&] { TzuIdnTranslator::Punycode(wide); }),
              "Input value needs wider integers to translate");
    wide.erase(0, 100);
    EXPECT_EQ(IdnErrorOf([&] { TzuIdnTranslator::Punycode(wide); }), "no error");
}
