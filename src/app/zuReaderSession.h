// The reader's flow apart from its window: Login and Logout, the folders and
// the folder that is open, the messages listed and the one on view, with its
// DKIM verdict found after it is shown, the answer about a server certificate
// and the words of a failure. The window drives it with what the user did and
// draws what it reports; it reads the tree's and the list's choice through
// CurrentFolder and CurrentMessage when it acts on them, so only the latest
// choice counts.
//
// The tree and the list report every change of their choice, also the ones
// made while the session waits for the server further up the stack. A change
// is only noted then (FolderChosen, MessageChosen) and carried out once the
// control has finished moving (OnQueueBrowse, then RunQueued), never inside
// another exchange.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/zuDeferredVerifier.h"
#include "app/zuFolderTree.h"
#include "app/zuReadableError.h"
#include "base/zuDeferredFree.h"
#include "dkim/zuDkim.h"
#include "imap/zuImap4.h"
#include "mail/zuMailMessage.h"

namespace zu {

class TzuCertificate;
class TzuFirewallSettings;

// What a Login connects with: the connection panel's fields and the settings
// file's login choices.
struct TzuLoginRequest {
    std::string Server;
    // As typed; StrToInt's forms.
    std::string Port;
    bool UseTLS = true;
    std::string UserName;
    TzuSecret Password;
    bool UseSasl = false;
    bool SaslOnly = false;
    TzuSecret Authorization;
    // Sets the proxy the connection goes through; none when empty.
    std::function<void(TzuFirewallSettings&)> ApplyProxy;
};

// A row of the message list.
struct TzuMessageRowFacts {
    int Number = 0;
    bool Unread = false;
    std::string Subject;
    std::string From;
    TDateTime Date = 0;
    std::int64_t Size = 0;
};

// An attachment of the message on view, decoded.
struct TzuShownAttachment {
    std::string FileName;
    std::string ContentType;
    std::string Data;
};

class TzuReaderSession {
  public:
    TzuReaderSession();
    ~TzuReaderSession();
    TzuReaderSession(const TzuReaderSession&) = delete;
    TzuReaderSession& operator=(const TzuReaderSession&) = delete;

    // Connects, logs in and lists the folders. Refused with the client's busy
    // error while a Login or a browse waits. Returns whether the session is
    // logged in: a Logout meanwhile ends it early.
    bool Login(TzuLoginRequest request);
    // Ends the session and empties the folders, the list and the view. A wait
    // going on under this call ends with the close and has nothing to report.
    void Logout();
    // What Logout says to the waits under it, without closing: the wait it
    // ends has nothing to report, and a pending verdict is not shown.
    void CancelWaits();

    // The server's folders, listed again.
    void FillFolders();
    // Adds a listed mailbox to the folders; returns the nodes it made.
    std::vector<const TzuFolderTree::TNode*> AddFolder(const std::string& name,
                                                       bool noSelect = false,
                                                       const std::string& wireName = {});
    void ClearFolders();
    std::string FolderPath(const TzuFolderTree::TNode* node) const;
    const TzuFolderTree& Folders() const { return fFolderTree; }

    // The tree's or the list's choice changed.
    void FolderChosen();
    void MessageChosen();
    // Carries out what the tree and the list asked for (called once after each
    // OnQueueBrowse).
    void RunQueued();
    // Lists the open folder's messages.
    void FillMessages();
    // The row of message `number` read again; none when the list was emptied
    // meanwhile.
    std::optional<TzuMessageRowFacts> MessageRow(int number);

    // Ends the key look-ups of the verdict that is pending: its message is
    // being replaced or cleared, so its verdict is not shown.
    void CancelVerdict();

    // The client's certificate check: a certificate accepted during this Login
    // passes again; another is asked about (OnAskCertificate).
    void VerifyServer(TzuCertificate& certificate, const std::string& statusText, int statusCode,
                      bool& verified);

    // What the window says about the failure that ended a handler; none for a
    // wait the user ended.
    std::optional<TzuReadableError> ErrorText(std::exception_ptr error) const;
    // Saving a file is the window's own activity; its failure is told so.
    void SetFileActivity(std::string path);

    bool LoggingIn() const { return fLoggingIn; }
    bool Browsing() const { return fBrowsing; }
    // Nothing waits and nothing is queued to run: the message on view has its
    // DKIM verdict too.
    bool Idle() const { return !fBrowsing && !fLoggingIn && !fBrowseQueued && !fVerdictPending; }
    bool VerdictPending() const { return fVerdictPending; }
    int ShownMessage() const { return fShownMessage; }
    const std::vector<TzuShownAttachment>& Attachments() const { return fAttachments; }

    TzuDeferredPtr<TzuImap4> Imap;
    // Checks the signatures of the message on view, once it is shown.
    TzuDkim Dkim;
    // Every header and message fetched for the list or the view is loaded here.
    TzuMailMessage MailMessage;
    // MailMessage's verifier: keeps a signed message's lines for Dkim.
    TzuDeferredVerifier DeferredDkim;

    // The user accepted a server certificate during the current login attempt;
    // the acceptance holds for that certificate only.
    bool CertificateAccepted = false;
    std::string AcceptedCertificate;

    // What the session asks of its window.
    // The tree's current folder, null for none.
    std::function<const TzuFolderTree::TNode*()> CurrentFolder;
    // The list's current message when its row is selected, 0 for none.
    std::function<int()> CurrentMessage;
    // Run RunQueued once the control that asked has finished its own event.
    std::function<void()> OnQueueBrowse;
    // The answer about a certificate that did not pass: whether to go on.
    std::function<bool(TzuCertificate& certificate, const std::string& statusText, int statusCode)>
        OnAskCertificate;

    // What the session reports to its window.
    // Login enabled or not.
    std::function<void()> OnStateChanged;
    // The login succeeded; the connection is worth remembering.
    std::function<void(const TzuLoginRequest& request)> OnLoggedIn;
    std::function<void(const std::string& text)> OnStatus;
    // A wait begins (with progress of its own when `progress`) and ends.
    std::function<void(bool progress)> OnWaitBegin;
    std::function<void(bool progress)> OnWaitEnd;
    // The folders are being listed again: the old ones are gone.
    std::function<void()> OnFoldersListing;
    // The tree is complete again.
    std::function<void()> OnFoldersListed;
    // The folders are gone.
    std::function<void()> OnFoldersCleared;
    // The list and the view are emptied.
    std::function<void()> OnListCleared;
    // Rows of the list, as they arrive; the listing of `total` messages has
    // reached `listed`.
    std::function<void(std::span<const TzuMessageRowFacts> rows)> OnRows;
    std::function<void(int listed, int total)> OnListProgress;
    // Every row is in.
    std::function<void()> OnListComplete;
    // The view shows MailMessage, numbered `number`, with Attachments().
    std::function<void(int number)> OnShowMessage;
    std::function<void()> OnClearMessage;
    // The DKIM line: the look-ups wait; then the verdict of `signatures`.
    std::function<void()> OnVerdictChecking;
    std::function<void(const TzuDkimSignatureList& signatures, const std::string& fromEmail)>
        OnVerdict;

  private:
    class TWait;

    void QueueBrowse();
    void Browse();
    void ChangeFolder();
    void ShowCurrentMessage();
    void ClearList();
    void ClearMessageView();
    void VerifyShownMessage(int number, const TzuStringList& lines);
    void Status(const std::string& text);
    TzuMessageRowFacts RowFacts(int number, bool unread, std::int64_t size) const;
    // The names, as the server sent them, of the last listing's mailboxes
    // that cannot be opened.
    std::set<std::string> NoSelectWireNames();

    TzuErrorContext fContext;
    TzuFolderTree fFolderTree;

    bool fLoggingIn = false;
    bool fBrowsing = false;
    bool fBrowseQueued = false;
    bool fFolderChangePending = false;
    bool fMessageClickPending = false;
    // The user ended the running wait (Logout): its failure is no news.
    bool fCancelled = false;
    // Counts every emptying of the list, so that a fill finds out that its
    // rows are gone after a wait.
    std::uint64_t fListGeneration = 0;
    // The message on view (its number), 0 for none.
    int fShownMessage = 0;
    // Its DKIM verdict is being found; CancelVerdict has ended that.
    bool fVerdictPending = false;
    bool fVerdictCancelled = false;
    std::vector<TzuShownAttachment> fAttachments;
};

// The integer a text denotes, as the platform's conversion reads it: optional
// leading blanks and sign, decimal digits or hexadecimal after "$" or "0x".
// Raises EzuConvertError "'%s' is not a valid integer value" otherwise.
int StrToInt(const std::string& text);

}  // namespace zu
