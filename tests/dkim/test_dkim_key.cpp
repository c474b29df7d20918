#include <gtest/gtest.h>

#include "dkim/zuDkimKey.h"

namespace zu {
namespace {

TEST(DkimKey, ParseRevokedKeyWithFlags) {
    TzuDkimKey key;
    key.Parse("v=DKIM1; k=rsa; t=y:s; p=");
    EXPECT_EQ(key.Version(), "DKIM1");
    EXPECT_EQ(key.KeyType(), "rsa");
    EXPECT_TRUE(key.Flags().Contains(TzuDkimKeyFlag::ddfTestingDomain));
    EXPECT_TRUE(key.Flags().Contains(TzuDkimKeyFlag::ddfCheckUserIdentityDomain));
    EXPECT_EQ(key.PublicKey(), "");
}

TEST(DkimKey, ParseServiceTypesHashesAndNotes) {
    TzuDkimKey key;
    key.Parse("k=rsa; s=email; h=sha1:sha256; n=it's=20\"mine\"; p=MII BA\tQ");
    EXPECT_EQ(key.ServiceType(), TzuDkimKeyServiceTypes{TzuDkimKeyServiceType::ddsEmail});
    ASSERT_EQ(key.HashAlgorithms().Count(), 2);
    EXPECT_EQ(key.HashAlgorithms()[1], "sha256");
    // No quoted runs in a tag list: the quotes stay and hide nothing.
    EXPECT_EQ(key.Notes(), "it's \"mine\"");
    EXPECT_EQ(key.PublicKey(), "MIIBAQ");
    key.Parse("s=* : Email : email; t=Y");
    EXPECT_TRUE(key.ServiceType().Contains(TzuDkimKeyServiceType::ddsAll));
    EXPECT_TRUE(key.ServiceType().Contains(TzuDkimKeyServiceType::ddsEmail));
    EXPECT_TRUE(key.Flags().Empty());
}

TEST(DkimKey, Build) {
    TzuDkimKey key;
    key.SetKeyType("rsa");
    EXPECT_EQ(key.Build(), "k=rsa; p=");
    key.SetVersion("DKIM1");
    key.HashAlgorithms().Add("sha256");
    key.SetServiceType({TzuDkimKeyServiceType::ddsEmail});
    key.SetNotes("a b");
    key.SetPublicKey("MIIB");
    EXPECT_EQ(key.Build(), "v=DKIM1; h=sha256; k=rsa; n=a=20b; s=email; p=MIIB");
    TzuDkimKey back;
    back.Parse(key.Build());
    EXPECT_EQ(back.Notes(), "a b");
    EXPECT_EQ(back.Build(), key.Build());
}

}  // namespace
}  // namespace zu
