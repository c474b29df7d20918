// A standard UTF-8 coder: surrogate pairs become four-byte sequences, and every
// ill-formed subsequence becomes U+FFFD (one per maximal subpart, as Unicode
// recommends), so the bytes after a bad lead byte are decoded on their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zu {

constexpr char32_t kReplacementChar = 0xFFFD;

std::string Utf8Encode(std::u16string_view ws);
std::u16string Utf8Decode(std::string_view s);

// True when `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

// Appends `s` to `out` with every ill-formed subsequence replaced by U+FFFD. When
// `flush` is false an incomplete but so far well-formed sequence at the end is not
// appended; its length is returned so the caller can carry it into the next piece.
std::size_t AppendSanitizedUtf8(std::string_view s, std::string& out, bool flush = true);

inline std::string SanitizeUtf8(std::string_view s) {
    std::string out;
    AppendSanitizedUtf8(s, out);
    return out;
}

void AppendUtf8(char32_t cp, std::string& out);

// Appends `s` to `out`, keeping its well-formed UTF-8 sequences and reading every
// byte of an ill-formed one as windows-1252.
void AppendUtf8OrWindows1252(std::string_view s, std::string& out);

// The character of windows-1252 byte `b`; the five bytes without one there stay
// the C1 controls they are in ISO-8859-1.
char32_t Windows1252Char(unsigned char b);

// Length of the sequence that lead byte `b` starts (1 to 4), 1 for a byte that
// cannot start one.
int Utf8SequenceLength(unsigned char b);

// Decodes one code point at `pos`, advancing it; an ill-formed subsequence
// yields U+FFFD and advances past its maximal subpart.
char32_t DecodeUtf8Char(std::string_view s, std::size_t& pos);

}  // namespace zu
