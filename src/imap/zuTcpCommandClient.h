// A line-oriented command/response client on the TCP client: one command line at
// a time, the reply's lines collected in ResponseLines and classified with a
// protocol's reply codes, and either the index of the line with an expected code
// returned or the whole reply raised as an error.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/zuSecret.h"
#include "base/zuStringList.h"
#include "net/zuTcpClientTls.h"

namespace zu {

// Expected reply codes. A 0 ends the list; the list holding only 1 makes the
// wait read until any line carries code 1, never raising.
using TzuResponseCodes = std::initializer_list<int>;

// One argument of a formatted command: a number for "%d", a text for "%s".
class TzuCommandArgument {
  public:
    template <std::integral T>
    TzuCommandArgument(T number) : fNumber(static_cast<std::int64_t>(number)), fIsNumber(true) {}
    TzuCommandArgument(std::string_view text) : fText(text) {}
    TzuCommandArgument(const std::string& text) : fText(text) {}
    TzuCommandArgument(const char* text) : fText(text) {}

    bool IsNumber() const { return fIsNumber; }
    std::int64_t Number() const { return fNumber; }
    std::string_view Text() const { return fText; }

  private:
    std::string_view fText;
    std::int64_t fNumber = 0;
    bool fIsNumber = false;
};
using TzuCommandArguments = std::initializer_list<TzuCommandArgument>;

// The command client's own checks.
inline constexpr std::int32_t zuCommandArgumentInvalid = -104;
inline constexpr std::int32_t zuCommandFormatInvalid = -105;

using TzuTcpListEvent = std::function<void(TzuObject* sender, TzuStringList& aList)>;
using TzuTcpTextEvent = std::function<void(TzuObject* sender, const std::string& aText)>;
using TzuTcpResponseCodeEvent =
    std::function<void(TzuObject* sender, const std::string& aResponse, int& aResponseCode)>;

class TzuTcpCommandClient : public TzuTcpClientTls {
  public:
    explicit TzuTcpCommandClient(TzuComponent* aOwner = nullptr);
    ~TzuTcpCommandClient() override;

    const std::string& UserName() const { return fUserName; }
    void SetUserName(std::string value) { Change(fUserName, std::move(value)); }
    // The password and the token are kept as secrets: a string handed in is
    // wiped once taken over.
    const TzuSecret& Password() const { return fPassword; }
    void SetPassword(std::string value) { SetPassword(TzuSecret::Take(value)); }
    void SetPassword(TzuSecret value) { Change(fPassword, std::move(value)); }
    const TzuSecret& Authorization() const { return fAuthorization; }
    void SetAuthorization(std::string value) { SetAuthorization(TzuSecret::Take(value)); }
    virtual void SetAuthorization(TzuSecret value) { Change(fAuthorization, std::move(value)); }
    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value) { Change(fCharSet, std::move(value)); }

    TzuStringList& ResponseLines() { return fResponseLines; }
    const TzuStringList& ResponseLines() const { return fResponseLines; }
    int LastResponseCode() const { return fLastResponseCode; }

    void SendCommand(std::string_view command);
    // A command whose tail is a secret (a password argument, an answer of an
    // authentication exchange): `prefix` and `secret` go to the server as one
    // command, while OnSendCommand sees each line of the secret as "***", and
    // an error made of the reply leaves the secret out.
    void SendCommand(std::string_view prefix, const TzuSecret& secret);
    // One exchange: InProgress is held while the command is sent and its reply read.
    void SendCommandSync(std::string_view command, TzuResponseCodes expectedCodes);
    void SendCommandSync(std::string_view prefix, const TzuSecret& secret,
                         TzuResponseCodes expectedCodes);
    // The same for the command made of `format` and `arguments` (see
    // FormatCommand): arguments go through the protocol's encoder, never into
    // the line as they are.
    void SendCommandSyncFmt(std::string_view format, TzuCommandArguments arguments,
                            TzuResponseCodes expectedCodes);
    // The command of `format`: "%d" takes a number argument in decimal, "%s" a
    // text argument as EncodeArgument writes it, "%%" is a percent sign. Another
    // conversion, or arguments that do not match the conversions in number and
    // kind, raise EzuTcpClientError -105 before anything is encoded.
    virtual std::string FormatCommand(std::string_view format, TzuCommandArguments arguments);

    // What stands for a secret in anything shown.
    static constexpr std::string_view kHiddenSecret = "***";
    // `secret` as it may be shown: "***" for each of its lines.
    static std::string HiddenForm(std::string_view secret);

    static bool IsExpectedCode(int code, TzuResponseCodes expectedCodes);
    int FindResponseLine(int startIndex, TzuResponseCodes expectedCodes);
    int WaitForResponse(int startIndex, TzuResponseCodes expectedCodes);
    // Reads what arrives next; true when the text ended inside a line.
    virtual bool ReadResponseChunk(bool appendToLast);

    TzuTcpTextEvent OnSendCommand;
    TzuTcpListEvent OnReceiveResponse;
    TzuProgressEvent OnProgress;
    TzuTcpResponseCodeEvent OnGetResponseCode;

  protected:
    virtual void OpenSession() {}
    virtual void CloseSession() {}
    virtual int ParseResponseCode(const std::string& line);
    // `shown` is `command` as OnSendCommand may see it, line for line.
    virtual void SendAndWait(std::string_view command, std::string_view shown,
                             TzuResponseCodes expectedCodes);
    // Sends one line (CR LF is added); the bytes pass only through buffers
    // that are zeroed after use.
    void SendCommandLine(std::string_view command, std::string_view shown);
    // While a secret is in flight, replaces it in `text` by "***", and the
    // password and the token as well: for a server that repeats what it was
    // sent in its refusal.
    void HideSecrets(std::string& text) const;
    virtual std::string GetCommandCharSet(std::string_view line) const;
    // The charset of the reply bytes just read, which `stream` holds from its
    // start (an override may read them; they are loaded from the start after).
    // The IMAP client receives a literal's bytes in place: `stream` is empty
    // for those.
    virtual std::string GetResponseCharSet(TzuStream& stream) const;
    // One "%s" argument of a formatted command as the protocol writes it. A
    // plain line protocol has no quoting: a value that would end the line or
    // cut it (CR, LF, NUL) raises EzuTcpClientError -104, anything else goes
    // as it is.
    virtual std::string EncodeArgument(std::string_view value);
    // FormatCommand with `encode` for the "%s" arguments, which it calls only
    // once the format has been checked against the arguments.
    static std::string ExpandFormat(std::string_view format, TzuCommandArguments arguments,
                                    const std::function<std::string(std::string_view)>& encode);
    // Reads a reply that ends with a line holding a single dot.
    virtual void WaitMultipleLines(std::int64_t totalBytes);
    virtual void WaitResponse(TzuResponseCodes expectedCodes);
    // Called when ResponseLines has been cleared for a new reply.
    virtual void BeginResponse() {}
    // Whether line `index` of the reply may carry a reply code; protocols with
    // literal data say no for the lines of the data.
    virtual bool CanCarryStatus(int /*index*/) const { return true; }

    void InternalOpen() override;
    void InternalClose(bool aNotifyPeer) override;
    void DestroyResources() override;

    virtual void DoSendCommand(const std::string& text);
    virtual void DoReceiveResponse(TzuStringList& list);
    virtual void DoProgress(std::int64_t aBytesProceed, std::int64_t aTotalBytes);
    virtual void DoGetResponseCode(const std::string& aResponse, int& aResponseCode);
    void ConnectionProgress(TzuObject* sender, std::int64_t aBytesProceed,
                            std::int64_t aTotalBytes);
    // Raises the reply whose status (LastResponseCode) was not expected: the
    // text of its status line, with its other lines as details.
    [[noreturn]] void RaiseResponseError() const;

    // Marks an exchange with the server (also one without a command, such as the
    // greeting): a second one started meanwhile is refused.
    class TzuExchangeScope {
      public:
        explicit TzuExchangeScope(TzuTcpCommandClient& client);
        ~TzuExchangeScope() { fClient.fExchangeActive = false; }
        TzuExchangeScope(const TzuExchangeScope&) = delete;
        TzuExchangeScope& operator=(const TzuExchangeScope&) = delete;

      private:
        TzuTcpCommandClient& fClient;
    };
    bool ExchangeActive() const { return fExchangeActive; }

    // The secret of the command in flight, while SendCommandSync of one runs.
    std::string_view SecretInFlight() const { return fSecretInFlight; }

  private:
    std::string fUserName;
    TzuSecret fPassword;
    TzuSecret fAuthorization;
    std::string_view fSecretInFlight;
    std::string fCharSet;
    TzuStringList fResponseLines;
    int fLastResponseCode = 0;
    int fLastResponseIndex = -1;  // the line that gave fLastResponseCode
    bool fExchangeActive = false;
};

}  // namespace zu
