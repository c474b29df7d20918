// Random data through every encoding, line width and batch size, and the same
// data through Python's base64, quopri and binascii as a second opinion.
#include <gtest/gtest.h>

#include <unistd.h>
#include "zuTestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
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

// Uniform bytes, or ("nasty") mostly the bytes the codecs treat specially, often
// side by side: white space before line breaks, lone CR and LF, "=", "`".
std::string RandomBytes(std::mt19937& rng, std::size_t n, bool nasty) {
    static constexpr char kSpecial[] = " \t\r\n=`";
    std::string s(n, '\0');
    for (char& c : s) {
        const unsigned r = rng();
        c = nasty && r % 4 != 0 ? kSpecial[(r >> 8) % 6] : static_cast<char>(r >> 16);
    }
    return s;
}

// Lines of words with CR LF ends, some trailing white space and Latin-1 letters.
std::string RandomText(std::mt19937& rng, int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        const int words = static_cast<int>(rng() % 30);
        for (int w = 0; w < words; ++w) {
            if (w) s += rng() % 8 ? " " : "\t";
            for (unsigned k = 0, len = 1 + rng() % 9; k < len; ++k)
                s += rng() % 40 ? static_cast<char>('a' + rng() % 26) : '\xE9';
        }
        if (rng() % 5 == 0) s += "  ";
        s += "\r\n";
    }
    return s;
}

std::vector<std::string> Inputs() {
    std::mt19937 rng(20240611);
    std::vector<std::string> inputs;
    for (std::size_t n :
         {0, 1, 2, 3, 4, 44, 45, 46, 56, 57, 58, 63, 64, 75, 76, 77, 100, 1000, 5000})
        for (bool nasty : {false, true}) inputs.push_back(RandomBytes(rng, n, nasty));
    for (int lines : {1, 3, 40}) inputs.push_back(RandomText(rng, lines));
    return inputs;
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

// What the encoded text of each method must look like, whatever the data.
void ExpectLayout(M method, int lineLength, bool suppressCrlf, const std::string& text) {
    const auto lines = Lines(text);
    if (method == M::cmBase64) {
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789+/=\r\n"),
                  std::string::npos);
        if (suppressCrlf) {
            EXPECT_EQ(lines.size(), 1u);
            return;
        }
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            ASSERT_EQ(lines[i].size(), static_cast<std::size_t>(lineLength));
        ASSERT_LE(lines.back().size(), static_cast<std::size_t>(lineLength));
    } else if (method == M::cmQuotedPrintable) {
        for (const auto& line : lines) {
            if (!suppressCrlf) {
                ASSERT_LE(line.size(), static_cast<std::size_t>(lineLength));
            }
            ASSERT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
            for (char c : line) ASSERT_TRUE(c >= ' ' && c <= '~') << line;
        }
    } else {
        // A length character and up to 84 data characters; one-line output ends
        // with the closing line's length character as well.
        for (const auto& line : lines) ASSERT_LE(line.size(), suppressCrlf ? 86u : 85u);
    }
}

using zu::test::ReadFile;
using zu::test::WriteFile;

}  // namespace

TEST(EncoderRoundTrip, EveryMethodAndLineWidth) {
    const auto inputs = Inputs();
    for (M method : {M::cmBase64, M::cmQuotedPrintable, M::cmUUEncode}) {
        for (int width : {1, 10, 64, 76, 77, 100, 132, 200}) {
            for (bool suppress : {false, true}) {
                SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method)
                                                << " width " << width << " suppress " << suppress);
                TzuEncoder e;
                e.SetEncodeMethod(method);
                e.SetCharsPerLine(width);
                e.SetSuppressCrlf(suppress);
                for (const auto& data : inputs) {
                    const std::string text = e.EncodeBytes(Bytes(data));
                    ExpectLayout(method, e.GetEffectiveCharsPerLine(), suppress, text);
                    ASSERT_EQ(Str(e.DecodeBytes(text)), data) << text;
                }
            }
        }
    }
}

TEST(EncoderRoundTrip, BlocksDoNotChangeTheResult) {
    const auto inputs = Inputs();
    for (M method : {M::cmBase64, M::cmQuotedPrintable, M::cmUUEncode}) {
        for (int batch : {1, 2, 5, 127, 128, 129, 1000}) {
            SCOPED_TRACE(testing::Message()
                         << "method " << static_cast<int>(method) << " batch " << batch);
            TzuEncoder whole, blocks;
            whole.SetEncodeMethod(method);
            blocks.SetEncodeMethod(method);
            blocks.SetBatchSize(batch);
            for (const auto& data : inputs) {
                const std::string text = whole.EncodeBytes(Bytes(data));
                TzuMemoryStream memory(data), fromMemory;
                blocks.Encode(memory, fromMemory);
                ASSERT_EQ(fromMemory.View(), text);
                TrickleStream trickle(data);
                TzuMemoryStream fromTrickle;
                blocks.Encode(trickle, fromTrickle);
                ASSERT_EQ(fromTrickle.View(), text);

                TzuMemoryStream encoded(text), decoded;
                blocks.Decode(encoded, decoded);
                ASSERT_EQ(decoded.View(), data);
                TrickleStream encodedTrickle(text);
                TzuMemoryStream decodedTrickle;
                blocks.Decode(encodedTrickle, decodedTrickle);
                ASSERT_EQ(decodedTrickle.View(), data);
            }
        }
    }
}

TEST(EncoderPeers, AgreesWithPython) {
    const char* const python = "/usr/bin/python3";
    ASSERT_EQ(access(python, X_OK), 0) << python << " is missing: install the package python3";
    char pattern[] = "/tmp/zu-encoder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);

    std::mt19937 rng(4648);
    std::vector<std::string> names;
    TzuEncoder uu;
    uu.SetEncodeMethod(M::cmUUEncode);
    uu.SetCharsPerLine(60);  // 45 bytes a line, as Python writes them
    for (std::size_t n : {0, 1, 2, 3, 45, 57, 58, 100, 1000, 4000}) {
        for (bool nasty : {false, true}) {
            const std::string name = "data" + std::to_string(names.size());
            const std::string data = RandomBytes(rng, n, nasty);
            WriteFile(dir / (name + ".bin"), data);
            WriteFile(dir / (name + ".our.b64"),
                      TzuEncoder::QuickEncodeBytesWrapped(Bytes(data), M::cmBase64));
            WriteFile(dir / (name + ".our.qp"),
                      TzuEncoder::QuickEncodeBytesWrapped(Bytes(data), M::cmQuotedPrintable));
            WriteFile(dir / (name + ".our.uu"), uu.EncodeBytes(Bytes(data)));
            names.push_back(name);
        }
    }
    for (int lines : {1, 5, 60}) {
        const std::string name = "text" + std::to_string(lines);
        const std::string data = RandomText(rng, lines);
        WriteFile(dir / (name + ".bin"), data);
        WriteFile(dir / (name + ".our.qp"),
                  TzuEncoder::QuickEncodeBytesWrapped(Bytes(data), M::cmQuotedPrintable));
        names.push_back(name);
    }
    const std::string command =
        std::string(python) + " " + ZU_SOURCE_DIR + "/tests/mail/codec_peer.py " + dir.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto file = [&](const std::string& name, const char* kind) {
        return ReadFile(dir / (name + kind));
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string data = file(name, ".bin");
        if (name.starts_with("text")) {
            EXPECT_EQ(TzuEncoder::QuickDecodeString(file(name, ".py.quopri"), M::cmQuotedPrintable),
                      data);
            EXPECT_EQ(file(name, ".dec.quopri"), data);
            continue;
        }
        // base64: the same text, one line or in lines of 76 (Python ends them with LF).
        EXPECT_EQ(TzuEncoder::QuickEncodeBytes(Bytes(data), M::cmBase64), file(name, ".py.b64"));
        std::string pyLines = file(name, ".py.b64lines");
        EXPECT_EQ(TzuEncoder::QuickDecodeString(pyLines, M::cmBase64), data);
        std::string crlf;
        for (char c : pyLines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        if (crlf.ends_with("\r\n")) crlf.resize(crlf.size() - 2);
        EXPECT_EQ(file(name, ".our.b64"), crlf);
        EXPECT_EQ(file(name, ".dec.b64"), data);
        // Quoted-printable and uuencode differ in line layout and padding, so each
        // side decodes the other's text.
        EXPECT_EQ(TzuEncoder::QuickDecodeString(file(name, ".py.qp"), M::cmQuotedPrintable), data);
        EXPECT_EQ(file(name, ".dec.qp"), data);
        EXPECT_EQ(file(name, ".dec.quopri"), data);
        EXPECT_EQ(TzuEncoder::QuickDecodeString(file(name, ".py.uu"), M::cmUUEncode), data);
        EXPECT_EQ(file(name, ".dec.uu"), data);
    }
    std::filesystem::remove_all(dir);
}
