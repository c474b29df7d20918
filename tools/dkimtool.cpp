#include "dkimtool.h"

#include <fstream>
#include <sstream>

#include "base/zuAscii.h"
#include "base/zuException.h"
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

}  // namespace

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
        std::string record(data.begin(), data.end());
        dkim.OnGetPublicKey = nullptr;
        dkim.SetTxtResolver(
            [record](const std::string&, std::vector<std::string>& out) { out.push_back(record); });
        return;
    }
    if (label.find("PRIVATE KEY") != std::string::npos) {
        auto key = ConfigCast<TzuRsaKey>(dkim.Config().CreateInstance("rsa"));
        if (!key) throw EzuException("No RSA key class is registered");
        key->Init();
        key->SetPrivateKey(data);
        data = key->GetPublicKeyInfo();
    } else if (label != "PUBLIC KEY") {
        throw EzuConvertError("\"" + path + "\" holds no RSA key (" + label + ")");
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
