// The content-transfer encoder: bytes to base64, quoted-printable or uuencoded
// text and back, over streams or in one shot, and the choice of the encoding a
// body needs. Streams are coded block by block, so memory stays bounded by one
// block of `BatchSize` bytes (and its output) whatever the size of the data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/zuComponent.h"
#include "base/zuException.h"
#include "base/zuStream.h"
#include "base/zuTypes.h"

namespace zu {

namespace detail {
class TzuTransferCodec;
class TzuBlockSource;
class TzuBlockSink;
}  // namespace detail

enum class TzuEncodeMethod : std::uint8_t {
    cmNone = 0,
    cmQuotedPrintable = 1,
    cmBase64 = 2,
    cmUUEncode = 3,
    cm8Bit = 4,
};

// What the base64 decoder does with a byte outside its alphabet (CR, LF and space
// are always passed over, and "=" ends the current quantum): epStop raises,
// epContinue passes it over too.
enum class TzuEncodeErrorProcessing : std::uint8_t { epStop = 0, epContinue = 1 };

class EzuEncoderError : public EzuException {
  public:
    using EzuException::EzuException;
};

class TzuEncoder : public TzuComponent {
  public:
    explicit TzuEncoder(TzuComponent* aOwner = nullptr) : TzuComponent(aOwner) {}

    TzuEncodeMethod EncodeMethod() const { return fEncodeMethod; }
    void SetEncodeMethod(TzuEncodeMethod value);
    // Requested output line length; each method clamps it (GetEffectiveCharsPerLine).
    int CharsPerLine() const { return fCharsPerLine; }
    void SetCharsPerLine(int value);
    // No line breaks of the encoder's own: one unbroken line.
    bool SuppressCrlf() const { return fSuppressCrlf; }
    void SetSuppressCrlf(bool value);
    // Bytes read from a source stream at a time; below 1 raises EzuEncoderError.
    int BatchSize() const { return fBatchSize; }
    void SetBatchSize(int value);
    // Lets ESC count as text in GetPreferredEncoding (ISO-2022 text uses it).
    bool AllowESC() const { return fAllowESC; }
    void SetAllowESC(bool value);
    // Charset of the text that the string entry points take and return.
    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value);
    TzuEncodeErrorProcessing ErrorProcessing() const { return fErrorProcessing; }
    void SetErrorProcessing(TzuEncodeErrorProcessing value);

    // The line length the current method works with.
    int GetEffectiveCharsPerLine() const;

    // Code the rest of `source` (from its position to its end) with EncodeMethod
    // and append the result at the position of `destination`.
    void Encode(TzuStream& source, TzuStream& destination);
    void Decode(TzuStream& source, TzuStream& destination);

    std::string EncodeStream(TzuStream& source);
    std::string EncodeBytes(std::span<const std::uint8_t> data);
    // `count` bytes from `index`, cut to the bytes there are; an index outside the
    // data or a count below 1 encodes nothing.
    std::string EncodeBytes(std::span<const std::uint8_t> data, int index, int count);
    std::string EncodeString(std::string_view text);
    void DecodeToStream(std::string_view text, TzuStream& destination);
    std::string DecodeString(std::string_view text);
    TzuByteArray DecodeBytes(std::string_view text);

    // cmNone, cmQuotedPrintable or cmBase64 for the rest of `source`, whose
    // position is restored afterwards.
    TzuEncodeMethod GetPreferredEncoding(TzuStream& source);

    // One-shot coding with default settings. The encoding operations write one
    // unbroken line, except QuickEncodeBytesWrapped (lines of 76).
    static std::string QuickEncodeBytes(std::span<const std::uint8_t> data, TzuEncodeMethod method);
    static std::string QuickEncodeBytesWrapped(std::span<const std::uint8_t> data,
                                               TzuEncodeMethod method);
    static std::string QuickEncodeString(std::string_view text, TzuEncodeMethod method);
    static std::string QuickDecodeString(std::string_view text, TzuEncodeMethod method);
    static TzuByteArray QuickDecodeBytes(std::string_view text, TzuEncodeMethod method);

    TzuProgressEvent OnProgress;
    TzuNotifyEvent OnChanged;

  protected:
    virtual void DoProgress(std::int64_t aBytesProceed, std::int64_t aTotalBytes);
    void DoChanged() override;

  private:
    void CheckMethod() const;
    std::size_t BlockSize() const;
    void Transfer(bool encoding, detail::TzuBlockSource& source, detail::TzuBlockSink& sink);
    std::unique_ptr<detail::TzuTransferCodec> MakeCodec(bool encoding, std::int64_t total) const;
    // The bytes of `text` in CharSet; `holder` keeps them when they had to be converted.
    std::span<const std::uint8_t> TextToBytes(std::string_view text, TzuByteArray& holder) const;
    std::string BytesToText(std::string bytes) const;

    TzuEncodeMethod fEncodeMethod = TzuEncodeMethod::cmBase64;
    int fCharsPerLine = 76;
    bool fSuppressCrlf = false;
    int fBatchSize = 8192;
    bool fAllowESC = false;
    std::string fCharSet;
    TzuEncodeErrorProcessing fErrorProcessing = TzuEncodeErrorProcessing::epStop;
};

}  // namespace zu
