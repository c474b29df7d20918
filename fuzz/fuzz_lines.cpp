// The line loader on arbitrary bytes, in several charsets and chunk sizes: the
// chunked load must give the same lines as the whole load, and the lines of a
// known charset must be valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "text/zuStringsUtils.h"
#include "text/zuUtf8.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kCharSets[] = {"", "utf-8", "koi8-r", "utf-16", "iso-2022-jp", "gbk"};
    const char* charSet = kCharSets[data[0] % 6];
    const int batch = 1 + (data[0] >> 3);
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    TzuStringList whole, chunked;
    TzuMemoryStream s1(body), s2(body);
    TzuStringsUtils(whole, charSet).LoadStrings(s1);
    TzuStringsUtils loader(chunked, charSet);
    loader.SetBatchSize(batch);
    loader.LoadStrings(s2);
    // Stateless charsets must not depend on where the chunks are cut.
    if (data[0] % 6 < 3 && whole.Lines() != chunked.Lines()) std::abort();
    if (*charSet)
        for (const auto& line : chunked)
            if (!IsValidUtf8(line)) std::abort();
    return 0;
}
