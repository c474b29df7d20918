// SASL login: the mechanism picked from the server's capabilities and the
// AUTHENTICATE exchanges. The answers inside an exchange go untagged, but the
// exchange's own tag still ends it, so untagged status lines the server may
// send meanwhile are data.
#include "base/zuAscii.h"
#include "base/zuScope.h"
#include "base/zuStream.h"
#include "crypto/zuCryptMac.h"
#include "crypto/zuSspiAuth.h"
#include "imap/zuImap4.h"
#include "mail/zuEncoder.h"
#include "text/zuSecretBase64.h"
#include "text/zuStringsUtils.h"
#include "text/zuTranslator.h"

namespace zu {

namespace {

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

}  // namespace

void TzuImap4::Authenticate() {
    Guarded([this] {
        TzuStringList caps;
        GetCapabilities(caps);
        const auto has = [&caps](std::string_view word) {
            return IndexOfStrings(caps, word, true) >= 0;
        };
        if (!Authorization().Empty() && has("AUTH=XOAUTH2") && has("SASL-IR"))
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

void TzuImap4::SendAnswer(const TzuSecret& answer, TzuResponseCodes expectedCodes) {
    const TzuRestore tagged(fIsTaggedCommand, true);
    SendCommandSync({}, answer, expectedCodes);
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
        // No authorization identity, the user, the password.
        TzuSecret message(std::string_view("\0", 1));
        message.Append(TzuTranslator::GetSecretBytes(UserName(), "UTF-8").View());
        message.Append('\0');
        message.Append(TzuTranslator::GetSecretBytes(Password().View(), "UTF-8").View());
        SendAnswer(Base64Secret(message.Bytes()), {zuImapOK});
    });
}

void TzuImap4::AuthenticateCramMd5() {
    Guarded([this] {
        SendTaggedCommand("AUTHENTICATE CRAM-MD5", {zuImapContinuation});
        const TzuByteArray challenge = DecodeChallenge();
        TzuSecret answer(UserName());
        answer.Append(' ');
        answer.Append(
            GetCramMd5Digest(
                std::string_view(reinterpret_cast<const char*>(challenge.data()), challenge.size()),
                Password().View())
                .View());
        SendAnswer(Base64Secret(answer.Bytes()), {zuImapOK});
    });
}

void TzuImap4::AuthenticateNtlm() {
    Guarded([this] {
        SendTaggedCommand("AUTHENTICATE NTLM", {zuImapContinuation});
        TzuNtAuthClientSspi client;
        std::unique_ptr<TzuAuthIdentity> identity;
        if (!UserName().empty())
            identity = std::make_unique<TzuAuthIdentity>(UserName(), Password().View());
        // The tokens carry the proof of the password.
        TzuMemoryStream token;
        token.SetHoldsSecrets(true);
        while (!client.GenerateToken("NTLM", token, Server(), identity.get())) {
            SendAnswer(Base64Secret(token.Bytes()), {zuImapContinuation});
            const TzuByteArray challenge = DecodeChallenge();
            token.Clear();
            token.Write(challenge.data(), static_cast<std::int64_t>(challenge.size()));
            token.SetPosition(0);
        }
        if (token.Size() > 0) SendAnswer(Base64Secret(token.Bytes()), {zuImapOK});
    });
}

void TzuImap4::AuthenticateXOAuth2() {
    Guarded([this] {
        SendTaggedCommand("AUTHENTICATE XOAUTH2 ", GetXOAuth2String(),
                          {zuImapOK, zuImapContinuation});
        // A refusal comes as a continuation with the details; the empty answer
        // ends the exchange and brings the final NO, which is what is raised.
        if (LastResponseCode() != zuImapOK) SendAnswer("", {zuImapOK});
    });
}

}  // namespace zu
