// Digest and HMAC objects against the published vectors: FIPS 180 (SHA-1,
// SHA-256), RFC 1321 (MD5), RFC 2202 (HMAC-MD5), RFC 2195 (CRAM-MD5).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptMac.h"
#include "zuCryptoTestUtil.h"

namespace zu {
namespace {

using test::Bytes;
using test::Hex;
using test::Unhex;

template <class H>
std::string HashHex(const TzuByteArray& data) {
    H h;
    h.Init();
    h.Update(data, 0, static_cast<int>(data.size()));
    TzuByteArray digest;
    h.Digest(digest);
    return Hex(digest);
}

const std::string kMillionA(1000000, 'a');
const char* const k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Hash, Sha1FipsVectors) {
    EXPECT_EQ(HashHex<TzuSha1>(Bytes("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(HashHex<TzuSha1>(Bytes(k448)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(HashHex<TzuSha1>(Bytes(kMillionA)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Hash, Sha256FipsVectors) {
    EXPECT_EQ(HashHex<TzuSha256>(Bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HashHex<TzuSha256>(Bytes(k448)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(HashHex<TzuSha256>(Bytes(kMillionA)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Hash, SizesAfterInit) {
    TzuSha1 sha1;
    EXPECT_EQ(sha1.GetHashSize(), 0);
    sha1.Init();
    EXPECT_EQ(sha1.GetHashSize(), 20);
    TzuSha256 sha256;
    sha256.Init();
    EXPECT_EQ(sha256.GetHashSize(), 32);
}

TEST(Hash, DigestReinitialisesForTheNextMessage) {
    TzuSha256 h;
    h.Init();
    const TzuByteArray data = Bytes("abc");
    TzuByteArray first, second;
    h.Update(data, 0, 3);
    h.Digest(first);
    h.Update(data, 0, 3);
    h.Digest(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Hex(first), HashHex<TzuSha256>(data));
}

TEST(Hash, ObjectsSharingAnAlgorithmOutliveEachOther) {
    // The algorithm is shared between objects: releasing one must leave the
    // others, and those made later, hashing correctly.
    auto first = std::make_unique<TzuSha256>();
    first->Init();
    {
        TzuSha256 second;
        second.Init();
        second.ReleaseHandles();
    }
    TzuSha1 other;
    other.Init();
    first->Update(Bytes("abc"), 0, 3);
    TzuByteArray digest;
    first->Digest(digest);
    first.reset();
    EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HashHex<TzuSha256>(Bytes("abc")), Hex(digest));
}

TEST(Hash, UpdateInPiecesAndRanges) {
    const TzuByteArray data = Bytes("xxabcyy");
    TzuSha1 h;
    h.Init();
    h.Update(data, 2, 1);
    h.Update(data, 3, 2);
    h.Update(data, 7, 0);
    TzuByteArray digest;
    h.Digest(digest);
    EXPECT_EQ(Hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_THROW(h.Update(data, 5, 3), EzuRangeError);
    EXPECT_THROW(h.Update(data, -1, 1), EzuRangeError);
    EXPECT_THROW(h.Update(data, 8, 0), EzuRangeError);
}

// MD5 by algorithm id, the way a subclass picks any digest.
class TestMd5 : public TzuCryptApiHash {
  public:
    int GetAlgorithmId() override { return zuCALG_MD5; }
    void GetProviderName(std::string& name) override { name = "  "; }
};

TEST(Hash, Md5Rfc1321VectorsThroughAnAlgorithmId) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashHex<TestMd5>(Bytes(c.message)), c.digest) << c.message;
}

class UnknownAlgorithm : public TzuCryptApiHash {
  public:
    int GetAlgorithmId() override { return 0x1234; }
    void GetProviderName(std::string& name) override { name.clear(); }
};
class MissingProvider : public TzuSha256 {
  public:
    void GetProviderName(std::string& name) override { name = "provider=nonexistent"; }
};

TEST(Hash, FailuresNameTheOperation) {
    UnknownAlgorithm unknown;
    try {
        unknown.Init();
        FAIL();
    } catch (const EzuCryptError& e) {
        EXPECT_EQ(e.ErrorCode(), zuNTE_BAD_ALGID);
        EXPECT_EQ(e.Message(), "CryptCreateHash error - " + std::to_string(zuNTE_BAD_ALGID));
    }
    MissingProvider missing;
    EXPECT_THROW(missing.Init(), EzuCryptError);

    TzuSha1 notInitialised;
    TzuByteArray digest;
    try {
        notInitialised.Digest(digest);
        FAIL();
    } catch (const EzuCryptError& e) {
        EXPECT_EQ(e.Message(), "CryptGetHashParam error - " + std::to_string(zuNTE_BAD_HASH));
    }
    EXPECT_THROW(notInitialised.Update(Bytes("a")), EzuCryptError);
}

std::string HmacHex(const TzuByteArray& key, const TzuByteArray& data) {
    TzuHmacMd5 mac;
    mac.Init(key);
    mac.Update(data, 0, static_cast<int>(data.size()));
    TzuByteArray digest;
    mac.Digest(digest);
    return Hex(digest);
}

TEST(Hmac, Rfc2202Md5Vectors) {
    const struct {
        TzuByteArray key;
        TzuByteArray data;
        const char* digest;
    } cases[] = {
        {TzuByteArray(16, 0x0b), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {TzuByteArray(16, 0xaa), TzuByteArray(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), TzuByteArray(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {TzuByteArray(16, 0x0c), Bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {TzuByteArray(80, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {TzuByteArray(80, 0xaa),
         Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) EXPECT_EQ(HmacHex(c.key, c.data), c.digest) << Hex(c.key);
}

TEST(Hmac, LongKeyIsItsRfc1321Digest) {
    // An 80-byte key is replaced by its MD5, which RFC 1321 gives.
    const TzuByteArray key =
        Bytes("12345678901234567890123456789012345678901234567890123456789012345678901234567890");
    const TzuByteArray data = Bytes("data");
    EXPECT_EQ(HmacHex(key, data), HmacHex(Unhex("57edf4a22be3c955ac49da2e2107b67a"), data));
}

TEST(Hmac, SixtyFourByteKeyIsUsedAsItIs) {
    TzuByteArray key(64);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    TzuByteArray longer = key;
    longer.push_back(64);
    EXPECT_NE(HmacHex(key, Bytes("x")), HmacHex(longer, Bytes("x")));
    // A 64-byte key and the same key padded with zeros give one block.
    TzuByteArray shortKey(key.begin(), key.begin() + 63);
    TzuByteArray paddedKey = shortKey;
    paddedKey.push_back(0);
    EXPECT_EQ(HmacHex(shortKey, Bytes("x")), HmacHex(paddedKey, Bytes("x")));
}

TEST(Hmac, CramMd5ExampleOfRfc2195) {
    TzuHmacMd5 mac;
    mac.Init(Bytes("tanstaaftanstaaf"));
    const TzuByteArray challenge = Bytes("<1896.697170952@postoffice.reston.mci.net>");
    mac.Update(challenge, 0, static_cast<int>(challenge.size()));
    TzuByteArray digest;
    mac.Digest(digest);
    EXPECT_EQ(Hex(digest), "b913a602c7eda7a495b4e6e7334d3890");
    // The key stays for the next message.
    mac.Update(challenge, 0, static_cast<int>(challenge.size()));
    TzuByteArray again;
    mac.Digest(again);
    EXPECT_EQ(again, digest);
}

TEST(Hmac, KeyRangeStopsAtTheKeysEnd) {
    const TzuByteArray key = Bytes("xxJefe");
    const TzuByteArray data = Bytes("what do ya want for nothing?");
    TzuHmacMd5 mac;
    mac.Init(key, 2, 100);
    mac.Update(data, 0, static_cast<int>(data.size()));
    TzuByteArray digest;
    mac.Digest(digest);
    EXPECT_EQ(Hex(digest), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_THROW(mac.Init(key, 7, 1), EzuRangeError);
}

TEST(Hmac, UpdateIntegerIsBigEndian) {
    TzuHmacMd5 a, b;
    a.Init(Bytes("k"));
    b.Init(Bytes("k"));
    a.UpdateInteger(0x01020304);
    b.Update(Unhex("01020304"));
    TzuByteArray da, db;
    a.Digest(da);
    b.Digest(db);
    EXPECT_EQ(da, db);
}

TEST(Hmac, MisuseFailsInTheOperationItReaches) {
    TzuHmacMd5 mac;
    try {
        mac.Update(Bytes("x"));
        FAIL() << "Update before Init";
    } catch (const EzuCryptError& e) {
        EXPECT_EQ(e.Message().rfind("CryptCreateHash error - ", 0), 0u) << e.Message();
        EXPECT_EQ(e.ErrorCode(), zuNTE_BAD_UID);
    }
    mac.Init(Bytes("key"));
    TzuByteArray digest;
    try {
        mac.Digest(digest);
        FAIL() << "Digest before any Update";
    } catch (const EzuCryptError& e) {
        EXPECT_EQ(e.Message().rfind("CryptGetHashParam error - ", 0), 0u) << e.Message();
        EXPECT_EQ(e.ErrorCode(), zuNTE_BAD_HASH);
    }
    EXPECT_TRUE(digest.empty());
}

}  // namespace
}  // namespace zu
