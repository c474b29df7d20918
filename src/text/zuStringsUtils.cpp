#include "text/zuStringsUtils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/zuAscii.h"
#include "text/zuTranslator.h"

namespace zu {

namespace {

std::size_t Find(std::string_view text, char c, std::size_t from) {
    if (from >= text.size()) return text.size();
    const void* p = std::memchr(text.data() + from, c, text.size() - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - text.data()) : text.size();
}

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

// The number of lines AddTextStr makes of `text`.
std::size_t CountLines(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t count = 0, pos = 0;
    std::size_t nextCR = Find(text, '\r', 0), nextLF = Find(text, '\n', 0);
    while (pos < n) {
        if (nextCR < pos) nextCR = Find(text, '\r', pos);
        if (nextLF < pos) nextLF = Find(text, '\n', pos);
        ++count;
        pos = std::min(nextCR, nextLF);
        if (pos < n && text[pos] == '\r') ++pos;
        if (pos < n && text[pos] == '\n') ++pos;
    }
    return count;
}

}  // namespace

bool TzuStringsUtils::AddTextStr(std::string_view text, bool appendToLast) {
    if (text.empty()) return false;
    fStrings.BeginUpdate();
    const std::size_t n = text.size();
    {
        // Room for the lines up front: a text of many short lines would
        // otherwise hold the list up to twice over while it grows.
        const std::size_t need = fStrings.Lines().size() + CountLines(text);
        const std::size_t capacity = fStrings.Lines().capacity();
        if (need > capacity) fStrings.Reserve(std::max(need, capacity + capacity / 2));
    }
    // The next CR and LF are remembered, so text with one kind of line end far
    // from the other is still scanned once.
    std::size_t nextCR = Find(text, '\r', 0), nextLF = Find(text, '\n', 0);
    std::size_t pos = 0;
    while (pos < n) {
        if (nextCR < pos) nextCR = Find(text, '\r', pos);
        if (nextLF < pos) nextLF = Find(text, '\n', pos);
        const std::size_t end = std::min(nextCR, nextLF);
        const std::string_view line = text.substr(pos, end - pos);
        if (appendToLast && !fStrings.Empty()) {
            fStrings.Last().append(line);
        } else {
            fStrings.Add(std::string(line));
        }
        appendToLast = false;
        pos = end;
        if (pos < n && text[pos] == '\r') ++pos;
        if (pos < n && text[pos] == '\n') ++pos;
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
        if (decoder.IsPassThrough()) {
            addText(std::string_view(data, static_cast<std::size_t>(n)));
        } else {
            decoded.clear();
            decoder.Decode(
                {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)}, decoded,
                last);
            addText(decoded);
        }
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
