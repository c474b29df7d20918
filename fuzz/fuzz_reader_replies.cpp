// What the reader's window reads from a hostile server's reply lines: LIST
// attributes, FETCH flags and the text of a status reply. Any input is read
// without a crash, and the reply text is never longer than the line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/zuListingFacts.h"
#include "app/zuReadableError.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)ListLineIsNoSelect(line);
    (void)FetchLineFlags(line);
    if (ServerReplyText(line).size() > line.size()) std::abort();
    return 0;
}
