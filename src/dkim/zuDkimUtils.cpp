#include "dkim/zuDkimUtils.h"

#include <algorithm>

#include "base/zuAscii.h"

namespace zu {

namespace {

std::string LookupKey(std::string_view name) {
    return AsciiLowerCase(Trim(name));
}

std::string WithoutLineBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// Base64 values (b=, bh=, a key's p=) may be broken anywhere; list values after
// one of their separators; any other value stays whole.
bool CutsAnywhere(std::string_view itemName) {
    return AsciiEqualsIgnoreCase(itemName, "b") || AsciiEqualsIgnoreCase(itemName, "bh") ||
           AsciiEqualsIgnoreCase(itemName, "p");
}

bool IsListSeparator(char c) {
    return c == ':' || c == '|';
}

// Pieces of `item` for lines of `width` characters: the first after a TAB, the
// others after TAB and space, one character kept free on the last line for the
// delimiter that may follow.
std::vector<std::string> CutItem(std::string_view item, std::string_view itemName, int width) {
    std::vector<std::string> lines;
    const bool anywhere = CutsAnywhere(itemName);
    std::size_t start = 0;
    bool first = true;
    while (start < item.size()) {
        const std::string_view prefix = first ? "\t" : "\t ";
        const std::size_t room =
            std::max<std::size_t>(static_cast<std::size_t>(std::max(width, 0)), prefix.size() + 8) -
            prefix.size() - 1;
        std::size_t end = item.size();
        if (item.size() - start > room) {
            if (anywhere) {
                end = start + room;
                // The tag's name and "=" stay together on the first line.
                if (first) end = std::max(end, item.find('=') + 2);
            } else {
                std::size_t cut = std::string_view::npos;
                for (std::size_t i = start; i < start + room; ++i)
                    if (IsListSeparator(item[i])) cut = i + 1;
                if (cut == std::string_view::npos) {
                    // Longer than a line without a separator: up to the next one.
                    for (std::size_t i = start + room; i < item.size(); ++i)
                        if (IsListSeparator(item[i])) {
                            cut = i + 1;
                            break;
                        }
                }
                if (cut != std::string_view::npos && cut < item.size()) end = cut;
            }
        }
        end = std::min(end, item.size());
        lines.push_back(std::string(prefix) + std::string(item.substr(start, end - start)));
        start = end;
        first = false;
    }
    return lines;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// --- TzuDkimHeaderFieldList ------------------------------------------------------

int TzuDkimHeaderFieldList::Parse(int startIndex, TzuStringList& source) {
    fInstancesValid = false;
    fInstances.clear();
    fLastIndexes.clear();
    return TzuHeaderFieldList::Parse(startIndex, source);
}

std::string TzuDkimHeaderFieldList::GetUnfoldedValue(int fieldIndex) const {
    if (!ValidField(fieldIndex)) return {};
    const TzuStringList& source = *Source();
    const int first = GetFieldLineIndex(fieldIndex);
    const std::string_view line = source[first];
    const std::size_t colon = FieldNames()[static_cast<std::size_t>(fieldIndex)].Name.size() + 1;
    std::string value(Trim(line.substr(std::min(colon, line.size()))));
    const int count = source.Count();
    for (int i = first + 1; i < count; ++i) {
        const std::string_view next = source[i];
        if (next.empty() || !IsWsp(next[0])) break;
        value += Trim(next);
        if (value.size() >= kMaxFieldValueSize) {
            CutToFieldLimit(value);
            break;
        }
    }
    return value;
}

void TzuDkimHeaderFieldList::IndexNames() {
    fInstances.clear();
    const auto& names = FieldNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        fInstances[LookupKey(LookupName(names[i].Name))].push_back(static_cast<int>(i));
    fInstancesValid = true;
}

int TzuDkimHeaderFieldList::NextFieldIndex(std::string_view name) {
    if (!fInstancesValid) IndexNames();
    const std::string key = LookupKey(name);
    const auto found = fInstances.find(key);
    if (found == fInstances.end()) return -1;
    std::size_t& used = fLastIndexes[key];
    if (used >= found->second.size()) return -1;
    ++used;
    return found->second[found->second.size() - used];
}

int TzuDkimHeaderFieldList::InstanceCount(std::string_view name) {
    if (!fInstancesValid) IndexNames();
    const auto found = fInstances.find(LookupKey(name));
    return found == fInstances.end() ? 0 : static_cast<int>(found->second.size());
}

void TzuDkimHeaderFieldList::InsertFieldItem(int fieldIndex, std::string_view itemName,
                                             bool newLine, std::string_view value) {
    if (!ValidField(fieldIndex)) return;
    const std::string item = WithoutLineBreaks(BuildItem(itemName, Trim(value)));
    if (item.empty()) return;
    TzuStringList& source = *Source();
    const int last = GetFieldEndLine(fieldIndex);
    std::string lastLine = source[last];
    const std::string_view trimmed = Trim(lastLine);
    if (!trimmed.empty() && trimmed.back() != ':' && trimmed.back() != ItemDelimiter())
        lastLine += ItemDelimiter();
    const int width = CharsPerLine();
    if (!newLine &&
        (width <= 0 || (lastLine.size() + item.size() + 2 <= static_cast<std::size_t>(width) &&
                        !lastLine.starts_with("\t ")))) {
        source[last] = lastLine + " " + item;
        return;
    }
    source[last] = std::move(lastLine);
    TzuStringList lines;
    if (width <= 0) {
        lines.Add("\t" + item);
    } else {
        for (std::string& piece : CutItem(item, itemName, width)) lines.Add(std::move(piece));
    }
    InsertLines(last + 1, lines);
    Parse(HeaderStart(), source);
}

// --- TzuDkimTagList --------------------------------------------------------------

TzuDkimTagList::TzuDkimTagList(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos)
            fTags.push_back({Trim(piece.substr(0, eq)), Trim(piece.substr(eq + 1))});
        start = end + 1;
    }
}

const TzuDkimTag* TzuDkimTagList::Find(std::string_view name) const {
    for (const TzuDkimTag& tag : fTags)
        if (AsciiEqualsIgnoreCase(tag.Name, name)) return &tag;
    return nullptr;
}

std::string_view TzuDkimTagList::Value(std::string_view name) const {
    const TzuDkimTag* tag = Find(name);
    return tag ? tag->Value : std::string_view();
}

bool TzuDkimTagList::Has(std::string_view name) const {
    return Find(name) != nullptr;
}

bool DkimIdentityWithinDomain(std::string_view identity, std::string_view domain) {
    const std::size_t at = identity.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string_view host = Trim(identity.substr(at + 1));
    domain = Trim(domain);
    if (domain.empty() || host.size() < domain.size()) return false;
    if (!AsciiEqualsIgnoreCase(host.substr(host.size() - domain.size()), domain)) return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

// --- TzuDkimQuotedPrintableEncoder -------------------------------------------------

std::string TzuDkimQuotedPrintableEncoder::Encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 0x21 && c <= 0x3A) || c == 0x3C || (c >= 0x3E && c <= 0x7E)) {
            out += ch;
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string TzuDkimQuotedPrintableEncoder::Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '=') {
            out += text[i++];
            continue;
        }
        if (i + 1 >= text.size()) break;
        const int high = HexDigit(text[i + 1]);
        if (high < 0) {
            out += '=';
            out += text[i + 1];
            i += 2;
            continue;
        }
        if (i + 2 >= text.size()) break;
        const int low = HexDigit(text[i + 2]);
        if (low < 0) {
            // The digit already read is dropped.
            out += '=';
            out += text[i + 2];
            i += 3;
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return out;
}

}  // namespace zu
