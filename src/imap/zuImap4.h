// The IMAP4 client component: the session (greeting, tags, STARTTLS, LOGIN,
// CAPABILITY, NOOP, LOGOUT and the protocol state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imap/zuCustomMail.h"
#include "imap/zuImapError.h"
#include "imap/zuImapResponse.h"
#include "imap/zuImapResponseReader.h"
#include "imap/zuImapUtils.h"

namespace zu {

class TzuMailMessage;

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
    // sent as an argument goes through ImapQuotedString, never pasted raw.
    void SendTaggedCommand(std::string_view command, TzuResponseCodes expectedCodes);

    void CheckState(std::initializer_list<TzuImapState> allowedStates);

    // Mailboxes: names are given and returned decoded; MailBoxSeparator follows
    // the last LIST reply line.
    void GetMailBoxes(TzuStringList& list) { ListMailBoxes(list, "", "*"); }
    void ListMailBoxes(TzuStringList& list, std::string_view reference, std::string_view pattern);
    void SelectMailBox(std::string_view name);
    TzuImap4MailBoxInfo& CurrentMailBox() { return fCurrentMailBox; }
    const TzuImap4MailBoxInfo& CurrentMailBox() const { return fCurrentMailBox; }

    // Messages of the selected mailbox by sequence number (1 is the first). The
    // message may be null: the reply is then read and dropped.
    std::int64_t GetMessageSize(std::int32_t number);
    void RetrieveHeader(std::int32_t number, TzuMailMessage* message);
    void RetrieveMessage(std::int32_t number, TzuMailMessage* message);
    // Raises "Message number is invalid, must be greater than 0" (-202) below 1.
    static void CheckMessageNumber(std::int32_t number);
    void GetCapabilities(TzuStringList& list);
    void Noop();
    void Logout();
    void Login();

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
    // The literals of the last reply, with their exact bytes.
    const std::vector<TzuImapLiteral>& ResponseLiterals() const { return fReader.Literals(); }

    void StartTls() override;

  protected:
    int GetDefaultPort() const override { return 143; }
    void SendKeepAlive() override;
    void OpenSession() override;
    void CloseSession() override;
    int ParseResponseCode(const std::string& line) override;
    void WaitResponse(TzuResponseCodes expectedCodes) override;
    bool ReadResponseChunk(bool appendToLast) override;
    void BeginResponse() override;
    bool CanCarryStatus(int index) const override;
    [[noreturn]] void RaiseBusy() const override;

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

  private:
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
    std::string fGreetingCapabilities;
    TzuImap4MailBoxInfo fCurrentMailBox;
    TzuImapResponseReader fReader{ResponseLines()};
};

}  // namespace zu
