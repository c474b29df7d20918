// What the DKIM tests share: the fixture keys and messages, and a signer set
// up with a key.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkim.h"
#include "mail/zuEncoder.h"
#include "zuTestFiles.h"

namespace zu::test {

inline std::string DkimDataPath(std::string_view name) {
    return std::string(ZU_SOURCE_DIR) + "/tests/dkim/data/" + std::string(name);
}

// The DER inside a PEM file.
inline TzuByteArray PemToDer(const std::string& pem) {
    std::string base64;
    std::size_t start = pem.find('\n', pem.find("-----BEGIN"));
    const std::size_t end = pem.find("-----END");
    for (std::size_t i = start + 1; i < end; ++i)
        if (pem[i] > ' ') base64 += pem[i];
    return TzuEncoder::QuickDecodeBytes(base64, TzuEncodeMethod::cmBase64);
}

inline TzuByteArray KeyDer(std::string_view pemName) {
    return PemToDer(ReadFile(DkimDataPath(pemName)));
}

// The public key (SubjectPublicKeyInfo DER) that goes with a PEM private key.
inline TzuByteArray PublicKeyDer(std::string_view pubName) {
    std::string b64 = ReadFile(DkimDataPath(pubName));
    while (!b64.empty() && b64.back() <= ' ') b64.pop_back();
    return TzuEncoder::QuickDecodeBytes(b64, TzuEncodeMethod::cmBase64);
}

// A message's exact lines (CR LF, LF or CR end a line).
inline TzuStringList MessageLines(std::string_view text) {
    TzuStringList lines;
    lines.SetText(text);
    return lines;
}

inline std::string MessageText(const TzuStringList& lines) {
    return lines.Text();
}

constexpr std::string_view kPlainMessage =
    "Date: Fri, 11 Jul 2003 21:00:37 -0700\r\n"
    "From: Joe SixPack <joe@example.com>\r\n"
    "To: Suzie Q <suzie@example.net>\r\n"
    "Subject: Is dinner ready?\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Hi.\r\n"
    "\r\n"
    "We lost the game.  Are you hungry yet?\r\n"
    "\r\n"
    "Joe.\r\n";

// A component that signs with the 2048-bit fixture key for example.com and
// verifies with the public key it was given.
class TestDkim : public TzuDkim {
  public:
    explicit TestDkim(std::string_view pem = "key2048.pem",
                      std::string_view pub = "key2048.pub.b64") {
        SetDomain("example.com");
        SetSelector("sel");
        SigningKey().SetPrivateKey(KeyDer(pem));
        fPublic = PublicKeyDer(pub);
        OnGetPublicKey = [this](TzuObject*, TzuDkimSignature&, TzuByteArray& key) {
            ++KeyRequests;
            key = fPublic;
        };
    }
    void SetPublic(TzuByteArray key) { fPublic = std::move(key); }
    int KeyRequests = 0;

  private:
    TzuByteArray fPublic;
};

}  // namespace zu::test
