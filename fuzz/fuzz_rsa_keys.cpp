// RSA keys from untrusted DER (a DKIM key record's p= value, a key file): the
// first byte chooses the importer, the rest is the DER. An import must answer
// or raise EzuCryptError; a key it takes must export, re-import to the same
// key, and verify a signature without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/zuCryptSignature.h"
#include "crypto/zuRsaKey.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> der(data + 1, size - 1);
    TzuCryptApiRsaKey key;
    key.Init();
    try {
        switch (data[0] % 3) {
            case 0:
                key.SetPublicKeyInfo(der);
                break;
            case 1:
                key.SetRsaPublicKey(der);
                break;
            default:
                key.SetPrivateKey(der);
                break;
        }
    } catch (const EzuCryptError&) {
        return 0;
    }
    if (key.KeyLength() <= 0 || key.KeyLength() > zuRsaMaxKeyBits) std::abort();
    const TzuByteArray publicKey = key.GetRsaPublicKey();
    TzuCryptApiRsaKey again;
    again.Init();
    again.SetPublicKeyInfo(key.GetPublicKeyInfo());
    if (again.GetRsaPublicKey() != publicKey) std::abort();
    if (data[0] % 3 == 2) {
        again.SetPrivateKey(key.GetPrivateKey());
        if (again.GetRsaPublicKey() != publicKey) std::abort();
    }
    TzuByteArray modulus, exponent;
    key.GetPublicKeyParams(modulus, exponent);
    if (modulus.empty() || modulus[0] == 0 || exponent.empty() || exponent[0] == 0) std::abort();

    TzuSignatureRsaSha256 signature;
    signature.Init();
    signature.SetPublicKey(key);
    signature.Update(der);
    try {
        if (signature.IsValidSignature(modulus)) return 0;
    } catch (const EzuCryptError&) {
    }
    return 0;
}
