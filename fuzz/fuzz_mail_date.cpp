// Mail dates from outside: any text gives a date or EzuConvertError, nothing else.
#include <cstdint>
#include <string_view>

#include "base/zuException.h"
#include "mail/zuMailDate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zu::TDateTime date, bias;
    try {
        zu::ParseMailDate(text, date, bias);
    } catch (const zu::EzuConvertError&) {
    }
    try {
        zu::ParseTimeText(text);
    } catch (const zu::EzuConvertError&) {
    }
    zu::ParseTimeZoneBias(text);
    return 0;
}
