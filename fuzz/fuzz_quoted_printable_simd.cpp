// The vector quoted-printable decoder against the scalar one on arbitrary text:
// the same bytes at every level, in one piece and in blocks (what a block leaves
// unconsumed is offered again at the front of the next one).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/zuSimd.h"
#include "text/zuTransferCodec.h"

using namespace zu::detail;

namespace {

std::string Decode(const std::uint8_t* data, std::size_t size, TzuSimdLevel level,
                   std::size_t block) {
    TzuQuotedPrintableDecoder d(level);
    std::string result;
    std::vector<std::uint8_t> pending, out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t take = std::min(block, size - at);
        pending.insert(pending.end(), data + at, data + at + take);
        at += take;
        const bool last = at == size;
        out.resize(d.MaxOutput(pending.size()));
        const auto step = d.Step(pending, out, last);
        if (step.written > out.size() || step.consumed > pending.size()) std::abort();
        result.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.written));
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<std::ptrdiff_t>(step.consumed));
        if (last) {
            if (!pending.empty()) std::abort();  // the last block is always consumed
            return result;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t block = 1 + data[0] * 3;
    ++data;
    --size;
    const std::string whole = Decode(data, size, TzuSimdLevel::slScalar, size + 1);
    if (Decode(data, size, TzuSimdLevel::slScalar, block) != whole) std::abort();
    for (const auto level : {TzuSimdLevel::slSsse3, TzuSimdLevel::slAvx2}) {
        if (UsableSimdLevel(level) != level) continue;
        if (Decode(data, size, level, size + 1) != whole) std::abort();
        if (Decode(data, size, level, block) != whole) std::abort();
    }
    return 0;
}
