#include "dkimtool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/zuException.h"
#include "base/zuScope.h"
#include "crypto/zuEd25519Key.h"
#include "crypto/zuRsaKey.h"
#include "mail/zuEncoder.h"
#include "text/zuSecretBase64.h"

namespace zu {

namespace {

// Read into a secret through a buffer that is zeroed: a stream's buffer
// would keep a copy.
TzuSecret ReadWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EzuStreamError("Cannot open file \"" + path + "\"");
    char buffer[4096];
    const TzuScopeExit done([&] {
        WipeMemory(buffer, sizeof buffer);
        ::close(fd);
    });
    TzuSecret data;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EzuStreamError("Read error on \"" + path + "\"");
        if (n == 0) return data;
        data.Append(buffer, static_cast<std::size_t>(n));
    }
}

// Every selector of every domain answers with `record`.
void UseKeyRecord(TzuDkim& dkim, std::string record) {
    dkim.OnGetPublicKey = nullptr;
    dkim.SetTxtResolver(
        [record](const std::string&, std::vector<std::string>& out) { out.push_back(record); });
}

// The Ed25519 key in `der` (a private key's PKCS#8 or a public key's
// SubjectPublicKeyInfo), or none when it holds another.
std::unique_ptr<TzuEd25519Key> Ed25519KeyOf(TzuDkim& dkim, std::span<const std::uint8_t> der,
                                            bool privateKey) {
    auto key = ConfigCast<TzuEd25519Key>(dkim.Config().CreateInstance("ed25519"));
    if (!key) return nullptr;
    key->Init();
    try {
        if (privateKey)
            key->SetPrivateKey(der);
        else
            key->SetPublicKeyInfo(der);
    } catch (const EzuCryptError&) {
        return nullptr;
    }
    return key;
}

}  // namespace

void UseSigningKeyFile(TzuDkim& dkim, const std::string& path) {
    const TzuSecret der = ReadKeyFile(path);
    try {
        dkim.Ed25519SigningKey().SetPrivateKey(der.Bytes());
        dkim.SetSignatureAlgorithm("ed25519-sha256");
        return;
    } catch (const EzuCryptError&) {
        // Not an Ed25519 key: the RSA key's import tells what is wrong with it.
    }
    dkim.SigningKey().SetPrivateKey(der.Bytes());
}

TzuSecret ReadKeyFile(const std::string& path, std::string* pemLabel) {
    TzuSecret file = ReadWhole(path);
    const std::string_view text = file.View();
    const std::size_t begin = text.find("-----BEGIN ");
    if (begin == std::string::npos) {
        if (pemLabel) pemLabel->clear();
        return file;
    }
    const std::size_t labelEnd = text.find("-----", begin + 11);
    const std::size_t end = text.find("-----END", labelEnd);
    if (labelEnd == std::string::npos || end == std::string::npos)
        throw EzuConvertError("\"" + path + "\" is not a PEM file");
    if (pemLabel) *pemLabel = text.substr(begin + 11, labelEnd - begin - 11);
    return Base64DecodeSecret(text.substr(labelEnd + 5, end - labelEnd - 5));
}

void UseVerifyKeyFile(TzuDkim& dkim, const std::string& path) {
    std::string label;
    const TzuSecret file = ReadKeyFile(path, &label);
    if (label.empty()) {
        // A key record, as a TXT record would hold it.
        UseKeyRecord(dkim, std::string(file.View()));
        return;
    }
    const bool privateKey = label.find("PRIVATE KEY") != std::string::npos;
    if (const auto ed25519 = Ed25519KeyOf(dkim, file.Bytes(), privateKey)) {
        // RFC 8463: the record holds the bare key.
        UseKeyRecord(dkim, "v=DKIM1; k=ed25519; p=" +
                               TzuEncoder::QuickEncodeBytes(ed25519->GetPublicKey(),
                                                            TzuEncodeMethod::cmBase64));
        return;
    }
    // Of a private key only the public half is kept.
    TzuByteArray data;
    if (privateKey) {
        auto key = ConfigCast<TzuRsaKey>(dkim.Config().CreateInstance("rsa"));
        if (!key) throw EzuException("No RSA key class is registered");
        key->Init();
        key->SetPrivateKey(file.Bytes());
        data = key->GetPublicKeyInfo();
    } else if (label == "PUBLIC KEY") {
        data.assign(file.Bytes().begin(), file.Bytes().end());
    } else {
        throw EzuConvertError("\"" + path + "\" holds no RSA or Ed25519 key (" + label + ")");
    }
    dkim.OnGetPublicKey = [data](TzuObject*, TzuDkimSignature&, TzuByteArray& key) { key = data; };
}

void UseDnsServer(TzuDkim& dkim, const std::string& server) {
    dkim.OnGetPublicKey = nullptr;
    dkim.SetTxtResolver(nullptr);
    dkim.UseDnsServer(server);
}

const char* DkimVerdict(TzuDkimVerifyResult result) {
    switch (result) {
        case TzuDkimVerifyResult::vrVerified:
            return "verified";
        case TzuDkimVerifyResult::vrFailed:
            return "failed";
        default:
            return "unknown";
    }
}

std::string DkimReportLine(const TzuDkimSignature& signature) {
    auto part = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    const auto& status = signature.VerifyStatus();
    std::string line = part(signature.Domain()) + " " + part(signature.Selector()) + " " +
                       DkimVerdict(status.Status()) + " " + std::to_string(status.StatusCode());
    if (!status.StatusText().empty()) line += " " + status.StatusText();
    return line;
}

}  // namespace zu
