// Internal to the message model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuByteBuffer.h"
#include "base/zuException.h"
#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "mail/zuMessageBody.h"

namespace zu {

// The loaded message as numbered lines, and each part's data as a read-only
// stream over those lines, so a part is decoded straight from where it was
// received and no copy of the message is made.
namespace detail {

class TzuMessageBytes;

class TzuMessageSource {
  public:
    virtual ~TzuMessageSource() = default;
    virtual int Count() const = 0;
    virtual std::string_view Line(int index) const = 0;
    // Lines first..last-1 with the line ends between them, not after the last.
    virtual std::unique_ptr<TzuStream> Data(int first, int last) const = 0;
    // The first line from `first` on whose first byte is `a` or `b`, or `last`.
    virtual int NextLineStartingWith(int first, int last, char a, char b) const {
        for (int i = first; i < last; ++i) {
            const std::string_view line = Line(i);
            if (!line.empty() && (line[0] == a || line[0] == b)) return i;
        }
        return last;
    }
    // The received bytes the lines are cut from, when they are held as such.
    virtual std::shared_ptr<const TzuMessageBytes> Shared() const { return nullptr; }
};

[[noreturn]] inline void RaiseReadOnly() {
    throw EzuStreamError("Stream is read-only");
}

// The bytes of a view; shrinking is allowed, growing and writing are not.
class TzuViewStream final : public TzuStream {
  public:
    explicit TzuViewStream(std::string_view data) : fData(data) {}
    std::string_view View() const { return fData; }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const auto n = std::min<std::int64_t>(count, Size() - fPos);
        if (n <= 0) return 0;
        std::memcpy(buffer, fData.data() + fPos, static_cast<std::size_t>(n));
        fPos += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { RaiseReadOnly(); }
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override {
        const std::int64_t base = origin == TzuSeekOrigin::soBeginning ? 0
                                  : origin == TzuSeekOrigin::soCurrent ? fPos
                                                                       : Size();
        if (base + offset < 0) throw EzuStreamError("Invalid stream position");
        fPos = base + offset;
        return fPos;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(fData.size()); }
    void SetSize(std::int64_t newSize) override {
        if (newSize < 0 || newSize > Size()) RaiseReadOnly();
        fData = fData.substr(0, static_cast<std::size_t>(newSize));
    }

  private:
    std::string_view fData;
    std::int64_t fPos = 0;
};

// Lines of a string list joined by CR LF, read in place.
class TzuLinesStream final : public TzuStream {
  public:
    TzuLinesStream(const std::vector<std::string>& lines, int first, int last)
        : fLines(lines), fFirst(first), fLast(last), fLine(first) {
        for (int i = first; i < last; ++i) fSize += static_cast<std::int64_t>(lines[i].size());
        if (last > first) fSize += 2 * static_cast<std::int64_t>(last - first - 1);
    }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::int64_t done = 0;
        count = std::min(count, fSize - fPos);
        while (done < count && fLine < fLast) {
            const std::string& line = fLines[static_cast<std::size_t>(fLine)];
            const std::size_t segment = line.size() + (fLine + 1 < fLast ? 2 : 0);
            if (fOffset >= segment) {
                ++fLine;
                fOffset = 0;
                continue;
            }
            const auto n =
                std::min<std::size_t>(segment - fOffset, static_cast<std::size_t>(count - done));
            for (std::size_t k = 0; k < n;) {
                const std::size_t at = fOffset + k;
                if (at < line.size()) {
                    const std::size_t m = std::min(n - k, line.size() - at);
                    std::memcpy(out + done + k, line.data() + at, m);
                    k += m;
                } else {
                    out[done + k] = at == line.size() ? '\r' : '\n';
                    ++k;
                }
            }
            fOffset += n;
            done += static_cast<std::int64_t>(n);
        }
        fPos += done;
        return done;
    }
    std::int64_t Write(const void*, std::int64_t) override { RaiseReadOnly(); }
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override {
        const std::int64_t base = origin == TzuSeekOrigin::soBeginning ? 0
                                  : origin == TzuSeekOrigin::soCurrent ? fPos
                                                                       : fSize;
        const std::int64_t target = base + offset;
        if (target < 0) throw EzuStreamError("Invalid stream position");
        if (target == fPos) return fPos;
        // Rewinding and skipping is rare (a retry after a failed decode).
        fLine = fFirst;
        fOffset = 0;
        fPos = 0;
        std::int64_t skip = std::min(target, fSize);
        while (skip > 0 && fLine < fLast) {
            const std::size_t segment =
                fLines[static_cast<std::size_t>(fLine)].size() + (fLine + 1 < fLast ? 2 : 0);
            const auto n = std::min<std::int64_t>(skip, static_cast<std::int64_t>(segment));
            if (n == static_cast<std::int64_t>(segment)) {
                ++fLine;
            } else {
                fOffset = static_cast<std::size_t>(n);
            }
            skip -= n;
            fPos += n;
        }
        fPos = target;
        return fPos;
    }
    std::int64_t Size() override { return fSize; }
    void SetSize(std::int64_t newSize) override {
        if (newSize < 0 || newSize > fSize) RaiseReadOnly();
        fSize = newSize;
    }

  private:
    const std::vector<std::string>& fLines;
    int fFirst, fLast;
    int fLine;
    std::size_t fOffset = 0;
    std::int64_t fPos = 0;
    std::int64_t fSize = 0;
};

class TzuLinesSource final : public TzuMessageSource {
  public:
    explicit TzuLinesSource(const TzuStringList& lines) : fLines(lines.Lines()) {}
    int Count() const override { return static_cast<int>(fLines.size()); }
    std::string_view Line(int index) const override {
        return fLines[static_cast<std::size_t>(index)];
    }
    std::unique_ptr<TzuStream> Data(int first, int last) const override {
        return std::make_unique<TzuLinesStream>(fLines, first, last);
    }

  private:
    const std::vector<std::string>& fLines;
};

// Appends the offset of every line's first byte in `text` to `starts`: CR LF,
// LF and CR each end a line, and a line end at the very end starts no line.
// One pass, sixteen bytes at a time.
void AppendLineStarts(std::string_view text, std::vector<std::uint32_t>& starts);

// Where the line from `start` ends in `text` when the next one starts at
// `next` (or `next` is the end): before the line end between them.
inline std::size_t LineEndBefore(std::string_view text, std::size_t start, std::size_t next) {
    if (next > start && text[next - 1] == '\n') {
        --next;
        if (next > start && text[next - 1] == '\r') --next;
    } else if (next > start && text[next - 1] == '\r') {
        --next;
    }
    return next;
}

// The received bytes of a message and where each of its lines starts: one index
// for the message, which its source and its text bodies share. The index holds
// where each line starts and nothing more, so even a text of empty lines costs
// only a few bytes per byte.
class TzuMessageBytes {
  public:
    // 4 GiB or more raise EzuRangeError.
    explicit TzuMessageBytes(std::string bytes);
    explicit TzuMessageBytes(TzuByteBuffer bytes);
    // fBytes views the object's own storage: it stays where it was made.
    TzuMessageBytes(const TzuMessageBytes&) = delete;
    TzuMessageBytes& operator=(const TzuMessageBytes&) = delete;
    std::string_view Bytes() const { return fBytes; }
    int Count() const { return static_cast<int>(fStarts.size() - 1); }
    std::size_t LineStart(int index) const { return fStarts[static_cast<std::size_t>(index)]; }
    // Where line `index` ends: before the line end that the next line's start
    // (or the end of the bytes) follows.
    std::size_t LineEnd(int index) const {
        return LineEndBefore(fBytes, LineStart(index),
                             fStarts[static_cast<std::size_t>(index) + 1]);
    }
    std::string_view Line(int index) const {
        const std::size_t start = LineStart(index);
        return std::string_view(fBytes).substr(start, LineEnd(index) - start);
    }
    int NextLineStartingWith(int first, int last, char a, char b) const {
        // Only the first bytes are looked at, straight from the index.
        const char* const bytes = fBytes.data();
        const std::uint32_t* const starts = fStarts.data();
        for (int i = first; i < last; ++i) {
            const char c = bytes[starts[i]];
            if (c == a || c == b) return i;
        }
        return last;
    }
    // Lines first..last-1 with the line ends between them, not after the last.
    std::string_view Range(int first, int last) const {
        if (last <= first) return {};
        const std::size_t start = LineStart(first);
        return std::string_view(fBytes).substr(start, LineEnd(last - 1) - start);
    }

  private:
    void Index();

    // Whichever form the bytes came in; fBytes views it.
    std::string fOwnString;
    TzuByteBuffer fOwnBuffer;
    std::string_view fBytes;
    std::vector<std::uint32_t> fStarts;  // one more than there are lines: the end
};

// A message's exact bytes; line ends inside binary parts stay as they are.
class TzuBytesSource final : public TzuMessageSource {
  public:
    explicit TzuBytesSource(std::shared_ptr<const TzuMessageBytes> bytes)
        : fBytes(std::move(bytes)) {}
    int Count() const override { return fBytes->Count(); }
    std::string_view Line(int index) const override { return fBytes->Line(index); }
    std::unique_ptr<TzuStream> Data(int first, int last) const override {
        return std::make_unique<TzuViewStream>(fBytes->Range(first, last));
    }
    int NextLineStartingWith(int first, int last, char a, char b) const override {
        return fBytes->NextLineStartingWith(first, last, a, b);
    }
    std::shared_ptr<const TzuMessageBytes> Shared() const override { return fBytes; }

  private:
    std::shared_ptr<const TzuMessageBytes> fBytes;
};

// A message's DataStream: the data of the part being decoded, read through the
// stream its source gives for the part's lines, opened on first use in each
// part; empty between parts. Read-only.
class TzuPartDataStream final : public TzuStream {
  public:
    explicit TzuPartDataStream(const TzuCurrentPart& part) : fPart(part) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        return Current().Read(buffer, count);
    }
    std::int64_t Write(const void*, std::int64_t) override { RaiseReadOnly(); }
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override {
        return Current().Seek(offset, origin);
    }
    std::int64_t Size() override { return Current().Size(); }
    void SetSize(std::int64_t) override { RaiseReadOnly(); }
    // The part ended: what it read must not outlive the lines or bytes.
    void Drop() { fOpen.reset(); }

  private:
    TzuStream& Current() {
        if (!fOpen || fOpenSerial != fPart.Serial) {
            fOpenSerial = fPart.Serial;
            fOpen = fPart.Source ? fPart.Source->Data(fPart.First, fPart.Last)
                                 : std::make_unique<TzuViewStream>(std::string_view());
        }
        return *fOpen;
    }

    const TzuCurrentPart& fPart;
    std::unique_ptr<TzuStream> fOpen;
    std::uint64_t fOpenSerial = 0;
};

}  // namespace detail

}  // namespace zu
