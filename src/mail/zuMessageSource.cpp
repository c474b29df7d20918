#include "mail/zuMessageSource.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zu::detail {

namespace {

// The line ends among 16 bytes as a bit mask, bit i for the byte after which
// a line ends: an LF, or a CR that no LF follows. `nextIsLf` tells whether the
// byte after the 16 is an LF.
inline std::uint32_t LineEndMask(const char* p, bool nextIsLf) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto lf =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    const auto cr =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
#else
    std::uint32_t lf = 0, cr = 0;
    for (int i = 0; i < 16; ++i) {
        lf |= static_cast<std::uint32_t>(p[i] == '\n') << i;
        cr |= static_cast<std::uint32_t>(p[i] == '\r') << i;
    }
#endif
    const std::uint32_t lfNext = (lf >> 1) | (static_cast<std::uint32_t>(nextIsLf) << 15);
    return lf | (cr & ~lfNext);
}

}  // namespace

void AppendLineStarts(std::string_view text, std::vector<std::uint32_t>& starts) {
    const std::size_t n = text.size();
    if (n == 0) return;
    const char* const data = text.data();
    auto add = [&](std::uint32_t mask, std::size_t base) {
        while (mask) {
            const std::size_t next = base + static_cast<std::size_t>(std::countr_zero(mask)) + 1;
            mask &= mask - 1;
            if (next < n) starts.push_back(static_cast<std::uint32_t>(next));
        }
    };
    starts.push_back(0);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const bool nextIsLf = i + 16 < n && data[i + 16] == '\n';
        if (const std::uint32_t mask = LineEndMask(data + i, nextIsLf)) add(mask, i);
    }
    if (i < n) {
        // The tail, padded with bytes that end no line.
        char tail[16] = {};
        std::memcpy(tail, data + i, n - i);
        add(LineEndMask(tail, false), i);
    }
}

TzuMessageBytes::TzuMessageBytes(std::string bytes) : fBytes(std::move(bytes)) {
    if (fBytes.size() >= UINT32_MAX) throw EzuRangeError("Message too large");
    // Room for lines of a typical length up front; a message of shorter lines
    // grows the index as it goes.
    fStarts.reserve(fBytes.size() / 64 + 16);
    AppendLineStarts(fBytes, fStarts);
    fStarts.push_back(static_cast<std::uint32_t>(fBytes.size()));
    if (fStarts.capacity() > fStarts.size() + fStarts.size() / 2 + 1024) fStarts.shrink_to_fit();
}

}  // namespace zu::detail
