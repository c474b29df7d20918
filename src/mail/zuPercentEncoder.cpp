#include "mail/zuPercentEncoder.h"

#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// --- TzuPercentEncoder ----------------------------------------------------------

void TzuPercentEncoder::SetUnsafeChars(std::string value) {
    fUnsafeChars = std::move(value);
    fUnsafeSet = TzuCharSet(fUnsafeChars);
}

bool TzuPercentEncoder::IsUnsafeChar(std::uint8_t c) const {
    // A "%" written as it is would read back as the start of an escape.
    return c < 32 || c > 126 || c == '%' || fUnsafeSet.Contains(static_cast<char>(c));
}

TzuByteArray TzuPercentEncoder::DecodeToBytes(std::string_view text) const {
    TzuByteArray out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c != '%') {
            out.push_back(DecodeChar(c));
            ++i;
            continue;
        }
        // An escape that is cut, or holds a character that is not a hex digit,
        // is kept as the text it is; a "%" inside it starts the next escape.
        const int hi = i + 1 < n ? HexValue(static_cast<std::uint8_t>(text[i + 1])) : -1;
        const int lo = hi >= 0 && i + 2 < n ? HexValue(static_cast<std::uint8_t>(text[i + 2])) : -1;
        if (lo >= 0) {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
            i += 3;
            continue;
        }
        out.push_back('%');
        ++i;
        if (hi >= 0) {
            out.push_back(static_cast<std::uint8_t>(text[i]));
            ++i;
        }
    }
    return out;
}

std::string TzuPercentEncoder::EncodeBytes(std::span<const std::uint8_t> bytes) const {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t c = bytes[i];
        if (fKeepEscapes && c == '%' && i + 2 < bytes.size() && HexValue(bytes[i + 1]) >= 0 &&
            HexValue(bytes[i + 2]) >= 0) {
            out.append(reinterpret_cast<const char*>(&bytes[i]), 3);
            i += 2;
        } else if (IsUnsafeChar(c)) {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        } else {
            out += static_cast<char>(EncodeChar(c));
        }
    }
    return out;
}

std::string TzuPercentEncoder::Encode(std::string_view text, std::string_view charSet) const {
    if (text.empty()) return {};
    return EncodeBytes(TzuTranslator::GetBytes(text, charSet));
}

std::string TzuPercentEncoder::Decode(std::string_view text, std::string_view charSet) const {
    if (text.empty()) return {};
    return SanitizeUtf8(TzuTranslator::GetString(DecodeToBytes(text), charSet));
}

// --- TzuRfc2231HeaderEncoder ----------------------------------------------------

bool TzuRfc2231HeaderEncoder::IsUnsafeChar(std::uint8_t c) const {
    // attribute-char: any printable ASCII but "*", "'", "%" and the tspecials.
    static const TzuCharSet kAttributeChars = [] {
        TzuCharSet set;
        for (int ch = 0x21; ch <= 0x7E; ++ch)
            if (std::string_view("*'%()<>@,;:\\\"/[]?=").find(static_cast<char>(ch)) ==
                std::string_view::npos)
                set.Add(static_cast<char>(ch));
        return set;
    }();
    return !kAttributeChars.Contains(static_cast<char>(c));
}

bool TzuRfc2231HeaderEncoder::ParseExtendedValue(std::string_view text, std::string& charSet,
                                                 std::string& value, std::string& language) const {
    const std::size_t first = text.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
    if (second == std::string_view::npos) {
        charSet.clear();
        language.clear();
        value.assign(text);
        return false;
    }
    charSet.assign(text.substr(0, first));
    language.assign(text.substr(first + 1, second - first - 1));
    value.assign(text.substr(second + 1));
    return true;
}

std::string TzuRfc2231HeaderEncoder::BuildExtendedValue(std::string_view encoded,
                                                        std::string_view charSet,
                                                        std::string_view language) const {
    std::string out(charSet);
    out += '\'';
    out += language;
    out += '\'';
    out += encoded;
    return out;
}

std::string TzuRfc2231HeaderEncoder::EncodeExtendedValue(std::string_view text,
                                                         std::string_view charSet,
                                                         std::string_view language) {
    fCharSet.assign(charSet);
    fLanguage.assign(language);
    if (charSet.empty()) {
        fLanguage.clear();
        return std::string(text);
    }
    return BuildExtendedValue(Encode(text, charSet), charSet, language);
}

std::string TzuRfc2231HeaderEncoder::DecodeExtendedValue(std::string_view text) {
    std::string charSet, value, language;
    if (!ParseExtendedValue(text, charSet, value, language)) return SanitizeUtf8(text);
    fCharSet = std::move(charSet);
    fLanguage = std::move(language);
    return Decode(value, fCharSet);
}

}  // namespace zu
