#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/zuStream.h"
#include "mail/zuEncoder.h"
#include "text/trickle_stream.h"

using namespace zu;
using zu::test::TrickleStream;

namespace {

using M = TzuEncodeMethod;

TzuByteArray Bytes(std::string_view s) {
    return TzuByteArray(s.begin(), s.end());
}
std::string Str(const TzuByteArray& b) {
    return std::string(b.begin(), b.end());
}

std::string Encode(TzuEncoder& e, std::string_view data) {
    return e.EncodeBytes(Bytes(data));
}
std::string Decode(TzuEncoder& e, std::string_view text) {
    return Str(e.DecodeBytes(text));
}

std::string Encode(M method, std::string_view data, bool suppressCrlf = false) {
    TzuEncoder e;
    e.SetEncodeMethod(method);
    e.SetSuppressCrlf(suppressCrlf);
    return Encode(e, data);
}

std::string Decode(M method, std::string_view text,
                   TzuEncodeErrorProcessing policy = TzuEncodeErrorProcessing::epStop) {
    TzuEncoder e;
    e.SetEncodeMethod(method);
    e.SetErrorProcessing(policy);
    return Decode(e, text);
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", pos);
        lines.emplace_back(text.substr(pos, end - pos));
        if (end == std::string_view::npos) return lines;
        pos = end + 2;
    }
}

}  // namespace

TEST(Encoder, DefaultsAndChangeNotification) {
    TzuEncoder e;
    EXPECT_EQ(e.EncodeMethod(), M::cmBase64);
    EXPECT_EQ(e.CharsPerLine(), 76);
    EXPECT_FALSE(e.SuppressCrlf());
    EXPECT_EQ(e.BatchSize(), 8192);
    EXPECT_FALSE(e.AllowESC());
    EXPECT_EQ(e.CharSet(), "");
    EXPECT_EQ(e.ErrorProcessing(), TzuEncodeErrorProcessing::epStop);

    int changes = 0;
    e.OnChanged = [&](TzuObject* sender) {
        EXPECT_EQ(sender, &e);
        ++changes;
    };
    e.SetEncodeMethod(M::cmBase64);
    e.SetCharsPerLine(76);
    e.SetBatchSize(8192);
    e.SetCharSet("");
    EXPECT_EQ(changes, 0);
    e.SetEncodeMethod(M::cmUUEncode);
    e.SetCharsPerLine(60);
    e.SetSuppressCrlf(true);
    e.SetBatchSize(100);
    e.SetAllowESC(true);
    e.SetCharSet("utf-8");
    e.SetErrorProcessing(TzuEncodeErrorProcessing::epContinue);
    EXPECT_EQ(changes, 7);
}

TEST(Encoder, BatchSizeBelowOneIsRefused) {
    TzuEncoder e;
    for (int bad : {0, -1, -8192}) {
        try {
            e.SetBatchSize(bad);
            ADD_FAILURE() << bad;
        } catch (const EzuEncoderError& error) {
            EXPECT_EQ(error.ErrorCode(), -3);
        }
    }
    EXPECT_EQ(e.BatchSize(), 8192);
    e.SetBatchSize(1);
    EXPECT_EQ(Decode(e, "YWJj"), "abc");
}

TEST(Encoder, UnsupportedMethodRaises) {
    TzuEncoder e;
    e.SetEncodeMethod(static_cast<M>(5));
    TzuMemoryStream source("abc"), empty, out;
    auto expectUnsupported = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const EzuEncoderError& error) {
            EXPECT_EQ(error.Message(), "Unsupported format.");
            EXPECT_EQ(error.ErrorCode(), -1);
        }
    };
    expectUnsupported([&] { e.Encode(source, out); });
    expectUnsupported([&] { e.Decode(source, out); });
    expectUnsupported([&] { e.Encode(empty, out); });
    expectUnsupported([&] { e.EncodeString("abc"); });
    expectUnsupported([&] { e.DecodeString("abc"); });
    expectUnsupported([&] { TzuEncoder::QuickDecodeBytes("abc", static_cast<M>(9)); });
    EXPECT_EQ(out.Size(), 0);
}

TEST(Encoder, EffectiveCharsPerLine) {
    struct Case {
        M method;
        int requested, effective;
    } cases[] = {
        {M::cmBase64, 10, 64},
        {M::cmBase64, 63, 64},
        {M::cmBase64, 64, 64},
        {M::cmBase64, 76, 76},
        {M::cmBase64, 77, 80},
        {M::cmBase64, 78, 80},
        {M::cmBase64, 80, 80},
        {M::cmBase64, 81, 80},
        {M::cmBase64, 82, 84},
        {M::cmBase64, 2147483647, 2147483644},
        {M::cmQuotedPrintable, -5, 4},
        {M::cmQuotedPrintable, 76, 76},
        {M::cmQuotedPrintable, 500, 132},
        {M::cmUUEncode, 0, 3},
        {M::cmUUEncode, 76, 76},
        {M::cmUUEncode, 132, 84},
        {M::cmNone, 0, 76},
        {M::cm8Bit, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        TzuEncoder e;
        e.SetEncodeMethod(c.method);
        e.SetCharsPerLine(c.requested);
        EXPECT_EQ(e.GetEffectiveCharsPerLine(), c.effective);
    }
}

TEST(Encoder, Base64Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"a", "YQ=="},
        {"ab", "YWI="},
    };
    for (const auto& [data, text] : vectors) {
        SCOPED_TRACE(data);
        EXPECT_EQ(TzuEncoder::QuickEncodeBytes(Bytes(data), M::cmBase64), text);
        EXPECT_EQ(TzuEncoder::QuickEncodeString(data, M::cmBase64), text);
        EXPECT_EQ(TzuEncoder::QuickDecodeString(text, M::cmBase64), data);
        EXPECT_EQ(Str(TzuEncoder::QuickDecodeBytes(text, M::cmBase64)), data);
    }
}

TEST(Encoder, Base64LineLayout) {
    const std::string data(58, 'x');
    const auto lines = Lines(Encode(M::cmBase64, data));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 76u);
    EXPECT_EQ(lines[1], "eA==");  // and no line break after it

    const std::string big(1000, 'y');
    EXPECT_EQ(Lines(Encode(M::cmBase64, big, true)).size(), 1u);
    EXPECT_EQ(TzuEncoder::QuickEncodeBytesWrapped(Bytes(big), M::cmBase64),
              Encode(M::cmBase64, big));

    TzuEncoder e;
    e.SetCharsPerLine(10);
    const auto narrow = Lines(Encode(e, big));
    for (std::size_t i = 0; i + 1 < narrow.size(); ++i) EXPECT_EQ(narrow[i].size(), 64u);
    // A whole number of lines ends without a line break too.
    EXPECT_EQ(Lines(Encode(M::cmBase64, std::string(57, 'z'))).size(), 1u);
}

TEST(Encoder, Base64DecodingAndErrorPolicies) {
    using P = TzuEncodeErrorProcessing;
    struct Case {
        std::string text;
        std::string stop;  // result under epStop; "!" when it raises
        std::string carryOn;
    } cases[] = {
        {"QQ==", "A", "A"},
        {"QQ", "A", "A"},
        {"Q Q=\r\n=", "A", "A"},
        {"YW\r\nJj", "abc", "abc"},
        {"QQ==#", "!", "A"},
        // Every byte outside the alphabet is passed over, not only the first.
        {"Q\tQ", "!", "A"},
        {"YW#Jj$", "!", "abc"},
        {"\x80YWJj\xFF", "!", "abc"},
        {"-_", "!", ""},
        // Padding ends a quantum: pieces joined together decode one after the
        // other, with the partial bits before an "=" dropped.
        {"YQ==YQ==", "aa", "aa"},
        {"SGVsbG8=ICBXb3JsZA==", "Hello  World", "Hello  World"},
        {"SGVsbG8=\r\nICBXb3JsZA==\r\n", "Hello  World", "Hello  World"},
        // A lone sextet before the "=" gives no byte and no shifted bits.
        {"Y=WJj", "\x58\x98", "\x58\x98"},
        // After the padded end only what is made of base64 characters is data
        // again: a signature or a footer is passed over line by line, not read
        // for its letters.
        {"QQ==\r\n-- \r\nJohn Doe\r\n", "!", "A"},
        {"QQ== (end)\r\nYQ==", "!", "Aa"},
        {"QQ==\r\n\r\n \t\r\nYQ==  \r\n", "!", "Aa"},
        {"QQ==\r\n=\r\nR\xC3\xA9sum\xC3\xA9\r\nYWJj\r\n", "!", "Aabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Decode(M::cmBase64, c.text, P::epContinue), c.carryOn);
        if (c.stop != "!") {
            EXPECT_EQ(Decode(M::cmBase64, c.text, P::epStop), c.stop);
            continue;
        }
        try {
            Decode(M::cmBase64, c.text, P::epStop);
            ADD_FAILURE() << "no error";
        } catch (const EzuEncoderError& error) {
            EXPECT_EQ(error.Message(), "Wrong symbols in source stream.");
            EXPECT_EQ(error.ErrorCode(), -2);
        }
    }
}

TEST(Encoder, QuotedPrintableEncoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"a=b", "a=3Db"},
        {"x\ry", "x=0Dy"},
        {"x\r\ny", "x\r\ny"},
        {"x\ny", "x=0Ay"},
        {"x\r", "x=0D"},
        {"\t", "=09"},
        {"\xE9", "=E9"},
        {std::string("\x7F\0", 2), "=7F=00"},
        {"a b", "a b"},
        // White space never ends an encoded line: transports strip it.
        {"a ", "a=20"},
        {"a \r\nb", "a=20\r\nb"},
        {"a\t\r\n", "a=09\r\n"},
        {"a  \r", "a  =0D"},
    };
    for (const auto& [data, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Encode(M::cmQuotedPrintable, data), text);
        EXPECT_EQ(Decode(M::cmQuotedPrintable, text), data);
    }
}

TEST(Encoder, QuotedPrintableSoftBreaks) {
    const std::string line(100, 'p');
    EXPECT_EQ(Encode(M::cmQuotedPrintable, line), line.substr(0, 71) + "=\r\n" + line.substr(71));
    EXPECT_EQ(Encode(M::cmQuotedPrintable, line, true), line);

    // With the shortest lines every line still carries a character, and the
    // encoding ends.
    TzuEncoder e;
    e.SetEncodeMethod(M::cmQuotedPrintable);
    e.SetCharsPerLine(1);
    const std::string text = Encode(e, "ab=\xFF");
    EXPECT_EQ(text, "a=\r\nb=\r\n=3D=\r\n=FF=\r\n");
    EXPECT_EQ(Decode(e, text), "ab=\xFF");
}

TEST(Encoder, QuotedPrintableDecoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"a=\r\nb", "ab"},
        {"=41=42", "AB"},
        {"=4a", "J"},
        {"a\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"},
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        {"a\r\n", "a\r\n"},
        {"a=", "a"},
        {"a=\nb", "ab"},
        {"a=\r\r\nb", "a\r\nb"},  // the soft break takes one line break only
        // Malformed escapes are copied as they stand.
        {"=G=41", "=GA"},
        {"=4G", "=4G"},
        {"a=4\r\nb", "a=4\r\nb"},
        {"a=4", "a=4"},
        {"==41", "=A"},
        {"= x", "= x"},
    };
    for (const auto& [text, data] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Decode(M::cmQuotedPrintable, text), data);
    }
}

TEST(Encoder, UuEncoding) {
    EXPECT_EQ(Encode(M::cmUUEncode, "Cat"), "#0V%T\r\n`\r\n");
    EXPECT_EQ(Encode(M::cmUUEncode, "Cat", true), "#0V%T`");
    EXPECT_EQ(TzuEncoder::QuickEncodeBytes(Bytes("Cat"), M::cmUUEncode), "#0V%T`");
    EXPECT_EQ(Encode(M::cmUUEncode, ""), "");
    const std::string full = Encode(M::cmUUEncode, std::string(57, 'x'));
    EXPECT_EQ(full.substr(0, 1), "Y");
    EXPECT_EQ(full.substr(77), "\r\n`\r\n`\r\n");

    // A line's length character cannot count more than 63 bytes: longer lines
    // and one-line output are cut into lines that can.
    TzuEncoder wide;
    wide.SetEncodeMethod(M::cmUUEncode);
    wide.SetCharsPerLine(132);
    const std::string data(200, '\xA5');
    EXPECT_EQ(Lines(Encode(wide, data))[0].size(), 85u);
    EXPECT_EQ(Decode(wide, Encode(wide, data)), data);
    const std::string oneLine = Encode(M::cmUUEncode, data, true);
    EXPECT_EQ(Lines(oneLine).size(), 4u);
    EXPECT_EQ(oneLine.back(), '`');
    EXPECT_EQ(Decode(M::cmUUEncode, oneLine), data);
}

TEST(Encoder, UuDecoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"begin 644 f\r\n#0V%T\r\n`\r\nend\r\n", "Cat"},
        {"#0V%T\r\n`\r\n", "Cat"},
        {"#0V%T`", "Cat"},
        {"#0V%T", "Cat"},
        {"\n\r\n#0V%T\r`\r", "Cat"},
        {"#0V%TXYZ\r\n", "Cat"},             // surplus characters are ignored
        {"#0V%T\r\n`\r\n#0V%T\r\n", "Cat"},  // nothing after the empty line counts
        {"#0V%T\r\n \r\n#0V%T\r\n", "Cat"},  // a space counts zero too
        // Traditional encoders write zero as a space, which transports strip
        // from line ends: missing characters count as zero.
        {"#", std::string(3, '\0')},
        {"#0V", std::string("C`\0", 3)},
        {"beg", "\x14p"},  // too short to be a begin line: "b" announces 2 bytes
        {"", ""},
    };
    for (const auto& [text, data] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Decode(M::cmUUEncode, text), data);
    }
}

TEST(Encoder, CopyMethodsPassBytesThrough) {
    const std::string data("a\0\r\n\xFF=", 6);
    for (M m : {M::cmNone, M::cm8Bit}) {
        EXPECT_EQ(Encode(m, data), data);
        EXPECT_EQ(Decode(m, data), data);
    }
}

TEST(Encoder, PreferredEncoding) {
    struct Case {
        std::string text;
        M expected;
        bool allowEsc = false;
    } cases[] = {
        {"", M::cmNone},
        {"Hello\r\nworld\r\n", M::cmNone},
        {std::string(76, 'a') + "\r\nb", M::cmNone},
        {std::string(77, 'a') + "\r\nb", M::cmQuotedPrintable},
        {"b\r\n" + std::string(77, 'a'), M::cmQuotedPrintable},  // the last line too
        {std::string(200, 'a') + "\xE9" + std::string(200, 'a'), M::cmQuotedPrintable},
        {"a\tb", M::cmBase64},
        {std::string("a\0b", 3), M::cmBase64},
        {std::string(77, 'a') + "\x01", M::cmBase64},
        {"\xE9\xE9\xE9"
         "ab",
         M::cmBase64},
        {"\xE9\xE9"
         "ab",
         M::cmQuotedPrintable},
        {"a\x1B$B", M::cmBase64},
        {"a\x1B$B", M::cmNone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TzuEncoder e;
        e.SetAllowESC(c.allowEsc);
        TzuMemoryStream stream("xyz" + c.text);
        stream.SetPosition(3);
        EXPECT_EQ(e.GetPreferredEncoding(stream), c.expected);
        EXPECT_EQ(stream.Position(), 3);
    }
}

TEST(Encoder, StreamsCodeFromPositionAndAppend) {
    for (M m : {M::cmBase64, M::cmQuotedPrintable, M::cmUUEncode}) {
        TzuEncoder e;
        e.SetEncodeMethod(m);
        TzuMemoryStream source("skipCat"), encoded("pre:");
        source.SetPosition(4);
        encoded.Seek(0, TzuSeekOrigin::soEnd);
        e.Encode(source, encoded);
        EXPECT_EQ(source.Position(), 7);
        EXPECT_EQ(encoded.View(), "pre:" + Encode(m, "Cat"));

        encoded.SetPosition(4);
        TzuMemoryStream decoded("out:");
        decoded.Seek(0, TzuSeekOrigin::soEnd);
        e.Decode(encoded, decoded);
        EXPECT_EQ(decoded.View(), "out:Cat");
    }
}

TEST(Encoder, ProgressRunsFromZeroToTotal) {
    TzuEncoder e;
    e.SetBatchSize(1000);
    std::vector<std::pair<std::int64_t, std::int64_t>> events;
    e.OnProgress = [&](TzuObject* sender, std::int64_t done, std::int64_t total) {
        EXPECT_EQ(sender, &e);
        events.emplace_back(done, total);
    };
    const std::string data(10000, 'q');
    for (M m : {M::cmBase64, M::cmQuotedPrintable, M::cmUUEncode, M::cmNone}) {
        SCOPED_TRACE(static_cast<int>(m));
        e.SetEncodeMethod(m);
        for (bool encoding : {true, false}) {
            const std::string input = encoding ? data : Encode(m, data);
            const auto n = static_cast<std::int64_t>(input.size());
            events.clear();
            TzuMemoryStream source(input), dest;
            encoding ? e.Encode(source, dest) : e.Decode(source, dest);
            ASSERT_GE(events.size(), 3u);
            EXPECT_EQ(events.front(), std::make_pair(std::int64_t{0}, n));
            EXPECT_EQ(events.back(), std::make_pair(n, n));
            EXPECT_TRUE(std::is_sorted(events.begin(), events.end()));
        }
    }
    // No data, no work and no events.
    events.clear();
    TzuMemoryStream empty, dest;
    e.Encode(empty, dest);
    e.Decode(empty, dest);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(dest.Size(), 0);
}

TEST(Encoder, ShortReadsGiveTheSameResult) {
    std::string data;
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>("ab \r\n=\t\xE9"[i * 7 % 8] + (i % 13 == 0));
    for (M m : {M::cmBase64, M::cmQuotedPrintable, M::cmUUEncode, M::cm8Bit}) {
        for (int batch : {1, 3, 200, 8192}) {
            SCOPED_TRACE(static_cast<int>(m) * 10000 + batch);
            TzuEncoder e;
            e.SetEncodeMethod(m);
            e.SetBatchSize(batch);
            const std::string expected = Encode(e, data);
            TrickleStream source(data);
            TzuMemoryStream encoded;
            e.Encode(source, encoded);
            EXPECT_EQ(encoded.View(), expected);

            TrickleStream text(expected);
            TzuMemoryStream decoded;
            e.Decode(text, decoded);
            EXPECT_EQ(decoded.View(), data);
        }
    }
}

TEST(Encoder, Base64AfterPaddingIsJudgedByWholeLines) {
    // Lines after a padded end, each shorter than a block, so that wherever a
    // block ends the line it cuts is judged whole.
    std::string text = "QQ==\r\n";
    for (int k = 0; k < 120; k += 7)
        text += "(" + std::string(static_cast<std::size_t>(k), 'x') + ")\r\n";
    std::string expected = "A";
    for (int i = 0; i < 20; ++i) text += "YWJj";
    for (int i = 0; i < 20; ++i) expected += "abc";
    text += "\r\n";
    for (int batch : {1, 3, 200, 8192}) {
        SCOPED_TRACE(batch);
        TzuEncoder e;
        e.SetEncodeMethod(M::cmBase64);
        e.SetErrorProcessing(TzuEncodeErrorProcessing::epContinue);
        e.SetBatchSize(batch);
        EXPECT_EQ(Decode(e, text), expected);
        TrickleStream source(text);
        TzuMemoryStream decoded;
        e.Decode(source, decoded);
        EXPECT_EQ(decoded.View(), expected);
    }
}

TEST(Encoder, StringsAndBytesThroughCharSet) {
    TzuEncoder e;
    e.SetCharSet("iso-8859-1");
    EXPECT_EQ(e.EncodeString("\xC3\xA9t\xC3\xA9"), "6XTp");
    EXPECT_EQ(e.DecodeString("6XTp"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(e.DecodeBytes("6XTp"), (TzuByteArray{0xE9, 't', 0xE9}));
    TzuMemoryStream out;
    e.DecodeToStream("6XTp", out);
    EXPECT_EQ(out.View(), "\xE9t\xE9");
    TzuMemoryStream in("\xE9");
    EXPECT_EQ(e.EncodeStream(in), "6Q==");
    EXPECT_EQ(e.DecodeString(""), "");
    EXPECT_TRUE(e.DecodeBytes("").empty());
}

TEST(Encoder, EncodeBytesRange) {
    const TzuByteArray data = Bytes("foobar");
    struct Case {
        int index, count;
        std::string text;
    } cases[] = {
        {0, 6, "Zm9vYmFy"}, {0, 3, "Zm9v"}, {3, 100, "YmFy"}, {5, 2147483647, "cg=="},
        {6, 1, ""},         {-1, 3, ""},    {2, 0, ""},       {2, -4, ""},
    };
    TzuEncoder e;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(e.EncodeBytes(data, c.index, c.count), c.text);
    }
    EXPECT_EQ(e.EncodeBytes(TzuByteArray{}), "");
}
