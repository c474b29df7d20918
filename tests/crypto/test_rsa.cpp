// RSA keys and PKCS#1 v1.5 signatures against the openssl tool: its DER forms
// of fixed keys must round-trip byte for byte, and its signatures (the scheme
// is deterministic) must equal ours.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rsaerr.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/zuCryptSignature.h"
#include "crypto/zuRsaKey.h"
#include "zuCryptoTestUtil.h"
#include "zuRsaTestKeys.h"

namespace zu {
namespace {

using test::Bytes;
using test::Hex;
using test::RsaTestKey;
using test::TzuRsaTestKey;
using test::Unhex;

// The error code of what `f` raised; the test fails when it raised nothing.
std::int32_t CryptErrorCode(const std::function<void()>& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const EzuCryptError& e) {
        if (message) *message = e.Message();
        return e.ErrorCode();
    }
    ADD_FAILURE() << "no EzuCryptError";
    return 0;
}

void ExpectKeyRequired(const std::function<void()>& f, const char* what) {
    std::string message;
    EXPECT_EQ(CryptErrorCode(f, &message), zuKeyRequired) << what;
    EXPECT_EQ(message, "A key is required to complete the operation") << what;
}

// Codes of the key and signature objects are the provider's (0x8009....),
// not the library's own numbers.
bool IsProviderCode(std::int32_t code) {
    return (static_cast<std::uint32_t>(code) >> 16) == 0x8009;
}

// One DER value: `tag`, the definite length, `content`.
TzuByteArray Der(std::uint8_t tag, const TzuByteArray& content) {
    const std::size_t size = content.size();
    TzuByteArray der{tag};
    if (size >= 0x100) der.push_back(0x82);
    if (size >= 0x100) der.push_back(static_cast<std::uint8_t>(size >> 8));
    if (size >= 0x80 && size < 0x100) der.push_back(0x81);
    der.push_back(static_cast<std::uint8_t>(size));
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

TzuByteArray Concat(std::initializer_list<TzuByteArray> parts) {
    TzuByteArray all;
    for (const TzuByteArray& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// SubjectPublicKeyInfo of rsaEncryption around `rsaPublicKey`, its algorithm
// parameters and the bit string's first byte (the unused bits) as given.
TzuByteArray PublicKeyInfoAround(const TzuByteArray& rsaPublicKey,
                                 const TzuByteArray& parameters = {0x05, 0x00},
                                 std::uint8_t unusedBits = 0) {
    const TzuByteArray algorithm =
        Der(0x30, Concat({Der(0x06, Unhex("2a864886f70d010101")), parameters}));
    return Der(0x30, Concat({algorithm, Der(0x03, Concat({{unusedBits}, rsaPublicKey}))}));
}

std::unique_ptr<TzuCryptApiRsaKey> NewKey() {
    auto key = std::make_unique<TzuCryptApiRsaKey>();
    key->Init();
    return key;
}

std::unique_ptr<TzuCryptApiRsaKey> PrivateKeyOf(const TzuRsaTestKey& k) {
    auto key = NewKey();
    key->SetPrivateKey(k.PrivateKeyInfo);
    return key;
}

template <class S>
TzuByteArray SignWith(const TzuRsaKey& key, const TzuByteArray& message) {
    S signature;
    signature.Init();
    signature.SetPrivateKey(key);
    signature.Update(message, 0, static_cast<int>(message.size()));
    return signature.Sign();
}

template <class S>
bool IsValid(const TzuRsaKey& key, const TzuByteArray& message, const TzuByteArray& sig) {
    S signature;
    signature.Init();
    signature.SetPublicKey(key);
    signature.Update(message);
    return signature.IsValidSignature(sig);
}

class RsaKeyForms : public testing::TestWithParam<const char*> {};

TEST_P(RsaKeyForms, EveryImportExportsEveryFormAsOpensslWritesIt) {
    const TzuRsaTestKey& k = RsaTestKey(GetParam());
    const int bits = std::string(GetParam()) == "rsa-1024" ? 1024 : 2048;
    ASSERT_NE(k.PrivateKeyInfo, k.PrivateKey);
    ASSERT_EQ(Hex(TzuByteArray(k.PrivateKeyInfo.begin() + 7, k.PrivateKeyInfo.begin() + 20)),
              "300d06092a864886f70d010101");
    for (const TzuByteArray* privateDer : {&k.PrivateKey, &k.PrivateKeyInfo}) {
        auto key = NewKey();
        key->SetKeyLength(0);
        key->SetPrivateKey(*privateDer);
        EXPECT_EQ(key->KeyLength(), bits);
        EXPECT_EQ(key->KeySpec(), zuAT_KEYEXCHANGE);
        EXPECT_EQ(key->GetPrivateKey(), k.PrivateKey);
        EXPECT_EQ(key->GetRsaPublicKey(), k.RsaPublicKey);
        EXPECT_EQ(key->GetPublicKeyInfo(), k.PublicKeyInfo);
    }
    auto pub = NewKey();
    pub->SetRsaPublicKey(k.RsaPublicKey);
    EXPECT_EQ(pub->KeyLength(), bits);
    EXPECT_EQ(pub->GetPublicKeyInfo(), k.PublicKeyInfo);
    auto info = NewKey();
    info->SetPublicKeyInfo(k.PublicKeyInfo);
    EXPECT_EQ(info->KeyLength(), bits);
    EXPECT_EQ(info->GetRsaPublicKey(), k.RsaPublicKey);
    EXPECT_EQ(info->GetPublicKeyInfo(), k.PublicKeyInfo);
}

TEST_P(RsaKeyForms, SignaturesEqualOpensslsAndVerify) {
    const TzuRsaTestKey& k = RsaTestKey(GetParam());
    const auto key = PrivateKeyOf(k);
    auto pub = NewKey();
    pub->SetPublicKeyInfo(k.PublicKeyInfo);
    for (const TzuByteArray& message : {Bytes("abc"), Bytes(""), TzuByteArray(100000, 0xA5)}) {
        const TzuByteArray sha256 = test::OpensslSignature(k, "sha256", message);
        const TzuByteArray sha1 = test::OpensslSignature(k, "sha1", message);
        EXPECT_EQ(Hex(SignWith<TzuSignatureRsaSha256>(*key, message)), Hex(sha256));
        EXPECT_EQ(Hex(SignWith<TzuSignatureRsaSha1>(*key, message)), Hex(sha1));
        EXPECT_TRUE(IsValid<TzuSignatureRsaSha256>(*pub, message, sha256));
        EXPECT_TRUE(IsValid<TzuSignatureRsaSha1>(*pub, message, sha1));
        // The hash is part of what is signed.
        EXPECT_FALSE(IsValid<TzuSignatureRsaSha1>(*pub, message, sha256));
        EXPECT_FALSE(IsValid<TzuSignatureRsaSha256>(*pub, message, sha1));
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, RsaKeyForms, testing::Values("rsa-1024", "rsa-2048"));

TEST(RsaSignature, TamperedMessageOrSignatureFailsToVerify) {
    const TzuRsaTestKey& k = RsaTestKey("rsa-2048");
    const auto key = PrivateKeyOf(k);
    const TzuByteArray message = Bytes("abc");
    const TzuByteArray good = SignWith<TzuSignatureRsaSha256>(*key, message);
    TzuByteArray badSignature = good;
    badSignature[100] ^= 0x01;
    TzuByteArray longer = good;
    longer.insert(longer.begin(), 0);
    struct Case {
        const char* What;
        TzuByteArray Message, Signature;
    };
    // Each mismatch is the one condition, whichever check catches it.
    for (const Case& c :
         {Case{"message", Bytes("abd"), good}, Case{"signature", message, badSignature},
          Case{"one byte longer", message, longer}}) {
        TzuSignatureRsaSha256 verifier;
        verifier.Init();
        verifier.SetPublicKey(*key);
        verifier.Update(c.Message);
        EXPECT_FALSE(verifier.IsValidSignature(c.Signature)) << c.What;
        std::string text;
        const std::int32_t code = CryptErrorCode([&] { verifier.Verify(c.Signature); }, &text);
        EXPECT_EQ(code, zuNTE_BAD_SIGNATURE) << c.What << ": " << text;
        EXPECT_FALSE(text.empty()) << c.What;
    }
    TzuSignatureRsaSha256 verifier;
    verifier.Init();
    verifier.SetPublicKey(*key);
    verifier.Update(message);
    EXPECT_NO_THROW(verifier.Verify(good));
}

TEST(RsaSignature, RestartKeepsTheKeyAndHashesAnew) {
    const auto key = PrivateKeyOf(RsaTestKey("rsa-2048"));
    const TzuByteArray first = Bytes("first"), second = Bytes("second");
    const TzuByteArray firstSig = SignWith<TzuSignatureRsaSha256>(*key, first);
    const TzuByteArray secondSig = SignWith<TzuSignatureRsaSha256>(*key, second);
    TzuSignatureRsaSha256 verifier;
    EXPECT_EQ(CryptErrorCode([&] { verifier.Restart(); }), zuNTE_BAD_HASH);
    verifier.Init();
    verifier.SetPublicKey(*key);
    verifier.Update(first);
    EXPECT_TRUE(verifier.IsValidSignature(firstSig));
    EXPECT_FALSE(verifier.IsValidSignature(secondSig));
    // A verdict, good or bad, leaves the next message to start clean.
    verifier.Restart();
    verifier.Update(second);
    EXPECT_FALSE(verifier.IsValidSignature(firstSig));
    EXPECT_TRUE(verifier.IsValidSignature(secondSig));
    verifier.Restart();
    verifier.Update(first);
    EXPECT_NO_THROW(verifier.Verify(firstSig));
    // A new key after a verify is the one checked.
    const auto other = PrivateKeyOf(RsaTestKey("rsa-1024"));
    verifier.SetPublicKey(*other);
    EXPECT_FALSE(verifier.IsValidSignature(firstSig));
    verifier.Restart();
    verifier.Update(first);
    EXPECT_TRUE(verifier.IsValidSignature(SignWith<TzuSignatureRsaSha256>(*other, first)));
}

TEST(RsaSignature, ShortSignatureIsLeftPaddedLongOneIsInvalid) {
    const TzuRsaTestKey& k = RsaTestKey("rsa-1024");
    const auto key = PrivateKeyOf(k);
    // PKCS#1 v1.5 is deterministic: the first counter whose signature starts
    // with a zero byte is always the same one.
    TzuByteArray message, signature;
    for (int i = 0; i < 10000; ++i) {
        message = Bytes("message " + std::to_string(i));
        signature = SignWith<TzuSignatureRsaSha256>(*key, message);
        if (signature[0] == 0) break;
    }
    ASSERT_EQ(signature.size(), 128u);
    ASSERT_EQ(signature[0], 0);
    EXPECT_TRUE(IsValid<TzuSignatureRsaSha256>(*key, message, signature));
    const TzuByteArray shorter(signature.begin() + 1, signature.end());
    EXPECT_TRUE(IsValid<TzuSignatureRsaSha256>(*key, message, shorter));
    TzuByteArray longer = signature;
    longer.insert(longer.begin(), 0);
    EXPECT_FALSE(IsValid<TzuSignatureRsaSha256>(*key, message, longer));
    EXPECT_FALSE(IsValid<TzuSignatureRsaSha256>(*key, message, {}));
}

TEST(RsaKey, PublicKeyParamsOfA1024BitKey) {
    auto key = NewKey();
    key->SetPublicKeyInfo(RsaTestKey("rsa-1024").PublicKeyInfo);
    TzuByteArray modulus{1, 2}, exponent{3};
    key->GetPublicKeyParams(modulus, exponent);
    ASSERT_EQ(modulus.size(), 128u);
    EXPECT_NE(modulus[0], 0);
    EXPECT_EQ(Hex(exponent), "010001");

    // The zero a DER INTEGER puts in front of a modulus with its top bit set
    // does not count.
    TzuByteArray withZero = modulus;
    withZero.insert(withZero.begin(), 0);
    auto again = NewKey();
    again->SetPublicKeyParams(withZero, exponent);
    EXPECT_EQ(again->KeyLength(), 1024);
    EXPECT_EQ(again->GetRsaPublicKey(), RsaTestKey("rsa-1024").RsaPublicKey);
}

TEST(RsaKey, ExponentIsReadByItsLength) {
    const TzuByteArray modulus(RsaTestKey("rsa-1024").RsaPublicKey.begin() + 7,
                               RsaTestKey("rsa-1024").RsaPublicKey.begin() + 7 + 128);
    struct Case {
        const char* In;
        const char* Out;
    };
    for (const Case& c : {Case{"03", "03"}, Case{"0101", "0101"}, Case{"010001", "010001"},
                          Case{"00010001", "010001"}, Case{"01000100ff", "01000100"}}) {
        auto key = NewKey();
        key->SetPublicKeyParams(modulus, Unhex(c.In));
        TzuByteArray n, e;
        key->GetPublicKeyParams(n, e);
        EXPECT_EQ(Hex(e), c.Out) << c.In;
        EXPECT_EQ(n, modulus) << c.In;
    }
    // Neither a zero modulus nor a zero exponent is a key.
    for (const auto& [n, e] :
         {std::pair{TzuByteArray(128, 0), Unhex("010001")},
          std::pair{TzuByteArray{}, Unhex("010001")}, std::pair{modulus, TzuByteArray{}},
          std::pair{modulus, Unhex("00000000")}}) {
        auto key = NewKey();
        std::string text;
        EXPECT_EQ(CryptErrorCode([&] { key->SetPublicKeyParams(n, e); }, &text), zuNTE_BAD_DATA);
        EXPECT_EQ(text, "CryptImportKey error - " + std::to_string(zuNTE_BAD_DATA));
    }
}

TEST(RsaKey, GeneratedKeyRoundTripsAndSigns) {
    auto key = NewKey();
    key->SetKeyLength(1024);
    key->GenerateKey();
    EXPECT_EQ(key->KeyLength(), 1024);
    auto copy = NewKey();
    copy->SetPrivateKey(key->GetPrivateKey());
    EXPECT_EQ(copy->GetPrivateKey(), key->GetPrivateKey());
    auto pub = NewKey();
    pub->SetPublicKeyInfo(key->GetPublicKeyInfo());
    EXPECT_EQ(pub->GetRsaPublicKey(), key->GetRsaPublicKey());
    const TzuByteArray message = Bytes("abc");
    EXPECT_TRUE(IsValid<TzuSignatureRsaSha256>(*pub, message,
                                               SignWith<TzuSignatureRsaSha256>(*copy, message)));
    // What the tool makes of our private key is the same key.
    const auto file = test::OpensslWorkDir() / "generated.der";
    const TzuByteArray der = key->GetPrivateKey();
    test::WriteFile(file, std::string(der.begin(), der.end()));
    EXPECT_EQ(test::Openssl("rsa -inform DER -in '" + file.string() + "' -pubout -outform DER"),
              key->GetPublicKeyInfo());
}

TEST(RsaKey, KeyRequiredCases) {
    auto key = NewKey();
    TzuByteArray n, e;
    ExpectKeyRequired([&] { key->GetPrivateKey(); }, "GetPrivateKey");
    ExpectKeyRequired([&] { key->GetRsaPublicKey(); }, "GetRsaPublicKey");
    ExpectKeyRequired([&] { key->GetPublicKeyInfo(); }, "GetPublicKeyInfo");
    ExpectKeyRequired([&] { key->GetPublicKeyParams(n, e); }, "GetPublicKeyParams");
    ExpectKeyRequired([&] { key->SetPrivateKey({}); }, "SetPrivateKey");
    ExpectKeyRequired([&] { key->SetRsaPublicKey({}); }, "SetRsaPublicKey");
    ExpectKeyRequired([&] { key->SetPublicKeyInfo({}); }, "SetPublicKeyInfo");

    TzuSignatureRsaSha256 signature;
    signature.Init();
    ExpectKeyRequired([&] { signature.SetPrivateKey(*key); }, "signature SetPrivateKey");
    ExpectKeyRequired([&] { signature.SetPublicKey(*key); }, "signature SetPublicKey");
    ExpectKeyRequired([&] { signature.IsValidSignature(TzuByteArray(128, 1)); },
                      "IsValidSignature");
    ExpectKeyRequired([&] { signature.Verify(TzuByteArray(128, 1)); }, "Verify");
}

TEST(RsaSignature, SignWithoutPrivateKeyRaisesCryptSignHash) {
    auto pub = NewKey();
    pub->SetPublicKeyInfo(RsaTestKey("rsa-1024").PublicKeyInfo);
    TzuSignatureRsaSha1 signature;
    signature.Init();
    std::string text;
    EXPECT_EQ(CryptErrorCode([&] { signature.Sign(); }, &text), zuNTE_NO_KEY);
    EXPECT_EQ(text, "CryptSignHash error - " + std::to_string(zuNTE_NO_KEY));
    signature.SetPublicKey(*pub);
    signature.Update(Bytes("abc"));
    EXPECT_EQ(CryptErrorCode([&] { signature.Sign(); }), zuNTE_NO_KEY);
    // Nor can a public key be handed over as a key pair.
    EXPECT_EQ(CryptErrorCode([&] { signature.SetPrivateKey(*pub); }), zuNTE_BAD_KEY_STATE);
    EXPECT_EQ(CryptErrorCode([&] { pub->GetPrivateKey(); }), zuNTE_BAD_KEY_STATE);
}

// DER that is not exactly the one RSA structure an import asks for.
struct RefusedDer {
    const char* What;
    TzuByteArray Der;
};

TzuByteArray WithTrailingByte(TzuByteArray der) {
    der.push_back(0);
    return der;
}

TzuByteArray OtherKey(const std::string& genpkeyOptions, const std::string& form) {
    const auto file = test::OpensslWorkDir() / "other.pem";
    const TzuByteArray pem = test::Openssl("genpkey " + genpkeyOptions);
    test::WriteFile(file, std::string(pem.begin(), pem.end()));
    return test::Openssl("pkey -in '" + file.string() + "' " + form + " -outform DER");
}

void ExpectRefused(const std::function<void(const TzuByteArray&)>& import,
                   const std::vector<RefusedDer>& cases, const char* importer) {
    const TzuRsaTestKey& k = RsaTestKey("rsa-1024");
    for (const RefusedDer& c : cases) {
        auto key = NewKey();
        key->SetPrivateKey(k.PrivateKey);
        std::string text;
        const std::int32_t code = CryptErrorCode([&] { import(c.Der); }, &text);
        EXPECT_TRUE(IsProviderCode(code)) << importer << ": " << c.What << ": " << code;
        EXPECT_FALSE(text.empty()) << importer << ": " << c.What;
    }
}

TEST(RsaKey, ImportsTakeOnlyTheirOneWholeRsaStructure) {
    const TzuRsaTestKey& k = RsaTestKey("rsa-1024");
    const TzuByteArray ec = OtherKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-pubout");
    const TzuByteArray pss =
        OtherKey("-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024", "-pubout");
    const TzuByteArray pssPrivate =
        OtherKey("-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024", "");
    const auto pemFile = "'" + k.Pem + "'";
    const TzuByteArray encrypted =
        test::Openssl("pkcs8 -topk8 -in " + pemFile + " -passout pass:secret -outform DER");
    TzuByteArray wrongOid = k.PublicKeyInfo;
    wrongOid[15] = 0x0B;  // sha256WithRSAEncryption, a signature algorithm
    ASSERT_EQ(Hex(TzuByteArray(k.PublicKeyInfo.begin() + 5, k.PublicKeyInfo.begin() + 16)),
              "06092a864886f70d010101");
    const TzuByteArray truncated(k.PublicKeyInfo.begin(), k.PublicKeyInfo.end() - 1);
    const TzuByteArray garbage = Bytes("not a key at all");
    ASSERT_EQ(PublicKeyInfoAround(k.RsaPublicKey), k.PublicKeyInfo);

    auto key = NewKey();
    ExpectRefused([&](const TzuByteArray& der) { key->SetPublicKeyInfo(der); },
                  {{"trailing byte", WithTrailingByte(k.PublicKeyInfo)},
                   {"PKCS#1 public key", k.RsaPublicKey},
                   {"private key", k.PrivateKeyInfo},
                   {"EC key", ec},
                   {"RSA-PSS key", pss},
                   {"signature algorithm OID", wrongOid},
                   {"parameters not NULL", PublicKeyInfoAround(k.RsaPublicKey, {0x04, 0x00})},
                   {"unused bits", PublicKeyInfoAround(k.RsaPublicKey, {0x05, 0x00}, 1)},
                   {"byte after the key in its bit string",
                    PublicKeyInfoAround(WithTrailingByte(k.RsaPublicKey))},
                   {"truncated", truncated},
                   {"garbage", garbage}},
                  "SetPublicKeyInfo");
    // Left-out parameters are what some encoders write for NULL.
    key->SetPublicKeyInfo(PublicKeyInfoAround(k.RsaPublicKey, {}));
    EXPECT_EQ(key->GetPublicKeyInfo(), k.PublicKeyInfo);
    ExpectRefused([&](const TzuByteArray& der) { key->SetRsaPublicKey(der); },
                  {{"trailing byte", WithTrailingByte(k.RsaPublicKey)},
                   {"public key info", k.PublicKeyInfo},
                   {"private key", k.PrivateKey},
                   {"garbage", garbage}},
                  "SetRsaPublicKey");
    ExpectRefused([&](const TzuByteArray& der) { key->SetPrivateKey(der); },
                  {{"trailing byte PKCS#1", WithTrailingByte(k.PrivateKey)},
                   {"trailing byte PKCS#8", WithTrailingByte(k.PrivateKeyInfo)},
                   {"PKCS#1 public key", k.RsaPublicKey},
                   {"public key info", k.PublicKeyInfo},
                   {"encrypted PKCS#8", encrypted},
                   {"RSA-PSS key", pssPrivate},
                   {"garbage", garbage}},
                  "SetPrivateKey");
    // A refused import leaves no key behind, not the one held before.
    key->SetPrivateKey(k.PrivateKey);
    EXPECT_THROW(key->SetPublicKeyInfo(garbage), EzuCryptError);
    ExpectKeyRequired([&] { key->GetRsaPublicKey(); }, "after a refused import");
}

TEST(RsaKey, ImportsRefuseAZeroModulusOrExponent) {
    const TzuByteArray& rsaPublicKey = RsaTestKey("rsa-1024").RsaPublicKey;
    // The modulus INTEGER's content: 00, then 128 bytes with the top bit set.
    const TzuByteArray modulus(rsaPublicKey.begin() + 6, rsaPublicKey.begin() + 6 + 129);
    ASSERT_EQ(modulus[0], 0);
    struct Case {
        const char* What;
        TzuByteArray Modulus, Exponent;
    };
    for (const Case& c :
         {Case{"zero modulus", {0}, {1, 0, 1}}, Case{"zero exponent", modulus, {0}}}) {
        const TzuByteArray der = Der(0x30, Concat({Der(0x02, c.Modulus), Der(0x02, c.Exponent)}));
        auto key = NewKey();
        for (const auto& import : std::vector<std::function<void()>>{
                 [&] { key->SetRsaPublicKey(der); },
                 [&] { key->SetPublicKeyInfo(PublicKeyInfoAround(der)); }}) {
            std::string text;
            EXPECT_EQ(CryptErrorCode(import, &text), zuNTE_BAD_DATA) << c.What;
            EXPECT_EQ(text, "CryptImportKey error - " + std::to_string(zuNTE_BAD_DATA)) << c.What;
        }
    }
    // A modulus written without its leading zero byte is still the number
    // its bytes spell.
    const TzuByteArray unpadded(modulus.begin() + 1, modulus.end());
    auto key = NewKey();
    key->SetRsaPublicKey(Der(0x30, Concat({Der(0x02, unpadded), Der(0x02, {1, 0, 1})})));
    EXPECT_EQ(key->GetRsaPublicKey(), rsaPublicKey);
}

TEST(RsaKey, TheLibrarysErrorQueueIsLeftEmpty) {
    const TzuRsaTestKey& k = RsaTestKey("rsa-1024");
    const auto key = PrivateKeyOf(k);
    TzuSignatureRsaSha256 verifier;
    const TzuByteArray truncated(k.PrivateKey.begin(), k.PrivateKey.end() - 1);
    struct Case {
        const char* What;
        std::function<void()> Call;
    };
    const std::vector<Case> cases = {
        {"truncated private key", [&] { NewKey()->SetPrivateKey(truncated); }},
        {"garbage public key", [&] { NewKey()->SetRsaPublicKey(Bytes("0123456789")); }},
        {"signature mismatch",
         [&] {
             verifier.Init();
             verifier.SetPublicKey(*key);
             verifier.Verify(TzuByteArray(128, 1));
         }},
        {"sign without a key",
         [&] {
             verifier.Init();
             verifier.Sign();
         }},
    };
    for (const Case& c : cases) {
        // An error someone else left behind is no part of what failed here.
        ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE);
        std::string text;
        CryptErrorCode(c.Call, &text);
        EXPECT_EQ(text.find("data too large"), std::string::npos) << c.What << ": " << text;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.What;
        ERR_clear_error();
    }
    // Nor does work that succeeds leave anything for the next user of the
    // queue (a TLS connection on this thread reads it).
    auto pub = NewKey();
    pub->SetPublicKeyInfo(k.PublicKeyInfo);
    EXPECT_TRUE(IsValid<TzuSignatureRsaSha256>(
        *pub, Bytes("abc"), SignWith<TzuSignatureRsaSha256>(*PrivateKeyOf(k), Bytes("abc"))));
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// A key of another implementation, known to the signature only by its DER.
class DerOnlyKey : public TzuRsaKey {
  public:
    explicit DerOnlyKey(const TzuRsaKey& inner) : fInner(inner) {}
    void Init() override {}
    void GenerateKey() override {}
    TzuByteArray GetPrivateKey() const override { return fInner.GetPrivateKey(); }
    TzuByteArray GetRsaPublicKey() const override { return fInner.GetRsaPublicKey(); }
    TzuByteArray GetPublicKeyInfo() const override { return fInner.GetPublicKeyInfo(); }
    void SetPrivateKey(std::span<const std::uint8_t>) override {}
    void SetRsaPublicKey(std::span<const std::uint8_t>) override {}
    void SetPublicKeyInfo(std::span<const std::uint8_t>) override {}
    void SetPublicKeyParams(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    }
    void GetPublicKeyParams(TzuByteArray&, TzuByteArray&) const override {}
    std::string GetProviderName() const override { return {}; }
    int GetProviderType() const override { return zuPROV_RSA_FULL; }

  private:
    const TzuRsaKey& fInner;
};

class EmptyKey : public DerOnlyKey {
  public:
    using DerOnlyKey::DerOnlyKey;
    TzuByteArray GetPrivateKey() const override { return {}; }
    TzuByteArray GetRsaPublicKey() const override { return {}; }
};

TEST(RsaSignature, KeysOfOtherImplementationsComeAsDer) {
    const TzuRsaTestKey& k = RsaTestKey("rsa-1024");
    const auto inner = PrivateKeyOf(k);
    DerOnlyKey key(*inner);
    key.SetKeySpec(zuAT_SIGNATURE);
    const TzuByteArray message = Bytes("abc");
    TzuSignatureRsaSha256 signer;
    signer.Init();
    signer.SetPrivateKey(key);
    EXPECT_EQ(signer.KeySpec(), zuAT_SIGNATURE);
    signer.Update(message);
    const TzuByteArray signature = signer.Sign();
    EXPECT_EQ(signature, test::OpensslSignature(k, "sha256", message));
    EXPECT_TRUE(IsValid<TzuSignatureRsaSha256>(key, message, signature));

    const EmptyKey empty(*inner);
    ExpectKeyRequired([&] { signer.SetPrivateKey(empty); }, "empty private DER");
    ExpectKeyRequired([&] { signer.SetPublicKey(empty); }, "empty public DER");
}

TEST(RsaSignature, HashGoesOnAfterSigning) {
    const auto key = PrivateKeyOf(RsaTestKey("rsa-1024"));
    TzuSignatureRsaSha1 signer;
    signer.Init();
    signer.SetPrivateKey(*key);
    const TzuByteArray data = Bytes("xxabcdef");
    signer.Update(data, 2, 3);
    EXPECT_EQ(signer.Sign(), SignWith<TzuSignatureRsaSha1>(*key, Bytes("abc")));
    EXPECT_EQ(signer.Sign(), SignWith<TzuSignatureRsaSha1>(*key, Bytes("abc")));
    signer.Update(data, 5, 3);
    EXPECT_EQ(signer.Sign(), SignWith<TzuSignatureRsaSha1>(*key, Bytes("abcdef")));
    EXPECT_THROW(signer.Update(data, 6, 3), EzuRangeError);
}

TEST(RsaSignature, OperationsBeforeInitRaiseInTheirFunctionsName) {
    const auto key = PrivateKeyOf(RsaTestKey("rsa-1024"));
    struct Case {
        const char* Function;
        std::function<void()> Call;
    };
    TzuSignatureRsaSha256 signature;
    TzuCryptApiRsaKey fresh;
    const std::vector<Case> cases = {
        {"CryptImportKey", [&] { signature.SetPrivateKey(*key); }},
        {"CryptHashData", [&] { signature.Update(Bytes("abc")); }},
        {"CryptSignHash", [&] { signature.Sign(); }},
        {"CryptImportKey", [&] { fresh.SetPrivateKey(RsaTestKey("rsa-1024").PrivateKey); }},
        {"CryptGenKey", [&] { fresh.GenerateKey(); }},
    };
    for (const Case& c : cases) {
        std::string text;
        CryptErrorCode(c.Call, &text);
        EXPECT_EQ(text.rfind(std::string(c.Function) + " error - ", 0), 0u) << text;
    }
    fresh.Init();
    for (const int bits : {256, 16385}) {
        fresh.SetKeyLength(bits);
        EXPECT_EQ(CryptErrorCode([&] { fresh.GenerateKey(); }), zuNTE_BAD_FLAGS) << bits;
    }
}

}  // namespace
}  // namespace zu
