// The NTLM client: MD4 (RFC 1320, and against OpenSSL's legacy provider), the
// MS-NLMP 4.2.4 NTLMv2 example, the challenge parser on bad input, and the
// provider-style steps of the client context.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>

#include "auth/zuMd4.h"
#include "auth/zuNtlm.h"
#include "auth/zuSspiAuth.h"
#include "base/zuStream.h"
#include "crypto/zuCryptoTestUtil.h"

namespace zu {
namespace {

using test::Bytes;
using test::Hex;
using test::Unhex;

TEST(Md4, Rfc1320Vectors) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(Md4(Bytes(c.message))), c.digest) << c.message;
}

TEST(Md4, AgreesWithOpenSslsLegacyProviderAtEveryPaddingLength) {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(legacy, nullptr) << "OpenSSL's legacy provider is missing (package libssl3)";
    EVP_MD* md4 = EVP_MD_fetch(nullptr, "MD4", "provider=legacy");
    ASSERT_NE(md4, nullptr) << "OpenSSL's legacy provider has no MD4 (package libssl3)";
    TzuByteArray data;
    for (int n = 0; n <= 200; ++n) {
        unsigned char expected[16];
        unsigned int length = 0;
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected, &length, md4, nullptr), 1);
        EXPECT_EQ(Hex(Md4(data)), Hex({expected, length})) << "length " << n;
        data.push_back(static_cast<std::uint8_t>(n * 7 + 1));
    }
    EVP_MD_free(md4);
    OSSL_PROVIDER_unload(legacy);
}

// MS-NLMP 4.2.4: user "User", domain "Domain", password "Password", server
// challenge 0123456789abcdef, time 0, client challenge aa * 8.
const char* const kTargetInfo =
    "02000c0044006f006d00610069006e00"  // MsvAvNbDomainName "Domain"
    "01000c00530065007200760065007200"  // MsvAvNbComputerName "Server"
    "00000000";                         // MsvAvEOL
const TzuByteArray kDocumentChallenge = Unhex(
    "4e544c4d53535000"
    "02000000"
    "0c000c0038000000"  // TargetName: 12 bytes at 0x38
    "33828ae2"          // flags
    "0123456789abcdef"  // server challenge
    "0000000000000000"
    "2400240044000000"          // TargetInfo: 36 bytes at 0x44
    "060070170000000f"          // version
    "530065007200760065007200"  // "Server"
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");

TEST(Ntlm, DocumentExampleHashesAndResponses) {
    EXPECT_EQ(Hex(NtlmNtHash("Password")), "a4f49c406510bdcab6824ee7c30fd852");
    const TzuNtlmKey key = NtlmV2Hash("User", "Domain", "Password");
    EXPECT_EQ(Hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    // The user name is upper-cased, the domain is not.
    EXPECT_EQ(NtlmV2Hash("user", "Domain", "Password"), key);
    EXPECT_NE(NtlmV2Hash("User", "DOMAIN", "Password"), key);

    const TzuNtlmChallenge challenge = NtlmParseChallenge(kDocumentChallenge);
    EXPECT_EQ(challenge.Flags, 0xe28a8233u);
    EXPECT_EQ(Hex(challenge.ServerChallenge), "0123456789abcdef");
    EXPECT_EQ(Hex(challenge.TargetName), "530065007200760065007200");
    EXPECT_EQ(Hex(challenge.TargetInfo), kTargetInfo);
    EXPECT_FALSE(challenge.Timestamp);

    TzuNtlmNonce client;
    client.fill(0xaa);
    const TzuNtlmResponses r = NtlmV2Responses(key, challenge, 0, client);
    EXPECT_EQ(Hex(r.LmResponse), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(Hex({r.NtResponse.data(), 16}), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(Hex(r.NtResponse), std::string("68cd0ab851e51c96aabc927bebef6a1c"
                                             "0101000000000000"
                                             "0000000000000000"
                                             "aaaaaaaaaaaaaaaa"
                                             "00000000") +
                                     kTargetInfo + "00000000");
}

// The whole authenticate message for the document's challenge, laid out by
// hand: no version, MIC or session key, the flags both sides share.
const std::string kExpectedAuthenticate = std::string(
                                              "4e544c4d53535000"
                                              "03000000"
                                              "1800180064000000"  // LmChallengeResponse
                                              "540054007c000000"  // NtChallengeResponse
                                              "0c000c0040000000"  // DomainName
                                              "080008004c000000"  // UserName
                                              "1000100054000000"  // Workstation
                                              "00000000d0000000"  // no session key
                                              "01028800"          // UNICODE NTLM ESS TARGET_INFO
                                              "44006f006d00610069006e00"          // "Domain"
                                              "5500730065007200"                  // "User"
                                              "43004f004d0050005500540045005200"  // "COMPUTER"
                                              "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"
                                              "68cd0ab851e51c96aabc927bebef6a1c"
                                              "0101000000000000"
                                              "0000000000000000"
                                              "aaaaaaaaaaaaaaaa"
                                              "00000000") +
                                          kTargetInfo + "00000000";

TEST(Ntlm, ClientStepsThroughTheDocumentExample) {
    TzuAuthIdentity identity("Domain\\User", "Password");
    TzuNtAuthClientSspi client;
    client.SetWorkstation("COMPUTER");
    client.SetTimeSource([] { return std::uint64_t{0}; });
    client.SetRandomSource([](std::span<std::uint8_t> out) {
        for (auto& b : out) b = 0xaa;
    });

    TzuMemoryStream token;
    EXPECT_FALSE(client.GenerateToken("NTLM", token, "imap/server", &identity));
    EXPECT_EQ(client.LastStatus(), zuSEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(token.Position(), 0);
    EXPECT_EQ(Hex(token.Bytes()),
              "4e544c4d535350000100000007020800"
              "00000000200000000000000020000000");

    token.Clear();
    token.WriteBytes(kDocumentChallenge);
    token.SetPosition(0);
    EXPECT_TRUE(client.GenerateToken("NTLM", token, "imap/server", &identity));
    EXPECT_EQ(client.LastStatus(), zuSEC_E_OK);
    EXPECT_EQ(token.Position(), 0);
    EXPECT_EQ(Hex(token.Bytes()), kExpectedAuthenticate);

    // A complete context takes no further token.
    token.SetPosition(0);
    EXPECT_THROW(client.GenerateToken("NTLM", token, "", &identity), EzuSSPIError);
}

TEST(Ntlm, ServerTimestampAndRandomClientChallenge) {
    // The challenge with an MsvAvTimestamp pair before MsvAvEOL.
    TzuByteArray message = kDocumentChallenge;
    message.resize(message.size() - 4);
    const TzuByteArray stamp = Unhex(
        "070008000102030405060708"
        "00000000");
    message.insert(message.end(), stamp.begin(), stamp.end());
    message[40] = message[42] = 36 + 12;
    const TzuNtlmChallenge challenge = NtlmParseChallenge(message);
    ASSERT_TRUE(challenge.Timestamp);
    EXPECT_EQ(*challenge.Timestamp, 0x0807060504030201u);

    TzuAuthIdentity identity("User", "Password");
    TzuNtAuthClientSspi a, b;
    TzuMemoryStream ta, tb;
    a.GenerateToken("NTLM", ta, "", &identity);
    b.GenerateToken("NTLM", tb, "", &identity);
    for (auto* t : {&ta, &tb}) {
        t->Clear();
        t->WriteBytes(message);
        t->SetPosition(0);
    }
    EXPECT_TRUE(a.GenerateToken("NTLM", ta, "", &identity));
    EXPECT_TRUE(b.GenerateToken("NTLM", tb, "", &identity));
    // The blob carries the server's time; the client challenges differ.
    const std::size_t blob = 64 + 0 + 8 + 0 + 24 + 16;  // no domain, no workstation
    EXPECT_EQ(Hex({ta.Bytes().data() + blob + 8, 8}), "0102030405060708");
    EXPECT_NE(Hex({ta.Bytes().data() + blob + 16, 8}), Hex({tb.Bytes().data() + blob + 16, 8}));
}

TEST(Ntlm, BadChallengesAreInvalidTokens) {
    auto with = [](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        TzuByteArray m = kDocumentChallenge;
        std::copy(bytes.begin(), bytes.end(), m.begin() + at);
        return m;
    };
    TzuByteArray truncated(kDocumentChallenge.begin(), kDocumentChallenge.end() - 1);
    TzuByteArray noEol = kDocumentChallenge;
    noEol.resize(noEol.size() - 4);
    noEol[40] = noEol[42] = 32;
    const struct {
        const char* what;
        TzuByteArray message;
    } cases[] = {
        {"empty", {}},
        {"shorter than the fixed fields",
         TzuByteArray(kDocumentChallenge.begin(), kDocumentChallenge.begin() + 47)},
        {"wrong signature", with(0, {'X'})},
        {"negotiate type", with(8, {1})},
        {"authenticate type", with(8, {3})},
        {"target info cut short", truncated},
        {"target name past the end", with(16, {0x60})},
        {"target name offset wraps", with(16, {0xff, 0xff, 0xff, 0xff})},
        {"target info length past the end", with(40, {0x25})},
        {"AV pair longer than the list", with(68 + 2, {0x30})},
        {"AV list without MsvAvEOL", noEol},
    };
    for (const auto& c : cases) {
        try {
            NtlmParseChallenge(c.message);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const EzuSSPIError& e) {
            EXPECT_EQ(e.ErrorCode(), zuSEC_E_INVALID_TOKEN) << c.what;
            EXPECT_EQ(e.Message(), "The token supplied to the function is invalid") << c.what;
        }
    }
    // An empty target name and target info are allowed.
    TzuByteArray bare(kDocumentChallenge.begin(), kDocumentChallenge.begin() + 48);
    std::fill(bare.begin() + 12, bare.begin() + 20, 0);
    std::fill(bare.begin() + 40, bare.begin() + 48, 0);
    EXPECT_TRUE(NtlmParseChallenge(bare).TargetInfo.empty());
}

TEST(Ntlm, ABadChallengeEndsTheStepWithTheStatus) {
    TzuAuthIdentity identity("User", "Password");
    TzuNtAuthClientSspi client;
    TzuMemoryStream token;
    client.GenerateToken("NTLM", token, "", &identity);
    token.Clear();
    token.WriteText("NTLMSSP");
    token.SetPosition(0);
    EXPECT_THROW(client.GenerateToken("NTLM", token, "", &identity), EzuSSPIError);
    EXPECT_EQ(client.LastStatus(), zuSEC_E_INVALID_TOKEN);
    EXPECT_EQ(token.View(), "NTLMSSP");
}

TEST(Ntlm, NoIdentityMeansNoCredentials) {
    TzuAuthIdentity noUser("", "secret");
    TzuAuthIdentity domainOnly("CORP\\", "secret");
    for (TzuAuthIdentity* identity :
         {static_cast<TzuAuthIdentity*>(nullptr), &noUser, &domainOnly}) {
        TzuNtAuthClientSspi client;
        TzuMemoryStream token;
        try {
            client.GenerateToken("NTLM", token, "", identity);
            ADD_FAILURE() << "a token without credentials";
        } catch (const EzuSSPIError& e) {
            EXPECT_EQ(e.ErrorCode(), zuSEC_E_NO_CREDENTIALS);
            EXPECT_EQ(e.Message(), "No credentials are available in the security package");
        }
        EXPECT_EQ(token.Size(), 0);
    }
}

TEST(Ntlm, OnlyOutboundNtlmCredentials) {
    TzuAuthIdentity identity("User", "Password");
    TzuNtAuthClientSspi client;
    try {
        client.AcquireCredentials("Kerberos", 2, &identity);
        FAIL();
    } catch (const EzuSSPIError& e) {
        EXPECT_EQ(e.ErrorCode(), zuSEC_E_SECPKG_NOT_FOUND);
    }
    EXPECT_THROW(client.AcquireCredentials("NTLM", 1, &identity), EzuSSPIError);
    client.AcquireCredentials("ntlm", 2, &identity);
    TzuMemoryStream token(Bytes("not yet"));
    EXPECT_THROW(client.GenerateToken("NTLM", token, "", &identity), EzuSSPIError);
}

TEST(AuthIdentity, SplitsDomainAndUser) {
    const struct {
        const char* userName;
        const char* domain;
        const char* user;
    } cases[] = {
        {"CORP\\alice", "CORP", "alice"}, {"CORP/alice", "CORP", "alice"},
        {"alice", "", "alice"},           {"a\\b/c", "a", "b/c"},
        {"a/b\\c", "a/b", "c"},           {"alice@corp.example", "", "alice@corp.example"},
    };
    for (const auto& c : cases) {
        const TzuAuthIdentity identity(c.userName, "pw");
        EXPECT_EQ(identity.Domain(), c.domain) << c.userName;
        EXPECT_EQ(identity.User(), c.user) << c.userName;
        EXPECT_EQ(identity.Password(), "pw");
    }
}

TEST(AuthIdentity, RecordHoldsCopiesOfTheNonEmptyParts) {
    TzuAuthIdentity identity("CORP\\alice", "");
    const TzuAuthIdentityRecord* record = identity.GetIdentity();
    EXPECT_EQ(std::string(record->User), "alice");
    EXPECT_EQ(record->UserLength, 5u);
    EXPECT_EQ(std::string(record->Domain), "CORP");
    EXPECT_EQ(record->DomainLength, 4u);
    EXPECT_EQ(record->Password, nullptr);
    EXPECT_EQ(record->PasswordLength, 0u);
    EXPECT_EQ(record->Flags, 1u);
    identity.ClearIdentity();
    EXPECT_EQ(record->User, nullptr);
    EXPECT_EQ(record->Domain, nullptr);
    EXPECT_EQ(record->Flags, 1u);
}

TEST(Ntlm, NonAsciiNamesAreUtf16AndTheUserUpperCased) {
    // "jörg" upper-cases to "JÖRG" before hashing.
    EXPECT_EQ(NtlmV2Hash("j\xc3\xb6rg", "D", "p"), NtlmV2Hash("J\xc3\x96RG", "D", "p"));
    EXPECT_NE(NtlmV2Hash("j\xc3\xb6rg", "D", "p"), NtlmV2Hash("JORG", "D", "p"));
    // The NT hash is MD4 over UTF-16LE.
    EXPECT_EQ(NtlmNtHash("\xc3\xa9"), Md4(Unhex("e900")));
}

}  // namespace
}  // namespace zu
