// The base64 decoder on arbitrary text, in one piece and in blocks.
#include <cstddef>
#include <cstdint>

#include "encoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zu::fuzz::FuzzDecoder(zu::TzuEncodeMethod::cmBase64, data, size);
}
