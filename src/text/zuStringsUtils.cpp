#include "text/zuStringsUtils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/zuAscii.h"
#include "text/zuLineIndex.h"
#include "text/zuTranslator.h"

namespace zu {

namespace {

void ReplaceNuls(char* p, std::size_t n) {
    char* const end = p + n;
    while ((p = static_cast<char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)))))
        *p++ = ' ';
}

bool ContainsIgnoreCase(std::string_view line, std::string_view s) {
    if (s.empty()) return true;
    if (s.size() > line.size()) return false;
    for (std::size_t i = 0; i + s.size() <= line.size(); ++i)
        if (AsciiEqualsIgnoreCase(line.substr(i, s.size()), s)) return true;
    return false;
}

}  // namespace

namespace {

// A text indexed at once has 32-bit line offsets; longer texts go in slices.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;

// Where a slice of `text` may end at or before `limit`: never between the CR and
// the LF of one line break.
std::size_t SliceEnd(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    if (text[limit - 1] == '\r' && text[limit] == '\n') ++limit;
    return limit;
}

}  // namespace

bool TzuStringsUtils::AddTextStr(std::string_view text, bool appendToLast) {
    if (text.empty()) return false;
    fStrings.BeginUpdate();
    TzuLineIndex index;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view slice = rest.substr(0, SliceEnd(rest, kMaxSlice));
        rest.remove_prefix(slice.size());
        index.Build(slice);
        // Room for the lines up front: a text of many short lines would
        // otherwise hold the list up to twice over while it grows.
        const std::size_t need = fStrings.Lines().size() + index.Count();
        const std::size_t capacity = fStrings.Lines().capacity();
        if (need > capacity) fStrings.Reserve(std::max(need, capacity + capacity / 2));
        for (std::size_t i = 0; i < index.Count(); ++i) {
            const std::string_view line = index.Line(slice, i);
            if (appendToLast && !fStrings.Empty()) {
                fStrings.Last().append(line);
            } else {
                fStrings.Add(std::string(line));
            }
            appendToLast = false;
        }
        // A slice that ends inside a line leaves it to the next slice.
        appendToLast = !index.EndsWithBreak();
    }
    fStrings.EndUpdate();
    return text.back() != '\n';
}

bool TzuStringsUtils::LoadStrings(TzuStream& stream, bool appendToLast) {
    const std::int64_t size = stream.Size() - stream.Position();
    if (size <= 0) return false;
    const std::int64_t chunk = (fBatchSize > 0 && fBatchSize < size) ? fBatchSize : size;
    // A memory stream is read in place; other streams through one buffer.
    auto* const memory = dynamic_cast<TzuMemoryStream*>(&stream);
    std::unique_ptr<char[]> buffer;
    if (!memory) buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(chunk));
    TzuCharsetDecoder decoder(fCharSet);
    std::string decoded, withoutNuls;
    std::int64_t done = 0;
    bool result = false, crPending = false, append = appendToLast;

    auto addText = [&](std::string_view text) {
        if (std::memchr(text.data(), '\0', text.size())) {
            withoutNuls.assign(text);
            ReplaceNuls(withoutNuls.data(), withoutNuls.size());
            text = withoutNuls;
        }
        if (crPending && !text.empty()) {
            // A CR ended the last chunk: its line is complete, and an LF that
            // begins this chunk belongs to it.
            if (text.front() == '\n') text.remove_prefix(1);
            append = false;
            result = false;
            crPending = false;
        }
        if (text.empty()) return;
        result = AddTextStr(text, append);
        crPending = text.back() == '\r';
        append = result && !crPending;
    };

    for (;;) {
        std::int64_t n;
        const char* data;
        if (memory) {
            const std::int64_t pos = memory->Position();
            n = std::clamp<std::int64_t>(memory->Size() - pos, 0, chunk);
            data = reinterpret_cast<const char*>(memory->Memory()) + pos;
            memory->Seek(n, TzuSeekOrigin::soCurrent);
        } else {
            n = std::max<std::int64_t>(stream.Read(buffer.get(), chunk), 0);
            data = buffer.get();
        }
        const bool last = n == 0 || done + n >= size;
        if (n > 0) {
            DoProgress(done, size);
            done += n;
        }
        addText(decoder.DecodeView(
            {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)}, decoded,
            last));
        if (last) break;
    }
    return result;
}

std::int64_t TzuStringsUtils::GetStringsSize() const {
    return zu::GetStringsSize(fStrings);
}

int TzuStringsUtils::IndexOfText(std::string_view s, bool exact) const {
    return IndexOfStrings(fStrings, s, exact);
}

void TzuStringsUtils::DoProgress(std::int64_t aBytesProceed, std::int64_t aTotalBytes) {
    if (OnProgress) OnProgress(this, aBytesProceed, aTotalBytes);
}

bool AddTextToStrings(TzuStringList& strings, std::string_view text, bool appendToLast) {
    return TzuStringsUtils(strings).AddTextStr(text, appendToLast);
}

bool LoadStringsFromStream(TzuStringList& strings, TzuStream& stream) {
    return TzuStringsUtils(strings).LoadStrings(stream);
}

std::int64_t GetStringsSize(const TzuStringList& strings) {
    std::int64_t size = 0;
    for (const auto& line : strings) size += static_cast<std::int64_t>(line.size()) + 2;
    return size;
}

int IndexOfStrings(const TzuStringList& strings, std::string_view s, bool exact) {
    for (int i = 0; i < strings.Count(); ++i) {
        const std::string& line = strings[i];
        if (exact ? AsciiEqualsIgnoreCase(line, s) : ContainsIgnoreCase(line, s)) return i;
    }
    return -1;
}

}  // namespace zu
