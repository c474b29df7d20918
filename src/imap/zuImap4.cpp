#include "imap/zuImap4.h"

#include <cstdio>

#include "base/zuAscii.h"
#include "base/zuStream.h"
#include "text/zuStringsUtils.h"

namespace zu {

namespace {

constexpr std::string_view kCapabilityPrefix = "* CAPABILITY ";

// The words of a "[CAPABILITY ...]" reply code in `line`, or empty.
std::string CapabilityCode(std::string_view line) {
    const std::string upper = AsciiUpperCase(line);
    const std::size_t p = upper.find("[CAPABILITY ");
    if (p == std::string::npos) return {};
    const std::size_t start = p + 12;
    const std::size_t end = line.find(']', start);
    return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

bool HasWord(std::string_view words, std::string_view word) {
    std::size_t pos = 0;
    while (pos < words.size()) {
        std::size_t end = words.find(' ', pos);
        if (end == std::string_view::npos) end = words.size();
        if (AsciiEqualsIgnoreCase(words.substr(pos, end - pos), word)) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

TzuImap4::TzuImap4(TzuComponent* aOwner) : TzuCustomMail(aOwner) {
    TzuTcpClient::SetPort(GetDefaultPort());
}

TzuImap4::~TzuImap4() {
    Shutdown();
}

void TzuImap4::RaiseBusy() const {
    RaiseImap4Error(zuImapBusy);
}

std::string TzuImap4::GetTag() const {
    char buf[24];
    std::snprintf(buf, sizeof buf, "a%.4d", fTagCounter);
    return buf;
}

std::string TzuImap4::NextTag() {
    ++fTagCounter;
    return GetTag();
}

void TzuImap4::SendTaggedCommand(std::string_view command, TzuResponseCodes expectedCodes) {
    // A command started from a handler while another waits would take the
    // other's tag and reply: refuse it before the tag moves.
    if (ExchangeActive()) RaiseBusy();
    struct Flags {
        TzuImap4& self;
        ~Flags() {
            self.fIsFetchCommand = false;
            self.fIsTaggedCommand = false;
        }
    } flags{*this};
    fIsFetchCommand = AsciiUpperCase(command).find("FETCH ") != std::string::npos;
    fIsTaggedCommand = true;
    std::string line = NextTag();
    line += ' ';
    line += command;
    SendCommandSync(line, expectedCodes);
}

int TzuImap4::ParseResponseCode(const std::string& line) {
    const int code = TzuCustomMail::ParseResponseCode(line);
    if (code != 0 || line.empty()) return code;
    return ParseImapStatus(line, GetTag(), fIsTaggedCommand, fIsFetchCommand);
}

bool TzuImap4::ReadResponseChunk(bool) {
    TzuMemoryStream data;
    GetConnection().ReadData(&data);
    fReader.SetCharSet(GetResponseCharSet());
    fReader.Feed(data.View());
    return !fReader.IsComplete();
}

void TzuImap4::BeginResponse() {
    fReader.BeginResponse();
}

bool TzuImap4::CanCarryStatus(int index) const {
    return fReader.CanCarryStatus(index);
}

void TzuImap4::WaitResponse(TzuResponseCodes expectedCodes) {
    auto& c = GetConnection();
    struct Restore {
        TzuTcpClientConnection& c;
        ~Restore() { c.OnProgress = nullptr; }
    } restore{c};
    if (fExpectedResponseSize > 0) {
        c.OnProgress = [this](TzuObject*, std::int64_t done, std::int64_t total) {
            DoProgress(done, total);
        };
        c.InitProgress(0, fExpectedResponseSize);
    }
    TzuCustomMail::WaitResponse(expectedCodes);
    DoProgress(fExpectedResponseSize, fExpectedResponseSize);
}

void TzuImap4::OpenSession() {
    fReader.Reset();
    fAfterStartTls = false;
    fGreetingCapabilities.clear();
    {
        TzuExchangeScope exchange(*this);
        WaitResponse({zuImapOK, zuImapPREAUTH});
    }
    for (int i = 0; i < ResponseLines().Count() && fGreetingCapabilities.empty(); ++i)
        if (CanCarryStatus(i)) fGreetingCapabilities = CapabilityCode(ResponseLines()[i]);
    fTagCounter = 0;
    StartTlsIfNeeded();
    PerformLogin();
}

void TzuImap4::StartTls() {
    SendTaggedCommand("STARTTLS", {zuImapOK});
    TzuCustomMail::StartTls();
    // Nothing received before the switch may be read as protected data, and
    // capabilities must be asked again.
    fReader.Reset();
    fAfterStartTls = true;
    fGreetingCapabilities.clear();
}

void TzuImap4::PerformLogin() {
    fTagCounter = 0;
    if (LastResponseCode() == zuImapOK) {
        if (UseSasl())
            Authenticate();
        else
            Login();
        fConnectionState = TzuImapState::imsAuthenticated;
    } else if (LastResponseCode() == zuImapPREAUTH) {
        fConnectionState = TzuImapState::imsAuthenticated;
    }
}

void TzuImap4::Authenticate() {
    RaiseImap4Error(zuImapSpaLogonFailed);
}

bool TzuImap4::ServerHasCapability(std::string_view word) {
    if (!fGreetingCapabilities.empty() && !fAfterStartTls)
        return HasWord(fGreetingCapabilities, word);
    TzuStringList caps;
    GetCapabilities(caps);
    return caps.IndexOf(word) >= 0;
}

void TzuImap4::Login() {
    // Quote first: a bad value is refused before anything is sent.
    std::string command =
        "LOGIN " + ImapQuotedString(UserName()) + " " + ImapQuotedString(Password());
    if (ServerHasCapability("LOGINDISABLED")) RaiseImap4Error(zuImapLoginDisabled);
    SendTaggedCommand(command, {zuImapOK});
}

void TzuImap4::GetCapabilities(TzuStringList& list) {
    SendTaggedCommand("CAPABILITY", {zuImapOK});
    list.BeginUpdate();
    list.Clear();
    for (int i = 0; i < ResponseLines().Count(); ++i) {
        const std::string& line = ResponseLines()[i];
        if (!CanCarryStatus(i) || !AsciiUpperCase(line.substr(0, kCapabilityPrefix.size()))
                                       .starts_with(kCapabilityPrefix))
            continue;
        std::string words = line.substr(kCapabilityPrefix.size());
        std::string text;
        for (char ch : words) {
            if (ch == ' ')
                text += "\r\n";
            else
                text += ch;
        }
        AddTextToStrings(list, text, false);
    }
    list.EndUpdate();
}

void TzuImap4::Noop() {
    SendTaggedCommand("NOOP", {zuImapOK});
}

void TzuImap4::SendKeepAlive() {
    // A tick that comes while an exchange waits would interleave with it.
    if (InProgress() || ExchangeActive()) return;
    Noop();
}

void TzuImap4::Logout() {
    if (fConnectionState == TzuImapState::imsAuthenticated ||
        fConnectionState == TzuImapState::imsSelected) {
        DiscardTransportErrors([this] { SendTaggedCommand("LOGOUT", {zuImapOK}); });
    }
    fConnectionState = TzuImapState::imsNotAuthenticated;
}

void TzuImap4::CloseSession() {
    Logout();
}

void TzuImap4::CheckState(std::initializer_list<TzuImapState> allowedStates) {
    for (TzuImapState s : allowedStates)
        if (s == fConnectionState) return;
    if (!fAutoReconnect) RaiseImap4Error(zuImapInvalidState);
    if (Active())
        PerformLogin();
    else
        Open();
}

}  // namespace zu
