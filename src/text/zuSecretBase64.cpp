#include "text/zuSecretBase64.h"

#include "text/zuTransferCodec.h"

namespace zu {

TzuSecret Base64Secret(std::span<const std::uint8_t> bytes) {
    detail::TzuBase64Encoder encoder(0);
    TzuSecret out;
    const auto room = out.Extend(encoder.MaxOutput(bytes.size()));
    const detail::TzuCodecStep step = encoder.Step(bytes, room, true);
    out.Resize(step.written);
    return out;
}

TzuSecret Base64DecodeSecret(std::string_view text) {
    detail::TzuBase64Decoder decoder(true);
    TzuSecret out;
    auto in = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        const std::size_t before = out.Size();
        const auto room = out.Extend(decoder.MaxOutput(in.size()));
        const detail::TzuCodecStep step = decoder.Step(in, room, true);
        out.Resize(before + step.written);
        if (step.consumed == 0) break;
        in = in.subspan(step.consumed);
    }
    return out;
}

}  // namespace zu
