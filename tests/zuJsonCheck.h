// A strict JSON reader for the tests and fuzz targets that check what a tool
// prints: it says whether a text is one JSON value (RFC 8259) and nothing
// else, without building the value.
#pragma once

#include <cstddef>
#include <string_view>

namespace zu::test {

class TzuJsonCheck {
  public:
    static bool IsJson(std::string_view text) {
        TzuJsonCheck check(text);
        check.Blanks();
        if (!check.Value(0)) return false;
        check.Blanks();
        return check.fPos == text.size();
    }

  private:
    // Deeper than anything the tools print; a bound on the recursion.
    static constexpr int kMaxDepth = 64;

    explicit TzuJsonCheck(std::string_view text) : fText(text) {}

    bool At(char c) const { return fPos < fText.size() && fText[fPos] == c; }
    bool Take(char c) {
        if (!At(c)) return false;
        ++fPos;
        return true;
    }
    void Blanks() {
        while (At(' ') || At('\t') || At('\n') || At('\r')) ++fPos;
    }
    bool Word(std::string_view word) {
        if (fText.substr(fPos, word.size()) != word) return false;
        fPos += word.size();
        return true;
    }
    bool Digits() {
        const std::size_t from = fPos;
        while (fPos < fText.size() && fText[fPos] >= '0' && fText[fPos] <= '9') ++fPos;
        return fPos > from;
    }
    static bool IsHex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool Number() {
        Take('-');
        if (!Take('0') && !Digits()) return false;
        if (Take('.') && !Digits()) return false;
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            if (!Digits()) return false;
        }
        return true;
    }

    // The bytes are checked for UTF-8 elsewhere; here only what JSON itself
    // forbids in a string: raw control characters and unknown escapes.
    bool String() {
        if (!Take('"')) return false;
        while (fPos < fText.size()) {
            const auto c = static_cast<unsigned char>(fText[fPos++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (fPos >= fText.size()) return false;
            const char e = fText[fPos++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (fPos >= fText.size() || !IsHex(fText[fPos++])) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    bool Value(int depth) {
        if (depth > kMaxDepth || fPos >= fText.size()) return false;
        switch (fText[fPos]) {
            case '{':
                return Container(depth, '}', true);
            case '[':
                return Container(depth, ']', false);
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }

    bool Container(int depth, char close, bool object) {
        ++fPos;
        Blanks();
        if (Take(close)) return true;
        for (;;) {
            if (object) {
                if (!String()) return false;
                Blanks();
                if (!Take(':')) return false;
                Blanks();
            }
            if (!Value(depth + 1)) return false;
            Blanks();
            if (Take(close)) return true;
            if (!Take(',')) return false;
            Blanks();
        }
    }

    std::string_view fText;
    std::size_t fPos = 0;
};

}  // namespace zu::test
