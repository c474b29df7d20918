// The NTLM login's client side: an explicit identity, and one client context
// advanced a token at a time the way the security provider does it
// (0x00090312 while the server must answer, 0 when complete). Only NTLMv2
// and LMv2 responses are produced.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/zuSecret.h"
#include "base/zuStream.h"
#include "net/zuSspi.h"

namespace zu {

// The identity as the provider takes it: pointers to zero-terminated copies
// and their lengths in characters; flags 1 = the strings are 8-bit.
struct TzuAuthIdentityRecord {
    const char* User = nullptr;
    std::uint32_t UserLength = 0;
    const char* Domain = nullptr;
    std::uint32_t DomainLength = 0;
    const char* Password = nullptr;
    std::uint32_t PasswordLength = 0;
    std::uint32_t Flags = 0;
};

class TzuAuthIdentity {
  public:
    // "DOMAIN\user" or "DOMAIN/user" (the first backslash, else the first
    // slash, splits); a name without either has no domain.
    TzuAuthIdentity(std::string_view userName, std::string_view password);
    ~TzuAuthIdentity();
    TzuAuthIdentity(const TzuAuthIdentity&) = delete;
    TzuAuthIdentity& operator=(const TzuAuthIdentity&) = delete;

    const std::string& User() const { return fUser; }
    const std::string& Domain() const { return fDomain; }
    const TzuSecret& Password() const { return fPassword; }

    // Fills the record with fresh copies of the non-empty parts; valid until
    // the next call, ClearIdentity or destruction.
    const TzuAuthIdentityRecord* GetIdentity();
    // Wipes and frees the copies.
    void ClearIdentity();

  private:
    std::string fUser;
    std::string fDomain;
    TzuSecret fPassword;
    TzuAuthIdentityRecord fRecord;
    std::unique_ptr<char[]> fUserCopy;
    std::unique_ptr<char[]> fDomainCopy;
    std::unique_ptr<char[]> fPasswordCopy;
};

class TzuNtAuthSspi : public TzuSspi {
  public:
    // 100-nanosecond ticks since 1601-01-01 (UTC).
    using TzuTimeSource = std::function<std::uint64_t()>;
    using TzuRandomSource = std::function<void(std::span<std::uint8_t>)>;

    TzuNtAuthSspi();
    ~TzuNtAuthSspi() override;

    void FreeHandles();
    // Takes the identity's user, domain and NTLMv2 hash (the password itself
    // is not kept). Only the package "NTLM" and outbound use (2) exist; no
    // identity, or one without a user name, raises 0x8009030E.
    void AcquireCredentials(std::string_view package, std::uint32_t credentialUse,
                            TzuAuthIdentity* identity);
    // One step: an empty rest of `tokenBuffer` starts afresh and leaves the
    // negotiate token (false); the server's challenge there leaves the
    // authenticate token (true). The target name is not part of NTLMv2's
    // response here.
    bool GenerateToken(std::string_view package, TzuStream& tokenBuffer,
                       std::string_view targetName, TzuAuthIdentity* identity);

    // The status of the last step.
    std::int32_t LastStatus() const { return fLastStatus; }

    // The workstation name sent with the authenticate token (none by default).
    void SetWorkstation(std::string name) { fWorkstation = std::move(name); }
    // Where the response's time and client challenge come from; the system
    // clock and OpenSSL's generator unless set.
    void SetTimeSource(TzuTimeSource source) { fTimeSource = std::move(source); }
    void SetRandomSource(TzuRandomSource source) { fRandomSource = std::move(source); }

  private:
    struct Credentials;
    struct Context;

    std::int32_t InitializeContext(std::span<const std::uint8_t> input, TzuByteArray& output);

    std::unique_ptr<Credentials> fCredentials;
    std::unique_ptr<Context> fContext;
    std::int32_t fLastStatus = 0;
    std::string fWorkstation;
    TzuTimeSource fTimeSource;
    TzuRandomSource fRandomSource;
};

// The class the IMAP client creates.
class TzuNtAuthClientSspi : public TzuNtAuthSspi {};

}  // namespace zu
