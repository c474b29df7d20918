#include "imap/zuTcpCommandClient.h"

#include <algorithm>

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

void TzuTcpCommandClient::SendCommand(std::string_view command) {
    CheckConnected();
    std::string line(command);
    line += "\r\n";
    auto& c = GetConnection();
    c.InitProgress(0, 0);
    c.WriteString(line, GetCommandCharSet(line));
    DoSendCommand(line);
}

void TzuTcpCommandClient::SendCommandSync(std::string_view command,
                                          TzuResponseCodes expectedCodes) {
    TzuBusyScope busy(*this);
    TzuExchangeScope exchange(*this);
    SetInProgress(true);
    try {
        SendAndWait(command, expectedCodes);
    } catch (...) {
        SetInProgress(false);
        throw;
    }
    SetInProgress(false);
}

void TzuTcpCommandClient::SendAndWait(std::string_view command, TzuResponseCodes expectedCodes) {
    SendCommand(command);
    WaitResponse(expectedCodes);
}

std::string TzuTcpCommandClient::GetCommandCharSet(std::string_view) const {
    return fCharSet;
}
std::string TzuTcpCommandClient::GetResponseCharSet() const {
    return fCharSet;
}

bool TzuTcpCommandClient::ReadResponseChunk(bool appendToLast) {
    TzuMemoryStream data;
    GetConnection().ReadData(&data);
    data.SetPosition(0);
    return TzuStringsUtils(fResponseLines, GetResponseCharSet()).LoadStrings(data, appendToLast);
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
        if (fLastResponseCode != 0) RaiseResponseError();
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
    throw EzuTcpClientError(TrimReply(status), fLastResponseCode, std::move(details));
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
