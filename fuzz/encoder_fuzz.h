// The common harness of the decoder fuzz targets. The first input byte picks the
// settings, the rest is the encoded text. Decoding it in one piece, in small
// blocks read in place and in blocks read from a stream that gives out a few bytes
// at a time must agree (also on whether it fails), and what decodes must survive
// encoding and decoding again unchanged. Base64 text must also decode as the
// pieces between its "=" signs decoded one by one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/zuStream.h"
#include "text/trickle_stream.h"
#include "mail/zuEncoder.h"

namespace zu::fuzz {

using TzuTrickleStream = zu::test::TrickleStream;

// Decodes `source` into a string; false when the decoder refused the text.
inline bool DecodeStream(TzuEncoder& encoder, TzuStream& source, std::string& out) {
    TzuMemoryStream decoded;
    try {
        encoder.Decode(source, decoded);
    } catch (const EzuEncoderError&) {
        return false;
    }
    out.assign(decoded.View());
    return true;
}

inline int FuzzDecoder(TzuEncodeMethod method, const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t options = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto policy =
        options & 1 ? TzuEncodeErrorProcessing::epContinue : TzuEncodeErrorProcessing::epStop;

    TzuEncoder whole, blocks;
    for (TzuEncoder* e : {&whole, &blocks}) {
        e->SetEncodeMethod(method);
        e->SetErrorProcessing(policy);
    }
    blocks.SetBatchSize(1 + (options >> 1) % 64 * 5);

    std::string expected;
    bool decodes = true;
    try {
        const TzuByteArray bytes = whole.DecodeBytes(text);
        expected.assign(bytes.begin(), bytes.end());
    } catch (const EzuEncoderError&) {
        decodes = false;
    }
    std::string got;
    TzuMemoryStream inPlace(text);
    if (DecodeStream(blocks, inPlace, got) != decodes || (decodes && got != expected)) std::abort();
    TzuTrickleStream trickle(text);
    if (DecodeStream(blocks, trickle, got) != decodes || (decodes && got != expected)) std::abort();
    if (!decodes) return 0;
    if (method == TzuEncodeMethod::cmBase64 && expected.size() > text.size() / 4 * 3 + 3)
        std::abort();
    if (method == TzuEncodeMethod::cmBase64 && policy == TzuEncodeErrorProcessing::epStop) {
        // "=" ends a quantum: the text decodes as its "="-free pieces one by one.
        std::string pieces;
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t to = std::min(text.find('=', from), text.size());
            const TzuByteArray bytes = whole.DecodeBytes(text.substr(from, to - from));
            pieces.append(bytes.begin(), bytes.end());
            from = to + 1;
        }
        if (pieces != expected) std::abort();
    }

    TzuEncoder coder;
    coder.SetEncodeMethod(method);
    coder.SetCharsPerLine(options % 150);
    coder.SetSuppressCrlf(options & 2);
    const std::string again = coder.EncodeBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()));
    if (coder.DecodeString(again) != expected) std::abort();
    return 0;
}

}  // namespace zu::fuzz
