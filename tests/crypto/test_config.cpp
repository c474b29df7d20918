#include <gtest/gtest.h>

#include "crypto/zuConfig.h"
#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptMac.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuDkimConfig.h"
#include "crypto/zuEd25519Key.h"
#include "crypto/zuEd25519Signature.h"
#include "crypto/zuRsaKey.h"

namespace zu {
namespace {

TEST(Config, DkimConfigCreatesTheHashesByNameIgnoringCase) {
    const TzuDkimConfig config;
    for (const char* name : {"sha1", "SHA1", "Sha1"})
        EXPECT_NE(dynamic_cast<TzuSha1*>(config.CreateInstance(name).get()), nullptr) << name;
    for (const char* name : {"sha256", "SHA256"})
        EXPECT_NE(dynamic_cast<TzuSha256*>(config.CreateInstance(name).get()), nullptr) << name;
    EXPECT_EQ(config.CreateInstance("md5"), nullptr);
    EXPECT_EQ(config.CreateInstance(""), nullptr);
    EXPECT_EQ(config.GetConfig("sha256"), "");
}

TEST(Config, DkimConfigCreatesTheSignaturesAndTheKeyByName) {
    const TzuDkimConfig config;
    EXPECT_NE(dynamic_cast<TzuSignatureRsaSha256*>(config.CreateInstance("RSA-SHA256").get()),
              nullptr);
    EXPECT_NE(dynamic_cast<TzuSignatureRsaSha1*>(config.CreateInstance("rsa-sha1").get()), nullptr);
    EXPECT_NE(ConfigCast<TzuSignatureRsa>(config.CreateInstance("rsa-sha256")), nullptr);
    EXPECT_NE(ConfigCast<TzuRsaKey>(config.CreateInstance("rsa")), nullptr);
    EXPECT_NE(dynamic_cast<TzuCryptApiRsaKey*>(config.CreateInstance("Rsa").get()), nullptr);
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

TEST(Config, EachCreateInstanceIsAFreshObject) {
    const TzuDkimConfig config;
    auto a = config.CreateInstance("sha256");
    auto b = config.CreateInstance("sha256");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
}

TEST(Config, SetTypeReplacesAndRemovesWhateverTheCase) {
    TzuDkimConfig config;
    config.SetType("SHA256", TzuConfigObjectClass::Of<TzuSha1>());
    EXPECT_NE(dynamic_cast<TzuSha1*>(config.CreateInstance("sha256").get()), nullptr);
    config.SetType("Sha256", nullptr);
    EXPECT_EQ(config.CreateInstance("sha256"), nullptr);
    EXPECT_NE(config.CreateInstance("sha1"), nullptr);
    config.SetType("absent", nullptr);  // removing what is not there is no error
    config.SetType("hmac-md5", TzuConfigObjectClass::Of<TzuHmacMd5>());
    EXPECT_NE(dynamic_cast<TzuHmacMd5*>(config.CreateInstance("HMAC-MD5").get()), nullptr);
}

TEST(Config, CheckedCastPassesNullAndRefusesTheWrongKind) {
    TzuDkimConfig config;
    EXPECT_EQ(ConfigCast<TzuHash>(config.CreateInstance("md5")), nullptr);
    EXPECT_NE(ConfigCast<TzuHash>(config.CreateInstance("sha1")), nullptr);

    config.SetType("sha1", TzuConfigObjectClass::Of<TzuHmacMd5>());
    try {
        ConfigCast<TzuHash>(config.CreateInstance("sha1"));
        FAIL() << "a MAC passed as a hash";
    } catch (const EzuInvalidCast& e) {
        EXPECT_EQ(e.Message(), "Invalid class typecast");
    }
}

class TestSettingsConfig : public TzuConfig {
  public:
    TestSettingsConfig() { Settings().Add("Selector=mail2024"); }
};

TEST(Config, GetConfigReadsNameValueSettings) {
    const TestSettingsConfig config;
    EXPECT_EQ(config.GetConfig("selector"), "mail2024");
    EXPECT_EQ(config.GetConfig("domain"), "");
}

}  // namespace
}  // namespace zu
