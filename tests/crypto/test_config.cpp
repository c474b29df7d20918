#include <gtest/gtest.h>

#include "crypto/zuConfig.h"
#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptMac.h"

namespace zu {
namespace {

// A registry of the crypto library's own classes, as a user of it fills one.
class TestHashConfig : public TzuConfig {
  public:
    TestHashConfig() {
        SetType("sha1", TzuConfigObjectClass::Of<TzuSha1>());
        SetType("sha256", TzuConfigObjectClass::Of<TzuSha256>());
    }
};

TEST(Config, EachCreateInstanceIsAFreshObject) {
    const TestHashConfig config;
    auto a = config.CreateInstance("sha256");
    auto b = config.CreateInstance("sha256");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
}

TEST(Config, SetTypeReplacesAndRemovesWhateverTheCase) {
    TestHashConfig config;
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
    TestHashConfig config;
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
