// The server's NTLM challenge is untrusted: the parser must accept it or raise
// the invalid-token status, never read outside it, and what it accepts must
// answer with an authenticate message whose fields stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "auth/zuNtlm.h"
#include "auth/zuSspiAuth.h"
#include "base/zuStream.h"

using namespace zu;

namespace {

std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    TzuNtlmChallenge challenge;
    try {
        challenge = NtlmParseChallenge(message);
    } catch (const EzuSSPIError& e) {
        if (e.ErrorCode() != zuSEC_E_INVALID_TOKEN) std::abort();
        return 0;
    }
    if (challenge.TargetName.size() > size || challenge.TargetInfo.size() > size) std::abort();

    TzuAuthIdentity identity("Domain\\User", "Password");
    TzuNtAuthClientSspi client;
    client.SetTimeSource([] { return std::uint64_t{0}; });
    client.SetRandomSource([](std::span<std::uint8_t> out) {
        for (auto& b : out) b = 0xaa;
    });
    TzuMemoryStream token;
    if (client.GenerateToken("NTLM", token, "", &identity)) std::abort();
    token.Clear();
    token.WriteBytes(message);
    token.SetPosition(0);
    try {
        if (!client.GenerateToken("NTLM", token, "", &identity)) std::abort();
    } catch (const EzuSSPIError& e) {
        // Only a target info too long for a response field is refused here.
        if (e.ErrorCode() != zuSEC_E_INVALID_TOKEN || challenge.TargetInfo.size() < 0xFFFF - 48)
            std::abort();
        return 0;
    }
    const std::span<const std::uint8_t> out = token.Bytes();
    if (out.size() < 64 || Le(out, 8, 4) != 3) std::abort();
    for (std::size_t field = 12; field <= 52; field += 8) {
        const std::size_t length = Le(out, field, 2);
        const std::size_t offset = Le(out, field + 4, 4);
        if (offset < 64 || offset + length > out.size()) std::abort();
    }
    if (Le(out, 20, 2) != 16 + 28 + challenge.TargetInfo.size() + 4) std::abort();
    return 0;
}
