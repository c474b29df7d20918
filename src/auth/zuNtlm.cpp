#include "auth/zuNtlm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unicode/uchar.h>

#include <cstring>
#include <string>

#include "auth/zuMd4.h"
#include "net/zuSspi.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::size_t kChallengeFixedSize = 48;
constexpr std::size_t kAuthenticateFixedSize = 64;
constexpr std::uint16_t kMsvAvEOL = 0;
constexpr std::uint16_t kMsvAvTimestamp = 7;

[[noreturn]] void RaiseInvalidToken() {
    RaiseSspiError(zuSEC_E_INVALID_TOKEN, "The token supplied to the function is invalid");
}

std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint64_t(Le32(b, at)) | std::uint64_t(Le32(b, at + 4)) << 32;
}

void PutLe16(TzuByteArray& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(TzuByteArray& out, std::size_t at, std::uint32_t v) {
    PutLe16(out, at, v);
    PutLe16(out, at + 2, v >> 16);
}
void AppendLe64(TzuByteArray& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The bytes a security buffer (length, maximum length, offset) names.
TzuByteArray Field(std::span<const std::uint8_t> message, std::size_t at) {
    const std::size_t length = Le16(message, at);
    const std::size_t offset = Le32(message, at + 4);
    if (length == 0) return {};
    if (offset > message.size() || length > message.size() - offset) RaiseInvalidToken();
    return TzuByteArray(message.begin() + offset, message.begin() + offset + length);
}

// Walks the AV pairs up to MsvAvEOL; a pair that runs past the end, or a list
// without MsvAvEOL, is a bad token.
std::optional<std::uint64_t> CheckTargetInfo(std::span<const std::uint8_t> info) {
    std::optional<std::uint64_t> timestamp;
    std::size_t pos = 0;
    while (true) {
        if (info.size() - pos < 4) RaiseInvalidToken();
        const std::uint16_t id = Le16(info, pos);
        const std::size_t length = Le16(info, pos + 2);
        pos += 4;
        if (length > info.size() - pos) RaiseInvalidToken();
        if (id == kMsvAvEOL) return timestamp;
        if (id == kMsvAvTimestamp && length == 8) timestamp = Le64(info, pos);
        pos += length;
    }
}

// UTF-16LE of UTF-8 text, upper-cased per code unit when asked (as the
// NTLMv2 hash upper-cases the user name).
TzuByteArray Utf16Le(std::string_view text, bool upper = false) {
    std::u16string units = Utf8Decode(text);
    TzuByteArray out;
    out.reserve(units.size() * 2);
    for (char16_t& u : units) {
        char16_t c = u;
        if (upper && !U16_IS_SURROGATE(c)) {
            const UChar32 mapped = u_toupper(c);
            if (mapped <= 0xFFFF) c = static_cast<char16_t>(mapped);
        }
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        u = 0;
    }
    return out;
}

void Wipe(TzuByteArray& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

TzuNtlmKey HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a,
                   std::span<const std::uint8_t> b = {}) {
    TzuByteArray data(a.begin(), a.end());
    data.insert(data.end(), b.begin(), b.end());
    TzuNtlmKey out{};
    unsigned int length = 0;
    const unsigned char* ok = HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(),
                                   data.size(), out.data(), &length);
    Wipe(data);
    if (!ok || length != out.size())
        RaiseSspiError(zuSEC_E_INTERNAL_ERROR, "The Local Security Authority cannot be contacted");
    return out;
}

}  // namespace

TzuNtlmChallenge NtlmParseChallenge(std::span<const std::uint8_t> message) {
    if (message.size() < kChallengeFixedSize) RaiseInvalidToken();
    if (std::memcmp(message.data(), kSignature, sizeof kSignature) != 0) RaiseInvalidToken();
    if (Le32(message, 8) != 2) RaiseInvalidToken();
    TzuNtlmChallenge challenge;
    challenge.TargetName = Field(message, 12);
    challenge.Flags = Le32(message, 20);
    std::memcpy(challenge.ServerChallenge.data(), message.data() + 24, 8);
    challenge.TargetInfo = Field(message, 40);
    if (!challenge.TargetInfo.empty()) challenge.Timestamp = CheckTargetInfo(challenge.TargetInfo);
    return challenge;
}

TzuByteArray NtlmNegotiateMessage() {
    TzuByteArray out(32, 0);
    std::memcpy(out.data(), kSignature, sizeof kSignature);
    PutLe32(out, 8, 1);
    PutLe32(out, 12, zuNtlmClientFlags);
    // No domain or workstation is supplied: both fields point at the end.
    PutLe32(out, 20, 32);
    PutLe32(out, 28, 32);
    return out;
}

TzuNtlmKey NtlmNtHash(std::string_view password) {
    TzuByteArray unicode = Utf16Le(password);
    const TzuNtlmKey hash = Md4(unicode);
    Wipe(unicode);
    return hash;
}

TzuNtlmKey NtlmV2Hash(std::string_view user, std::string_view domain, std::string_view password) {
    TzuNtlmKey ntHash = NtlmNtHash(password);
    const TzuByteArray userDomain = [&] {
        TzuByteArray a = Utf16Le(user, true);
        const TzuByteArray d = Utf16Le(domain);
        a.insert(a.end(), d.begin(), d.end());
        return a;
    }();
    const TzuNtlmKey key = HmacMd5(ntHash, userDomain);
    OPENSSL_cleanse(ntHash.data(), ntHash.size());
    return key;
}

TzuNtlmResponses NtlmV2Responses(const TzuNtlmKey& responseKey, const TzuNtlmChallenge& challenge,
                                 std::uint64_t time, const TzuNtlmNonce& clientChallenge) {
    TzuByteArray temp = {1, 1, 0, 0, 0, 0, 0, 0};
    AppendLe64(temp, time);
    temp.insert(temp.end(), clientChallenge.begin(), clientChallenge.end());
    temp.insert(temp.end(), 4, 0);
    temp.insert(temp.end(), challenge.TargetInfo.begin(), challenge.TargetInfo.end());
    temp.insert(temp.end(), 4, 0);

    TzuNtlmResponses r;
    const TzuNtlmKey proof = HmacMd5(responseKey, challenge.ServerChallenge, temp);
    r.NtResponse.assign(proof.begin(), proof.end());
    r.NtResponse.insert(r.NtResponse.end(), temp.begin(), temp.end());

    const TzuNtlmKey lm = HmacMd5(responseKey, challenge.ServerChallenge, clientChallenge);
    r.LmResponse.assign(lm.begin(), lm.end());
    r.LmResponse.insert(r.LmResponse.end(), clientChallenge.begin(), clientChallenge.end());
    return r;
}

TzuByteArray NtlmAuthenticateMessage(const TzuNtlmKey& responseKey,
                                     const TzuNtlmChallenge& challenge,
                                     const TzuNtlmAuthenticateInput& input) {
    const bool unicode = (challenge.Flags & zuNTLMSSP_NEGOTIATE_UNICODE) != 0;
    const std::uint32_t shared = zuNtlmClientFlags | zuNTLMSSP_NEGOTIATE_TARGET_INFO;
    const std::uint32_t flags =
        (challenge.Flags & shared & ~(zuNTLMSSP_NEGOTIATE_UNICODE | zuNTLM_NEGOTIATE_OEM)) |
        (unicode ? zuNTLMSSP_NEGOTIATE_UNICODE : zuNTLM_NEGOTIATE_OEM);
    auto text = [unicode](std::string_view s) {
        return unicode ? Utf16Le(s) : TzuByteArray(s.begin(), s.end());
    };
    const TzuByteArray domain = text(input.Domain);
    const TzuByteArray user = text(input.User);
    const TzuByteArray workstation = text(input.Workstation);
    const TzuNtlmResponses responses =
        NtlmV2Responses(responseKey, challenge, input.Time, input.ClientChallenge);

    TzuByteArray out(kAuthenticateFixedSize, 0);
    std::memcpy(out.data(), kSignature, sizeof kSignature);
    PutLe32(out, 8, 3);
    auto put = [&out](std::size_t at, const TzuByteArray& data) {
        if (data.size() > 0xFFFF) RaiseInvalidToken();
        PutLe16(out, at, static_cast<std::uint32_t>(data.size()));
        PutLe16(out, at + 2, static_cast<std::uint32_t>(data.size()));
        PutLe32(out, at + 4, static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), data.begin(), data.end());
    };
    put(28, domain);
    put(36, user);
    put(44, workstation);
    put(12, responses.LmResponse);
    put(20, responses.NtResponse);
    put(52, {});
    PutLe32(out, 60, flags);
    return out;
}

}  // namespace zu
