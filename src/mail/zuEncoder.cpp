#include "mail/zuEncoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "mail/zuMessageSource.h"
#include "text/zuTransferCodec.h"
#include "text/zuTranslator.h"

namespace zu {

namespace detail {

// Offers a source in blocks. Data already in memory (a span, or a memory stream
// that is not also the destination) is offered in place; any other stream is read
// into one buffer of one block, where what a codec leaves unconsumed moves to the
// front before the buffer is topped up.
class TzuBlockSource {
  public:
    TzuBlockSource(std::span<const std::uint8_t> data, std::size_t blockSize)
        : fData(data.data()),
          fTotal(static_cast<std::int64_t>(data.size())),
          fBlockSize(blockSize) {}

    TzuBlockSource(TzuStream& stream, std::size_t blockSize, const TzuStream* destination)
        : fBlockSize(blockSize) {
        const std::int64_t position = stream.Position();
        fTotal = std::max<std::int64_t>(stream.Size() - position, 0);
        auto* memory = dynamic_cast<TzuMemoryStream*>(&stream);
        if (memory && memory != destination) {
            if (fTotal > 0) fData = memory->Memory() + position;
            fStream = memory;
        } else if (auto* view = dynamic_cast<TzuViewStream*>(&stream)) {
            // A part of a received message, read where it was received.
            if (fTotal > 0)
                fData = reinterpret_cast<const std::uint8_t*>(view->View().data()) + position;
            fStream = view;
        } else {
            fStream = &stream;
            fRemaining = fTotal;
        }
    }

    std::int64_t Total() const { return fTotal; }
    bool InMemory() const { return fData != nullptr || fTotal == 0; }

    // The bytes not yet consumed, topped up to a full block when the stream has more.
    std::span<const std::uint8_t> Block() {
        if (InMemory()) {
            const auto rest = static_cast<std::size_t>(fTotal - fOffset);
            const std::size_t n = std::min(rest, fBlockSize);
            fLast = n == rest;
            return {fData + fOffset, n};
        }
        if (!fBuffer) fBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(fBlockSize);
        if (fBegin > 0) {
            std::memmove(fBuffer.get(), fBuffer.get() + fBegin, fEnd - fBegin);
            fEnd -= fBegin;
            fBegin = 0;
        }
        while (fEnd < fBlockSize && fRemaining > 0) {
            const std::int64_t want =
                std::min<std::int64_t>(static_cast<std::int64_t>(fBlockSize - fEnd), fRemaining);
            const std::int64_t got = fStream->Read(fBuffer.get() + fEnd, want);
            if (got <= 0) {
                fRemaining = 0;  // the stream ended before its size said
                break;
            }
            fEnd += static_cast<std::size_t>(got);
            fRemaining -= got;
        }
        fLast = fRemaining == 0;
        return {fBuffer.get(), fEnd};
    }

    // The current block's own memory, which a codec may overwrite; null when the
    // block belongs to someone else.
    std::uint8_t* Writable() { return InMemory() ? nullptr : fBuffer.get(); }
    bool Last() const { return fLast; }

    void Consume(std::size_t n) {
        if (InMemory()) {
            fOffset += static_cast<std::int64_t>(n);
            if (fStream) fStream->Seek(static_cast<std::int64_t>(n), TzuSeekOrigin::soCurrent);
        } else {
            fBegin += n;
        }
    }

  private:
    const std::uint8_t* fData = nullptr;
    TzuStream* fStream = nullptr;
    std::int64_t fTotal = 0;
    std::int64_t fOffset = 0;
    std::int64_t fRemaining = 0;
    std::size_t fBlockSize;
    std::unique_ptr<std::uint8_t[]> fBuffer;
    std::size_t fBegin = 0, fEnd = 0;
    bool fLast = false;
};

class TzuBlockSink {
  public:
    virtual ~TzuBlockSink() = default;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // A sink in memory lends room at its end for the codec to write straight
    // into, then takes what was written.
    virtual bool Windowed() const { return false; }
    virtual void Reserve(std::size_t) {}
    virtual std::span<std::uint8_t> Window(std::size_t) { return {}; }
    virtual void Commit(std::size_t) {}
};

}  // namespace detail

namespace {

using detail::TzuBlockSink;
using detail::TzuBlockSource;

class TzuStreamSink final : public TzuBlockSink {
  public:
    explicit TzuStreamSink(TzuStream& stream)
        : fStream(stream), fMemory(dynamic_cast<TzuMemoryStream*>(&stream)) {}
    void Write(std::span<const std::uint8_t> bytes) override { fStream.WriteBytes(bytes); }
    bool Windowed() const override { return fMemory != nullptr; }
    void Reserve(std::size_t n) override {
        fMemory->Reserve(fMemory->Position() + static_cast<std::int64_t>(n));
    }
    std::span<std::uint8_t> Window(std::size_t n) override { return fMemory->WriteWindow(n); }
    void Commit(std::size_t n) override { fMemory->CommitWrite(n); }

  private:
    TzuStream& fStream;
    TzuMemoryStream* fMemory;
};

template <typename Container>
class TzuContainerSink final : public TzuBlockSink {
  public:
    explicit TzuContainerSink(Container& out) : fOut(out) {}
    void Write(std::span<const std::uint8_t> bytes) override {
        fOut.insert(fOut.end(), bytes.begin(), bytes.end());
    }

  private:
    Container& fOut;
};

// Base64 lines hold whole groups of four characters.
constexpr int kMaxBase64Line = std::numeric_limits<int>::max() / 4 * 4;
// A uuencoded line's length character counts at most 63 bytes.
constexpr int kMaxUuLine = 84;
constexpr int kMaxUuLineBytes = 63;

std::size_t BytesPerLine(int lineLength) {
    return static_cast<std::size_t>(lineLength) / 4 * 3;
}

// Classes of bytes for GetPreferredEncoding.
enum TzuTextClass : std::uint8_t { tcText, tcBreak, tcControl, tcEscape, tcHigh };

constexpr std::array<std::uint8_t, 256> kTextClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = c < 32 ? tcControl : c < 127 ? tcText : tcHigh;
    t['\r'] = t['\n'] = tcBreak;
    t[27] = tcEscape;
    return t;
}();

}  // namespace

void TzuEncoder::SetEncodeMethod(TzuEncodeMethod value) {
    if (value == fEncodeMethod) return;
    fEncodeMethod = value;
    DoChanged();
}

void TzuEncoder::SetCharsPerLine(int value) {
    if (value == fCharsPerLine) return;
    fCharsPerLine = value;
    DoChanged();
}

void TzuEncoder::SetSuppressCrlf(bool value) {
    if (value == fSuppressCrlf) return;
    fSuppressCrlf = value;
    DoChanged();
}

void TzuEncoder::SetBatchSize(int value) {
    // A batch of nothing would read nothing and report the data as done.
    if (value < 1) throw EzuEncoderError("Invalid batch size.", -3);
    if (value == fBatchSize) return;
    fBatchSize = value;
    DoChanged();
}

void TzuEncoder::SetAllowESC(bool value) {
    if (value == fAllowESC) return;
    fAllowESC = value;
    DoChanged();
}

void TzuEncoder::SetCharSet(std::string value) {
    if (value == fCharSet) return;
    fCharSet = std::move(value);
    DoChanged();
}

void TzuEncoder::SetErrorProcessing(TzuEncodeErrorProcessing value) {
    if (value == fErrorProcessing) return;
    fErrorProcessing = value;
    DoChanged();
}

int TzuEncoder::GetEffectiveCharsPerLine() const {
    const int c = fCharsPerLine;
    switch (fEncodeMethod) {
        case TzuEncodeMethod::cmQuotedPrintable:
            return std::clamp(c, 4, 132);
        case TzuEncodeMethod::cmBase64: {
            if (c < 64) return 64;
            // 4 * round(c / 4 + 0.25), rounding half to even, in integers.
            const std::int64_t x = std::int64_t{c} + 1;
            std::int64_t q = x / 4;
            const std::int64_t r = x % 4;
            if (r > 2 || (r == 2 && q % 2 == 1)) ++q;
            return static_cast<int>(std::min<std::int64_t>(4 * q, kMaxBase64Line));
        }
        case TzuEncodeMethod::cmUUEncode:
            return std::clamp(c, 3, kMaxUuLine);
        default:
            return c < 1 ? 76 : c;
    }
}

void TzuEncoder::CheckMethod() const {
    if (static_cast<std::uint8_t>(fEncodeMethod) >
        static_cast<std::uint8_t>(TzuEncodeMethod::cm8Bit))
        throw EzuEncoderError("Unsupported format.", -1);
}

std::size_t TzuEncoder::BlockSize() const {
    return std::max(static_cast<std::size_t>(fBatchSize), detail::TzuTransferCodec::kMinBlock);
}

std::unique_ptr<detail::TzuTransferCodec> TzuEncoder::MakeCodec(bool encoding,
                                                                std::int64_t total) const {
    using namespace detail;
    const int lineLength = GetEffectiveCharsPerLine();
    switch (fEncodeMethod) {
        case TzuEncodeMethod::cmBase64:
            if (encoding)
                return std::make_unique<TzuBase64Encoder>(fSuppressCrlf ? 0
                                                                        : BytesPerLine(lineLength));
            return std::make_unique<TzuBase64Decoder>(fErrorProcessing ==
                                                      TzuEncodeErrorProcessing::epContinue);
        case TzuEncodeMethod::cmQuotedPrintable:
            if (encoding)
                return std::make_unique<TzuQuotedPrintableEncoder>(lineLength, fSuppressCrlf);
            return std::make_unique<TzuQuotedPrintableDecoder>();
        case TzuEncodeMethod::cmUUEncode: {
            if (!encoding) return std::make_unique<TzuUuDecoder>();
            const std::size_t perLine =
                fSuppressCrlf
                    ? static_cast<std::size_t>(std::min<std::int64_t>(total, kMaxUuLineBytes))
                    : static_cast<std::size_t>(lineLength) * 3 / 4;
            return std::make_unique<TzuUuEncoder>(perLine, fSuppressCrlf);
        }
        default:
            return std::make_unique<TzuCopyCodec>();
    }
}

void TzuEncoder::Transfer(bool encoding, TzuBlockSource& source, TzuBlockSink& sink) {
    CheckMethod();
    const std::int64_t total = source.Total();
    if (total <= 0) return;
    const auto codec = MakeCodec(encoding, total);
    const std::size_t blockSize = std::min(BlockSize(), static_cast<std::size_t>(total));
    std::vector<std::uint8_t> room;
    const bool windowed = sink.Windowed();
    if (!windowed && (!codec->InPlace() || source.InMemory()))
        room.resize(codec->MaxOutput(blockSize));
    // A bound no larger than the input (decoding base64, copying) is reserved
    // whole, so the destination never grows and moves its bytes on the way.
    if (windowed &&
        codec->MaxOutput(static_cast<std::size_t>(total)) <= static_cast<std::size_t>(total) + 64)
        sink.Reserve(codec->MaxOutput(static_cast<std::size_t>(total)));

    DoProgress(0, total);
    std::int64_t done = 0;
    for (;;) {
        const auto block = source.Block();
        const bool last = source.Last();
        std::span<std::uint8_t> out(room);
        if (windowed)
            out = sink.Window(codec->MaxOutput(block.size()));
        else if (room.empty())
            out = {source.Writable(), block.size()};
        const auto step = codec->Step(block, out, last);
        if (windowed)
            sink.Commit(step.written);
        else if (step.written)
            sink.Write(out.first(step.written));
        source.Consume(step.consumed);
        done += static_cast<std::int64_t>(step.consumed);
        if (step.failed) throw EzuEncoderError("Wrong symbols in source stream.", -2);
        if (step.consumed > 0 || last) DoProgress(done, total);
        if (last && step.consumed == block.size()) break;
        // Every codec consumes something of a full or final block; a loop that
        // did not would never end.
        if (step.consumed == 0 && (last || block.size() >= detail::TzuTransferCodec::kMinBlock))
            throw EzuEncoderError("Encoder made no progress.", -4);
    }
}

void TzuEncoder::Encode(TzuStream& source, TzuStream& destination) {
    CheckMethod();
    TzuBlockSource in(source, BlockSize(), &destination);
    TzuStreamSink out(destination);
    Transfer(true, in, out);
}

void TzuEncoder::Decode(TzuStream& source, TzuStream& destination) {
    CheckMethod();
    TzuBlockSource in(source, BlockSize(), &destination);
    TzuStreamSink out(destination);
    Transfer(false, in, out);
}

std::span<const std::uint8_t> TzuEncoder::TextToBytes(std::string_view text,
                                                      TzuByteArray& holder) const {
    if (fCharSet.empty()) return TzuTranslator::AsBytes(text);
    holder = TzuTranslator::GetBytes(text, fCharSet);
    return holder;
}

std::string TzuEncoder::BytesToText(std::string bytes) const {
    if (fCharSet.empty() || bytes.empty()) return bytes;
    return TzuTranslator::GetString(bytes, fCharSet);
}

std::string TzuEncoder::EncodeStream(TzuStream& source) {
    CheckMethod();
    std::string out;
    TzuBlockSource in(source, BlockSize(), nullptr);
    TzuContainerSink<std::string> sink(out);
    Transfer(true, in, sink);
    return BytesToText(std::move(out));
}

std::string TzuEncoder::EncodeBytes(std::span<const std::uint8_t> data) {
    CheckMethod();
    std::string out;
    TzuBlockSource in(data, BlockSize());
    TzuContainerSink<std::string> sink(out);
    Transfer(true, in, sink);
    return BytesToText(std::move(out));
}

std::string TzuEncoder::EncodeBytes(std::span<const std::uint8_t> data, int index, int count) {
    if (count <= 0 || index < 0 || static_cast<std::size_t>(index) >= data.size())
        return EncodeBytes(std::span<const std::uint8_t>{});
    const std::size_t n =
        std::min(static_cast<std::size_t>(count), data.size() - static_cast<std::size_t>(index));
    return EncodeBytes(data.subspan(static_cast<std::size_t>(index), n));
}

std::string TzuEncoder::EncodeString(std::string_view text) {
    TzuByteArray holder;
    return EncodeBytes(TextToBytes(text, holder));
}

void TzuEncoder::DecodeToStream(std::string_view text, TzuStream& destination) {
    CheckMethod();
    TzuByteArray holder;
    TzuBlockSource in(TextToBytes(text, holder), BlockSize());
    TzuStreamSink out(destination);
    Transfer(false, in, out);
}

std::string TzuEncoder::DecodeString(std::string_view text) {
    CheckMethod();
    TzuByteArray holder;
    std::string out;
    TzuBlockSource in(TextToBytes(text, holder), BlockSize());
    TzuContainerSink<std::string> sink(out);
    Transfer(false, in, sink);
    return BytesToText(std::move(out));
}

TzuByteArray TzuEncoder::DecodeBytes(std::string_view text) {
    CheckMethod();
    TzuByteArray holder, out;
    TzuBlockSource in(TextToBytes(text, holder), BlockSize());
    TzuContainerSink<TzuByteArray> sink(out);
    Transfer(false, in, sink);
    return out;
}

TzuEncodeMethod TzuEncoder::GetPreferredEncoding(TzuStream& source) {
    const std::int64_t start = source.Position();
    TzuEncodeMethod result = TzuEncodeMethod::cmNone;
    const auto limitColumn = static_cast<std::int64_t>(fCharsPerLine);
    try {
        TzuBlockSource in(source, 64 * 1024, nullptr);
        const std::int64_t eightBitLimit = in.Total() / 2;
        std::int64_t column = 0, eightBit = 0;
        bool stop = in.Total() == 0;
        while (!stop) {
            const auto block = in.Block();
            for (const std::uint8_t b : block) {
                switch (kTextClass[b]) {
                    case tcText:
                        ++column;
                        continue;
                    case tcBreak:
                        if (column > limitColumn) result = TzuEncodeMethod::cmQuotedPrintable;
                        column = 0;
                        continue;
                    case tcEscape:
                        if (fAllowESC) {
                            ++column;
                            continue;
                        }
                        break;
                    case tcHigh:
                        result = TzuEncodeMethod::cmQuotedPrintable;
                        if (++eightBit <= eightBitLimit) continue;
                        break;
                    default:
                        break;
                }
                result = TzuEncodeMethod::cmBase64;
                stop = true;
                break;
            }
            in.Consume(block.size());
            if (in.Last() || block.empty()) break;
        }
        if (!stop && result == TzuEncodeMethod::cmNone && column > limitColumn)
            result = TzuEncodeMethod::cmQuotedPrintable;
    } catch (...) {
        try {
            source.SetPosition(start);
        } catch (...) {
            // The read error is the one to report.
        }
        throw;
    }
    source.SetPosition(start);
    return result;
}

std::string TzuEncoder::QuickEncodeBytes(std::span<const std::uint8_t> data,
                                         TzuEncodeMethod method) {
    TzuEncoder encoder;
    encoder.SetEncodeMethod(method);
    encoder.SetSuppressCrlf(true);
    return encoder.EncodeBytes(data);
}

std::string TzuEncoder::QuickEncodeBytesWrapped(std::span<const std::uint8_t> data,
                                                TzuEncodeMethod method) {
    TzuEncoder encoder;
    encoder.SetEncodeMethod(method);
    return encoder.EncodeBytes(data);
}

std::string TzuEncoder::QuickEncodeString(std::string_view text, TzuEncodeMethod method) {
    TzuEncoder encoder;
    encoder.SetEncodeMethod(method);
    encoder.SetSuppressCrlf(true);
    return encoder.EncodeString(text);
}

std::string TzuEncoder::QuickDecodeString(std::string_view text, TzuEncodeMethod method) {
    TzuEncoder encoder;
    encoder.SetEncodeMethod(method);
    return encoder.DecodeString(text);
}

TzuByteArray TzuEncoder::QuickDecodeBytes(std::string_view text, TzuEncodeMethod method) {
    TzuEncoder encoder;
    encoder.SetEncodeMethod(method);
    return encoder.DecodeBytes(text);
}

void TzuEncoder::DoProgress(std::int64_t aBytesProceed, std::int64_t aTotalBytes) {
    if (OnProgress) OnProgress(this, aBytesProceed, aTotalBytes);
}

void TzuEncoder::DoChanged() {
    if (OnChanged) OnChanged(this);
}

}  // namespace zu
