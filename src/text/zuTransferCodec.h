// The content-transfer codecs behind TzuEncoder: base64, quoted-printable and
// uuencode filters, each a small state machine that turns one block of input into
// output. A block may end anywhere (inside a quantum, an escape or a line); what a
// codec cannot finish yet it either carries in its state or leaves unconsumed, to
// be offered again at the front of the next block. Bytes in, bytes out: no streams,
// no progress, no exceptions, so the encoder decides what a failure means.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/zuSimd.h"

namespace zu::detail {

struct TzuCodecStep {
    std::size_t consumed = 0;
    std::size_t written = 0;
    // The input holds a byte the codec does not accept; `consumed` stops before it.
    bool failed = false;
};

class TzuTransferCodec {
  public:
    // Blocks shorter than this (other than the last) may be left wholly unconsumed,
    // as they may not hold a whole unit of work (a uuencoded line is up to 63 bytes).
    static constexpr std::size_t kMinBlock = 128;

    virtual ~TzuTransferCodec() = default;

    // The output room Step needs for a block of `count` bytes, the end of the data
    // included.
    virtual std::size_t MaxOutput(std::size_t count) const = 0;
    // Codes a prefix of `in` into `out` (at least MaxOutput(in.size()) bytes). `last`
    // marks the block that ends the data: the codec then writes its closing text
    // once it has consumed everything. It may stop early on any block; it consumes
    // at least one byte of a block that is the last or holds kMinBlock bytes.
    virtual TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              bool last) = 0;
    // True when `out` may be the input block itself: output never overtakes the
    // input consumed, so what a step leaves unconsumed is still as it was.
    virtual bool InPlace() const { return false; }
};

// Bytes through unchanged.
class TzuCopyCodec final : public TzuTransferCodec {
  public:
    std::size_t MaxOutput(std::size_t count) const override { return count; }
    TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      bool last) override;
    bool InPlace() const override { return true; }
};

class TzuBase64Encoder final : public TzuTransferCodec {
  public:
    // `bytesPerLine` input bytes make one output line (a multiple of 3); 0 writes
    // one unbroken line. Lines are separated by CR LF, with none after the last.
    explicit TzuBase64Encoder(std::size_t bytesPerLine) : fBytesPerLine(bytesPerLine) {}

    std::size_t MaxOutput(std::size_t count) const override;
    TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      bool last) override;

  private:
    std::size_t fBytesPerLine;
    std::size_t fLineBytes = 0;
};

class TzuBase64Decoder final : public TzuTransferCodec {
  public:
    // CR, LF and space are always skipped; "=" ends the quantum being read (its
    // leftover bits are dropped) and the next sextet starts a new one. With
    // `skipForeign` every other byte outside the alphabet is skipped too; without,
    // the first one fails the step. With `skipForeign`, after "=" has ended a
    // quantum the data goes on only where the rest of that line, or a later
    // line, is made of base64 characters (trailing blanks aside; of a line
    // longer than kJudged bytes, its first kJudged): other lines (a list footer,
    // a signature) are passed over whole rather than read for their letters.
    // Deciding this may leave the start of a line unconsumed.
    // The vector kernels of `level` are used when the processor has them; the
    // scalar level gives the same results and is the reference for the others.
    explicit TzuBase64Decoder(bool skipForeign, TzuSimdLevel level = TzuSimdLevel::slAvx2)
        : fSkipForeign(skipForeign), fLevel(UsableSimdLevel(level)) {}

    std::size_t MaxOutput(std::size_t count) const override { return count / 4 * 3 + 16; }
    TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      bool last) override;
    bool InPlace() const override { return true; }
    TzuSimdLevel Level() const { return fLevel; }

  private:
    // Where the data stands after "=" ended a quantum: at the start of a stretch
    // to judge (the rest of the padded line, or a line), or in a line passed over.
    enum class TzuAfterPad : std::uint8_t { apNone, apJudge, apSkipLine };

    TzuCodecStep StepScalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            bool last);
    // One sextet through the state machine.
    std::uint8_t* PutSextet(std::uint8_t v, std::uint8_t* o);
    std::uint8_t* PutSextets(const std::uint8_t* s, std::size_t count, std::uint8_t* o);
    // Passes over what follows a padded end up to where the data goes on (or to
    // `end`). Sets `wait` when the block ends before the stretch to judge shows
    // kJudged bytes, its line end or the end of the data: it is judged once the
    // next block holds more of it. A block of kMinBlock bytes always shows enough.
    const std::uint8_t* PassAfterPad(const std::uint8_t* p, const std::uint8_t* end, bool last,
                                     bool& wait);
    // Base64 lines are 76 characters at most (RFC 2045); a longer stretch is
    // judged by its first bytes.
    static constexpr std::size_t kJudged = kMinBlock;

    bool fSkipForeign;
    TzuSimdLevel fLevel;
    unsigned fState = 0;  // sextets of the current quantum already read
    std::uint8_t fKept = 0;
    TzuAfterPad fAfterPad = TzuAfterPad::apNone;
};

class TzuQuotedPrintableEncoder final : public TzuTransferCodec {
  public:
    // `lineLength` is the effective line length (at least 4); with `suppressCrlf`
    // no soft line breaks are written.
    TzuQuotedPrintableEncoder(int lineLength, bool suppressCrlf);

    std::size_t MaxOutput(std::size_t count) const override { return 6 * count + 3; }
    TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      bool last) override;

  private:
    std::size_t fBreakAfter;  // a column beyond this ends the line before the next byte
    bool fSuppressCrlf;
    std::size_t fColumn = 0;
};

class TzuQuotedPrintableDecoder final : public TzuTransferCodec {
  public:
    // As for base64, the scalar level is the reference of the vector one.
    explicit TzuQuotedPrintableDecoder(TzuSimdLevel level = TzuSimdLevel::slAvx2)
        : fLevel(UsableSimdLevel(level)) {}

    std::size_t MaxOutput(std::size_t count) const override { return 2 * count + 32; }
    TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      bool last) override;

  private:
    TzuSimdLevel fLevel;
    bool fSoftBreak = false;  // the next line break ends a soft line and is dropped
};

class TzuUuEncoder final : public TzuTransferCodec {
  public:
    // `bytesPerLine` (1..63) bytes per data line. With `suppressCrlf` the encoder
    // writes CR LF only between data lines, which the format cannot do without,
    // and the closing empty line's length character straight after the data.
    TzuUuEncoder(std::size_t bytesPerLine, bool suppressCrlf)
        : fBytesPerLine(std::clamp<std::size_t>(bytesPerLine, 1, 63)),
          fSuppressCrlf(suppressCrlf) {}

    std::size_t MaxOutput(std::size_t count) const override { return 3 * count + 32; }
    TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      bool last) override;

  private:
    std::uint8_t* WriteLine(const std::uint8_t* data, std::size_t count, std::uint8_t* o);

    std::size_t fBytesPerLine;
    bool fSuppressCrlf;
    bool fFirstLine = true;
};

class TzuUuDecoder final : public TzuTransferCodec {
  public:
    // A data line gives its bytes only at its end, and a short line gives all the
    // bytes its length character announces (missing characters count as zero, as
    // trailing spaces are often stripped in transit), so the room needed is per line.
    std::size_t MaxOutput(std::size_t count) const override { return count + 2 * kLineRoom; }
    TzuCodecStep Step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      bool last) override;

  private:
    static constexpr std::size_t kLineRoom = 64;
    static constexpr std::size_t kMaxValues = 85;  // 63 bytes need 84 sextets; one more is read

    std::uint8_t* EndLine(std::uint8_t* o);

    enum class TzuLineState { LineStart, Data, Skip, Finished };
    TzuLineState fLineState = TzuLineState::LineStart;
    bool fFirstLineTested = false;
    std::size_t fExpected = 0;  // sextets the length character announces
    std::size_t fCount = 0;     // sextets read on this line
    std::uint8_t fValues[kMaxValues] = {};
};

}  // namespace zu::detail
