#include "imap/zuTcpCommandClient.h"

#include <algorithm>
#include <vector>

#include "base/zuAscii.h"
#include "base/zuScope.h"
#include "base/zuStream.h"
#include "text/zuStringsUtils.h"

namespace zu {

namespace {

// Trims characters 0 to 32 at both ends, as the reply text of an error is shown.
std::string TrimReply(std::string_view text) {
    return std::string(Trim(text));
}

// The most of a refused reply's other lines that its error keeps.
constexpr std::size_t kMaxErrorDetails = 16 * 1024;

}  // namespace

TzuTcpCommandClient::TzuExchangeScope::TzuExchangeScope(TzuTcpCommandClient& client)
    : fClient(client) {
    if (fClient.fExchangeActive) fClient.RaiseBusy();
    fClient.fExchangeActive = true;
}

TzuTcpCommandClient::TzuTcpCommandClient(TzuComponent* aOwner) : TzuTcpClientTls(aOwner) {}

TzuTcpCommandClient::~TzuTcpCommandClient() {
    Shutdown();
}

void TzuTcpCommandClient::InternalOpen() {
    TzuTcpClientTls::InternalOpen();
    OpenSession();
}

void TzuTcpCommandClient::InternalClose(bool aNotifyPeer) {
    try {
        if (Active() && !InProgress()) CloseSession();
    } catch (...) {
        DiscardTransportErrors([&] { TzuTcpClientTls::InternalClose(aNotifyPeer); });
        throw;
    }
    TzuTcpClientTls::InternalClose(aNotifyPeer);
}

void TzuTcpCommandClient::DestroyResources() {
    fResponseLines.Clear();
    TzuTcpClientTls::DestroyResources();
}

std::string TzuTcpCommandClient::HiddenForm(std::string_view secret) {
    std::string shown(kHiddenSecret);
    for (std::size_t p = 0; (p = secret.find("\r\n", p)) != std::string_view::npos; p += 2) {
        shown += "\r\n";
        shown += kHiddenSecret;
    }
    return shown;
}

void TzuTcpCommandClient::SendCommand(std::string_view command) {
    SendCommandLine(command, command);
}

void TzuTcpCommandClient::SendCommand(std::string_view prefix, const TzuSecret& secret) {
    TzuSecret command(prefix);
    command.Append(secret.View());
    const TzuRestore inFlight(fSecretInFlight, secret.View());
    SendCommandLine(command.View(), std::string(prefix) + HiddenForm(secret.View()));
}

void TzuTcpCommandClient::SendCommandLine(std::string_view command, std::string_view shown) {
    CheckConnected();
    TzuSecret line(command);
    line.Append("\r\n");
    auto& c = GetConnection();
    c.InitProgress(0, 0);
    c.WriteString(line.View(), GetCommandCharSet(line.View()));
    std::string shownLine(shown);
    shownLine += "\r\n";
    DoSendCommand(shownLine);
}

void TzuTcpCommandClient::SendCommandSync(std::string_view command,
                                          TzuResponseCodes expectedCodes) {
    TzuBusyScope busy(*this);
    TzuExchangeScope exchange(*this);
    SetInProgress(true);
    try {
        SendAndWait(command, command, expectedCodes);
    } catch (...) {
        SetInProgress(false);
        throw;
    }
    SetInProgress(false);
}

void TzuTcpCommandClient::SendCommandSync(std::string_view prefix, const TzuSecret& secret,
                                          TzuResponseCodes expectedCodes) {
    TzuBusyScope busy(*this);
    TzuExchangeScope exchange(*this);
    TzuSecret command(prefix);
    command.Append(secret.View());
    const std::string shown = std::string(prefix) + HiddenForm(secret.View());
    const TzuRestore inFlight(fSecretInFlight, secret.View());
    SetInProgress(true);
    try {
        SendAndWait(command.View(), shown, expectedCodes);
    } catch (...) {
        SetInProgress(false);
        throw;
    }
    SetInProgress(false);
}

void TzuTcpCommandClient::SendAndWait(std::string_view command, std::string_view shown,
                                      TzuResponseCodes expectedCodes) {
    SendCommandLine(command, shown);
    WaitResponse(expectedCodes);
}

namespace {

void ReplaceAll(std::string& text, std::string_view what, std::string_view by) {
    if (what.empty()) return;
    for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += by.size())
        text.replace(p, what.size(), by);
}

}  // namespace

void TzuTcpCommandClient::HideSecrets(std::string& text) const {
    // Only the reply to a secret is looked at: elsewhere a short password
    // would blot out words of replies that never saw it.
    if (fSecretInFlight.empty()) return;
    // Each line of the secret on its own (a literal's announcement and its
    // bytes come on lines of their own), also without the quotes of a quoted
    // string, and the longest first, so no part of one is left behind.
    std::vector<std::string_view> secrets{fPassword.View(), fAuthorization.View()};
    std::string_view rest = fSecretInFlight;
    while (!rest.empty()) {
        const std::size_t eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        secrets.push_back(line);
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            secrets.push_back(line.substr(1, line.size() - 2));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    }
    std::sort(secrets.begin(), secrets.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (std::string_view secret : secrets) ReplaceAll(text, secret, kHiddenSecret);
}

std::string TzuTcpCommandClient::GetCommandCharSet(std::string_view) const {
    return fCharSet;
}
std::string TzuTcpCommandClient::GetResponseCharSet(TzuStream&) const {
    return fCharSet;
}

bool TzuTcpCommandClient::ReadResponseChunk(bool appendToLast) {
    TzuMemoryStream data;
    GetConnection().ReadData(&data);
    data.SetPosition(0);
    const std::string charSet = GetResponseCharSet(data);
    data.SetPosition(0);
    return TzuStringsUtils(fResponseLines, charSet).LoadStrings(data, appendToLast);
}

void TzuTcpCommandClient::SendCommandSyncFmt(std::string_view format, TzuCommandArguments arguments,
                                             TzuResponseCodes expectedCodes) {
    SendCommandSync(FormatCommand(format, arguments), expectedCodes);
}

std::string TzuTcpCommandClient::FormatCommand(std::string_view format,
                                               TzuCommandArguments arguments) {
    return ExpandFormat(format, arguments,
                        [this](std::string_view v) { return EncodeArgument(v); });
}

std::string TzuTcpCommandClient::EncodeArgument(std::string_view value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            throw EzuTcpClientError("A command argument cannot contain CR, LF or NUL",
                                    zuCommandArgumentInvalid);
    return std::string(value);
}

std::string TzuTcpCommandClient::ExpandFormat(
    std::string_view format, TzuCommandArguments arguments,
    const std::function<std::string(std::string_view)>& encode) {
    const auto invalid = [] {
        throw EzuTcpClientError("The command's format does not match its arguments",
                                zuCommandFormatInvalid);
    };
    // The whole format is checked first: a wrong one sends and encodes nothing.
    const TzuCommandArgument* next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i >= format.size()) invalid();
        if (format[i] == '%') continue;
        if (next == arguments.end() || (format[i] == 'd') != next->IsNumber() ||
            (format[i] != 'd' && format[i] != 's'))
            invalid();
        ++next;
    }
    if (next != arguments.end()) invalid();
    std::string command;
    command.reserve(format.size());
    next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            command += format[i];
            continue;
        }
        const char conversion = format[++i];
        if (conversion == '%')
            command += '%';
        else if (conversion == 'd')
            command += std::to_string((next++)->Number());
        else
            command += encode((next++)->Text());
    }
    return command;
}

bool TzuTcpCommandClient::IsExpectedCode(int code, TzuResponseCodes expectedCodes) {
    for (int e : expectedCodes) {
        if (e == 0) return false;
        if (e == code) return true;
    }
    return false;
}

int TzuTcpCommandClient::ParseResponseCode(const std::string& line) {
    int code = 0;
    DoGetResponseCode(line, code);
    return code;
}

int TzuTcpCommandClient::FindResponseLine(int startIndex, TzuResponseCodes expectedCodes) {
    for (int i = startIndex; i < fResponseLines.Count(); ++i) {
        if (!CanCarryStatus(i)) continue;
        const int code = ParseResponseCode(fResponseLines[i]);
        if (code == 0) continue;
        fLastResponseCode = code;
        fLastResponseIndex = i;
        if (IsExpectedCode(code, expectedCodes)) return i;
    }
    return -1;
}

int TzuTcpCommandClient::WaitForResponse(int startIndex, TzuResponseCodes expectedCodes) {
    const bool readUntilOne = expectedCodes.size() == 1 && *expectedCodes.begin() == 1;
    const bool nothingExpected = expectedCodes.size() == 0 || *expectedCodes.begin() == 0;
    // Lines already looked at carried no code (else we would have returned or
    // raised), so each round only looks at the lines that are new.
    int scanFrom = startIndex;
    for (;;) {
        bool incomplete = false;
        do {
            incomplete = ReadResponseChunk(incomplete);
        } while (incomplete);
        fLastResponseCode = 0;
        fLastResponseIndex = -1;
        if (fResponseLines.Count() == startIndex && nothingExpected) return -1;
        const int index = FindResponseLine(scanFrom, expectedCodes);
        if (index >= 0) return index;
        scanFrom = fResponseLines.Count();
        if (readUntilOne) continue;
        if (fLastResponseCode != 0) {
            // A server may repeat what was sent: no secret of it goes on.
            for (int i = 0; i < fResponseLines.Count(); ++i) HideSecrets(fResponseLines[i]);
            RaiseResponseError();
        }
    }
}

void TzuTcpCommandClient::RaiseResponseError() const {
    // The status line says what happened; the rest of the reply (untagged
    // lines, not the text of literals) goes with it as details, within bounds.
    std::string details;
    for (int i = 0; i < fResponseLines.Count() && details.size() < kMaxErrorDetails; ++i) {
        if (i == fLastResponseIndex || !CanCarryStatus(i)) continue;
        const std::string_view line = Trim(fResponseLines[i]);
        if (line.empty()) continue;
        if (!details.empty()) details += "\r\n";
        details += line.substr(0, kMaxErrorDetails - std::min(details.size(), kMaxErrorDetails));
    }
    const std::string_view status =
        fLastResponseIndex >= 0 && fLastResponseIndex < fResponseLines.Count()
            ? std::string_view(fResponseLines[fLastResponseIndex])
            : std::string_view();
    std::string text = TrimReply(status);
    HideSecrets(text);
    HideSecrets(details);
    throw EzuTcpClientError(std::move(text), fLastResponseCode, std::move(details));
}

void TzuTcpCommandClient::WaitResponse(TzuResponseCodes expectedCodes) {
    fResponseLines.Clear();
    BeginResponse();
    WaitForResponse(0, expectedCodes);
    DoReceiveResponse(fResponseLines);
}

void TzuTcpCommandClient::WaitMultipleLines(std::int64_t totalBytes) {
    auto& c = GetConnection();
    const TzuRestore progress(
        c.OnProgress, TzuProgressEvent([this](TzuObject* s, std::int64_t done, std::int64_t total) {
            ConnectionProgress(s, done, total);
        }));
    SetInProgress(true);
    const TzuScopeExit done([this] { SetInProgress(false); });
    if (totalBytes > 0)
        c.InitProgress(GetStringsSize(fResponseLines), totalBytes);
    else
        c.InitProgress(0, 0);
    if (!fResponseLines.Empty()) fResponseLines.Delete(0);
    if (fResponseLines.Empty() || fResponseLines.Last() != ".") WaitForResponse(0, {1});
    fResponseLines.BeginUpdate();
    for (int i = 0; i < fResponseLines.Count(); ++i)
        if (fResponseLines[i].starts_with("..")) fResponseLines[i].erase(0, 1);
    if (!fResponseLines.Empty()) fResponseLines.Delete(fResponseLines.Count() - 1);
    fResponseLines.EndUpdate();
    if (totalBytes > 0) DoProgress(totalBytes, totalBytes);
}

void TzuTcpCommandClient::ConnectionProgress(TzuObject*, std::int64_t aBytesProceed,
                                             std::int64_t aTotalBytes) {
    if (aBytesProceed <= aTotalBytes) DoProgress(aBytesProceed, aTotalBytes);
}

void TzuTcpCommandClient::DoSendCommand(const std::string& text) {
    if (OnSendCommand) OnSendCommand(this, text);
}
void TzuTcpCommandClient::DoReceiveResponse(TzuStringList& list) {
    if (OnReceiveResponse) OnReceiveResponse(this, list);
}
void TzuTcpCommandClient::DoProgress(std::int64_t aBytesProceed, std::int64_t aTotalBytes) {
    if (OnProgress) OnProgress(this, aBytesProceed, aTotalBytes);
}
void TzuTcpCommandClient::DoGetResponseCode(const std::string& aResponse, int& aResponseCode) {
    if (OnGetResponseCode) OnGetResponseCode(this, aResponse, aResponseCode);
}

}  // namespace zu
