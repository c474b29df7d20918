// The parameter decoder on any field value: RFC 2231 values and sections and
// plain items never fail and give valid UTF-8, and a value written as sections
// reads back as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mail/zuMailHeader.h"
#include "mail/zuPercentEncoder.h"
#include "text/zuUtf8.h"

using namespace zu;
using zu::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    TzuMailHeaderFieldList list(control & 1 ? "iso-8859-1" : "utf-8");

    for (const char* item : {"filename*", "filename", "name*", "f*", ""}) {
        Check(IsValidUtf8(list.GetDecodedFieldItem(text, item)));
        Check(!list.ExtendedValueMode());
    }
    TzuRfc2231HeaderEncoder encoder;
    Check(IsValidUtf8(encoder.DecodeExtendedValue(text)));
    Check(encoder.DecodeToBytes(text).size() <= text.size());

    if (IsValidUtf8(text)) {
        const int width = control >> 1;
        std::string item = TzuMailHeaderFieldList::EncodeExtendedItem("f*", text, width, "utf-8");
        for (std::size_t p = item.find("\r\n"); p != std::string::npos; p = item.find("\r\n"))
            item.replace(p, 2, " ");
        Check(list.GetDecodedFieldItem("a; " + item, "f*") == text);
    }
    return 0;
}
