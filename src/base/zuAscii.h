// ASCII-only case handling for protocol keywords, charset names and header names:
// the result never depends on the process locale.
#pragma once

#include <string>
#include <string_view>

namespace zu {

constexpr char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

inline std::string AsciiUpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AsciiUpper(c);
    return r;
}

inline std::string AsciiLowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AsciiLower(c);
    return r;
}

inline bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && AsciiEqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// White space inside a header line (RFC 5322 WSP): space and TAB.
constexpr bool IsWsp(char c) {
    return c == ' ' || c == '\t';
}

// WSP or a line break: what separates words across folded lines.
constexpr bool IsWspOrLineBreak(char c) {
    return IsWsp(c) || c == '\r' || c == '\n';
}

// Space, TAB, CR, LF and the other control characters, as the RTL's Trim sees them.
constexpr bool IsTrimmable(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

inline std::string_view Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsTrimmable(s[b])) ++b;
    while (e > b && IsTrimmable(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace zu
