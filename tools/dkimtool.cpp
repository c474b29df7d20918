#include "dkimtool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/zuAscii.h"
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
