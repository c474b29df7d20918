// Punycode (RFC 3492) for internationalised domain labels: a label with
// characters outside ASCII becomes an "xn--" label that DNS can carry.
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
    // Encoding takes time proportional to the label's length times its number of
    // distinct characters: EncodeLabel refuses longer labels (a DNS label has 63
    // octets at most).
    static constexpr std::size_t kMaxLabelChars = 1024;

    static bool IsBasicChar(char32_t c) { return c < 128; }
    static bool IsBasic(std::string_view text);

    // The label (UTF-8) as Punycode with the "xn--" prefix; a label of basic
    // characters only comes back unchanged. Ill-formed UTF-8 raises EzuIdnError.
    static std::string EncodeLabel(std::string_view label);
    // Every label of the domain through EncodeLabel; empty labels are kept.
    static std::string EncodeDomain(std::string_view domain);
    // The bare Punycode of a sequence of code points, without the prefix and
    // without a length limit.
    static std::string Punycode(std::u32string_view input);

    static char EncodeDigit(int d);
    static int Adapt(int delta, int numPoints, bool firstTime);
};

}  // namespace zu
