#include "dkimtool.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "crypto/zuEd25519Key.h"
#include "crypto/zuRsaKey.h"
#include "mail/zuEncoder.h"

namespace zu {

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EzuStreamError("Cannot open file \"" + path + "\"");
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

// Every selector of every domain answers with `record`.
void UseKeyRecord(TzuDkim& dkim, std::string record) {
    dkim.OnGetPublicKey = nullptr;
    dkim.SetTxtResolver(
        [record](const std::string&, std::vector<std::string>& out) { out.push_back(record); });
}

// The Ed25519 key in `der` (a private key's PKCS#8 or a public key's
// SubjectPublicKeyInfo), or none when it holds another.
std::unique_ptr<TzuEd25519Key> Ed25519KeyOf(TzuDkim& dkim, const TzuByteArray& der,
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
    TzuByteArray der = ReadKeyFile(path);
    const TzuCleansedBytes wipe(der);
    try {
        dkim.Ed25519SigningKey().SetPrivateKey(der);
        dkim.SetSignatureAlgorithm("ed25519-sha256");
        return;
    } catch (const EzuCryptError&) {
        // Not an Ed25519 key: the RSA key's import tells what is wrong with it.
    }
    dkim.SigningKey().SetPrivateKey(der);
}

TzuByteArray ReadKeyFile(const std::string& path, std::string* pemLabel) {
    const std::string text = ReadWhole(path);
    const std::size_t begin = text.find("-----BEGIN ");
    if (begin == std::string::npos) {
        if (pemLabel) pemLabel->clear();
        return TzuByteArray(text.begin(), text.end());
    }
    const std::size_t labelEnd = text.find("-----", begin + 11);
    const std::size_t end = text.find("-----END", labelEnd);
    if (labelEnd == std::string::npos || end == std::string::npos)
        throw EzuConvertError("\"" + path + "\" is not a PEM file");
    if (pemLabel) *pemLabel = text.substr(begin + 11, labelEnd - begin - 11);
    std::string base64;
    for (std::size_t i = labelEnd + 5; i < end; ++i)
        if (!IsTrimmable(text[i])) base64 += text[i];
    return TzuEncoder::QuickDecodeBytes(base64, TzuEncodeMethod::cmBase64);
}

void UseVerifyKeyFile(TzuDkim& dkim, const std::string& path) {
    std::string label;
    TzuByteArray data = ReadKeyFile(path, &label);
    if (label.empty()) {
        // A key record, as a TXT record would hold it.
        UseKeyRecord(dkim, std::string(data.begin(), data.end()));
        return;
    }
    const bool privateKey = label.find("PRIVATE KEY") != std::string::npos;
    if (const auto ed25519 = Ed25519KeyOf(dkim, data, privateKey)) {
        // RFC 8463: the record holds the bare key.
        UseKeyRecord(dkim, "v=DKIM1; k=ed25519; p=" +
                               TzuEncoder::QuickEncodeBytes(ed25519->GetPublicKey(),
                                                            TzuEncodeMethod::cmBase64));
        return;
    }
    if (privateKey) {
        auto key = ConfigCast<TzuRsaKey>(dkim.Config().CreateInstance("rsa"));
        if (!key) throw EzuException("No RSA key class is registered");
        key->Init();
        key->SetPrivateKey(data);
        data = key->GetPublicKeyInfo();
    } else if (label != "PUBLIC KEY") {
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
