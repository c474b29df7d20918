// Ed25519 keys and signatures: RFC 8032's vectors for the primitive, the
// openssl tool for the key forms and for ed25519-sha256 (the tool signing the
// SHA-256 digest with plain Ed25519 must give our signature byte for byte:
// the scheme is deterministic), and the keys a DKIM key record or a key file
// must not pass for one.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "crypto/zuEd25519Key.h"
#include "crypto/zuEd25519Signature.h"
#include "crypto/zuRsaDer.h"
#include "zuCryptoTestUtil.h"
#include "zuRsaTestKeys.h"

namespace zu {
namespace {

using test::Bytes;
using test::Hex;
using test::Unhex;

struct Rfc8032Vector {
    const char* Secret;
    const char* Public;
    const char* Message;
    const char* Signature;
};

// RFC 8032 section 7.1: TEST 1, 2, 3 and SHA(abc).
const Rfc8032Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

// PKCS#8 PrivateKeyInfo of id-Ed25519 around a 32-byte seed.
TzuByteArray PrivateKeyInfo(const TzuByteArray& seed) {
    TzuByteArray der = Unhex("302e020100300506032b657004220420");
    der.insert(der.end(), seed.begin(), seed.end());
    return der;
}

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

template <class Signature>
TzuByteArray SignWith(const TzuEd25519Key& key, const TzuByteArray& message) {
    Signature signer;
    signer.Init();
    signer.SetPrivateKey(key);
    signer.Update(message);
    return signer.Sign();
}

template <class Signature>
bool VerifyWith(const TzuEd25519Key& key, const TzuByteArray& message,
                const TzuByteArray& signature) {
    Signature verifier;
    verifier.Init();
    verifier.SetPublicKey(key);
    verifier.Update(message);
    return verifier.IsValidSignature(signature);
}

TzuByteArray Sha256(const TzuByteArray& data) {
    TzuByteArray digest(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr),
              1);
    return digest;
}

TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
    for (const Rfc8032Vector& v : kRfc8032) {
        TzuCryptApiEd25519Key key;
        key.Init();
        key.SetRawPrivateKey(Unhex(v.Secret));
        EXPECT_EQ(Hex(key.GetPublicKey()), v.Public);
        const TzuByteArray message = Unhex(v.Message);
        EXPECT_EQ(Hex(SignWith<TzuSignatureEd25519Pure>(key, message)), v.Signature);

        TzuCryptApiEd25519Key publicKey;
        publicKey.Init();
        publicKey.SetPublicKey(Unhex(v.Public));
        EXPECT_FALSE(publicKey.HasPrivateKey());
        const TzuByteArray signature = Unhex(v.Signature);
        EXPECT_TRUE(VerifyWith<TzuSignatureEd25519Pure>(publicKey, message, signature));
        TzuByteArray changed = signature;
        changed[10] ^= 1;
        EXPECT_FALSE(VerifyWith<TzuSignatureEd25519Pure>(publicKey, message, changed));
        TzuByteArray longer = message;
        longer.push_back(0);
        EXPECT_FALSE(VerifyWith<TzuSignatureEd25519Pure>(publicKey, longer, signature));
    }
}

TEST(Ed25519, Sha256SignsTheDigestWithPlainEd25519) {
    // RFC 8463: the SHA-256 of the data, signed as a 32-byte message (not
    // Ed25519ph, and not the data itself).
    TzuCryptApiEd25519Key key;
    key.Init();
    key.SetRawPrivateKey(Unhex(kRfc8032[0].Secret));
    const TzuByteArray data = Bytes("abc");
    const TzuByteArray signature = SignWith<TzuSignatureEd25519Sha256>(key, data);
    EXPECT_EQ(signature, SignWith<TzuSignatureEd25519Pure>(key, Sha256(data)));
    EXPECT_NE(signature, SignWith<TzuSignatureEd25519Pure>(key, data));

    // The openssl tool, given the same key and digest, signs the same bytes.
    const std::string pem = (test::OpensslWorkDir() / "rfc8032-1.pem").string();
    const TzuByteArray der = PrivateKeyInfo(Unhex(kRfc8032[0].Secret));
    const auto derFile = test::OpensslWorkDir() / "rfc8032-1.der";
    test::WriteFile(derFile, std::string(der.begin(), der.end()));
    const TzuByteArray pemText = test::Openssl("pkey -inform DER -in '" + derFile.string() + "'");
    test::WriteFile(pem, std::string(pemText.begin(), pemText.end()));
    const auto digestFile = test::OpensslWorkDir() / "abc.sha256";
    const TzuByteArray digest = Sha256(data);
    test::WriteFile(digestFile, std::string(digest.begin(), digest.end()));
    EXPECT_EQ(test::Openssl("pkeyutl -sign -rawin -inkey '" + pem + "' -in '" +
                            digestFile.string() + "'"),
              signature);

    TzuSignatureEd25519Sha256 verifier;
    verifier.Init();
    verifier.SetPublicKey(key);
    verifier.Update(data);
    verifier.Verify(signature);
    TzuByteArray changed = signature;
    changed.back() ^= 0x40;
    std::string message;
    EXPECT_EQ(CryptErrorCode([&] { verifier.Verify(changed); }, &message), zuNTE_BAD_SIGNATURE);
    EXPECT_EQ(message, zuSignatureMismatchText);
    // Restart begins a new message with the same key.
    verifier.Restart();
    verifier.Update(Bytes("ab"));
    EXPECT_FALSE(verifier.IsValidSignature(signature));
    verifier.Update(Bytes("c"));
    EXPECT_TRUE(verifier.IsValidSignature(signature));
}

TEST(Ed25519, KeyFormsMatchTheOpensslTool) {
    const std::string pem = (test::kRsaKeyDir / "ed25519.pem").string();
    const TzuByteArray privateKeyInfo = test::Openssl("pkey -in '" + pem + "' -outform DER");
    const TzuByteArray publicKeyInfo = test::Openssl("pkey -in '" + pem + "' -pubout -outform DER");
    TzuCryptApiEd25519Key key;
    key.Init();
    key.SetPrivateKey(privateKeyInfo);
    EXPECT_TRUE(key.HasPrivateKey());
    EXPECT_EQ(key.GetPrivateKey(), privateKeyInfo);
    EXPECT_EQ(key.GetPublicKeyInfo(), publicKeyInfo);
    const TzuByteArray raw = key.GetPublicKey();
    ASSERT_EQ(raw.size(), zuEd25519KeyBytes);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), publicKeyInfo.end() - 32));

    TzuCryptApiEd25519Key fromInfo;
    fromInfo.Init();
    fromInfo.SetPublicKeyInfo(publicKeyInfo);
    EXPECT_EQ(fromInfo.GetPublicKey(), raw);
    const TzuByteArray message = Bytes("a message");
    EXPECT_TRUE(VerifyWith<TzuSignatureEd25519Sha256>(
        fromInfo, message, SignWith<TzuSignatureEd25519Sha256>(key, message)));

    TzuCryptApiEd25519Key generated;
    generated.Init();
    generated.GenerateKey();
    TzuCryptApiEd25519Key again;
    again.Init();
    again.SetPrivateKey(generated.GetPrivateKey());
    EXPECT_EQ(again.GetPublicKey(), generated.GetPublicKey());
    EXPECT_NE(generated.GetPublicKey(), raw);
}

TEST(Ed25519, WrongKeysAreRefused) {
    const TzuByteArray seed = Unhex(kRfc8032[0].Secret);
    const TzuByteArray good = PrivateKeyInfo(seed);
    TzuByteArray trailing = good;
    trailing.push_back(0);
    TzuByteArray x25519 = good;
    x25519[11] = 0x6E;  // id-X25519
    TzuByteArray publicInfo = Unhex("302a300506032b6570032100");
    const TzuByteArray raw = Unhex(kRfc8032[0].Public);
    publicInfo.insert(publicInfo.end(), raw.begin(), raw.end());
    TzuByteArray x25519Info = publicInfo;
    x25519Info[8] = 0x6E;
    TzuByteArray withParameters = Unhex("302c300706032b65700500032100");
    withParameters.insert(withParameters.end(), raw.begin(), raw.end());
    const auto& rsa = test::RsaTestKey("rsa-1024");

    struct Case {
        const char* What;
        std::function<void(TzuCryptApiEd25519Key&)> Import;
        std::int32_t Code;
    };
    auto publicKey = [](TzuByteArray b) {
        return [b](TzuCryptApiEd25519Key& k) { k.SetPublicKey(b); };
    };
    auto rawPrivate = [](TzuByteArray b) {
        return [b](TzuCryptApiEd25519Key& k) { k.SetRawPrivateKey(b); };
    };
    auto privateKey = [](TzuByteArray b) {
        return [b](TzuCryptApiEd25519Key& k) { k.SetPrivateKey(b); };
    };
    auto info = [](TzuByteArray b) {
        return [b](TzuCryptApiEd25519Key& k) { k.SetPublicKeyInfo(b); };
    };
    const Case cases[] = {
        {"empty public key", publicKey({}), zuKeyRequired},
        {"31-byte public key", publicKey(TzuByteArray(31, 1)), zuNTE_BAD_DATA},
        {"33-byte public key", publicKey(TzuByteArray(33, 1)), zuNTE_BAD_DATA},
        {"a public key info as raw key", publicKey(publicInfo), zuNTE_BAD_DATA},
        {"31-byte seed", rawPrivate(TzuByteArray(31, 1)), zuNTE_BAD_DATA},
        {"64-byte seed and public key", rawPrivate(TzuByteArray(64, 1)), zuNTE_BAD_DATA},
        {"empty private key", privateKey({}), zuKeyRequired},
        {"private key with a byte after it", privateKey(trailing), zuCRYPT_E_ASN1_CORRUPT},
        {"X25519 private key", privateKey(x25519), 0},
        {"RSA private key", privateKey(rsa.PrivateKeyInfo), 0},
        {"raw seed as private key info", privateKey(seed), 0},
        {"X25519 public key info", info(x25519Info), zuCRYPT_E_ASN1_BADTAG},
        {"public key info with parameters", info(withParameters), zuCRYPT_E_ASN1_BADTAG},
        {"RSA public key info", info(rsa.PublicKeyInfo), zuCRYPT_E_ASN1_BADTAG},
    };
    for (const Case& c : cases) {
        TzuCryptApiEd25519Key key;
        key.Init();
        key.SetRawPrivateKey(seed);
        std::string message;
        const std::int32_t code = CryptErrorCode([&] { c.Import(key); }, &message);
        if (c.Code != 0) {
            EXPECT_EQ(code, c.Code) << c.What << ": " << message;
        } else {
            EXPECT_NE(code, 0) << c.What;
        }
        if (c.Code == zuNTE_BAD_DATA) {
            EXPECT_NE(message.find("32 bytes"), std::string::npos) << c.What << ": " << message;
        }
        // A failed import leaves no key behind, not the one held before.
        EXPECT_EQ(CryptErrorCode([&] { key.GetPublicKey(); }), zuKeyRequired) << c.What;
    }
}

TEST(Ed25519, OperationsWithoutTheirKeyFail) {
    TzuCryptApiEd25519Key none;
    none.Init();
    for (const auto& f : std::initializer_list<std::function<void()>>{
             [&] { none.GetPublicKey(); }, [&] { none.GetPrivateKey(); },
             [&] { none.GetPublicKeyInfo(); }})
        EXPECT_EQ(CryptErrorCode(f), zuKeyRequired);

    TzuSignatureEd25519Sha256 unkeyed;
    unkeyed.Init();
    unkeyed.Update(Bytes("abc"));
    EXPECT_EQ(CryptErrorCode([&] { unkeyed.IsValidSignature(TzuByteArray(64)); }), zuKeyRequired);
    EXPECT_EQ(CryptErrorCode([&] { unkeyed.Sign(); }), zuNTE_NO_KEY);

    TzuCryptApiEd25519Key publicOnly;
    publicOnly.Init();
    publicOnly.SetPublicKey(Unhex(kRfc8032[0].Public));
    TzuSignatureEd25519Sha256 signature;
    signature.Init();
    EXPECT_EQ(CryptErrorCode([&] { signature.SetPrivateKey(publicOnly); }), zuNTE_BAD_KEY_STATE);
    signature.SetPublicKey(publicOnly);
    EXPECT_EQ(CryptErrorCode([&] { signature.Sign(); }), zuNTE_NO_KEY);
    // A signature of another length is invalid, not an error.
    for (std::size_t size : {0, 63, 65, 512})
        EXPECT_FALSE(signature.IsValidSignature(TzuByteArray(size, 7))) << size;
}

}  // namespace
}  // namespace zu
