#include "crypto/zuSspiAuth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>

#include "base/zuAscii.h"
#include "crypto/zuNtlm.h"

namespace zu {

namespace {

constexpr std::uint32_t kCredentialsOutbound = 2;
// 1601-01-01 to 1970-01-01 in 100-nanosecond ticks.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

std::unique_ptr<char[]> Copy(std::string_view s, const char*& pointer, std::uint32_t& length) {
    if (s.empty()) return nullptr;
    auto copy = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(copy.get(), s.data(), s.size());
    copy[s.size()] = 0;
    pointer = copy.get();
    length = static_cast<std::uint32_t>(s.size());
    return copy;
}

void Wipe(std::unique_ptr<char[]>& copy, std::uint32_t length) {
    if (copy) OPENSSL_cleanse(copy.get(), length);
    copy.reset();
}

std::uint64_t SystemFileTime() {
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return kUnixEpochTicks + static_cast<std::uint64_t>(since1970.count() / 100);
}

void SystemRandom(std::span<std::uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        RaiseSspiError(zuSEC_E_INTERNAL_ERROR, "The Local Security Authority cannot be contacted");
}

}  // namespace

TzuAuthIdentity::TzuAuthIdentity(std::string_view userName, std::string_view password)
    : fPassword(password) {
    auto split = userName.find('\\');
    if (split == std::string_view::npos) split = userName.find('/');
    if (split == std::string_view::npos) {
        fUser = userName;
    } else {
        fDomain = userName.substr(0, split);
        fUser = userName.substr(split + 1);
    }
    ClearIdentity();
}

TzuAuthIdentity::~TzuAuthIdentity() {
    ClearIdentity();
}

const TzuAuthIdentityRecord* TzuAuthIdentity::GetIdentity() {
    ClearIdentity();
    fUserCopy = Copy(fUser, fRecord.User, fRecord.UserLength);
    fDomainCopy = Copy(fDomain, fRecord.Domain, fRecord.DomainLength);
    fPasswordCopy = Copy(fPassword.View(), fRecord.Password, fRecord.PasswordLength);
    return &fRecord;
}

void TzuAuthIdentity::ClearIdentity() {
    Wipe(fUserCopy, fRecord.UserLength);
    Wipe(fDomainCopy, fRecord.DomainLength);
    Wipe(fPasswordCopy, fRecord.PasswordLength);
    fRecord = TzuAuthIdentityRecord{};
    fRecord.Flags = 1;
}

// What a credentials handle stands for: who logs in and the NTLMv2 hash.
struct TzuNtAuthSspi::Credentials {
    std::string User;
    std::string Domain;
    TzuNtlmKey ResponseKey{};
    ~Credentials() { OPENSSL_cleanse(ResponseKey.data(), ResponseKey.size()); }
};

struct TzuNtAuthSspi::Context {
    bool Complete = false;
};

TzuNtAuthSspi::TzuNtAuthSspi() {
    FreeHandles();
}

TzuNtAuthSspi::~TzuNtAuthSspi() {
    FreeHandles();
}

void TzuNtAuthSspi::FreeHandles() {
    fContext.reset();
    fCredentials.reset();
}

void TzuNtAuthSspi::AcquireCredentials(std::string_view package, std::uint32_t credentialUse,
                                       TzuAuthIdentity* identity) {
    if (!AsciiEqualsIgnoreCase(package, "NTLM"))
        RaiseSspiError(zuSEC_E_SECPKG_NOT_FOUND, "The requested security package does not exist");
    if (credentialUse != kCredentialsOutbound)
        RaiseSspiError(zuSEC_E_UNSUPPORTED_FUNCTION, "The function requested is not supported");
    // There is no logged-on user's password to fall back on.
    const TzuAuthIdentityRecord* record = identity ? identity->GetIdentity() : nullptr;
    if (!record || !record->User) {
        if (identity) identity->ClearIdentity();
        RaiseSspiError(zuSEC_E_NO_CREDENTIALS,
                       "No credentials are available in the security package");
    }
    auto text = [](const char* p, std::uint32_t n) {
        return p ? std::string(p, n) : std::string();
    };
    auto credentials = std::make_unique<Credentials>();
    credentials->User = text(record->User, record->UserLength);
    credentials->Domain = text(record->Domain, record->DomainLength);
    credentials->ResponseKey =
        NtlmV2Hash(credentials->User, credentials->Domain,
                   record->Password ? std::string_view(record->Password, record->PasswordLength)
                                    : std::string_view());
    // The provider copies what it needs; the record's copies go at once.
    identity->ClearIdentity();
    fCredentials = std::move(credentials);
}

std::int32_t TzuNtAuthSspi::InitializeContext(std::span<const std::uint8_t> input,
                                              TzuByteArray& output) {
    if (!fCredentials) RaiseSspiError(zuSEC_E_INVALID_HANDLE, "The handle specified is invalid");
    if (!fContext) {
        // A server token with no negotiate sent before it belongs to no context.
        if (!input.empty())
            RaiseSspiError(zuSEC_E_INVALID_HANDLE, "The handle specified is invalid");
        fContext = std::make_unique<Context>();
        output = NtlmNegotiateMessage();
        return zuSEC_I_CONTINUE_NEEDED;
    }
    if (fContext->Complete)
        RaiseSspiError(zuSEC_E_INVALID_HANDLE, "The handle specified is invalid");

    const TzuNtlmChallenge challenge = NtlmParseChallenge(input);
    TzuNtlmAuthenticateInput in;
    in.User = fCredentials->User;
    in.Domain = fCredentials->Domain;
    in.Workstation = fWorkstation;
    // The server's clock, when it names it, keeps the response inside its
    // time window.
    in.Time = challenge.Timestamp ? *challenge.Timestamp
                                  : (fTimeSource ? fTimeSource() : SystemFileTime());
    if (fRandomSource)
        fRandomSource(in.ClientChallenge);
    else
        SystemRandom(in.ClientChallenge);
    output = NtlmAuthenticateMessage(fCredentials->ResponseKey, challenge, in);
    fContext->Complete = true;
    return zuSEC_E_OK;
}

bool TzuNtAuthSspi::GenerateToken(std::string_view package, TzuStream& tokenBuffer,
                                  std::string_view /*targetName*/, TzuAuthIdentity* identity) {
    const std::int64_t position = tokenBuffer.Position();
    const std::int64_t n = tokenBuffer.Size() - position;
    TzuByteArray input;
    if (n <= 0) {
        FreeHandles();
        try {
            AcquireCredentials(package, kCredentialsOutbound, identity);
        } catch (const EzuSSPIError& e) {
            fLastStatus = e.ErrorCode();
            throw;
        }
    } else {
        input.resize(static_cast<std::size_t>(n));
        tokenBuffer.ReadBuffer(input.data(), n);
    }
    TzuByteArray output;
    try {
        fLastStatus = InitializeContext(input, output);
    } catch (const EzuSSPIError& e) {
        fLastStatus = e.ErrorCode();
        throw;
    }
    const bool complete = fLastStatus == zuSEC_E_OK || fLastStatus == zuSEC_I_COMPLETE_NEEDED;
    if (!output.empty()) {
        tokenBuffer.SetSize(0);
        tokenBuffer.WriteBytes(output);
        tokenBuffer.SetPosition(0);
    }
    return complete;
}

}  // namespace zu
