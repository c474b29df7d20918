// The line loader on arbitrary bytes, in several charsets and chunk sizes: the
// chunked load must give the same lines as the whole load, and the lines of a
// known charset must be valid UTF-8. The vector line index must split the bytes
// as a byte-by-byte scan does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "text/zuLineIndex.h"
#include "text/zuStringsUtils.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {

// A line runs to the next CR or LF; a CR is passed over, then an LF.
void CheckLineIndex(std::string_view text) {
    const TzuLineIndex index(text);
    std::size_t pos = 0, i = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        if (i >= index.Count() || index.Start(i) != pos ||
            index.Line(text, i) != text.substr(pos, end - pos))
            std::abort();
        ++i;
        pos = end;
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    if (i != index.Count()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kCharSets[] = {"", "utf-8", "koi8-r", "utf-16", "iso-2022-jp", "gbk"};
    const char* charSet = kCharSets[data[0] % 6];
    const int batch = 1 + (data[0] >> 3);
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    CheckLineIndex(body);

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
