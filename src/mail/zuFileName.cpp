#include "mail/zuFileName.h"

#include <cstring>

#include "text/zuUtf8.h"

namespace zu {

std::string ReplaceInvalidChars(std::string_view name, std::string_view replacement) {
    std::string result;
    result.reserve(name.size());
    for (char c : name) {
        switch (c) {
            case '\0':
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                result.append(replacement);
                break;
            default:
                result.push_back(c);
        }
    }
    if (!result.empty() && (result.back() == ' ' || result.back() == '.')) result.pop_back();
    if (result.empty()) result = std::string(replacement);
    return result;
}

namespace {

// Characters no file system takes, controls (C0 and C1), and the invisible
// direction and line controls that make a name show other than it is
// ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf"): the whole Bidi_Control
// set (the Arabic letter mark, the left-to-right and right-to-left marks, the
// embeddings and overrides, the isolates), the line and paragraph separators
// and the byte order mark.
bool IsFileNameHazard(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp < 0x80) return std::strchr("\"*:<>?|", static_cast<char>(cp)) != nullptr;
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

}  // namespace

std::string SanitizeFileName(std::string_view name) {
    if (name.empty()) return {};
    std::string text = SanitizeUtf8(name);
    const auto slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text.erase(0, slash + 1);
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = DecodeUtf8Char(text, pos);
        if (IsFileNameHazard(cp))
            result.push_back('_');
        else
            result.append(text, start, pos - start);
    }
    while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
    while (!result.empty() && result.front() == ' ') result.erase(0, 1);
    if (result.empty() || result == "." || result == "..") return "_";
    if (result.size() > kMaxFileNameBytes) {
        // Keep a short extension; cut the stem on a character boundary.
        std::string ext;
        const auto dot = result.rfind('.');
        if (dot != std::string::npos && result.size() - dot <= 16) ext = result.substr(dot);
        std::size_t keep = kMaxFileNameBytes - ext.size();
        while (keep > 0 && (static_cast<unsigned char>(result[keep]) & 0xC0) == 0x80) --keep;
        result = result.substr(0, keep) + ext;
    }
    return result;
}

}  // namespace zu
