// The encoded-word decoder on any header text: it never fails, its text is
// valid UTF-8 of bounded size, and text it encodes reads back as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mail/zuMailHeader.h"
#include "text/zuUtf8.h"

using namespace zu;
using zu::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    static constexpr std::string_view kCharSets[] = {"utf-8", "iso-8859-1", "", "x-unknown"};
    const std::string_view charSet = kCharSets[control % 4];

    const std::string decoded = TzuMailHeaderFieldList::DecodeEncodedWords(text, charSet);
    Check(IsValidUtf8(decoded));
    // No byte becomes more than one U+FFFD or one three-byte character.
    Check(decoded.size() <= 3 * text.size());
    Check(IsValidUtf8(TzuMailHeaderFieldList::DecodeEmailAddress(text, charSet)));

    if (IsValidUtf8(text) && !text.empty()) {
        const auto method =
            control & 4 ? TzuEncodeMethod::cmBase64 : TzuEncodeMethod::cmQuotedPrintable;
        const int width = 1 + (control >> 3) * 4;
        const std::string encoded =
            TzuMailHeaderFieldList::EncodeHeaderValue(text, "utf-8", width, method);
        Check(TzuMailHeaderFieldList::DecodeEncodedWords(encoded, "utf-8") == text);
    }
    return 0;
}
