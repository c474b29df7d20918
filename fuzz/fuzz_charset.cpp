// Decoding arbitrary bytes from a charset gives valid UTF-8, in one piece or in
// many; encoding that text again never fails. Reading for display gives valid
// UTF-8 too, and leaves valid UTF-8 as it is.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kCharSets[] = {"utf-8", "windows-1251", "koi8-r", "iso-2022-jp",
                                            "gbk",   "shift_jis",    "utf-16", "utf-7",
                                            "big5",  "euc-kr",       "latin1", "gb18030"};
    const char* charSet = kCharSets[data[0] % 12];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::string text = TzuTranslator::GetString(bytes, charSet);
    if (!IsValidUtf8(text)) std::abort();

    TzuCharsetDecoder decoder(charSet);
    std::string pieces;
    const std::size_t step = 1 + (data[0] >> 4);
    for (std::size_t i = 0; i < bytes.size(); i += step)
        decoder.Decode(bytes.subspan(i, std::min(step, bytes.size() - i)), pieces,
                       i + step >= bytes.size());
    if (!IsValidUtf8(pieces)) std::abort();

    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string readable = TzuTranslator::GetReadableString(raw, charSet);
    if (!IsValidUtf8(readable)) std::abort();
    if (data[0] % 12 == 0 && IsValidUtf8(raw) && readable != raw) std::abort();

    TzuTranslator::GetBytes(text, charSet);
    TzuTranslator::GetBytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), charSet);
    return 0;
}
