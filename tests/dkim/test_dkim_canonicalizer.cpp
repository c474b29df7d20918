#include <gtest/gtest.h>

#include <memory>

#include "crypto/zuCryptHash.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "mail/zuEncoder.h"

namespace zu {
namespace {

const TzuDkimSimpleCanonicalizer kSimple;
const TzuDkimRelaxedCanonicalizer kRelaxed;

TzuStringList Lines(std::initializer_list<std::string> lines) {
    return TzuStringList(lines);
}

TEST(DkimCanonicalizer, Rfc6376Section346Example) {
    const TzuStringList message = Lines({"A: X", "B : Y\t", "\tZ  ", "", " C ", "D \t E", "", ""});
    const TzuStringList names = Lines({"A", "B"});
    EXPECT_EQ(kRelaxed.CanonicalizeHeaders(message, names), "a:X\r\nb:Y Z\r\n");
    EXPECT_EQ(kRelaxed.CanonicalizeBody(message), " C\r\nD E\r\n");
    EXPECT_EQ(kSimple.CanonicalizeHeaders(message, names), "A: X\r\nB : Y\t\r\n\tZ  \r\n");
    EXPECT_EQ(kSimple.CanonicalizeBody(message), " C \r\nD \t E\r\n");
}

TEST(DkimCanonicalizer, HeaderForms) {
    struct Case {
        TzuStringList message;
        std::string simple, relaxed;
    };
    const Case cases[] = {
        {Lines({"SubJect:  Hello   World ", ""}), "SubJect:  Hello   World \r\n",
         "subject:Hello World\r\n"},
        {Lines({"Subject: a", "\tb", ""}), "Subject: a\r\n\tb\r\n", "subject:a b\r\n"},
        {Lines({"To: Bob", ""}), "To: Bob\r\n", "to:Bob\r\n"},
        // White space before the colon: relaxed drops it, simple keeps it.
        {Lines({"Subject \t: x", ""}), "Subject \t: x\r\n", "subject:x\r\n"},
    };
    for (const Case& c : cases) {
        const std::string name = c.message[0].substr(0, c.message[0].find(':'));
        EXPECT_EQ(kSimple.CanonicalizeHeader(c.message, name), c.simple);
        EXPECT_EQ(kRelaxed.CanonicalizeHeader(c.message, name), c.relaxed);
    }
}

TEST(DkimCanonicalizer, RepeatedAndMissingFieldsInH) {
    const TzuStringList message = Lines({"Received: upper", "Received: lower", "", "x"});
    EXPECT_EQ(kRelaxed.CanonicalizeHeaders(message, Lines({"Received", "Received"})),
              "received:lower\r\nreceived:upper\r\n");
    EXPECT_EQ(kRelaxed.CanonicalizeHeaders(message, Lines({"Received", "Received", "received"})),
              "received:lower\r\nreceived:upper\r\n");
    EXPECT_EQ(kRelaxed.CanonicalizeHeaders(message, Lines({"X-Absent"})), "");
    // h= names compare trimmed and without regard to case.
    EXPECT_EQ(kRelaxed.CanonicalizeHeaders(message, Lines({" RECEIVED "})), "received:lower\r\n");
}

TEST(DkimCanonicalizer, BodyForms) {
    struct Case {
        TzuStringList message;
        std::string simple, relaxed;
    };
    const Case cases[] = {
        {Lines({"A: b", "", " a  b ", "", ""}), " a  b \r\n", " a b\r\n"},
        // Empty bodies: simple keeps one line end, relaxed is empty (erratum 3192).
        {Lines({"A: b", ""}), "\r\n", ""},
        {Lines({"A: b", "", "", ""}), "\r\n", ""},
        {Lines({"A: b"}), "\r\n", ""},
        {Lines({"A: b", "", " \t", ""}), " \t\r\n", ""},
        {Lines({"A: b", "", "x", "", "y"}), "x\r\n\r\ny\r\n", "x\r\n\r\ny\r\n"},
        // An empty header: the body still starts after the empty line.
        {Lines({"", "x"}), "x\r\n", "x\r\n"},
        // Bytes above 0x7F are hashed as they stand.
        {Lines({"A: b", "", "caf\xC3\xA9 \xFF"}), "caf\xC3\xA9 \xFF\r\n", "caf\xC3\xA9 \xFF\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kSimple.CanonicalizeBody(c.message), c.simple);
        EXPECT_EQ(kRelaxed.CanonicalizeBody(c.message), c.relaxed);
    }
}

// The reduction as RFC 6376 section 3.4.4 words it, one character at a time.
std::string ReferenceRelaxedLine(std::string_view line) {
    std::string out;
    bool run = false;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            run = true;
            continue;
        }
        if (run) out += ' ';
        run = false;
        out += c;
    }
    return out;
}

TEST(DkimCanonicalizer, LongLinesReduceAsCharacterByCharacter) {
    // Lines long enough for the block path, with runs at every offset.
    unsigned x = 12345;
    for (int n = 0; n < 2000; ++n) {
        std::string line;
        const int length = n % 97;
        for (int i = 0; i < length; ++i) {
            x = x * 1103515245u + 12345u;
            const unsigned r = (x >> 16) % 10;
            line += r < 6 ? static_cast<char>('a' + r) : r < 8 ? ' ' : r == 8 ? '\t' : 'z';
        }
        const TzuStringList message = Lines({"A: b", "", line, "x"});
        EXPECT_EQ(kRelaxed.CanonicalizeBody(message), ReferenceRelaxedLine(line) + "\r\nx\r\n")
            << line;
    }
}

TEST(DkimCanonicalizer, EmptyBodyHashesAreThePublishedOnes) {
    const TzuStringList message = Lines({"From: a@b", ""});
    auto hash = [](const std::string& text) {
        TzuSha256 sha;
        sha.Init();
        sha.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        TzuByteArray digest;
        sha.Digest(digest);
        return TzuEncoder::QuickEncodeBytes(digest, TzuEncodeMethod::cmBase64);
    };
    EXPECT_EQ(hash(kSimple.CanonicalizeBody(message)),
              "frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY=");
    EXPECT_EQ(hash(kRelaxed.CanonicalizeBody(message)),
              "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

}  // namespace
}  // namespace zu
