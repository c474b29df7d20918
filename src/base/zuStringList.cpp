#include "base/zuStringList.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/zuAscii.h"
#include "base/zuException.h"

namespace zu {

namespace {
[[noreturn]] void RaiseIndex(int index) {
    throw EzuRangeError("List index out of bounds (" + std::to_string(index) + ")");
}

// The first CR or LF at or after `p`, or `end`. A search for a set of
// characters looks each character up in the set, which costs a call per
// character; both are compared sixteen at a time instead.
const char* FindLineEnd(const char* p, const char* const end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
        if (mask != 0) return p + __builtin_ctz(mask);
    }
#endif
    for (; p < end; ++p)
        if (*p == '\r' || *p == '\n') return p;
    return end;
}
}  // namespace

const std::string& TzuStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) RaiseIndex(index);
    return fLines[static_cast<std::size_t>(index)];
}

std::string& TzuStringList::operator[](int index) {
    if (index < 0 || index >= Count()) RaiseIndex(index);
    return fLines[static_cast<std::size_t>(index)];
}

int TzuStringList::Add(std::string line) {
    fLines.push_back(std::move(line));
    Changed();
    return Count() - 1;
}

void TzuStringList::Insert(int index, std::string line) {
    if (index < 0 || index > Count()) RaiseIndex(index);
    fLines.insert(fLines.begin() + index, std::move(line));
    Changed();
}

void TzuStringList::Delete(int index) {
    if (index < 0 || index >= Count()) RaiseIndex(index);
    fLines.erase(fLines.begin() + index);
    Changed();
}

void TzuStringList::Clear() {
    if (fLines.empty()) return;
    fLines.clear();
    Changed();
}

void TzuStringList::Assign(const TzuStringList& source) {
    if (&source == this) return;
    fLines = source.fLines;
    Changed();
}

int TzuStringList::IndexOf(std::string_view s) const {
    for (std::size_t i = 0; i < fLines.size(); ++i)
        if (AsciiEqualsIgnoreCase(fLines[i], s)) return static_cast<int>(i);
    return -1;
}

std::string TzuStringList::Text() const {
    std::size_t size = 0;
    for (const auto& l : fLines) size += l.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& l : fLines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

void TzuStringList::SetText(std::string_view text) {
    BeginUpdate();
    fLines.clear();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* const lineEnd = FindLineEnd(p, end);
        fLines.emplace_back(p, lineEnd);
        p = lineEnd;
        if (p < end && *p == '\r') ++p;
        if (p < end && *p == '\n') ++p;
    }
    Changed();
    EndUpdate();
}

void TzuStringList::EndUpdate() {
    if (fUpdateCount > 0 && --fUpdateCount == 0 && fChangedWhileUpdating) {
        fChangedWhileUpdating = false;
        Changed();
    }
}

void TzuStringList::Changed() {
    if (fUpdateCount > 0) {
        fChangedWhileUpdating = true;
        return;
    }
    if (OnChange) OnChange(this);
}

}  // namespace zu
