// SOCKS proxy replies from a hostile proxy, fed one byte at a time as a slow
// proxy would send them: the reader must ask for a bounded number of bytes,
// never fewer than it already has while the reply is incomplete, refuse with
// its own error class only, and reach the same verdict as when the reply
// arrives whole. The first byte picks the reply's kind and whether the login
// was offered beside no authentication.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/zuSocksReply.h"

using namespace zu;

namespace {

constexpr std::size_t kLongestReply = 4 + 1 + 255 + 2;

enum class TVerdict { vIncomplete, vGranted, vRefused };

struct TOutcome {
    TVerdict Verdict = TVerdict::vIncomplete;
    std::size_t Used = 0;
    std::int32_t Code = 0;
};

TOutcome ByteByByte(TzuSocksReplyKind kind, std::span<const std::uint8_t> offered,
                    std::span<const std::uint8_t> data) {
    TOutcome out;
    try {
        for (std::size_t have = 1; have <= data.size(); ++have) {
            const auto reply = data.first(have);
            out.Used = have;
            const std::size_t size = SocksReplySize(kind, reply);
            if (size > kLongestReply || size == 0) std::abort();
            // The bytes asked for never go past the reply's end.
            if (have > size) std::abort();
            const bool complete = CheckSocksReply(kind, reply, offered);
            if (complete != (have == size)) std::abort();
            if (complete) {
                out.Verdict = TVerdict::vGranted;
                return out;
            }
        }
    } catch (const EzuSocksFirewallError& e) {
        out.Verdict = TVerdict::vRefused;
        out.Code = e.ErrorCode();
        if (e.Message().empty()) std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto kind = static_cast<TzuSocksReplyKind>(data[0] % 4);
    static constexpr std::uint8_t kMethods[] = {zuSocks5NoAuthentication, zuSocks5UserPassword};
    const std::span<const std::uint8_t> offered(kMethods, (data[0] & 4) ? 2 : 1);
    const std::span<const std::uint8_t> reply(data + 1, size - 1);
    const TOutcome slow = ByteByByte(kind, offered, reply);
    if (slow.Verdict == TVerdict::vIncomplete) return 0;
    // The same bytes at once, as far as the slow reader took them.
    TOutcome whole;
    try {
        const auto taken = reply.first(slow.Used);
        SocksReplySize(kind, taken);
        whole.Verdict =
            CheckSocksReply(kind, taken, offered) ? TVerdict::vGranted : TVerdict::vIncomplete;
    } catch (const EzuSocksFirewallError& e) {
        whole.Verdict = TVerdict::vRefused;
        whole.Code = e.ErrorCode();
    }
    if (whole.Verdict != slow.Verdict || whole.Code != slow.Code) std::abort();
    return 0;
}
