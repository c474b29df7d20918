// Word, split and quote helpers for header values. Positions are 1-based, as the
// header code that uses them counts; 0 means "not found".
#pragma once

#include <bitset>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/zuStringList.h"

namespace zu {

// A set of 8-bit characters.
class TzuCharSet {
  public:
    constexpr TzuCharSet() = default;
    TzuCharSet(std::string_view chars) {  // NOLINT: a set is written as its characters
        for (char c : chars) fBits.set(static_cast<unsigned char>(c));
    }
    bool Contains(char c) const { return fBits.test(static_cast<unsigned char>(c)); }
    TzuCharSet& Add(char c) {
        fBits.set(static_cast<unsigned char>(c));
        return *this;
    }

  private:
    std::bitset<256> fBits;
};

int TextPos(std::string_view sub, std::string_view s, int start = 1);
// Case-insensitive search backwards for an occurrence that begins at or before
// `start` (-1: from the end).
int RTextPos(std::string_view sub, std::string_view s, int start = -1);

int WordCount(std::string_view s, const TzuCharSet& delimiters);
int WordPosition(int n, std::string_view s, const TzuCharSet& delimiters);
std::string ExtractWord(int n, std::string_view s, const TzuCharSet& delimiters);

// Splits at the delimiters; control characters other than TAB around items are
// dropped, spaces are kept. A delimiter at the very end yields one empty item.
void SplitText(std::string_view s, TzuStringList& strings, char delimiter);
void SplitText(std::string_view s, TzuStringList& strings, const TzuCharSet& delimiters);

// Splits at `delimiter` outside groups; a group runs from one of `openers` to the
// closer at the same index. Groups whose closer differs from the opener nest.
void SplitQuotedText(std::string_view s, TzuStringList& strings, char delimiter,
                     std::string_view openers, std::string_view closers, bool keepBrackets);

std::string TrimRightChars(std::string_view s, const TzuCharSet& chars);
std::string ExtractQuotedString(std::string_view s, char open = '"', char close = '"');
std::string GetQuotedString(std::string_view s, char open = '"', char close = '"');
std::string ExtractNumeric(std::string_view s, int start);
int IndexOfName(std::string_view s, std::span<const std::string_view> names);
int IndexOfName(std::string_view s, std::initializer_list<std::string_view> names);

// The calling thread's last system error (errno).
int GetLastErrorCode();

}  // namespace zu
