#include "app/zuListingFacts.h"

#include <cstdio>

#include "base/zuAscii.h"

namespace zu {

namespace {

// The text between the "(" at `open` and its ")" (nested lists counted, quoted
// strings skipped); npos for `open` when there is no such list.
std::string_view ParenthesisedAt(std::string_view s, std::size_t open) {
    if (open >= s.size() || s[open] != '(') return {};
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return s.substr(open + 1, i - open - 1);
        }
    }
    return {};
}

bool HasAtom(std::string_view upperList, std::string_view atom) {
    for (std::size_t at = upperList.find(atom); at != std::string_view::npos;
         at = upperList.find(atom, at + 1)) {
        const std::size_t end = at + atom.size();
        const bool startOk = at == 0 || upperList[at - 1] == ' ' || upperList[at - 1] == '(';
        const bool endOk =
            end == upperList.size() || upperList[end] == ' ' || upperList[end] == ')';
        if (startOk && endOk) return true;
    }
    return false;
}

}  // namespace

bool ListLineIsNoSelect(std::string_view line) {
    const std::string upper = AsciiUpperCase(line.substr(0, 16));
    std::size_t at;
    if (upper.starts_with("* LIST "))
        at = 7;
    else if (upper.starts_with("* LSUB "))
        at = 7;
    else
        return false;
    while (at < line.size() && line[at] == ' ') ++at;
    const std::string attributes = AsciiUpperCase(ParenthesisedAt(line, at));
    return HasAtom(attributes, "\\NOSELECT") || HasAtom(attributes, "\\NONEXISTENT");
}

std::optional<TzuImapMessageFlags> FetchLineFlags(std::string_view line) {
    if (GetFetchMessageId(line) == "0") return std::nullopt;
    const std::size_t open = line.find('(');
    const std::string_view items =
        ParenthesisedAt(line, open == std::string_view::npos ? line.size() : open);
    // Item names sit at depth one, outside strings: look there only.
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const char c = items[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && (i == 0 || items[i - 1] == ' ') &&
                   AsciiUpperCase(items.substr(i, 6)) == "FLAGS ") {
            std::size_t list = i + 6;
            while (list < items.size() && items[list] == ' ') ++list;
            if (list >= items.size() || items[list] != '(') return std::nullopt;
            return ParseMessageFlags(AsciiUpperCase(ParenthesisedAt(items, list)));
        }
    }
    return std::nullopt;
}

std::string FormatByteSize(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (value < 9.95)
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    return text;
}

}  // namespace zu
