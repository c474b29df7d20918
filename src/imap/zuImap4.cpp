#include "imap/zuImap4.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/zuAscii.h"
#include "base/zuScope.h"
#include "base/zuStream.h"
#include "net/zuCleanUp.h"
#include "net/zuSocketUtils.h"
#include "net/zuSspi.h"
#include "text/zuStringsUtils.h"
#include "text/zuTranslator.h"

namespace zu {

namespace {

bool HasEightBit(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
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

bool TzuImap4::NeedsNonSyncLiterals(std::span<const std::string_view> arguments) {
    bool literals = false;
    for (std::string_view a : arguments) {
        // Refuses what no argument form here may carry, before anything is sent.
        CheckImapArgument(a);
        literals = literals || HasEightBit(a);
    }
    return literals && ServerHasCapability("LITERAL+");
}

std::string TzuImap4::LiteralAnnouncement(std::string_view argument, bool nonSync) const {
    // Counted in a secret: the argument may be a password.
    const std::size_t size =
        TzuTranslator::GetSecretBytes(argument, GetCommandCharSet(argument)).Size();
    return '{' + std::to_string(size) + (nonSync ? "+}\r\n" : "}\r\n");
}

std::string TzuImap4::CommandWithArguments(std::string_view verb,
                                           std::initializer_list<std::string_view> arguments) {
    const bool nonSync = NeedsNonSyncLiterals(arguments);
    // A literal's announcement ends a line of the command; SendAndWait sends
    // the lines and waits for the server's "+" after each synchronising one.
    std::string command(verb);
    for (std::string_view a : arguments) {
        command += ' ';
        command += Argument(a, nonSync);
    }
    return command;
}

std::string TzuImap4::FormatCommand(std::string_view format, TzuCommandArguments arguments) {
    // Whether literals go non-synchronising is one decision for the command,
    // made once the format has been found to fit.
    std::optional<bool> nonSync;
    return ExpandFormat(format, arguments, [&](std::string_view value) {
        if (!nonSync) {
            std::vector<std::string_view> texts;
            for (const TzuCommandArgument& a : arguments)
                if (!a.IsNumber()) texts.push_back(a.Text());
            nonSync = NeedsNonSyncLiterals(texts);
        }
        return Argument(value, *nonSync);
    });
}

std::string TzuImap4::EncodeArgument(std::string_view value) {
    return Argument(value, NeedsNonSyncLiterals({value}));
}

std::string TzuImap4::Argument(std::string_view argument, bool nonSync) const {
    if (!HasEightBit(argument)) return ImapQuotedString(argument);
    return LiteralAnnouncement(argument, nonSync) + std::string(argument);
}

TzuSecret TzuImap4::SecretArgument(std::string_view argument, bool nonSync) const {
    if (!HasEightBit(argument)) return ImapQuotedSecret(argument);
    TzuSecret literal(LiteralAnnouncement(argument, nonSync));
    literal.Append(argument);
    return literal;
}

void TzuImap4::SendAndWait(std::string_view command, std::string_view shown,
                           TzuResponseCodes expectedCodes) {
    // A closed connection stays marked aborted: that is no close during a wait.
    CheckConnected();
    // The shown form has the command's lines, so each line sent is shown by
    // the line in the same place.
    const auto lineEnd = [](std::string_view text, std::size_t lines) {
        std::size_t end = 0;
        for (std::size_t i = 0; i <= lines; ++i) {
            const std::size_t eol = text.find("\r\n", i == 0 ? 0 : end + 2);
            if (eol == std::string_view::npos) return text.size();
            end = eol;
        }
        return end;
    };
    try {
        std::size_t from = 0;
        std::size_t joined = 0;
        for (std::size_t eol; (eol = command.find("\r\n", from)) != std::string_view::npos;) {
            if (command.substr(0, eol).ends_with("+}")) {
                from = eol + 2;  // non-synchronising: the literal follows at once
                ++joined;
                continue;
            }
            const std::size_t shownEnd = lineEnd(shown, joined);
            SendCommandLine(command.substr(0, eol), shown.substr(0, shownEnd));
            WaitResponse({zuImapContinuation});
            command.remove_prefix(eol + 2);
            shown.remove_prefix(std::min(shownEnd + 2, shown.size()));
            from = 0;
            joined = 0;
        }
        TzuCustomMail::SendAndWait(command, shown, expectedCodes);
    } catch (const EzuTcpClientError&) {
        throw;  // a reply of the server, or one of our own checks
    } catch (const EzuSocketError& e) {
        RaiseTransportError(e);
    }
    fOutOfStep = false;
}

void TzuImap4::RaiseTransportError(const EzuSocketError& e) {
    auto& c = GetConnection();
    // Already told apart where it came, and the connection closed for it: the
    // error only passes on.
    if (fOutOfStep && !c.Active()) throw;
    if (c.IsAborted()) {
        // The caller closed or aborted the connection while we waited.
        if (c.Active()) DropConnection();
        throw TzuImapCancelled{};
    }
    if (c.Active()) {
        // A time-out, most likely: the reply is still owed, and whatever of it
        // comes later would be taken for the answer to the next command. There
        // is no telling where the next reply would start: the session ends.
        fOutOfStep = true;
        DropConnection();
        throw;
    }
    if (!fLastByeText.empty())
        throw EzuSocketError("Connection closed by the server: " + fLastByeText, e.ErrorCode());
    throw;
}

void TzuImap4::DropConnection() {
    fConnectionState = TzuImapState::imsNotAuthenticated;
    // Marked as an exchange in progress: the close sends no LOGOUT.
    const bool wasInProgress = InProgress();
    SetInProgress(true);
    const TzuScopeExit restore([this, wasInProgress] { SetInProgress(wasInProgress); });
    DiscardTransportErrors([this] { Close(); });
}

void TzuImap4::NoteBye(int firstLine) {
    std::string_view text;
    for (int i = firstLine; i < ResponseLines().Count(); ++i)
        if (CanCarryStatus(i) && ParseByeText(ResponseLines()[i], text))
            fLastByeText = std::string(text);
}

std::span<const TzuImapReplyPart> TzuImap4::ReplyLine(int index) {
    fReader.ReplyLineParts(index, fReplyParts);
    return fReplyParts;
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

namespace {

// Whether a command is a FETCH, as far as reading its reply goes.
bool IsFetchText(std::string_view command) {
    return AsciiUpperCase(command).find("FETCH ") != std::string::npos;
}

}  // namespace

void TzuImap4::SendTaggedCommand(std::string_view command, TzuResponseCodes expectedCodes) {
    Guarded([&] { SendTaggedCommandImpl(command, nullptr, expectedCodes, IsFetchText(command)); });
}

void TzuImap4::SendTaggedCommand(std::string_view prefix, const TzuSecret& secret,
                                 TzuResponseCodes expectedCodes) {
    Guarded([&] { SendTaggedCommandImpl(prefix, &secret, expectedCodes, IsFetchText(prefix)); });
}

void TzuImap4::SendTaggedCommandFmt(std::string_view format, TzuCommandArguments arguments,
                                    TzuResponseCodes expectedCodes) {
    Guarded([&] {
        // Refused before the arguments are encoded: that may ask the server
        // for its capabilities.
        if (ExchangeActive()) RaiseBusy();
        const std::string command = FormatCommand(format, arguments);
        SendTaggedCommandImpl(command, nullptr, expectedCodes, IsFetchText(format));
    });
}

void TzuImap4::SendTaggedCommandImpl(std::string_view command, const TzuSecret* secret,
                                     TzuResponseCodes expectedCodes, bool isFetch) {
    // A command started from a handler while another waits would take the
    // other's tag and reply: refuse it before the tag moves.
    if (ExchangeActive()) RaiseBusy();
    const TzuRestore fetch(fIsFetchCommand, isFetch);
    const TzuRestore tagged(fIsTaggedCommand, true);
    std::string line = NextTag();
    line += ' ';
    line += command;
    if (secret)
        SendCommandSync(line, *secret, expectedCodes);
    else
        SendCommandSync(line, expectedCodes);
}

int TzuImap4::ParseResponseCode(const std::string& line) {
    const int code = TzuCustomMail::ParseResponseCode(line);
    if (code != 0 || line.empty()) return code;
    // Untagged data while a tagged command waits: no need to format the tag.
    if (fIsTaggedCommand && line.starts_with("* ")) return 0;
    return ParseImapStatus(line, GetTag(), fIsTaggedCommand, fIsFetchCommand);
}

bool TzuImap4::ReadResponseChunk(bool) {
    auto& c = GetConnection();
    // Inside a literal the bytes are received where the literal keeps them;
    // everything else passes through one buffer that is kept between reads.
    std::span<char> room;
    try {
        if (c.CanReceiveInto()) room = fReader.LiteralRoom();
    } catch (const EzuImap4Error&) {
        DropConnection();
        throw;
    }
    std::size_t received = 0;
    fChunk.Clear();
    try {
        if (!room.empty())
            received = c.ReceiveInto(room);
        else
            c.ReadData(&fChunk);
    } catch (const EzuSocketError& e) {
        RaiseTransportError(e);
    }
    if (c.IsAborted()) {
        // Whatever part of the reply came is of no use now.
        if (c.Active()) DropConnection();
        throw TzuImapCancelled{};
    }
    const int firstLine = ResponseLines().Count();
    // Bytes received into a literal's room are not in the chunk: it is empty then.
    fChunk.SetPosition(0);
    fReader.SetCharSet(GetResponseCharSet(fChunk));
    try {
        if (!room.empty())
            fReader.LiteralReceived(received);
        else
            fReader.Feed(fChunk.View());
    } catch (const EzuImap4Error&) {
        // What follows in the stream can no longer be told apart from replies.
        DropConnection();
        throw;
    }
    NoteBye(firstLine);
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
    const TzuRestore progress(c.OnProgress, c.OnProgress);
    if (fExpectedResponseSize > 0) {
        c.OnProgress = [this](TzuObject*, std::int64_t done, std::int64_t total) {
            DoProgress(done, total);
        };
        c.InitProgress(0, fExpectedResponseSize);
    }
    try {
        TzuCustomMail::WaitResponse(expectedCodes);
    } catch (...) {
        // A refused or broken reply's literals are of no use: their memory is
        // given back now, not at the next command.
        fReader.ForgetLiterals();
        throw;
    }
    DoProgress(fExpectedResponseSize, fExpectedResponseSize);
}

void TzuImap4::InternalOpen() {
    // A close asked for while the session opens ends Open quietly.
    Guarded([this] { TzuCustomMail::InternalOpen(); });
}

void TzuImap4::DoOpen() {
    if (Active()) TzuCustomMail::DoOpen();
}

void TzuImap4::OpenSession() {
    fReader.Reset();
    fAfterStartTls = false;
    fOutOfStep = false;
    fLastByeText.clear();
    fWireNames.clear();
    fGreetingCapabilities.clear();
    {
        TzuExchangeScope exchange(*this);
        try {
            WaitResponse({zuImapOK, zuImapPREAUTH});
        } catch (const EzuTcpClientError&) {
            throw;
        } catch (const EzuSocketError& e) {
            RaiseTransportError(e);
        }
    }
    std::vector<std::string_view> words;
    for (int i = 0; i < ResponseLines().Count() && fGreetingCapabilities.empty(); ++i)
        if (CanCarryStatus(i) && ParseCapabilityCode(ReplyLine(i), words))
            fGreetingCapabilities.assign(words.begin(), words.end());
    fTagCounter = 0;
    StartTlsIfNeeded();
    PerformLogin();
}

void TzuImap4::StartTls() {
    Guarded([this] {
        SendTaggedCommand("STARTTLS", {zuImapOK});
        TzuCustomMail::StartTls();
        // Nothing received before the switch may be read as protected data, and
        // capabilities must be asked again.
        fReader.Reset();
        fAfterStartTls = true;
        fGreetingCapabilities.clear();
    });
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

bool TzuImap4::ServerHasCapability(std::string_view word) {
    if (!fGreetingCapabilities.empty() && !fAfterStartTls) {
        for (const std::string& w : fGreetingCapabilities)
            if (AsciiEqualsIgnoreCase(w, word)) return true;
        return false;
    }
    TzuStringList caps;
    GetCapabilities(caps);
    return caps.IndexOf(word) >= 0;
}

void TzuImap4::Login() {
    Guarded([this] {
        // A bad value is refused before anything is sent.
        CheckImapArgument(UserName());
        CheckImapArgument(Password().View());
        if (ServerHasCapability("LOGINDISABLED")) RaiseImap4Error(zuImapLoginDisabled);
        SendLogin();
    });
}

void TzuImap4::SendLogin() {
    // The password is the last argument, the secret behind the command.
    const bool nonSync = NeedsNonSyncLiterals({UserName(), Password().View()});
    const TzuSecret password = SecretArgument(Password().View(), nonSync);
    SendTaggedCommand("LOGIN " + Argument(UserName(), nonSync) + ' ', password, {zuImapOK});
}

void TzuImap4::GetCapabilities(TzuStringList& list) {
    Guarded([&] {
        SendTaggedCommand("CAPABILITY", {zuImapOK});
        list.BeginUpdate();
        list.Clear();
        std::vector<std::string_view> words;
        for (int i = 0; i < ResponseLines().Count(); ++i) {
            if (!CanCarryStatus(i) || !ParseCapabilityReply(ReplyLine(i), words)) continue;
            for (std::string_view w : words) list.Add(std::string(w));
        }
        list.EndUpdate();
    });
}

void TzuImap4::Noop() {
    Guarded([this] { SendTaggedCommand("NOOP", {zuImapOK}); });
}

void TzuImap4::SendKeepAlive() {
    // A tick that comes while an exchange waits would interleave with it.
    if (InProgress() || ExchangeActive()) return;
    Noop();
}

void TzuImap4::Logout() {
    Guarded([this] {
        // After a time-out the reply to LOGOUT would wait behind the one that
        // never came: the connection just closes.
        if (!fOutOfStep && (fConnectionState == TzuImapState::imsAuthenticated ||
                            fConnectionState == TzuImapState::imsSelected)) {
            DiscardTransportErrors([this] { SendTaggedCommand("LOGOUT", {zuImapOK}); });
        }
        fConnectionState = TzuImapState::imsNotAuthenticated;
    });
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
