#include "text/zuIdnTranslator.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "base/zuStringList.h"
#include "text/zuTextUtils.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {
const char* const kBadInput = "Bad input value for the IDN translator";
const char* const kOverflow = "Input value needs wider integers to translate";

struct TzuUidnaClose {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One mapper for the process: it holds no state of a conversion, and ICU lets
// threads share it.
const UIDNA& Uts46() {
    static const std::unique_ptr<UIDNA, TzuUidnaClose> idna = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, TzuUidnaClose> made(uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &err));
        if (U_FAILURE(err)) made.reset();
        return made;
    }();
    if (!idna) throw EzuIdnError(kBadInput);
    return *idna;
}

// Lengths and empty labels are for DNS to judge, and the hyphen rules are
// broken by names in use ("r3---sn-abc"); any other finding means the name has
// no ASCII form.
constexpr std::uint32_t kLeftToDns = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Refuses text that is not UTF-8, and labels so long that encoding them would
// take long: Punycode costs a label's length times its distinct characters.
void CheckInput(std::string_view text) {
    if (!IsValidUtf8(text)) throw EzuIdnError(kBadInput);
    std::size_t chars = 0;
    for (const char c : text) {
        if (c == '.') {
            chars = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 &&
                   ++chars > TzuIdnTranslator::kMaxLabelChars) {
            throw EzuIdnError(kBadInput);
        }
    }
}

using TzuToAscii = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                               UErrorCode*);

std::string ToAscii(std::string_view text, TzuToAscii convert) {
    CheckInput(text);
    const UIDNA& idna = Uts46();
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = convert(&idna, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &info, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(err) || (info.errors & ~kLeftToDns) != 0) throw EzuIdnError(kBadInput);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    throw EzuIdnError(kBadInput);
}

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
    return ToAscii(label, uidna_labelToASCII_UTF8);
}

std::string TzuIdnTranslator::EncodeDomain(std::string_view domain) {
    // Mapping is for names that need it: an ASCII name is sent as it is
    // written, its letter case included.
    if (!IsBasic(domain)) return ToAscii(domain, uidna_nameToASCII_UTF8);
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
