/*
 * Checks the registry that turns the names used in DKIM into objects: hashes, signature
 * algorithms, keys and canonicalizers. Each test builds its own configuration, asks for an
 * instance by name and uses a cast to prove which concrete class came back. Names match without
 * regard to case.
 */
#include <gtest/gtest.h>

#include "crypto/zuConfig.h"
#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuEd25519Key.h"
#include "crypto/zuEd25519Signature.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "dkim/zuDkimConfig.h"

namespace zu {
namespace {

TEST(DkimConfig, CreatesTheHashesByNameIgnoringCase) {
    const TzuDkimConfig config;
    for (const char* name : {"sha1", "SHA1", "Sha1"})
        EXPECT_NE(dynamic_cast<TzuSha1*>(config.CreateInstance(name).get()), nullptr) << name;
    for (const char* name : {"sha256", "SHA256"})
        EXPECT_NE(dynamic_cast<TzuSha256*>(config.CreateInstance(name).get()), nullptr) << name;
    // An unknown name yields a null instance and does not throw, so callers have to test the
    // result.
    EXPECT_EQ(config.CreateInstance("md5"), nullptr);
    EXPECT_EQ(config.CreateInstance(""), nullptr);
    EXPECT_EQ(config.GetConfig("sha256"), "");
}

TEST(DkimConfig, CreatesTheSignaturesAndTheKeyByName) {
    const TzuDkimConfig config;
    EXPECT_NE(dynamic_cast<TzuSignatureRsaSha256*>(config.CreateInstance("RSA-SHA256").get()),
              nullptr);
    EXPECT_NE(dynamic_cast<TzuSignatureRsaSha1*>(config.CreateInstance("rsa-sha1").get()), nullptr);
    EXPECT_NE(ConfigCast<TzuSignatureRsa>(config.CreateInstance("rsa-sha256")), nullptr);
    EXPECT_NE(ConfigCast<TzuRsaKey>(config.CreateInstance("rsa")), nullptr);
    EXPECT_NE(dynamic_cast<TzuCryptApiRsaKey*>(config.CreateInstance("Rsa").get()), nullptr);
    // ConfigCast throws when an object exists but is of the wrong kind: "rsa-sha256" creates a
    // signature, which is not a key. The same holds for Ed25519 objects asked for as RSA ones.
    EXPECT_THROW(ConfigCast<TzuRsaKey>(config.CreateInstance("rsa-sha256")), EzuInvalidCast);
    EXPECT_NE(
        dynamic_cast<TzuSignatureEd25519Sha256*>(config.CreateInstance("Ed25519-SHA256").get()),
        nullptr);
    EXPECT_NE(dynamic_cast<TzuCryptApiEd25519Key*>(config.CreateInstance("ED25519").get()),
              nullptr);
    EXPECT_THROW(ConfigCast<TzuSignatureRsa>(config.CreateInstance("ed25519-sha256")),
                 EzuInvalidCast);
    EXPECT_THROW(ConfigCast<TzuRsaKey>(config.CreateInstance("ed25519")), EzuInvalidCast);
}

TEST(DkimConfig, RegistersTheCanonicalizersAsSimpleAndRelaxed) {
    const TzuDkimConfig config;
    EXPECT_NE(dynamic_cast<TzuDkimSimpleCanonicalizer*>(config.CreateInstance("SIMPLE").get()),
              nullptr);
    EXPECT_NE(dynamic_cast<TzuDkimRelaxedCanonicalizer*>(config.CreateInstance("relaxed").get()),
              nullptr);
}

}  // namespace
}  // namespace zu
