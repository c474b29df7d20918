// The vector kernels against their scalar references: the base64 decoder at each
// level against the scalar one, the line-start index against the line loader's
// split, and the ASCII scan against a byte loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/zuException.h"
#include "text/zuAsciiScan.h"
#include "text/zuLineIndex.h"
#include "text/zuSimd.h"
#include "text/zuTransferCodec.h"

using namespace zu;
using detail::TzuBase64Decoder;
using detail::TzuSimdLevel;

namespace {

struct Decoded {
    std::string bytes;
    std::size_t consumed = 0;
    bool failed = false;
    bool operator==(const Decoded&) const = default;
};

// Decodes `text` in blocks of `block` bytes as the encoder feeds them, stopping
// at the first failure. A block shorter than kMinBlock that is not the last may
// be left unconsumed; it is offered again with more after it.
Decoded Decode(std::string_view text, bool skipForeign, TzuSimdLevel level, std::size_t block) {
    TzuBase64Decoder d(skipForeign, level);
    Decoded r;
    std::vector<std::uint8_t> out;
    std::size_t want = block;
    while (r.consumed < text.size() || r.consumed == 0) {
        const std::size_t n = std::min(want, text.size() - r.consumed);
        const bool last = r.consumed + n == text.size();
        const auto* in = reinterpret_cast<const std::uint8_t*>(text.data()) + r.consumed;
        out.assign(d.MaxOutput(n), 0);
        const auto step = d.Step({in, n}, out, last);
        r.bytes.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.written));
        r.consumed += step.consumed;
        if (step.failed) {
            r.failed = true;
            break;
        }
        if (n == 0) break;
        if (step.consumed == 0) {
            EXPECT_FALSE(last || n >= detail::TzuTransferCodec::kMinBlock) << "no progress";
            if (last || n >= detail::TzuTransferCodec::kMinBlock) break;
            want = std::max(2 * n, detail::TzuTransferCodec::kMinBlock);
        } else {
            want = block;
        }
    }
    return r;
}

std::vector<TzuSimdLevel> VectorLevels() {
    std::vector<TzuSimdLevel> levels;
    for (auto l : {TzuSimdLevel::slSsse3, TzuSimdLevel::slAvx2})
        if (detail::UsableSimdLevel(l) == l) levels.push_back(l);
    return levels;
}

void ExpectSameAsScalar(std::string_view text) {
    for (const bool skip : {false, true})
        for (const std::size_t block : {std::size_t{7}, std::size_t{100}, std::size_t{8192}})
            for (const TzuSimdLevel level : VectorLevels()) {
                SCOPED_TRACE(testing::Message()
                             << "skip " << skip << " block " << block << " level " << int(level));
                EXPECT_EQ(Decode(text, skip, level, block),
                          Decode(text, skip, TzuSimdLevel::slScalar, block));
            }
}

std::string Wrapped(std::size_t n, std::size_t width, std::string_view eol) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i && i % width == 0) s += eol;
        s += kAlphabet[(i * 7 + i / 5) % 64];
    }
    return s;
}

}  // namespace

TEST(Base64Kernels, AgreeWithTheScalarDecoder) {
    const std::string lines = Wrapped(4000, 76, "\r\n");
    const std::string cases[] = {
        lines,
        Wrapped(3001, 64, "\n"),
        Wrapped(999, 72, " \r\n "),
        // "=" in the middle ends the quantum; the text after it starts a new one.
        lines.substr(0, 150) + "=" + lines.substr(150, 301) + "==" + lines.substr(500),
        lines.substr(0, 97) + "=A" + lines.substr(97, 200),
        // A byte outside the alphabet early, late, and at a vector's edge.
        "#" + lines,
        lines.substr(0, 31) + "\xC3\xA9" + lines.substr(31, 400),
        lines.substr(0, 1000) + "-_" + lines.substr(1000, 300) + "\t" + lines.substr(1300),
        std::string(200, '='),
        std::string(100, '\n') + "QQ==",
        // After a padded end: lines judged whole, passed over or taken up
        // again, wherever the blocks end.
        "QQ==\r\n-- \r\n" + std::string(150, 'x') + "#\r\nJohn Doe\r\n" + lines.substr(0, 300),
        "YWI=" + std::string(90, ' ') + "\r\n" + lines.substr(0, 200) + "=\r\n(end)",
        "",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        ExpectSameAsScalar(text);
    }
}

TEST(Base64Kernels, EveryByteValueAtEveryVectorPosition) {
    const std::string base = Wrapped(96, 1000, "");
    for (int b = 0; b < 256; ++b)
        for (std::size_t at = 0; at < 64; at += 5) {
            std::string text = base;
            text[at] = static_cast<char>(b);
            SCOPED_TRACE(testing::Message() << "byte " << b << " at " << at);
            ExpectSameAsScalar(text);
        }
}

TEST(Base64Kernels, RandomTextOfFewCharacterKinds) {
    std::mt19937 rng(16);
    const std::string kinds = "AZaz09+/\r\n =#\x80";
    for (int round = 0; round < 300; ++round) {
        std::string text(rng() % 300, 'A');
        for (char& c : text) c = rng() % 4 ? "Qm9+/w"[rng() % 6] : kinds[rng() % kinds.size()];
        ExpectSameAsScalar(text);
    }
}

namespace {

// The line loader's split, as it was written byte by byte: a line runs to the
// next CR or LF; a CR is passed over, then an LF.
std::vector<std::string> ReferenceSplit(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

std::vector<std::string> IndexSplit(std::string_view text) {
    const TzuLineIndex index(text);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < index.Count(); ++i) lines.emplace_back(index.Line(text, i));
    return lines;
}

}  // namespace

TEST(LineIndex, SplitsAsTheLineLoader) {
    const std::string cases[] = {
        "",
        "a",
        "\r",
        "\n",
        "\r\n",
        "\n\r",
        "a\r\nb",
        "a\n\rb",
        "a\r\rb\n\nc",
        "a\r\n\r\n",
        std::string(31, 'x') + "\r\n" + std::string(30, 'y') + "\r\nz",
        // CR and LF of one break on either side of a vector's edge.
        std::string(63, 'x') + "\r\n" + std::string(64, 'y') + "\r" + std::string(40, 'z'),
        std::string(64, 'x') + "\r\n" + std::string(100, '\n'),
        std::string(200, '\r'),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(IndexSplit(text), ReferenceSplit(text));
        const TzuLineIndex index(text);
        EXPECT_EQ(index.EndsWithBreak(),
                  !text.empty() && (text.back() == '\r' || text.back() == '\n'));
    }
}

TEST(LineIndex, RandomBreaksAgreeWithTheLineLoader) {
    std::mt19937 rng(32);
    for (int round = 0; round < 500; ++round) {
        std::string text(rng() % 400, 'a');
        for (char& c : text) c = "ab\r\n"[rng() % (round % 2 ? 4 : 40) % 4];
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(IndexSplit(text), ReferenceSplit(text));
    }
}

TEST(LineIndex, StartsAreOffsetByTheBase) {
    std::vector<std::uint32_t> starts{7};
    EXPECT_EQ(AppendLineStarts("ab\r\ncd\nef\r", starts, 100), 2u);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{7, 104, 107}));
}

TEST(AsciiScan, PrefixEndsAtTheFirstHighByte) {
    for (std::size_t n : {0, 1, 15, 16, 31, 32, 63, 64, 65, 200}) {
        std::string text(n, 'a');
        EXPECT_TRUE(IsAscii(text));
        for (std::size_t at = 0; at < n; at += 7) {
            std::string t = text;
            t[at] = '\x80';
            if (at + 1 < n) t[n - 1] = '\xFF';
            EXPECT_EQ(AsciiPrefixLength(t), at) << n << " " << at;
            EXPECT_FALSE(IsAscii(t));
        }
    }
}

namespace {

std::string DecodeQp(std::string_view text, TzuSimdLevel level, std::size_t block) {
    detail::TzuQuotedPrintableDecoder d(level);
    std::string r;
    std::vector<std::uint8_t> out;
    std::string pending;
    std::size_t at = 0;
    // Unconsumed bytes are offered again at the front of the next block.
    for (;;) {
        const std::size_t take = std::min(block, text.size() - at);
        pending.append(text.substr(at, take));
        at += take;
        const bool last = at == text.size();
        out.assign(d.MaxOutput(pending.size()), 0);
        const auto step = d.Step(
            {reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size()}, out, last);
        r.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.written));
        pending.erase(0, step.consumed);
        if (last && pending.empty()) break;
        if (last && step.consumed == 0) break;
    }
    return r;
}

}  // namespace

TEST(QuotedPrintableKernels, AgreeWithTheScalarDecoder) {
    std::mt19937 rng(48);
    const std::string pieces[] = {"=41",   "=e9", "=\r\n", "\r\n",   "\r",  "\n",
                                  "=",     "==",  "=4",    "=G1",    " ",   "abc",
                                  "xyz01", "=\r", "=\n",   "\r\r\n", "\n\r"};
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const std::size_t count = rng() % 120;
        for (std::size_t k = 0; k < count; ++k)
            text += rng() % 3 ? std::string(rng() % 20, 'a' + static_cast<char>(rng() % 26))
                              : pieces[rng() % std::size(pieces)];
        SCOPED_TRACE(testing::PrintToString(text));
        for (const std::size_t block : {std::size_t{5}, std::size_t{130}, text.size() + 1}) {
            const std::string expected = DecodeQp(text, TzuSimdLevel::slScalar, block);
            for (const TzuSimdLevel level : VectorLevels())
                EXPECT_EQ(DecodeQp(text, level, block), expected) << "block " << block;
        }
    }
}
