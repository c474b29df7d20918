#include "text/zuTextUtils.h"

#include <cerrno>

#include "base/zuAscii.h"

namespace zu {

int TextPos(std::string_view sub, std::string_view s, int start) {
    if (start <= 0 || sub.empty() || static_cast<std::size_t>(start) > s.size()) return 0;
    const std::size_t p = s.find(sub, static_cast<std::size_t>(start - 1));
    return p == std::string_view::npos ? 0 : static_cast<int>(p + 1);
}

int RTextPos(std::string_view sub, std::string_view s, int start) {
    if (sub.empty() || sub.size() > s.size()) return 0;
    const int last = static_cast<int>(s.size() - sub.size()) + 1;
    if (start < 0 || start > last) start = last;
    for (int p = start; p >= 1; --p)
        if (AsciiEqualsIgnoreCase(s.substr(static_cast<std::size_t>(p - 1), sub.size()), sub))
            return p;
    return 0;
}

int WordCount(std::string_view s, const TzuCharSet& delimiters) {
    int count = 0;
    bool inWord = false;
    for (char c : s) {
        const bool d = delimiters.Contains(c);
        if (!d && !inWord) ++count;
        inWord = !d;
    }
    return count;
}

int WordPosition(int n, std::string_view s, const TzuCharSet& delimiters) {
    if (n < 1) return 0;
    int count = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool d = delimiters.Contains(s[i]);
        if (!d && !inWord && ++count == n) return static_cast<int>(i + 1);
        inWord = !d;
    }
    return 0;
}

std::string ExtractWord(int n, std::string_view s, const TzuCharSet& delimiters) {
    const int pos = WordPosition(n, s, delimiters);
    if (pos == 0) return {};
    std::size_t end = static_cast<std::size_t>(pos - 1);
    while (end < s.size() && !delimiters.Contains(s[end])) ++end;
    return std::string(
        s.substr(static_cast<std::size_t>(pos - 1), end - static_cast<std::size_t>(pos - 1)));
}

namespace {
// What SplitText passes over between words: the control characters other
// than NUL and TAB (a TAB is part of a word there).
constexpr bool IsSkippedControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 1 && u <= 8) || (u >= 10 && u <= 31);
}
}  // namespace

void SplitText(std::string_view s, TzuStringList& strings, const TzuCharSet& delimiters) {
    strings.BeginUpdate();
    strings.Clear();
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto skipBlanks = [&] {
        while (i < n && IsSkippedControl(s[i])) ++i;
    };
    skipBlanks();
    while (i < n) {
        const std::size_t start = i;
        while (i < n && !IsSkippedControl(s[i]) && !delimiters.Contains(s[i])) ++i;
        strings.Add(std::string(s.substr(start, i - start)));
        skipBlanks();
        if (i < n && delimiters.Contains(s[i])) {
            if (i == n - 1) strings.Add(std::string());
            ++i;
            skipBlanks();
        }
    }
    strings.EndUpdate();
}

void SplitText(std::string_view s, TzuStringList& strings, char delimiter) {
    TzuCharSet set;
    set.Add(delimiter);
    SplitText(s, strings, set);
}

void SplitQuotedText(std::string_view s, TzuStringList& strings, char delimiter,
                     std::string_view openers, std::string_view closers, bool keepBrackets) {
    strings.BeginUpdate();
    strings.Clear();
    std::string item;
    bool inside = false, groupSeen = false;
    int depth = 0;
    std::size_t k = 0;
    for (char c : s) {
        if (!inside) {
            const std::size_t opener = openers.find(c);
            if (opener != std::string_view::npos && opener < closers.size()) {
                k = opener;
                ++depth;
                if (groupSeen && !item.empty()) {
                    strings.Add(std::move(item));
                    item.clear();
                }
                if (keepBrackets) item += c;
                inside = true;
                groupSeen = true;
            } else if (c != delimiter) {
                item += c;
            } else if (groupSeen || !item.empty()) {
                strings.Add(std::move(item));
                item.clear();
                groupSeen = false;
            }
            continue;
        }
        if (closers[k] != openers[k] && c == openers[k])
            ++depth;
        else if (c == closers[k])
            --depth;
        if (depth > 0) {
            item += c;
        } else {
            if (keepBrackets) item += c;
            inside = false;
        }
    }
    if (groupSeen || !item.empty()) strings.Add(std::move(item));
    strings.EndUpdate();
}

std::string TrimRightChars(std::string_view s, const TzuCharSet& chars) {
    std::size_t e = s.size();
    while (e > 0 && chars.Contains(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string ExtractQuotedString(std::string_view s, char open, char close) {
    if (s.size() > 1 && s.front() == open && s.back() == close)
        return std::string(s.substr(1, s.size() - 2));
    return std::string(s);
}

std::string GetQuotedString(std::string_view s, char open, char close) {
    if (s.empty() || (s.front() != open && s.back() != close))
        return std::string(1, open) + std::string(s) + std::string(1, close);
    return std::string(s);
}

std::string ExtractNumeric(std::string_view s, int start) {
    if (start < 1) return {};
    std::size_t i = static_cast<std::size_t>(start - 1), b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return b < s.size() ? std::string(s.substr(b, i - b)) : std::string();
}

int IndexOfName(std::string_view s, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (AsciiEqualsIgnoreCase(s, names[i])) return static_cast<int>(i);
    return -1;
}

int IndexOfName(std::string_view s, std::initializer_list<std::string_view> names) {
    return IndexOfName(s, std::span<const std::string_view>(names.begin(), names.size()));
}

int GetLastErrorCode() {
    return errno;
}

}  // namespace zu
