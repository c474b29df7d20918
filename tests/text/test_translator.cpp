#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/zuStream.h"
#include "text/zuByteUtils.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {

TzuByteArray Bytes(std::string_view s) {
    return TzuByteArray(s.begin(), s.end());
}
std::string Hex(std::span<const std::uint8_t> b) {
    return BytesToHex(b, " ");
}
std::string Decode(std::string_view bytes, std::string_view cs) {
    return TzuTranslator::GetString(Bytes(bytes), cs);
}

}  // namespace

TEST(Translator, Utf8BasicsAndBadInput) {
    EXPECT_EQ(Hex(TzuTranslator::GetBytes("abc", "UTF-8")), "61 62 63");
    EXPECT_EQ(Hex(TzuTranslator::GetBytes("\xC3\xA9", "utf-8")), "C3 A9");
    EXPECT_EQ(Decode("\xC3\xA9", "utf-8"), "\xC3\xA9");
    // The byte after a bad lead byte is read on its own, not swallowed.
    EXPECT_EQ(Decode("\xC3\x41", "utf-8"),
              "\xEF\xBF\xBD"
              "A");
    // Invalid text on its way out is repaired the same way.
    EXPECT_EQ(Hex(TzuTranslator::GetBytes("a\xFF", "utf-8")), "61 EF BF BD");
}

TEST(Translator, Utf8CoderTable) {
    struct Case {
        std::string in;
        std::string out;  // after decoding and re-encoding
    } cases[] = {
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four bytes, a surrogate pair
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                          // euro sign
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong NUL
        {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // beyond U+10FFFF
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut off: one replacement
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(Bytes(c.in)));
        const std::u16string wide = TzuTranslator::Utf8Decode(c.in);
        EXPECT_EQ(TzuTranslator::Utf8Encode(wide), c.out);
        EXPECT_EQ(SanitizeUtf8(c.in), c.out);
        EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
    }
    EXPECT_EQ(TzuTranslator::Utf8Decode("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
    // A lone surrogate cannot be written as UTF-8.
    EXPECT_EQ(TzuTranslator::Utf8Encode(u"a\xD800"
                                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(TzuTranslator::Utf8Encode(u"\xDC00"), "\xEF\xBF\xBD");
}

TEST(Translator, RoundTripsThroughCharsets) {
    struct Case {
        const char* charSet;
        std::string text;
        const char* hex;
    } cases[] = {
        {"windows-1251", "Привет", "CF F0 E8 E2 E5 F2"},
        {"Windows-1251", "Привет", "CF F0 E8 E2 E5 F2"},
        {"koi8-r", "Привет", "F0 D2 C9 D7 C5 D4"},
        {"KOI8-R", "Привет", "F0 D2 C9 D7 C5 D4"},
        {"koi8-u", "Ґ", "BD"},
        {"ibm866", "Да", "84 A0"},
        {"ISO-8859-5", "Да", "B4 D0"},
        {"x-mac-cyrillic", "Да", "84 E0"},
        {"ISO-8859-2", "Łódź", "A3 F3 64 BC"},
        {"Windows-1250", "Łódź", "A3 F3 64 9F"},
        {"iso-2022-jp", "日本語", "1B 24 42 46 7C 4B 5C 38 6C 1B 28 42"},
        {"gb2312", "中文", "D6 D0 CE C4"},
        {"GBK", "中文", "D6 D0 CE C4"},
        {"shift_jis", "日本", "93 FA 96 7B"},
        {"utf-16", "A€", "FE FF 00 41 20 AC"},
        {"utf-16le", "A€", "41 00 AC 20"},
        {"iso-8859-1", "é", "E9"},
        {"Latin1", "é", "E9"},
        {"utf8", "é", "C3 A9"},
        {"KOI8-WIN", "Да", "E4 C1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charSet);
        const TzuByteArray bytes = TzuTranslator::GetBytes(c.text, c.charSet);
        EXPECT_EQ(Hex(bytes), c.hex);
        EXPECT_EQ(TzuTranslator::GetByteCount(c.text, c.charSet), static_cast<int>(bytes.size()));
        EXPECT_EQ(TzuTranslator::GetString(bytes, c.charSet), c.text);
        // NUL survives every conversion.
        const std::string withNul = "x" + std::string(1, '\0') + c.text;
        EXPECT_EQ(TzuTranslator::GetString(TzuTranslator::GetBytes(withNul, c.charSet), c.charSet),
                  withNul);
    }
}

TEST(Translator, Latin1ReadsAsWindows1252) {
    // 0x80 is the euro sign in windows-1252; 0x81 has no character there and
    // stays the C1 control it is in ISO-8859-1.
    EXPECT_EQ(Decode("\xE9\x80\x81", "ISO-8859-1"), "é€\xC2\x81");
    EXPECT_EQ(Decode("\x93q\x94", "latin1"), "“q”");
    EXPECT_EQ(Decode("\x93q\x94", "iso_8859-1"), "“q”");
    EXPECT_EQ(Decode("caf\xE9", "us-ascii"), "café");
    // Writing stays real ISO-8859-1: the euro sign is not in it.
    EXPECT_EQ(Hex(TzuTranslator::GetBytes("é€", "iso-8859-1")), "E9 3F");
}

TEST(Translator, EmptyAndUnknownNamesTakeBytesOneToOne) {
    const std::string raw("A\0B\xFF", 4);
    for (const char* cs : {"", "x-unknown", "no-such-charset"}) {
        SCOPED_TRACE(cs);
        EXPECT_EQ(Decode(raw, cs), raw);
        EXPECT_EQ(TzuTranslator::GetBytes(raw, cs), Bytes(raw));
        EXPECT_EQ(TzuTranslator::IsKnownCharSet(cs), false);
    }
    EXPECT_EQ(TzuTranslator::GetString(Bytes(raw), 0, 3, ""), std::string("A\0B", 3));
    EXPECT_TRUE(TzuTranslator::IsKnownCharSet("koi8-r"));
}

TEST(Translator, GetStringRange) {
    const TzuByteArray b = Bytes("hello");
    EXPECT_EQ(TzuTranslator::GetString(b, 1, 3, ""), "ell");
    EXPECT_EQ(TzuTranslator::GetString(b, 0, 0, "utf-8"), "");
    EXPECT_EQ(TzuTranslator::GetString(b, 2, -1, "utf-8"), "");
    EXPECT_EQ(TzuTranslator::GetString(b, 3, 100, "utf-8"), "lo");
    EXPECT_EQ(TzuTranslator::GetString(b, 9, 1, "utf-8"), "");
    EXPECT_EQ(TzuTranslator::GetString(b, -1, 2, "utf-8"), "");
}

TEST(Translator, MissingCharactersAndBadBytes) {
    EXPECT_EQ(Hex(TzuTranslator::GetBytes("a日", "windows-1251")), "61 3F");
    EXPECT_EQ(Hex(TzuTranslator::GetBytes("日", "iso-2022-jp")), "1B 24 42 46 7C 1B 28 42");
    EXPECT_EQ(Decode("\x81", "shift_jis"), "\xEF\xBF\xBD");
    EXPECT_EQ(Decode("a\x81", "gbk"), "a\xEF\xBF\xBD");
    EXPECT_EQ(Decode("\xA5", "iso-8859-3"), "\xEF\xBF\xBD");  // unassigned
    EXPECT_EQ(Decode("\x1B$Bxx", "iso-2022-jp").find("\xEF\xBF\xBD") != std::string::npos, true);
    EXPECT_EQ(Decode(std::string(1, '\0'), "utf-16"), "\xEF\xBF\xBD");  // half a code unit
    EXPECT_EQ(Decode(std::string("\0A", 2), "utf-16"), "A");            // no BOM: big-endian
    EXPECT_EQ(Decode("\xFF\xFE"
                     "A" +
                         std::string(1, '\0'),
                     "utf-16"),
              "A");

    // Whatever the bytes, decoding from a known charset gives valid UTF-8.
    std::mt19937 rng(7);
    for (const char* cs : {"utf-8", "windows-1251", "koi8-r", "iso-2022-jp", "gbk", "shift_jis",
                           "utf-16", "utf-7", "big5", "euc-kr", "iso-8859-1"}) {
        for (int round = 0; round < 50; ++round) {
            std::string junk(1 + rng() % 64, '\0');
            for (char& ch : junk) ch = static_cast<char>(rng());
            const std::string text = Decode(junk, cs);
            ASSERT_TRUE(IsValidUtf8(text)) << cs;
        }
    }
}

TEST(Translator, WideConversions) {
    EXPECT_EQ(TzuTranslator::StringToWide("é€"), std::u16string(u"é€"));
    EXPECT_EQ(TzuTranslator::WideToString(u"é€"), "é€");
    EXPECT_EQ(TzuTranslator::StringToWide("\xE9", "windows-1252"), std::u16string(u"é"));
    EXPECT_EQ(TzuTranslator::WideToString(u"Да", "koi8-r"), "\xE4\xC1");
    EXPECT_EQ(TzuTranslator::StringToWide(""), std::u16string());
}

TEST(CharsetDecoder, PiecesDecodeAsTheWhole) {
    struct Case {
        const char* charSet;
        std::string text;
    } cases[] = {
        {"utf-8",
         "a€😀é\xFF"
         "b\xE2\x82"},
        {"utf-8", "\xA9\x01\xEF\xA9\xEF\xA9"},  // a bad sequence, then a cut one
        {"iso-2022-jp", "日本語 and カナ"},
        {"utf-16", "A😀€"},
        {"shift_jis", "日本語テキスト"},
        {"koi8-r", "Привет"},
        // Trail bytes in the ASCII range (0x6C, 0x5C), next to ASCII text.
        {"big5", "中文郵件 mail"},
        {"shift_jis", "ソース表 ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charSet);
        const std::string encoded = std::string(c.charSet) == "utf-8" ? c.text : [&] {
            auto b = TzuTranslator::GetBytes(c.text, c.charSet);
            return std::string(b.begin(), b.end());
        }();
        const std::string whole = Decode(encoded, c.charSet);
        for (std::size_t piece = 1; piece <= 4; ++piece) {
            TzuCharsetDecoder decoder(c.charSet);
            std::string out;
            for (std::size_t i = 0; i < encoded.size(); i += piece) {
                const auto part = Bytes(encoded.substr(i, piece));
                decoder.Decode(part, out, i + piece >= encoded.size());
            }
            EXPECT_EQ(out, whole) << "piece " << piece;
        }
    }
}

TEST(CharsetEncoder, PiecesEncodeAsTheWhole) {
    const std::string text = "Привет, 😀 €";
    for (const char* cs : {"utf-8", "koi8-r", "utf-16", "iso-2022-jp"}) {
        const TzuByteArray whole = TzuTranslator::GetBytes(text, cs);
        TzuCharsetEncoder encoder(cs);
        TzuByteArray out;
        for (std::size_t i = 0; i < text.size(); ++i)
            encoder.Encode(text.substr(i, 1), out, i + 1 == text.size());
        EXPECT_EQ(Hex(out), Hex(whole)) << cs;
    }
}

TEST(Translator, StreamsAreRewoundAndRestored) {
    TzuMemoryStream src(std::string("Привет"));
    TzuMemoryStream dst;
    src.SetPosition(4);
    TzuTranslator::TranslateFromLocal("koi8-r", src, dst);
    EXPECT_EQ(Hex(dst.Bytes()), "F0 D2 C9 D7 C5 D4");
    EXPECT_EQ(src.Position(), 4);
    EXPECT_EQ(dst.Position(), 0);

    TzuMemoryStream back;
    TzuTranslator::TranslateToLocal("koi8-r", dst, back);
    EXPECT_EQ(back.View(), "Привет");

    TzuMemoryStream copy;
    TzuTranslator::TranslateToLocal("unknown", dst, copy);
    EXPECT_EQ(copy.View(), dst.View());
}

TEST(Translator, ReadableStringsLoseOnlyTheBadBytes) {
    struct Case {
        std::string charSet;
        std::string bytes;
        std::string text;
    } cases[] = {
        // One stray byte costs only itself; the UTF-8 around it stays.
        {"utf-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xFF",
         "Grüße ÿ"},
        {"UTF-8", "caf\xE9 \xC3\xA9t\xC3\xA9", "café été"},
        // A cut-off sequence falls back byte by byte, then UTF-8 resumes.
        {"utf-8",
         "\xE2\x82"
         "A\xE2\x82\xAC",
         "â‚A€"},
        {"utf-8", "\x93q\x94", "“q”"},
        {"utf-8", "\x81", "\xC2\x81"},
        // Unknown names read UTF-8 the same way.
        {"", "\xC3\xA9\xE9", "éé"},
        {"x-unknown", "ok", "ok"},
        // Other charsets: the illegal byte alone, the valid characters kept.
        {"shift_jis", "\x93\xfa\x81", "日\xC2\x81"},
        {"gbk", "a\x81", "a\xC2\x81"},
        // An unassigned character is no stray byte: it stays a replacement.
        {"iso-8859-3", "\xA5", "\xEF\xBF\xBD"},
        {"iso-8859-1", "\xE9\x80", "é€"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charSet + ": " + Hex(Bytes(c.bytes)));
        EXPECT_EQ(TzuTranslator::GetReadableString(c.bytes, c.charSet), c.text);
    }
}

TEST(CharsetDecoder, AsciiInAnAsciiCompatibleCharsetIsNotConverted) {
    const std::string ascii = std::string(100, 'a') + " plain text\r\n";
    const auto bytes = TzuTranslator::AsBytes(ascii);
    for (const char* charSet : {"", "utf-8", "koi8-r", "iso-8859-1", "gbk", "big5"}) {
        SCOPED_TRACE(charSet);
        TzuCharsetDecoder decoder(charSet);
        std::string scratch;
        const std::string_view text = decoder.DecodeView(bytes, scratch, true);
        EXPECT_EQ(static_cast<const void*>(text.data()), static_cast<const void*>(ascii.data()));
        EXPECT_EQ(TzuTranslator::GetString(ascii, charSet), ascii);
    }
    // Charsets in which ASCII bytes are not all ASCII text (shift_jis swaps two
    // controls), or that keep a state.
    for (const char* charSet : {"utf-16", "utf-7", "iso-2022-jp", "shift_jis"}) {
        SCOPED_TRACE(charSet);
        TzuCharsetDecoder decoder(charSet);
        std::string scratch;
        const std::string_view text = decoder.DecodeView(bytes, scratch, true);
        EXPECT_EQ(static_cast<const void*>(text.data()), static_cast<const void*>(scratch.data()));
    }
    // A lead byte held from the last piece takes the ASCII byte after it.
    const auto big5 = TzuTranslator::GetBytes("郵", "big5");
    ASSERT_EQ(big5.size(), 2u);
    TzuCharsetDecoder decoder("big5");
    std::string out, scratch;
    out.append(decoder.DecodeView(std::span(big5).first(1), scratch, false));
    out.append(decoder.DecodeView(std::span(big5).subspan(1), scratch, true));
    EXPECT_EQ(out, "郵");
}
