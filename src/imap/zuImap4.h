// The IMAP4 client component: the session (greeting, tags, STARTTLS, LOGIN,
// CAPABILITY, NOOP, LOGOUT and the protocol state).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/zuStream.h"
#include "imap/zuCustomMail.h"
#include "imap/zuImapError.h"
#include "imap/zuImapFetch.h"
#include "imap/zuImapResponse.h"
#include "imap/zuImapResponseReader.h"
#include "imap/zuImapUtils.h"

namespace zu {

class TzuMailMessage;

// A part of a listing has arrived: the messages of one FETCH range, in order
// of their numbers.
using TzuImapSummaryEvent = std::function<void(std::span<const TzuImapMessageSummary> range)>;

enum class TzuImapState : std::uint8_t { imsNotAuthenticated, imsAuthenticated, imsSelected };

class TzuImap4 : public TzuCustomMail {
  public:
    explicit TzuImap4(TzuComponent* aOwner = nullptr);
    ~TzuImap4() override;

    int TagCounter() const { return fTagCounter; }
    // "a%.4d" of TagCounter.
    std::string GetTag() const;
    std::string NextTag();

    // Sends the command under the next tag and reads its reply. A value that is
    // sent as an argument goes through CommandWithArguments, never pasted raw.
    // When the caller closes or aborts the connection while the reply is read,
    // the command returns without raising.
    void SendTaggedCommand(std::string_view command, TzuResponseCodes expectedCodes);
    // The same for a command whose tail is a secret (see SendCommandSync).
    void SendTaggedCommand(std::string_view prefix, const TzuSecret& secret,
                           TzuResponseCodes expectedCodes);
    // The same for the command of `format` and `arguments` (see FormatCommand);
    // IsFetchCommand follows the format, whatever the arguments hold.
    void SendTaggedCommandFmt(std::string_view format, TzuCommandArguments arguments,
                              TzuResponseCodes expectedCodes);
    // `verb` followed by each argument as an IMAP string: quoted, or, for 8-bit
    // text that quoted strings keep out, a literal (non-synchronising when the
    // server announces LITERAL+). CR, LF and NUL are refused (-206).
    std::string CommandWithArguments(std::string_view verb,
                                     std::initializer_list<std::string_view> arguments);
    // The command of `format` with its "%s" arguments written as
    // CommandWithArguments writes them, and its "%d" ones in decimal.
    std::string FormatCommand(std::string_view format, TzuCommandArguments arguments) override;

    void CheckState(std::initializer_list<TzuImapState> allowedStates);

    // Mailboxes: names are given and returned decoded; MailBoxSeparator follows
    // the last LIST reply line. A listed name is selected by the name the server
    // sent, also when its decoded form would encode to another one. The names
    // of one listing are distinct (see TzuImapMailBox), so each listed mailbox
    // can be reached by its name as well.
    void GetMailBoxes(TzuStringList& list) { ListMailBoxes(list, "", "*"); }
    void ListMailBoxes(TzuStringList& list, std::string_view reference, std::string_view pattern);
    // The same, each name with the form the server sent.
    void GetMailBoxes(std::vector<TzuImapMailBox>& list) { ListMailBoxes(list, "", "*"); }
    void ListMailBoxes(std::vector<TzuImapMailBox>& list, std::string_view reference,
                       std::string_view pattern);
    void SelectMailBox(std::string_view name);
    // Selects a listed mailbox by the name the server sent; CurrentMailBox
    // takes its shown name.
    void SelectMailBox(const TzuImapMailBox& mailbox);
    TzuImap4MailBoxInfo& CurrentMailBox() { return fCurrentMailBox; }
    const TzuImap4MailBoxInfo& CurrentMailBox() const { return fCurrentMailBox; }

    // Messages of the selected mailbox by sequence number (1 is the first). The
    // message may be null: the reply is then read and dropped.
    std::int64_t GetMessageSize(std::int32_t number);
    void RetrieveHeader(std::int32_t number, TzuMailMessage* message);
    void RetrieveMessage(std::int32_t number, TzuMailMessage* message);
    // Messages first to last in one listing: FETCH commands of up to
    // FetchRangeSize messages each (250 by default), a few in flight at a time. Entry i is
    // message first + i; a message the server no longer has is not Present.
    // `onRange` (if set) sees each range as its reply completes, while the
    // next ones are still on their way. last below first lists nothing.
    std::vector<TzuImapMessageSummary> GetMessageSizes(std::int32_t first, std::int32_t last,
                                                       const TzuImapSummaryEvent& onRange = {});
    // The same with each message's header (its bytes, for LoadSummaryHeader).
    std::vector<TzuImapMessageSummary> RetrieveHeaders(std::int32_t first, std::int32_t last,
                                                       const TzuImapSummaryEvent& onRange = {});
    // Loads the header of a listed message into `message`.
    static void LoadSummaryHeader(const TzuImapMessageSummary& summary, TzuMailMessage& message);
    // Messages asked for by one FETCH of a listing (at least 1).
    std::int32_t FetchRangeSize() const { return fFetchRangeSize; }
    void SetFetchRangeSize(std::int32_t value) { fFetchRangeSize = value < 1 ? 1 : value; }
    static constexpr std::size_t kFetchRangesInFlight = 3;
    // Raises "Message number is invalid, must be greater than 0" (-202) below 1.
    static void CheckMessageNumber(std::int32_t number);
    void GetCapabilities(TzuStringList& list);
    void Noop();
    void Logout();
    void Login();

    // SASL exchanges; Authenticate picks one from a fresh CAPABILITY (XOAUTH2
    // with an Authorization and SASL-IR, then NTLM, CRAM-MD5, PLAIN) and falls
    // back to LOGIN unless SaslOnly. Nothing of them is kept after the
    // exchange; the secrets' copies are wiped.
    void AuthenticatePlain();
    void AuthenticateCramMd5();
    void AuthenticateNtlm();
    void AuthenticateXOAuth2();

    TzuImapState ConnectionState() const { return fConnectionState; }
    char MailBoxSeparator() const { return fMailBoxSeparator; }
    bool AutoReconnect() const { return fAutoReconnect; }
    void SetAutoReconnect(bool value) { Change(fAutoReconnect, value); }
    bool IsTaggedCommand() const { return fIsTaggedCommand; }
    bool IsFetchCommand() const { return fIsFetchCommand; }
    int ExpectedResponseSize() const { return fExpectedResponseSize; }

    // The largest literal accepted in a reply (a message, a mailbox name).
    std::int64_t MaxLiteralSize() const { return fReader.MaxLiteralSize(); }
    void SetMaxLiteralSize(std::int64_t value) { fReader.SetMaxLiteralSize(value); }
    // The most one reply may bring, lines and literals together, counted both
    // in bytes received and in the memory what it stores takes (a line costs
    // its slot and its storage); by default MaxLiteralSize plus a margin. A
    // reply beyond it, like any reply the reader rejects, raises -205 and
    // closes the connection without LOGOUT.
    std::int64_t MaxResponseSize() const { return fReader.MaxResponseSize(); }
    void SetMaxResponseSize(std::int64_t value) { fReader.SetMaxResponseSize(value); }
    // The literals of the last reply, with their exact bytes (none after a
    // refused one).
    const std::vector<TzuImapLiteral>& ResponseLiterals() const { return fReader.Literals(); }
    // The memory that what the last reply stored takes, as MaxResponseSize
    // counts it.
    std::int64_t ResponseStoredBytes() const { return fReader.StoredBytes(); }

    void StartTls() override;

  protected:
    int GetDefaultPort() const override { return 143; }
    void SendKeepAlive() override;
    void InternalOpen() override;
    void OpenSession() override;
    void CloseSession() override;
    void SendAndWait(std::string_view command, std::string_view shown,
                     TzuResponseCodes expectedCodes) override;
    void DoOpen() override;
    int ParseResponseCode(const std::string& line) override;
    void WaitResponse(TzuResponseCodes expectedCodes) override;
    bool ReadResponseChunk(bool appendToLast) override;
    void BeginResponse() override;
    bool CanCarryStatus(int index) const override;
    [[noreturn]] void RaiseBusy() const override;
    std::string EncodeArgument(std::string_view value) override;

    virtual void PerformLogin();
    // SASL login, chosen from the server's capabilities.
    virtual void Authenticate();

    void SetConnectionState(TzuImapState value) { fConnectionState = value; }
    void SetMailBoxSeparator(char value) { fMailBoxSeparator = value; }
    void SetExpectedResponseSize(int value) { fExpectedResponseSize = value; }

    // Loads the literal of message `numberText` from the last FETCH reply.
    void ExtractMessageLines(const std::string& numberText, TzuMailMessage* message,
                             bool headerOnly);
    // Collects the names of the untagged `command` lines (LIST, LSUB) of the reply.
    void ParseMailBoxes(TzuStringList& list, std::string_view command);
    void ParseMailBoxes(std::vector<TzuImapMailBox>& list, std::string_view command);

  private:
    // Ends a wait that the caller's Close or Abort cut short; only the outermost
    // operation (see Guarded) catches it.
    struct TzuImapCancelled {};

    // Runs one public operation: a wait cut short by the caller ends it quietly,
    // with a value-initialised result.
    template <typename F>
    auto Guarded(F&& f) -> decltype(f()) {
        struct Depth {
            int& d;
            ~Depth() { --d; }
        } depth{++fOperationDepth};
        if (fOperationDepth > 1) return f();
        try {
            return f();
        } catch (const TzuImapCancelled&) {
            if constexpr (std::is_void_v<decltype(f())>)
                return;
            else
                return decltype(f()){};
        }
    }
    // LOGIN without looking at the capabilities again.
    void SendLogin();
    // Checks the arguments; true when one goes as a literal and the server
    // takes non-synchronising ones.
    bool NeedsNonSyncLiterals(std::span<const std::string_view> arguments);
    bool NeedsNonSyncLiterals(std::initializer_list<std::string_view> arguments) {
        return NeedsNonSyncLiterals(std::span(arguments.begin(), arguments.size()));
    }
    // One argument as an IMAP string: quoted, or a literal for 8-bit text.
    std::string Argument(std::string_view argument, bool nonSync) const;
    // The same for a secret.
    TzuSecret SecretArgument(std::string_view argument, bool nonSync) const;
    std::string LiteralAnnouncement(std::string_view argument, bool nonSync) const;
    // An untagged answer inside an AUTHENTICATE exchange, its tag still ending it.
    void SendAnswer(std::string_view answer, TzuResponseCodes expectedCodes);
    void SendAnswer(const TzuSecret& answer, TzuResponseCodes expectedCodes);
    std::string ChallengeText() const;
    // The server's challenge; one that is not base64 cancels the exchange
    // and raises -211.
    TzuByteArray DecodeChallenge();
    void SendTaggedCommandImpl(std::string_view command, const TzuSecret* secret,
                               TzuResponseCodes expectedCodes, bool isFetch);
    // The reply line that begins at line `index` of ResponseLines, in the
    // pieces the wire decoder reads (valid until the next call).
    std::span<const TzuImapReplyPart> ReplyLine(int index);
    // The size in the FETCH reply of message `number` of the last reply; 0
    // when it has none.
    std::int64_t FetchedMessageSize(std::int32_t number);
    // SELECT of `wireName`, the server's form of the mailbox shown as `name`.
    void SelectWireName(std::string_view wireName, std::string_view name);
    std::vector<TzuImapMessageSummary> FetchRanges(std::int32_t first, std::int32_t last,
                                                   bool headers,
                                                   const TzuImapSummaryEvent& onRange);
    void RunFetchRanges(std::int32_t first, std::int32_t last, bool headers,
                        const TzuImapSummaryEvent& onRange,
                        std::vector<TzuImapMessageSummary>& result);
    // Closes a connection that is out of step with the server, without LOGOUT.
    void DropConnection();
    // Raises the transport error `e` of an exchange again, with the server's
    // BYE text when the server closed the connection after one.
    [[noreturn]] void RaiseTransportError(const EzuSocketError& e);
    void NoteBye(int firstLine);
    // Whether the server announces `word`: from the greeting's capability code
    // when it had one (and no STARTTLS came since), else by asking.
    bool ServerHasCapability(std::string_view word);

    int fTagCounter = 0;
    char fMailBoxSeparator = '/';
    TzuImapState fConnectionState = TzuImapState::imsNotAuthenticated;
    bool fAutoReconnect = false;
    bool fIsTaggedCommand = false;
    bool fIsFetchCommand = false;
    bool fAfterStartTls = false;
    int fExpectedResponseSize = 0;
    int fOperationDepth = 0;
    std::int32_t fFetchRangeSize = 250;
    // A wait ended by a time-out: what the server sends next belongs to the
    // command that gave up, so the connection is closed without LOGOUT.
    bool fOutOfStep = false;
    std::string fLastByeText;
    // Listed names that do not encode back to what the server sent, by the
    // name shown: the server's own form.
    std::unordered_map<std::string, std::string> fWireNames;
    std::vector<std::string> fGreetingCapabilities;
    std::vector<TzuImapReplyPart> fReplyParts;
    TzuImap4MailBoxInfo fCurrentMailBox;
    TzuImapResponseReader fReader{ResponseLines()};
    // Reply bytes outside literals, one buffer for every read.
    TzuMemoryStream fChunk;
};

}  // namespace zu
