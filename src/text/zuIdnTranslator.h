// International domain names in the ASCII form DNS carries: a label with
// characters outside ASCII is mapped as UTS #46 says (case folded, normalised,
// the characters IDNA does not allow refused) and becomes an "xn--" label
// (Punycode, RFC 3492).
#pragma once

#include <string>
#include <string_view>

#include "base/zuException.h"

namespace zu {

class EzuIdnError : public EzuException {
  public:
    explicit EzuIdnError(std::string message) : EzuException(std::move(message)) {}
};

class TzuIdnTranslator {
  public:
    static constexpr int kBase = 36;
    static constexpr int kTMin = 1;
    static constexpr int kTMax = 26;
    static constexpr int kSkew = 38;
    static constexpr int kDamp = 700;
    static constexpr int kInitialBias = 72;
    static constexpr char32_t kInitialN = 128;
    static constexpr char kDelimiter = '-';
    static constexpr std::string_view kPrefix = "xn--";
    // A label longer than this (in characters) is refused before any work is
    // done on it: a DNS label has 63 octets at most.
    static constexpr std::size_t kMaxLabelChars = 1024;

    static bool IsBasicChar(char32_t c) { return c < 128; }
    static bool IsBasic(std::string_view text);

    // The label (UTF-8) in its ASCII form: mapped (UTS #46, non-transitional, so
    // "ß" stays itself) and, when it is not ASCII then, as Punycode with the
    // "xn--" prefix. A label of basic characters only comes back unchanged.
    // Ill-formed UTF-8, a dot, and a label that IDNA does not allow raise
    // EzuIdnError.
    static std::string EncodeLabel(std::string_view label);
    // The domain in its ASCII form. One of basic characters only comes back
    // unchanged, empty labels included; any other is mapped as a whole (its
    // labels, the ASCII ones too, lower-cased; the ideographic full stops are
    // dots) and each label that needs it becomes Punycode. Label and name
    // lengths are left to DNS.
    static std::string EncodeDomain(std::string_view domain);
    // The bare Punycode of a sequence of code points, without the prefix,
    // without mapping and without a length limit.
    static std::string Punycode(std::u32string_view input);

    static char EncodeDigit(int d);
    static int Adapt(int delta, int numPoints, bool firstTime);
};

}  // namespace zu
