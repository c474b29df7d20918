#include "dkimtool.h"

#include <algorithm>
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

// A value of RFC 2045: a token as it is, else a quoted-string. Bytes outside
// printable ASCII become "?": the field is ASCII, and a terminal shows it.
std::string Value(std::string_view text) {
    constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
    bool token = !text.empty();
    std::string ascii;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const char shown = u > 0x20 && u < 0x7F ? c : (c == ' ' ? ' ' : '?');
        ascii += shown;
        if (shown == ' ' || kSpecials.find(shown) != std::string_view::npos) token = false;
    }
    if (token) return ascii;
    std::string quoted = "\"";
    for (char c : ascii) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Text for a comment: printable ASCII, its parentheses and backslashes
// escaped.
std::string Comment(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += u >= 0x20 && u < 0x7F ? c : '?';
    }
    return out + ")";
}

// i= in the "[local-part] @ domain" form when it has that shape, else as a
// value.
std::string Identity(std::string_view identity) {
    const std::size_t at = identity.rfind('@');
    if (at == std::string_view::npos) return Value(identity);
    const std::string local = at == 0 ? std::string() : Value(identity.substr(0, at));
    return local + "@" + Value(identity.substr(at + 1));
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

std::string SignMessageBytes(TzuDkim& dkim, std::string_view bytes) {
    TzuStringList lines;
    lines.SetText(bytes);
    const int before = lines.Count();
    dkim.Sign(lines);
    // Only the new field is written anew, in the message's own line ends; the
    // message follows byte for byte.
    const char* eol = bytes.find("\r\n") != std::string_view::npos ? "\r\n"
                      : bytes.find('\n') != std::string_view::npos ? "\n"
                                                                   : "\r\n";
    std::string out;
    for (int i = 0; i < lines.Count() - before; ++i) {
        out += lines[i];
        out += eol;
    }
    out += bytes;
    return out;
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

const char* DkimAuthResultWord(TzuDkimAuthResult result) {
    switch (result) {
        case TzuDkimAuthResult::darPass:
            return "pass";
        case TzuDkimAuthResult::darFail:
            return "fail";
        case TzuDkimAuthResult::darPolicy:
            return "policy";
        case TzuDkimAuthResult::darTempError:
            return "temperror";
        case TzuDkimAuthResult::darPermError:
            return "permerror";
        case TzuDkimAuthResult::darNeutral:
            return "neutral";
        default:
            return "none";
    }
}

std::string DkimAuthenticationResults(std::string_view authservId,
                                      const TzuDkimSignatureList& signatures) {
    std::string field = "Authentication-Results: " + Value(authservId) + ";";
    if (signatures.Count() == 0) return field + " dkim=none";
    for (int i = 0; i < signatures.Count(); ++i) {
        const TzuDkimSignature& s = signatures[i];
        const auto& status = s.VerifyStatus();
        field += i == 0 ? "\n\t" : ";\n\t";
        field += std::string("dkim=") + DkimAuthResultWord(status.AuthResult());
        if (status.AuthResult() != TzuDkimAuthResult::darPass && !status.StatusText().empty())
            field += " " + Comment(status.StatusText());
        if (!s.Domain().empty()) field += " header.d=" + Value(s.Domain());
        if (!s.UserIdentity().empty()) field += " header.i=" + Identity(s.UserIdentity());
        if (!s.Selector().empty()) field += " header.s=" + Value(s.Selector());
        if (!s.SignatureAlgorithm().empty()) field += " header.a=" + Value(s.SignatureAlgorithm());
        // RFC 6008: eight characters of b=, more while another signature of
        // the message begins the same.
        std::string b;
        for (char c : s.Signature())
            if (!IsTrimmable(c)) b += c;
        std::size_t length = std::min<std::size_t>(8, b.size());
        for (int k = 0; k < signatures.Count(); ++k) {
            if (k == i) continue;
            std::string other;
            for (char c : signatures[k].Signature())
                if (!IsTrimmable(c)) other += c;
            while (length < b.size() && other.compare(0, length, b, 0, length) == 0) ++length;
        }
        if (length > 0) field += " header.b=" + Value(b.substr(0, length));
    }
    return field;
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
