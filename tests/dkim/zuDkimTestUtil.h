// What the DKIM tests share: the fixture keys and messages, and a signer set
// up with a key.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "crypto/zuCryptAPI.h"
#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkim.h"
#include "dkim/zuDkimCanonicalizer.h"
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

// Signs `fieldLine` (a DKIM-Signature field with an empty b=, rsa-sha256,
// relaxed header fields and the body in the form given) over `message` with
// the 2048-bit key the way any signer may, wherever b= stands, and puts the
// field with its signature on top: a signature made by hand, whatever c= says.
inline TzuStringList SignByHand(std::string fieldLine, std::string_view messageText,
                                const TzuStringList& signedFields, bool simpleBody = false) {
    auto bytes = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                             s.size());
    };
    auto base64 = [](const TzuByteArray& b) {
        return TzuEncoder::QuickEncodeBytes(b, TzuEncodeMethod::cmBase64);
    };
    TzuStringList message = MessageLines(messageText);
    const TzuDkimRelaxedCanonicalizer relaxed;
    const TzuDkimSimpleCanonicalizer simple;
    TzuSha256 sha;
    sha.Init();
    const std::string body =
        simpleBody ? simple.CanonicalizeBody(message) : relaxed.CanonicalizeBody(message);
    sha.Update(bytes(body));
    TzuByteArray bh;
    sha.Digest(bh);
    const std::size_t at = fieldLine.find("bh=");
    fieldLine.insert(at + 3, base64(bh));
    message.Insert(0, fieldLine);

    TzuCryptApiRsaKey key;
    key.Init();
    key.SetPrivateKey(KeyDer("key2048.pem"));
    TzuSignatureRsaSha256 signer;
    signer.Init();
    signer.SetPrivateKey(key);
    signer.Update(bytes(relaxed.CanonicalizeHeaders(message, signedFields)));
    std::string field = relaxed.CanonicalizeHeader(message, "DKIM-Signature");
    field.resize(field.size() - 2);
    signer.Update(bytes(field));
    const std::string b = base64(signer.Sign());
    message[0].insert(message[0].find("b=;") + 2, b);
    return message;
}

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
