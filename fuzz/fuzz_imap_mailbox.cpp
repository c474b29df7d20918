// LIST and SELECT replies and modified UTF-7 names from a hostile server: any
// input parses without a crash, names come out as valid UTF-8, and a decoded
// name encodes and decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "imap/zuImapUtils.h"
#include "text/zuUtf8.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    char separator;
    const std::string literal(text.substr(0, text.size() / 2));
    const std::string name = ParseListLine(text, separator, &literal);
    (void)name;

    const std::string decoded = TzuImapUtf7Encoder::Decode(text);
    if (!IsValidUtf8(decoded)) std::abort();
    if (TzuImapUtf7Encoder::Decode(TzuImapUtf7Encoder::Encode(decoded)) != decoded) std::abort();

    TzuStringList lines;
    lines.SetText(text);
    TzuImap4MailBoxInfo info;
    ParseSelectResponse(lines, "box", info);
    return 0;
}
