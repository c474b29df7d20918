#include "mail/zuMessageSource.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zu::detail {

namespace {

// Bit i set where byte i of the 64 at `p` equals `c`.
inline std::uint64_t Mask64(const char* p, char c) {
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi8(c);
    std::uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        m |= static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, k))))
             << (16 * i);
    }
    return m;
#else
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(p[i] == c) << i;
    return m;
#endif
}

}  // namespace

void AppendLineStarts(std::string_view text, std::vector<std::uint32_t>& starts) {
    const std::size_t n = text.size();
    if (n == 0) return;
    const char* const data = text.data();
    starts.push_back(0);
    // Bit i of a block's mask marks a line end after byte i: an LF, or a CR
    // that no LF follows.
    auto add = [&](std::uint64_t lf, std::uint64_t cr, bool nextIsLf, std::size_t base) {
        std::uint64_t ends =
            lf | (cr & ~((lf >> 1) | (static_cast<std::uint64_t>(nextIsLf) << 63)));
        while (ends) {
            const std::size_t next = base + static_cast<std::size_t>(std::countr_zero(ends)) + 1;
            ends &= ends - 1;
            if (next < n) starts.push_back(static_cast<std::uint32_t>(next));
        }
    };
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const std::uint64_t lf = Mask64(data + i, '\n');
        const std::uint64_t cr = Mask64(data + i, '\r');
        if ((lf | cr) == 0) continue;
        add(lf, cr, i + 64 < n && data[i + 64] == '\n', i);
    }
    if (i < n) {
        // The tail, padded with bytes that end no line.
        char tail[64] = {};
        std::memcpy(tail, data + i, n - i);
        add(Mask64(tail, '\n'), Mask64(tail, '\r'), false, i);
    }
}

TzuMessageBytes::TzuMessageBytes(std::string bytes) : fOwnString(std::move(bytes)) {
    fBytes = fOwnString;
    Index();
}

TzuMessageBytes::TzuMessageBytes(TzuByteBuffer bytes) : fOwnBuffer(std::move(bytes)) {
    fBytes = fOwnBuffer.View();
    Index();
}

void TzuMessageBytes::Index() {
    if (fBytes.size() >= UINT32_MAX) throw EzuRangeError("Message too large");
    // Room for lines of a typical length up front; a message of shorter lines
    // grows the index as it goes.
    fStarts.reserve(fBytes.size() / 64 + 16);
    AppendLineStarts(fBytes, fStarts);
    fStarts.push_back(static_cast<std::uint32_t>(fBytes.size()));
    if (fStarts.capacity() > fStarts.size() + fStarts.size() / 2 + 1024) fStarts.shrink_to_fit();
}

}  // namespace zu::detail
