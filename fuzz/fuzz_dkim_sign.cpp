// The signer on any message: it either refuses with its own error, or what it
// signed verifies, both in memory and as the bytes zu-dkim sign writes. The
// first input byte picks the canonicalization, l= and oversigning.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkim.h"
#include "dkimtool.h"
#include "fuzz_check.h"

using namespace zu;
using zu::fuzz::Check;

namespace {

// A key made once per run: a 1024-bit one is the smallest the verifier takes.
TzuByteArray PrivateKeyDer() {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    Check(key != nullptr);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    Check(info != nullptr);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    Check(length > 0);
    TzuByteArray out(der, der + length);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    return out;
}

struct TSigner {
    TSigner() {
        dkim.SetDomain("example.com");
        dkim.SetSelector("sel");
        dkim.SigningKey().SetPrivateKey(PrivateKeyDer());
        publicKey = dkim.SigningKey().GetPublicKeyInfo();
        dkim.OnGetPublicKey = [this](TzuObject*, TzuDkimSignature&, TzuByteArray& key) {
            key = publicKey;
        };
        dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    }
    TzuDkim dkim;
    TzuByteArray publicKey;
};

// The signature just written is the message's first; others it held before
// may fail as they like.
void CheckVerifies(TzuDkim& dkim, const TzuStringList& lines) {
    dkim.Verify(lines);
    Check(dkim.Signatures().Count() > 0);
    Check(dkim.Signatures()[0].VerifyStatus().Status() == TzuDkimVerifyResult::vrVerified);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TSigner signer;
    if (size == 0) return 0;
    static const char* const kForms[] = {
        "", "simple", "relaxed", "simple/relaxed", "relaxed/simple", "relaxed/relaxed"};
    const std::uint8_t options = data[0];
    TzuDkim& dkim = signer.dkim;
    dkim.SetCanonicalization(kForms[options % 6]);
    dkim.SetBodyLength((options & 0x40) ? (options & 0x07) * 3 : 0);
    dkim.Policy().OversignedFields().Clear();
    if (options & 0x80)
        for (const char* name : {"From", "Subject", "Date", "To", "Cc"})
            dkim.Policy().OversignedFields().Add(name);
    const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);

    TzuStringList lines;
    lines.SetText(message);
    try {
        dkim.Sign(lines);
    } catch (const EzuDkimError& e) {
        // Refused: a message no verifier would accept signed.
        Check(e.ErrorCode() == -11);
        return 0;
    }
    CheckVerifies(dkim, lines);

    TzuStringList written;
    written.SetText(SignMessageBytes(dkim, message));
    CheckVerifies(dkim, written);
    return 0;
}
