// The vector kernels of the base64 decoder: a filter that turns alphabet text
// into sextets while it passes over line breaks and spaces, and a packer that
// turns sextets into bytes. The decoder keeps the state machine; these only do
// the bulk between the bytes that need it ("=" and bytes outside the alphabet).
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/zuSimd.h"

namespace zu::detail {

struct TzuSextetRun {
    std::size_t read = 0;    // bytes of the input taken
    std::size_t staged = 0;  // sextets written
    bool stopped = false;    // the byte at `read` is neither alphabet nor CR, LF, space
};

// The room `sextets` needs beyond the length of the input.
constexpr std::size_t kBase64FilterSlack = 64;

// Reads whole vectors of `in` (`n` bytes) while they hold only alphabet
// characters, CR, LF and space, writing the alphabet characters' sextets to
// `sextets` (room for n + kBase64FilterSlack). Stops before the first other byte,
// or where less than a vector is left. `level` is above slScalar.
TzuSextetRun FilterBase64(TzuSimdLevel level, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* sextets);

// Packs `count` sextets (a multiple of 4) into count / 4 * 3 bytes at `out`, and
// may write up to 8 bytes of scratch after them. Returns the bytes written.
std::size_t PackSextets(TzuSimdLevel level, const std::uint8_t* sextets, std::size_t count,
                        std::uint8_t* out);

}  // namespace zu::detail
