// Internal to the message model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuException.h"
#include "base/zuStream.h"
#include "base/zuStringList.h"

namespace zu {

// The loaded message as numbered lines, and each part's data as a read-only
// stream over those lines, so a part is decoded straight from where it was
// received and no copy of the message is made.
namespace detail {

class TzuMessageSource {
  public:
    virtual ~TzuMessageSource() = default;
    virtual int Count() const = 0;
    virtual std::string_view Line(int index) const = 0;
    // Lines first..last-1 with the line ends between them, not after the last.
    virtual std::unique_ptr<TzuStream> Data(int first, int last) const = 0;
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

// Exact bytes with an index of their lines (CR LF, LF or CR end one). The index
// holds where each line starts and nothing more, so even a text of empty lines
// costs only a few bytes per byte.
class TzuBytesSource final : public TzuMessageSource {
  public:
    explicit TzuBytesSource(std::string_view bytes) : fBytes(bytes) {
        if (bytes.size() >= UINT32_MAX) throw EzuRangeError("Message too large");
        std::size_t count = 0;
        ForEachLineStart([&count](std::size_t) { ++count; });
        fStarts.reserve(count + 1);
        ForEachLineStart(
            [this](std::size_t start) { fStarts.push_back(static_cast<std::uint32_t>(start)); });
        fStarts.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    int Count() const override { return static_cast<int>(fStarts.size() - 1); }
    std::string_view Line(int index) const override {
        const std::size_t start = fStarts[static_cast<std::size_t>(index)];
        return fBytes.substr(start, LineEnd(index) - start);
    }
    std::unique_ptr<TzuStream> Data(int first, int last) const override {
        if (last <= first) return std::make_unique<TzuViewStream>(std::string_view());
        const std::size_t start = fStarts[static_cast<std::size_t>(first)];
        return std::make_unique<TzuViewStream>(fBytes.substr(start, LineEnd(last - 1) - start));
    }

  private:
    // Calls `f` with the offset of every line's first byte.
    template <class F>
    void ForEachLineStart(F f) const {
        const char* const begin = fBytes.data();
        const char* const end = begin + fBytes.size();
        // The next CR and the next LF are remembered until passed, so text with
        // one kind of line end and none of the other is still scanned once.
        auto find = [end](const char* from, char c) {
            const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
            return hit ? static_cast<const char*>(hit) : end;
        };
        const char* nextCr = find(begin, '\r');
        const char* nextLf = find(begin, '\n');
        const char* p = begin;
        while (p < end) {
            if (nextCr < p) nextCr = find(p, '\r');
            if (nextLf < p) nextLf = find(p, '\n');
            const char* next = std::min(nextCr, nextLf);
            f(static_cast<std::size_t>(p - begin));
            if (next < end && *next == '\r') ++next;
            if (next < end && *next == '\n' && (next == nextLf)) ++next;
            p = next;
        }
    }
    // Where line `index` ends: before the line end that the next line's start
    // (or the end of the bytes) follows.
    std::size_t LineEnd(int index) const {
        const std::size_t start = fStarts[static_cast<std::size_t>(index)];
        std::size_t end = fStarts[static_cast<std::size_t>(index) + 1];
        if (end > start && fBytes[end - 1] == '\n') {
            --end;
            if (end > start && fBytes[end - 1] == '\r') --end;
        } else if (end > start && fBytes[end - 1] == '\r') {
            --end;
        }
        return end;
    }

    std::string_view fBytes;
    std::vector<std::uint32_t> fStarts;  // one more than there are lines: the end
};

}  // namespace detail

}  // namespace zu
