// IDN translation of any text: a domain comes out as ASCII or EzuIdnError is
// raised; an encoded label decodes (RFC 3492 section 6.2) to code points that
// are already mapped (they encode to the same label again) and that the bare
// Punycode encoder turns back into the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "fuzz_check.h"
#include "mail/zuMailUtils.h"
#include "text/zuIdnTranslator.h"
#include "text/zuUtf8.h"

using namespace zu;
using zu::fuzz::Check;
using T = TzuIdnTranslator;

namespace {

std::u32string Decode(std::string_view s) {
    std::u32string out;
    const std::size_t dash = s.rfind('-');
    std::size_t pos = 0;
    if (dash != std::string_view::npos) {
        for (; pos < dash; ++pos) out += static_cast<char32_t>(s[pos]);
        ++pos;
    }
    std::uint32_t n = T::kInitialN, i = 0;
    int bias = T::kInitialBias;
    while (pos < s.size()) {
        const std::uint32_t old = i;
        std::uint32_t w = 1;
        for (int k = T::kBase;; k += T::kBase) {
            Check(pos < s.size());
            const char c = s[pos++];
            const std::uint32_t digit = c >= 'a' && c <= 'z'   ? c - 'a'
                                        : c >= '0' && c <= '9' ? c - '0' + 26
                                                               : 99;
            Check(digit < 36);
            i += digit * w;
            const int t = k <= bias ? T::kTMin : k >= bias + T::kTMax ? T::kTMax : k - bias;
            if (digit < static_cast<std::uint32_t>(t)) break;
            w *= T::kBase - t;
        }
        const std::uint32_t points = static_cast<std::uint32_t>(out.size()) + 1;
        bias = T::Adapt(static_cast<int>(i - old), static_cast<int>(points), old == 0);
        n += i / points;
        i %= points;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string domain = T::EncodeDomain(text);
        Check(T::IsBasic(domain));
        EncodeIdnEmail(text);
    } catch (const EzuIdnError&) {
    }
    try {
        TzuStringList labels;
        labels.Add(std::string(text.substr(0, text.find('.'))));
        const std::string label = T::EncodeLabel(labels[0]);
        Check(T::IsBasic(label));
        if (T::IsBasic(labels[0])) {
            Check(label == labels[0]);
        } else if (label.starts_with("xn--")) {
            const std::u32string points = Decode(std::string_view(label).substr(4));
            Check(T::Punycode(points) == label.substr(4));
            std::string mapped;
            for (const char32_t c : points) AppendUtf8(c, mapped);
            Check(T::EncodeLabel(mapped) == label);
        }
    } catch (const EzuIdnError&) {
    }
    return 0;
}
