// zu-mimedump's output (DumpMessage) for any message, loaded as exact bytes or
// as lines: always one valid JSON value, and valid UTF-8.
#include <cstdint>
#include <string_view>

#include "base/zuException.h"
#include "fuzz_check.h"
#include "mail/zuMailMessage.h"
#include "mimedump.h"
#include "text/zuUtf8.h"
#include "zuJsonCheck.h"

using namespace zu;
using zu::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
    TzuMailMessage msg;
    std::string out;
    try {
        out = DumpMessage(msg, message, (data[0] & 1) != 0);
    } catch (const EzuException&) {
        return 0;
    }
    Check(IsValidUtf8(out));
    Check(test::TzuJsonCheck::IsJson(out));
    return 0;
}
