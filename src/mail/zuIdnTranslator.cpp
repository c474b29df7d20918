#include "mail/zuIdnTranslator.h"

#include <cstdint>
#include <limits>

#include "base/zuStringList.h"
#include "text/zuTextUtils.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {
const char* const kBadInput = "Bad input value for the IDN translator";
const char* const kOverflow = "Input value needs wider integers to translate";
}  // namespace

bool TzuIdnTranslator::IsBasic(std::string_view text) {
    for (char c : text)
        if (!IsBasicChar(static_cast<unsigned char>(c))) return false;
    return true;
}

char TzuIdnTranslator::EncodeDigit(int d) {
    if (d >= 0 && d < 26) return static_cast<char>('a' + d);
    if (d >= 26 && d < kBase) return static_cast<char>('0' + d - 26);
    throw EzuIdnError(kBadInput);
}

int TzuIdnTranslator::Adapt(int delta, int numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    int k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + ((kBase - kTMin + 1) * delta) / (delta + kSkew);
}

std::string TzuIdnTranslator::Punycode(std::u32string_view input) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    std::string out;
    for (char32_t c : input)
        if (IsBasicChar(c)) out += static_cast<char>(c);
    const std::uint32_t b = static_cast<std::uint32_t>(out.size());
    std::uint32_t h = b;
    if (b > 0) out += kDelimiter;

    std::uint32_t n = kInitialN, delta = 0;
    int bias = kInitialBias;
    while (h < input.size()) {
        std::uint32_t m = std::numeric_limits<std::uint32_t>::max();
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        if ((kMax - delta) / (h + 1) < m - n) throw EzuIdnError(kOverflow);
        delta += (m - n) * (h + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta > kMax) throw EzuIdnError(kOverflow);
            if (c != n) continue;
            std::uint32_t q = delta;
            for (int k = kBase;; k += kBase) {
                const int t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                if (q < static_cast<std::uint32_t>(t)) break;
                const std::uint32_t span = static_cast<std::uint32_t>(kBase - t);
                out += EncodeDigit(static_cast<int>(t + (q - t) % span));
                q = (q - t) / span;
            }
            out += EncodeDigit(static_cast<int>(q));
            bias = Adapt(static_cast<int>(delta), static_cast<int>(h + 1), h == b);
            delta = 0;
            ++h;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::string TzuIdnTranslator::EncodeLabel(std::string_view label) {
    if (IsBasic(label)) return std::string(label);
    if (!IsValidUtf8(label)) throw EzuIdnError(kBadInput);
    std::u32string points;
    for (std::size_t pos = 0; pos < label.size();) points += DecodeUtf8Char(label, pos);
    if (points.size() > kMaxLabelChars) throw EzuIdnError(kBadInput);
    return std::string(kPrefix) + Punycode(points);
}

std::string TzuIdnTranslator::EncodeDomain(std::string_view domain) {
    TzuStringList labels;
    SplitText(domain, labels, '.');
    std::string out;
    for (int i = 0; i < labels.Count(); ++i) {
        if (i > 0) out += '.';
        out += EncodeLabel(labels[i]);
    }
    return out;
}

}  // namespace zu
