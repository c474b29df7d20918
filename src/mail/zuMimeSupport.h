// Internal to the message model: what its parser, its bodies and the message
// itself share.
#pragma once

#include <string>
#include <string_view>

#include "base/zuDateTime.h"
#include "base/zuStringList.h"
#include "mail/zuEncoder.h"
#include "mail/zuMailHeader.h"
#include "mail/zuMessageSource.h"

namespace zu::detail {

TDateTime NowLocal();
TDateTime LocalBias();
bool HasEightBitOrEsc(std::string_view s);
bool IsUtf8CharSet(std::string_view cs);
// Every byte below 0x80; eight bytes at a time.
bool IsAscii(std::string_view s);
// Well-formed UTF-8; the ASCII between the other characters is passed eight
// bytes at a time.
bool IsUtf8Text(std::string_view s);
// Whether ASCII text in `charSet` reads as the same ASCII text, so it needs no
// conversion: true for the ISO-8859, windows, KOI8, EUC and similar charsets,
// false for UTF-16 and UTF-32, UTF-7, EBCDIC and those whose escapes are ASCII
// bytes (ISO-2022, HZ).
bool KeepsAscii(std::string_view charSet);
// Text in `charSet`; a byte sequence that is not valid there (or, in an unknown
// charset, not valid UTF-8) is read as windows-1252 on its own, so one stray
// byte never turns the rest of the text into mojibake.
std::string DecodeWithFallback(std::string_view bytes, std::string_view charSet);
std::string EncodingName(TzuEncodeMethod m);
TzuEncodeMethod TransferEncoding(std::string_view value, TzuEncodeMethod otherwise);
std::string WithoutAngles(std::string value);
std::string BaseName(std::string_view path);
int PseudoRandom(int below);
// The index of the first empty line from `first` (header end), or `last`.
int HeaderEndLine(const TzuMessageSource& source, int first, int last);
void CopyLines(const TzuMessageSource& source, int first, int last, TzuStringList& target);
// Header lines as UTF-8 for a field list read in UTF-8; false (and `target`
// left alone) when no line needs it.
bool ConvertHeaderLines(const TzuStringList& raw, std::string_view charSet, TzuStringList& target);
// A last guard: header values from unknown charsets may hold stray bytes.
std::string Utf8(std::string s);
// The file name of an attached message whose header starts at line `first`:
// its decoded Subject with ".eml" appended, sanitised.
std::string AttachedMessageFileName(const TzuMessageSource& source, int first, int last,
                                    const std::string& charSet, int charsPerLine,
                                    TzuEncodeMethod encoding);
// Every field not in `knownFields`, as "Name: value", in header order.
void CollectFields(TzuMailHeaderFieldList& L, const TzuStringList& knownFields,
                   TzuStringList& target);

// One header block read through a field list, with its raw 8-bit text decoded
// first when there is any.
class TzuHeaderReader {
  public:
    TzuHeaderReader(TzuStringList& raw, const std::string& charSet, int charsPerLine,
                    TzuEncodeMethod encoding)
        : fList(charSet, charsPerLine, encoding) {
        if (ConvertHeaderLines(raw, charSet, fConverted)) {
            fList.SetCharSet("utf-8");
            fList.Parse(0, fConverted);
        } else {
            fList.Parse(0, raw);
        }
    }
    TzuMailHeaderFieldList& List() { return fList; }

  private:
    TzuStringList fConverted;
    TzuMailHeaderFieldList fList;
};

}  // namespace zu::detail
