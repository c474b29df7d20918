#include "base/zuStringList.h"

#include "base/zuAscii.h"
#include "base/zuException.h"

namespace zu {

namespace {
[[noreturn]] void RaiseIndex(int index) {
    throw EzuRangeError("List index out of bounds (" + std::to_string(index) + ")");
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
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        fLines.emplace_back(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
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
