// The vector base64 decoder against the scalar one on arbitrary text (line
// breaks, "=" anywhere, bytes outside the alphabet): at every level the same
// bytes, the same place of failure, in one piece and in blocks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/zuSimd.h"
#include "text/zuTransferCodec.h"

using namespace zu::detail;

namespace {

struct Result {
    std::string bytes;
    std::size_t consumed = 0;
    bool failed = false;
    bool operator==(const Result&) const = default;
};

Result Decode(const std::uint8_t* data, std::size_t size, bool skipForeign, TzuSimdLevel level,
              std::size_t block) {
    TzuBase64Decoder d(skipForeign, level);
    Result r;
    std::vector<std::uint8_t> out;
    // A block shorter than kMinBlock that is not the last may be left wholly
    // unconsumed; it is offered again with more after it, as the encoder does.
    std::size_t want = block;
    do {
        const std::size_t n = std::min(want, size - r.consumed);
        const bool last = r.consumed + n == size;
        out.resize(d.MaxOutput(n));
        const auto step = d.Step({data + r.consumed, n}, out, last);
        if (step.written > d.MaxOutput(n)) std::abort();
        r.bytes.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.written));
        r.consumed += step.consumed;
        if (step.failed) {
            r.failed = true;
            break;
        }
        if (step.consumed == 0 && n > 0) {
            if (last || n >= TzuTransferCodec::kMinBlock) std::abort();
            want = std::max(2 * n, TzuTransferCodec::kMinBlock);
        } else {
            want = block;
        }
    } while (r.consumed < size);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool skipForeign = data[0] & 1;
    const std::size_t block = 1 + (data[0] >> 1) * 33;
    ++data;
    --size;
    const Result whole = Decode(data, size, skipForeign, TzuSimdLevel::slScalar, size + 1);
    if (Decode(data, size, skipForeign, TzuSimdLevel::slScalar, block) != whole) std::abort();
    for (const auto level : {TzuSimdLevel::slSsse3, TzuSimdLevel::slAvx2}) {
        if (UsableSimdLevel(level) != level) continue;
        if (Decode(data, size, skipForeign, level, size + 1) != whole) std::abort();
        if (Decode(data, size, skipForeign, level, block) != whole) std::abort();
    }
    return 0;
}
