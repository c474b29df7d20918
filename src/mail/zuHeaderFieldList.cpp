#include "mail/zuHeaderFieldList.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/zuAscii.h"

namespace zu {

namespace {

bool IsContinuation(const std::string& line) {
    return !line.empty() && IsWsp(line[0]);
}

bool StartsWithIgnoreCase(std::string_view s, std::size_t at, std::string_view prefix) {
    return s.size() - at >= prefix.size() &&
           AsciiEqualsIgnoreCase(s.substr(at, prefix.size()), prefix);
}

// A line break inside a text that is to become one header line would start a
// new field or end the header: the breaks are taken out as unfolding would, and
// a space keeps the words apart where no white space followed the break.
std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool broken = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            broken = true;
            continue;
        }
        if (broken && !out.empty() && !IsWsp(c)) out += ' ';
        broken = false;
        out += c;
    }
    return out;
}

// Replaces `deleteCount` lines at `at` by `lines`. Lines that overlap are assigned
// in place; a larger difference rebuilds the list once, so that a field of many
// lines is not moved line by line.
void SpliceLines(TzuStringList& source, int at, int deleteCount, std::vector<std::string> lines) {
    const int insertCount = static_cast<int>(lines.size());
    const int common = std::min(deleteCount, insertCount);
    constexpr int kSmall = 16;
    source.BeginUpdate();
    for (int i = 0; i < common; ++i) source[at + i] = std::move(lines[static_cast<std::size_t>(i)]);
    if (std::abs(deleteCount - insertCount) <= kSmall) {
        for (int i = common; i < deleteCount; ++i) source.Delete(at + common);
        for (int i = common; i < insertCount; ++i)
            source.Insert(at + i, std::move(lines[static_cast<std::size_t>(i)]));
    } else {
        TzuStringList rebuilt;
        rebuilt.Reserve(static_cast<std::size_t>(source.Count() - deleteCount + insertCount));
        for (int i = 0; i < at + common; ++i) rebuilt.Add(std::move(source[i]));
        for (int i = common; i < insertCount; ++i)
            rebuilt.Add(std::move(lines[static_cast<std::size_t>(i)]));
        for (int i = at + deleteCount; i < source.Count(); ++i) rebuilt.Add(std::move(source[i]));
        source.Assign(rebuilt);
    }
    source.EndUpdate();
}

}  // namespace

// --- character classes --------------------------------------------------------

TzuCharSet TzuHeaderFieldList::GetQuoteChars() const {
    return TzuCharSet("\"'");
}
TzuCharSet TzuHeaderFieldList::GetItemSeparators() const {
    return TzuCharSet(",;");
}
TzuCharSet TzuHeaderFieldList::GetSpecialChars() const {
    return TzuCharSet("\"'(),;<>");
}
TzuCharSet TzuHeaderFieldList::GetSpaceChars() const {
    return TzuCharSet("\t\n\r ");
}

// --- indexing and look-up -----------------------------------------------------

int TzuHeaderFieldList::Parse(int startIndex, TzuStringList& source) {
    fSource = &source;
    fHeaderStart = std::clamp(startIndex, 0, source.Count());
    fFieldNames.clear();
    int i = fHeaderStart;
    for (; i < source.Count(); ++i) {
        const std::string& line = source[i];
        if (line.empty()) break;
        if (IsWsp(line[0])) continue;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            fFieldNames.push_back({AsciiLowerCase(std::string_view(line).substr(0, colon)), i});
    }
    fHeaderEnd = i;
    return fHeaderEnd;
}

std::string_view TzuHeaderFieldList::LookupName(std::string_view storedName) {
    while (!storedName.empty() && IsWsp(storedName.back())) storedName.remove_suffix(1);
    return storedName;
}

int TzuHeaderFieldList::IndexOfField(std::string_view name) const {
    for (std::size_t i = 0; i < fFieldNames.size(); ++i)
        if (AsciiEqualsIgnoreCase(LookupName(fFieldNames[i].Name), name))
            return static_cast<int>(i);
    return -1;
}

int TzuHeaderFieldList::GetFieldLineIndex(int fieldIndex) const {
    return ValidField(fieldIndex) ? fFieldNames[static_cast<std::size_t>(fieldIndex)].Line : -1;
}

int TzuHeaderFieldList::GetFieldEndLine(int fieldIndex) const {
    if (!ValidField(fieldIndex)) return -1;
    int i = GetFieldLineIndex(fieldIndex);
    while (i + 1 < fSource->Count() && IsContinuation((*fSource)[i + 1])) ++i;
    return i;
}

std::string TzuHeaderFieldList::GetFieldName(int fieldIndex) const {
    if (!ValidField(fieldIndex)) return {};
    const auto& entry = fFieldNames[static_cast<std::size_t>(fieldIndex)];
    return (*fSource)[entry.Line].substr(0, entry.Name.size());
}

void TzuHeaderFieldList::GetFieldLines(int fieldIndex, TzuStringList& lines) const {
    lines.BeginUpdate();
    lines.Clear();
    if (ValidField(fieldIndex)) {
        const int last = GetFieldEndLine(fieldIndex);
        for (int i = GetFieldLineIndex(fieldIndex); i <= last; ++i) lines.Add((*fSource)[i]);
    }
    lines.EndUpdate();
}

std::string TzuHeaderFieldList::GetUnfoldedValue(int fieldIndex) const {
    if (!ValidField(fieldIndex)) return {};
    const auto& entry = fFieldNames[static_cast<std::size_t>(fieldIndex)];
    const std::string& first = (*fSource)[entry.Line];
    std::size_t start = entry.Name.size() + 1;
    if (start < first.size() && IsWsp(first[start])) ++start;
    std::string value =
        start < first.size() ? first.substr(start, kMaxFieldValueSize + 1) : std::string();
    const int last = GetFieldEndLine(fieldIndex);
    for (int i = entry.Line + 1; i <= last && value.size() <= kMaxFieldValueSize; ++i)
        value.append((*fSource)[i], 0, kMaxFieldValueSize + 1 - value.size());
    CutToFieldLimit(value);
    return value;
}

void TzuHeaderFieldList::CutToFieldLimit(std::string& value) {
    if (value.size() <= kMaxFieldValueSize) return;
    // One byte beyond the limit tells a cut from a value of exactly the limit.
    std::size_t end = kMaxFieldValueSize;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(value[i]); };
    if ((byte(end) & 0xC0) == 0x80) {
        std::size_t lead = end;
        while (lead > 0 && end - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80) --lead;
        if (lead > 0 && byte(lead - 1) >= 0xC0) end = lead - 1;
    }
    value.resize(end);
}

std::string TzuHeaderFieldList::GetFieldValue(int fieldIndex) const {
    return std::string(Trim(GetUnfoldedValue(fieldIndex)));
}

std::string TzuHeaderFieldList::GetFieldValue(std::string_view name) const {
    return GetFieldValue(IndexOfField(name));
}

// --- items --------------------------------------------------------------------

int TzuHeaderFieldList::FindItemName(std::string_view value, std::string_view itemName,
                                     int& prefixLength) const {
    prefixLength = 0;
    if (value.empty() || itemName.empty()) return 0;
    const TzuCharSet spaces = GetSpaceChars(), quotes = GetQuoteChars(),
                     separators = GetItemSeparators();
    const std::size_t n = value.size();
    auto matchAt = [&](std::size_t p) -> int {
        while (p < n && spaces.Contains(value[p])) ++p;
        if (!StartsWithIgnoreCase(value, p, itemName)) return 0;
        std::size_t r = p + itemName.size();
        while (r < n && spaces.Contains(value[r])) ++r;
        if (r >= n || value[r] != '=') return 0;
        prefixLength = static_cast<int>(r + 1 - p);
        return static_cast<int>(p + 1);
    };
    if (const int pos = matchAt(0)) return pos;
    char quote = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = value[i];
        if (quote) {
            if (quote == '"' && c == '\\')
                ++i;  // a quoted pair never closes the run
            else if (c == quote)
                quote = 0;
        } else if (quotes.Contains(c)) {
            quote = c;
        } else if (separators.Contains(c)) {
            if (const int pos = matchAt(i + 1)) return pos;
        }
    }
    return 0;
}

TzuHeaderFieldList::ItemSpan TzuHeaderFieldList::LocateItem(std::string_view source,
                                                            std::string_view itemName,
                                                            std::string* itemValue) const {
    ItemSpan span;
    if (!itemName.empty() || source.empty()) {
        span.Pos = FindItemName(source, itemName, span.PrefixLength);
    } else {
        span.Pos = 1;
    }
    if (itemValue) itemValue->clear();
    if (span.Pos == 0) return span;

    const std::size_t valueStart = static_cast<std::size_t>(span.Pos - 1 + span.PrefixLength);
    const std::string_view value = source.substr(valueStart);
    std::size_t valueLength = value.size();
    const TzuCharSet quotes = GetQuoteChars(), separators = GetItemSeparators();
    char quote = 0;
    for (std::size_t j = 0; j < value.size(); ++j) {
        const char c = value[j];
        if (!quote && quotes.Contains(c)) {
            quote = c;
        } else if (quote) {
            if (quote == '"' && c == '\\') {
                ++j;
                continue;
            }
            if (c == quote) {
                valueLength = j + 1;
                break;
            }
        }
        if (!quote && separators.Contains(c)) {
            valueLength = j;
            break;
        }
    }
    span.Length = span.PrefixLength + static_cast<int>(valueLength);
    if (itemValue) itemValue->assign(value.substr(0, valueLength));
    return span;
}

void TzuHeaderFieldList::ParseItem(std::string_view source, std::string_view itemName,
                                   int& itemLength, int& itemPos, std::string& itemValue) const {
    const ItemSpan span = LocateItem(source, itemName, &itemValue);
    itemPos = span.Pos;
    itemLength = span.Length;
}

namespace {
// A quoted value loses its quotes; inside double quotes the quoted pairs \" and
// \\ stand for the character itself.
std::string Unquote(std::string_view value, const TzuCharSet& quotes) {
    if (value.size() < 2 || !quotes.Contains(value.front()) || !quotes.Contains(value.back()))
        return std::string(value);
    const std::string_view inner = value.substr(1, value.size() - 2);
    if (value.front() != '"') return std::string(inner);
    return ReadQuotedPairs(inner);
}
}  // namespace

std::string TzuHeaderFieldList::GetFieldItem(std::string_view value,
                                             std::string_view itemName) const {
    int length = 0, pos = 0;
    std::string raw;
    ParseItem(value, itemName, length, pos, raw);
    return Unquote(Trim(raw), GetQuoteChars());
}

std::vector<TzuHeaderItem> TzuHeaderFieldList::GetFieldItems(std::string_view value) const {
    std::vector<TzuHeaderItem> items;
    const TzuCharSet spaces = GetSpaceChars(), quotes = GetQuoteChars(),
                     separators = GetItemSeparators();
    const std::size_t n = value.size();
    std::size_t p = 0;
    while (p < n) {
        while (p < n && spaces.Contains(value[p])) ++p;
        std::size_t r = p;
        while (r < n && value[r] != '=' && !separators.Contains(value[r]) &&
               !quotes.Contains(value[r]))
            ++r;
        TzuHeaderItem item;
        std::size_t valueStart = p;
        if (r < n && value[r] == '=') {
            item.Name = std::string(Trim(value.substr(p, r - p)));
            item.HasEquals = true;
            valueStart = r + 1;
        }
        // The value ends at its closing quote or at the first separator outside
        // quotes; anything between a closing quote and the separator is skipped.
        std::size_t valueEnd = n, next = n;
        char quote = 0;
        bool closed = false;
        for (std::size_t j = valueStart; j < n; ++j) {
            const char c = value[j];
            if (quote) {
                if (quote == '"' && c == '\\') {
                    ++j;
                } else if (c == quote) {
                    quote = 0;
                    if (!closed) valueEnd = j + 1;
                    closed = true;
                }
            } else if (quotes.Contains(c)) {
                quote = c;
            } else if (separators.Contains(c)) {
                if (!closed) valueEnd = j;
                next = j + 1;
                break;
            }
        }
        if (valueEnd > n) valueEnd = n;
        item.Value = std::string(Trim(value.substr(valueStart, valueEnd - valueStart)));
        if (item.HasEquals || !item.Value.empty()) items.push_back(std::move(item));
        p = next;
    }
    return items;
}

// --- building -----------------------------------------------------------------

std::string TzuHeaderFieldList::BuildField(std::string_view name, std::string_view value) {
    std::string field(name);
    field += ':';
    if (!value.empty()) {
        field += ' ';
        field += value;
    }
    return field;
}

std::string TzuHeaderFieldList::BuildItem(std::string_view itemName, std::string_view value) {
    std::string item(itemName);
    if (!itemName.empty() && itemName.back() != '=') item += '=';
    item += value;
    return item;
}

void TzuHeaderFieldList::AddField(std::string_view name, std::string_view value) {
    if (!value.empty()) InsertLine(fHeaderEnd, BuildField(name, value), true);
}

void TzuHeaderFieldList::AddEmptyField(std::string_view name) {
    InsertLine(fHeaderEnd, std::string(name) + ":", true);
}

void TzuHeaderFieldList::InsertEmptyField(int index, std::string_view name) {
    InsertLine(index, std::string(name) + ":", true);
}

void TzuHeaderFieldList::AddFields(const TzuStringList& lines) {
    for (const auto& line : lines) InsertLine(fHeaderEnd, line, true);
}

void TzuHeaderFieldList::AddFieldItem(std::string_view fieldName, std::string_view itemName,
                                      std::string_view value) {
    if (!Trim(value).empty()) InsertFieldItem(IndexOfField(fieldName), itemName, false, value);
}

void TzuHeaderFieldList::AddFieldItem(std::string_view fieldName, std::string_view itemName) {
    InsertFieldItem(IndexOfField(fieldName), itemName, false, "");
}

void TzuHeaderFieldList::AddQuotedFieldItem(std::string_view fieldName, std::string_view itemName,
                                            std::string_view value) {
    // A value already in quotes is taken as written; any other is quoted with
    // its quotes and backslashes escaped, so that it reads back as it was.
    std::string quoted;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        quoted = value;
    } else {
        quoted = '"';
        for (char c : value) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    InsertFieldItem(IndexOfField(fieldName), itemName, false, quoted);
}

void TzuHeaderFieldList::InsertFieldItem(int fieldIndex, std::string_view itemName, bool newLine,
                                         std::string_view value) {
    if (!ValidField(fieldIndex)) return;
    const std::string item = WithoutLineBreaks(BuildItem(itemName, Trim(value)));
    if (item.empty()) return;
    const int last = GetFieldEndLine(fieldIndex);
    std::string lastLine = (*fSource)[last];
    const std::string_view trimmed = Trim(lastLine);
    if (!trimmed.empty() && trimmed.back() != ':' && trimmed.back() != fItemDelimiter)
        lastLine += fItemDelimiter;
    if (!newLine &&
        (fCharsPerLine <= 0 || (static_cast<std::size_t>(lastLine.size() + item.size() + 2) <=
                                    static_cast<std::size_t>(fCharsPerLine) &&
                                !lastLine.starts_with("\t ")))) {
        (*fSource)[last] = lastLine + " " + item;
        return;
    }
    (*fSource)[last] = std::move(lastLine);
    if (fCharsPerLine <= 0) {
        SpliceLines(*fSource, last + 1, 0, {"\t" + item});
        ++fHeaderEnd;
    } else {
        WrapInsert(last + 1, item, "\t");
    }
    // The lines of later fields have moved.
    Parse(fHeaderStart, *fSource);
}

// --- text operations on items -------------------------------------------------

std::string TzuHeaderFieldList::RemoveItem(std::string_view source,
                                           std::string_view itemName) const {
    const ItemSpan span = LocateItem(source, itemName, nullptr);
    if (span.Pos == 0) return std::string(source);
    std::size_t b = static_cast<std::size_t>(span.Pos - 1);
    std::size_t e = b + static_cast<std::size_t>(span.Length);
    if (e + 1 < source.size() && source[e] == fItemDelimiter) ++e;
    const TzuCharSet spaces = GetSpaceChars();
    const bool onlyBlankAfter =
        std::all_of(source.begin() + static_cast<std::ptrdiff_t>(e), source.end(),
                    [&](char c) { return spaces.Contains(c); });
    while (b > 0 &&
           (spaces.Contains(source[b - 1]) || (onlyBlankAfter && source[b - 1] == fItemDelimiter)))
        --b;
    std::string out(source.substr(0, b));
    out += source.substr(e);
    return out;
}

std::string TzuHeaderFieldList::ClearItemValue(std::string_view source,
                                               std::string_view itemName) const {
    const ItemSpan span = LocateItem(source, itemName, nullptr);
    if (span.Pos == 0) return std::string(source);
    const std::size_t valueStart = static_cast<std::size_t>(span.Pos - 1 + span.PrefixLength);
    const std::size_t end = static_cast<std::size_t>(span.Pos - 1 + span.Length);
    std::string out(source.substr(0, valueStart));
    out += source.substr(end);
    return out;
}

void TzuHeaderFieldList::RewriteField(int fieldIndex, std::string_view itemName,
                                      TextOperation operation) {
    if (!ValidField(fieldIndex)) return;
    const int first = GetFieldLineIndex(fieldIndex);
    const int last = GetFieldEndLine(fieldIndex);
    std::string text;
    for (int i = first; i <= last; ++i) {
        text += (*fSource)[i];
        text += "\r\n";
    }
    // The operation sees the value only, so that an item right after the colon
    // is found like any other.
    const std::size_t nameLength =
        fFieldNames[static_cast<std::size_t>(fieldIndex)].Name.size() + 1;
    if (text.size() < nameLength || text[nameLength - 1] != ':') return;  // a stale index
    const std::string rest = text.substr(nameLength);
    const std::string changed = (this->*operation)(rest, itemName);
    if (changed == rest) return;
    text.resize(nameLength);
    text += changed;

    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end;
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
        if (line.empty()) continue;  // an empty line would end the header
        if (!lines.empty() && !IsWsp(line[0])) line.insert(0, 1, ' ');
        lines.push_back(std::move(line));
    }
    SpliceLines(*fSource, first, last - first + 1, std::move(lines));
    Parse(fHeaderStart, *fSource);
}

void TzuHeaderFieldList::RemoveFieldItem(std::string_view fieldName, std::string_view itemName) {
    RemoveFieldItem(IndexOfField(fieldName), itemName);
}

void TzuHeaderFieldList::RemoveFieldItem(int fieldIndex, std::string_view itemName) {
    RewriteField(fieldIndex, itemName, &TzuHeaderFieldList::RemoveItem);
}

void TzuHeaderFieldList::ClearFieldItemValue(int fieldIndex, std::string_view itemName) {
    RewriteField(fieldIndex, itemName, &TzuHeaderFieldList::ClearItemValue);
}

// --- lines --------------------------------------------------------------------

int TzuHeaderFieldList::InsertSafeLine(int index, std::string_view line) {
    std::string safe = WithoutLineBreaks(line);
    if (safe.empty()) return 0;
    SpliceLines(*fSource, index, 0, {std::move(safe)});
    ++fHeaderEnd;
    return 1;
}

int TzuHeaderFieldList::WrapInsert(int index, std::string_view text, std::string_view firstPrefix) {
    // Folding may only put a line break before white space: the break is all that
    // unfolding takes out again, so the value reads back unchanged. A run without
    // white space longer than the width stays on one line.
    const std::string flat = WithoutLineBreaks(text);
    const std::string_view s = flat;
    const std::size_t width = static_cast<std::size_t>(std::max(fCharsPerLine, 1));
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t prefix = firstPrefix.size();
    while (start < s.size()) {
        // One character is kept free on the last line for an item delimiter.
        if (prefix + (s.size() - start) + 1 <= width) {
            lines.emplace_back(s.substr(start));
            break;
        }
        // The line must hold something besides the white space it starts with.
        std::size_t firstWord = start;
        while (firstWord < s.size() && IsWsp(s[firstWord])) ++firstWord;
        std::size_t brk = std::string_view::npos;
        const std::size_t limit = start + (width > prefix ? width - prefix : 1);
        for (std::size_t i = firstWord + 1; i < s.size() && i <= limit; ++i)
            if (IsWsp(s[i])) brk = i;
        if (brk == std::string_view::npos) {
            std::size_t i = std::max(firstWord + 1, limit + 1);
            while (i < s.size() && !IsWsp(s[i])) ++i;
            if (i < s.size()) brk = i;
        }
        if (brk == std::string_view::npos) {
            lines.emplace_back(s.substr(start));
            break;
        }
        lines.emplace_back(s.substr(start, brk - start));
        start = brk;
        prefix = 0;
    }
    if (lines.empty()) return 0;
    lines.front().insert(0, firstPrefix);
    const int count = static_cast<int>(lines.size());
    SpliceLines(*fSource, index, 0, std::move(lines));
    fHeaderEnd += count;
    return count;
}

int TzuHeaderFieldList::InsertLine(int index, std::string_view line, bool wrap) {
    if (!fSource) return fHeaderEnd;
    index = std::clamp(index, 0, fHeaderEnd);
    if (line.empty()) return fHeaderEnd;
    if (wrap && fCharsPerLine > 0)
        WrapInsert(index, line, "");
    else
        InsertSafeLine(index, line);
    return Parse(fHeaderStart, *fSource);
}

void TzuHeaderFieldList::InsertLines(int index, const TzuStringList& lines) {
    InsertPrefixedLines(index, lines, "", "");
}

void TzuHeaderFieldList::InsertPrefixedLines(int index, const TzuStringList& lines,
                                             std::string_view prefix,
                                             std::string_view firstPrefix) {
    if (!fSource) return;
    index = std::clamp(index, 0, fHeaderEnd);
    std::vector<std::string> safe;
    for (int i = 0; i < lines.Count(); ++i) {
        std::string line = WithoutLineBreaks(lines[i]);
        if (line.empty() && (i == 0 ? firstPrefix : prefix).empty()) continue;
        line.insert(0, i == 0 ? firstPrefix : prefix);
        safe.push_back(std::move(line));
    }
    const int count = static_cast<int>(safe.size());
    SpliceLines(*fSource, index, 0, std::move(safe));
    fHeaderEnd += count;
}

void TzuHeaderFieldList::DeleteFieldLines(int fieldIndex) {
    if (!ValidField(fieldIndex)) return;
    const int first = GetFieldLineIndex(fieldIndex);
    SpliceLines(*fSource, first, GetFieldEndLine(fieldIndex) - first + 1, {});
}

void TzuHeaderFieldList::AddEndOfHeader() {
    if (!fSource || fSource->Empty() || fHeaderEnd < 0) return;
    if (fHeaderEnd < fSource->Count()) {
        if (!(*fSource)[fHeaderEnd].empty()) fSource->Insert(fHeaderEnd, "");
    } else if (!fSource->Last().empty()) {
        fSource->Add("");
    }
}

std::string ReadQuotedPairs(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() &&
            (inner[i + 1] == '"' || inner[i + 1] == '\\'))
            ++i;
        out += inner[i];
    }
    return out;
}

}  // namespace zu
