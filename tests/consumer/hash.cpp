// Hashes with the crypto library alone, the way a program that wants SHA-256
// and no network takes it: FIPS 180-2's "abc" example.
#include <cstdio>
#include <string>

#include "crypto/zuCryptHash.h"

int main() {
    const std::string text = "abc";
    const zu::TzuByteArray data(text.begin(), text.end());
    zu::TzuSha256 hash;
    hash.Init();
    hash.Update(data, 0, static_cast<int>(data.size()));
    zu::TzuByteArray digest;
    hash.Digest(digest);
    std::string hex;
    for (const std::uint8_t b : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    std::printf("%s\n", hex.c_str());
    return hex == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ? 0 : 1;
}
