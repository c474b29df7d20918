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

}  // namespace zu
