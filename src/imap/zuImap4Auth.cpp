// SASL login: the mechanism picked from the server's capabilities and the
// AUTHENTICATE exchanges. The answers inside an exchange go untagged, but the
// exchange's own tag still ends it, so untagged status lines the server may
// send meanwhile are data.
#include <openssl/crypto.h>

#include "base/zuAscii.h"
#include "base/zuScope.h"
#include "base/zuStream.h"
#include "crypto/zuCryptMac.h"
#include "crypto/zuSspiAuth.h"
#include "imap/zuImap4.h"
#include "mail/zuEncoder.h"
#include "text/zuStringsUtils.h"
#include "text/zuTranslator.h"

namespace zu {

namespace {

// Secrets leave memory when their scope ends, whatever way it ends.
class TzuWipe {
  public:
    explicit TzuWipe(std::string& s) : fS(s) {}
    ~TzuWipe() {
        if (!fS.empty()) OPENSSL_cleanse(fS.data(), fS.size());
    }
    TzuWipe(const TzuWipe&) = delete;
    TzuWipe& operator=(const TzuWipe&) = delete;

  private:
    std::string& fS;
};

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Strict base64: whole quanta, padding only at the end. The lenient decoder
// would turn a garbled challenge into a garbled answer.
bool IsStrictBase64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i + pad < text.size(); ++i)
        if (!IsBase64Char(text[i])) return false;
    return true;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
    return TzuEncoder::QuickEncodeBytes(bytes, TzuEncodeMethod::cmBase64);
}

}  // namespace

void TzuImap4::Authenticate() {
    Guarded([this] {
        TzuStringList caps;
        GetCapabilities(caps);
        const auto has = [&caps](std::string_view word) {
            return IndexOfStrings(caps, word, true) >= 0;
        };
        if (!Authorization().empty() && has("AUTH=XOAUTH2") && has("SASL-IR"))
            AuthenticateXOAuth2();
        else if (has("AUTH=NTLM"))
            AuthenticateNtlm();
        else if (has("AUTH=CRAM-MD5"))
            AuthenticateCramMd5();
        else if (has("AUTH=PLAIN"))
            AuthenticatePlain();
        else if (SaslOnly())
            RaiseImap4Error(zuImapSpaLogonFailed);
        else if (has("LOGINDISABLED"))
            RaiseImap4Error(zuImapLoginDisabled);
        else
            SendLogin();
    });
}

void TzuImap4::SendAnswer(std::string_view answer, TzuResponseCodes expectedCodes) {
    const TzuRestore tagged(fIsTaggedCommand, true);
    SendCommandSync(answer, expectedCodes);
}

std::string TzuImap4::ChallengeText() const {
    // The text of the continuation line that ended the wait follows "+ ".
    for (int i = ResponseLines().Count() - 1; i >= 0; --i) {
        const std::string& line = ResponseLines()[i];
        if (CanCarryStatus(i) && line.starts_with('+'))
            return line.size() > 2 ? line.substr(2) : std::string();
    }
    return {};
}

TzuByteArray TzuImap4::DecodeChallenge() {
    const std::string text(Trim(ChallengeText()));
    if (!IsStrictBase64(text)) {
        // Cancelled as IMAP allows; the server's answer to that is expected
        // and says nothing more than our own error.
        try {
            SendAnswer("*", {zuImapOK, zuImapNO, zuImapBAD});
        } catch (const EzuTcpClientError&) {
        }
        RaiseImap4Error(zuImapChallengeInvalid);
    }
    return TzuEncoder::QuickDecodeBytes(text, TzuEncodeMethod::cmBase64);
}

void TzuImap4::AuthenticatePlain() {
    Guarded([this] {
        SendTaggedCommand("AUTHENTICATE PLAIN", {zuImapContinuation});
        TzuByteArray message{0};
        const TzuByteArray user = TzuTranslator::GetBytes(UserName(), "UTF-8");
        TzuByteArray password = TzuTranslator::GetBytes(Password(), "UTF-8");
        message.insert(message.end(), user.begin(), user.end());
        message.push_back(0);
        message.insert(message.end(), password.begin(), password.end());
        std::string answer = Base64(message);
        const TzuScopeExit wipe([&] {
            OPENSSL_cleanse(message.data(), message.size());
            OPENSSL_cleanse(password.data(), password.size());
            OPENSSL_cleanse(answer.data(), answer.size());
        });
        SendAnswer(answer, {zuImapOK});
    });
}

void TzuImap4::AuthenticateCramMd5() {
    Guarded([this] {
        SendTaggedCommand("AUTHENTICATE CRAM-MD5", {zuImapContinuation});
        const TzuByteArray challenge = DecodeChallenge();
        std::string answer =
            UserName() + ' ' +
            GetCramMd5Digest(
                std::string_view(reinterpret_cast<const char*>(challenge.data()), challenge.size()),
                Password());
        const TzuWipe wipeAnswer(answer);
        std::string encoded = TzuEncoder::QuickEncodeString(answer, TzuEncodeMethod::cmBase64);
        const TzuWipe wipeEncoded(encoded);
        SendAnswer(encoded, {zuImapOK});
    });
}

void TzuImap4::AuthenticateNtlm() {
    Guarded([this] {
        SendTaggedCommand("AUTHENTICATE NTLM", {zuImapContinuation});
        TzuNtAuthClientSspi client;
        std::unique_ptr<TzuAuthIdentity> identity;
        if (!UserName().empty())
            identity = std::make_unique<TzuAuthIdentity>(UserName(), Password());
        TzuMemoryStream token;
        const TzuScopeExit wipe([&token] {
            if (token.Size() > 0) OPENSSL_cleanse(token.Memory(), token.Bytes().size());
        });
        while (!client.GenerateToken("NTLM", token, Server(), identity.get())) {
            SendAnswer(Base64(token.Bytes()), {zuImapContinuation});
            const TzuByteArray challenge = DecodeChallenge();
            token.Clear();
            token.Write(challenge.data(), static_cast<std::int64_t>(challenge.size()));
            token.SetPosition(0);
        }
        if (token.Size() > 0) SendAnswer(Base64(token.Bytes()), {zuImapOK});
    });
}

void TzuImap4::AuthenticateXOAuth2() {
    Guarded([this] {
        std::string command = "AUTHENTICATE XOAUTH2 " + GetXOAuth2String();
        const TzuWipe wipe(command);
        SendTaggedCommand(command, {zuImapOK, zuImapContinuation});
        // A refusal comes as a continuation with the details; the empty answer
        // ends the exchange and brings the final NO, which is what is raised.
        if (LastResponseCode() != zuImapOK) SendAnswer("", {zuImapOK});
    });
}

}  // namespace zu
