// The Ed25519 fixture of the DKIM tests: a component that signs
// ed25519-sha256 with the fixture key and finds its key records through a
// resolver of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crypto/zuEd25519Key.h"
#include "zuDkimTestUtil.h"

namespace zu::test {

// The fixture key's public half, base64 of its 32 raw bytes.
inline std::string Ed25519PublicKeyBase64() {
    std::string b64 = ReadFile(DkimDataPath("ed25519.pub.b64"));
    while (!b64.empty() && b64.back() <= ' ') b64.pop_back();
    return b64;
}

inline std::string Ed25519Record() {
    return "v=DKIM1; k=ed25519; p=" + Ed25519PublicKeyBase64();
}

// Signs for example.com, selector sel; every key look-up is answered with
// Records (the fixture key's record unless a test sets others) and noted in
// Asked.
class TestEd25519Dkim : public TzuDkim {
  public:
    TestEd25519Dkim() {
        SetDomain("example.com");
        SetSelector("sel");
        SetSignatureAlgorithm("ed25519-sha256");
        Ed25519SigningKey().SetPrivateKey(KeyDer("ed25519.pem"));
        SetTxtResolver([this](const std::string& name, std::vector<std::string>& out) {
            Asked.push_back(name);
            out = Records;
        });
    }
    std::vector<std::string> Records{Ed25519Record()};
    std::vector<std::string> Asked;
};

}  // namespace zu::test
