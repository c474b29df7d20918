// The mail reader's window: the connection panel (server, port, TLS, user,
// password, Login and Logout), the folder tree, the message list and the
// message view with its attachments, over one IMAP4 client component, and a
// status bar that tells what the window waits for.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/DemoBaseFormUnit.h"
#include "app/zuDeferredVerifier.h"
#include "app/zuFolderTree.h"
#include "app/zuReadableError.h"
#include "app/zuReaderSettings.h"
#include "dkim/zuDkim.h"
#include "imap/zuImap4.h"
#include "mail/zuMailMessage.h"

namespace zu {

class TForm1 : public TzuDemoBaseForm {
  public:
    explicit TForm1(const TzuReaderSettings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    void btnLoginClick();
    void btnLogoutClick();
    void zuImapVerifyServer(TzuObject* sender, TzuCertificate& aCertificate,
                            const std::string& aStatusText, int aStatusCode, bool& aVerified);

    // The tree's current folder changed, or the list's current row (arrows,
    // Home/End, Page keys, Enter, a click): both are carried out once the
    // control has finished moving, and only the latest of each counts.
    void tvFoldersChange();
    void lvMessagesClick();

    void UpdateButtons();
    void FillFolders();
    // `wireName`: the name as the server sent it, which selects the folder
    // (empty: the name is encoded again).
    void AddFolder(std::string name, bool noSelect = false, std::string wireName = {});
    // Empties the folder tree and its model.
    void ClearFolders();
    std::string GetFolderPath(QTreeWidgetItem* node) const;
    // Whether the server named this folder as one that can be opened.
    bool CanOpenFolder(QTreeWidgetItem* node) const;
    void FillMessages();
    void FillMessageItem(QTreeWidgetItem* item);
    void ClearMessageView();
    // Asks where to save the current attachment and writes it there.
    void SaveAttachment();

    // Nothing waits and nothing is queued to run: the message in the view has
    // its DKIM verdict too.
    bool Idle() const { return !fBrowsing && !fLoggingIn && !fBrowseQueued && !fVerdictPending; }
    // The message is on screen and its DKIM line says "checking": the key
    // look-ups wait.
    bool VerdictPending() const { return fVerdictPending; }

    // The roles of the message list's data: the message number (column 0), and
    // per column the value it sorts by; whether the message is unread.
    static constexpr int kNumberRole = Qt::UserRole;
    static constexpr int kSortRole = Qt::UserRole + 1;
    static constexpr int kUnreadRole = Qt::UserRole + 2;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label12;
    QLineEdit* edtServer;
    QLineEdit* edtPort;
    QCheckBox* cbUseTLS;
    QLineEdit* edtUser;
    QLineEdit* edtPassword;
    QPushButton* btnLogin;
    QPushButton* btnLogout;
    // Folders | (messages / message view).
    QSplitter* splFolders;
    QSplitter* splMessages;
    QTreeWidget* tvFolders;
    QTreeWidget* lvMessages;
    QWidget* pnlView;
    QLineEdit* edtFrom;
    QLineEdit* edtDate;
    QLineEdit* edtSubject;
    QLineEdit* edtTo;
    QLineEdit* edtCc;
    // The DKIM verdict of the message in the view; hidden for an unsigned one.
    QLabel* lblDkim;
    QPlainTextEdit* memBody;
    QTreeWidget* lvAttachments;
    QPushButton* btnSaveAttachment;
    QStatusBar* sbStatus;
    QLabel* lblStatus;
    QProgressBar* pbProgress;

    TzuDeferredPtr<TzuImap4> zuImap;
    // Checks the signatures of the message in the view, once it is shown.
    TzuDkim zuDkim;
    // Every header and message fetched for the list or the view is loaded here.
    TzuMailMessage zuMailMessage;
    // zuMailMessage's verifier: keeps a signed message's lines for zuDkim.
    TzuDeferredVerifier zuDeferredDkim;
    // The first image is the folder icon.
    QList<QIcon> Images;

    // The user accepted a server certificate during the current login attempt;
    // the acceptance holds for that certificate only.
    bool CertificateAccepted = false;
    std::string AcceptedCertificate;

    // An attachment of the message in the view, decoded.
    struct TAttachment {
        std::string FileName;
        std::string ContentType;
        std::string Data;
    };
    const std::vector<TAttachment>& Attachments() const { return fAttachments; }

  protected:
    void AbortWaits() override;
    void ShowError(std::exception_ptr error) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class TActivity;

    // Creates the controls at their places (the window's layout) and places
    // them again when the window's size changes.
    void CreateControls();
    void LayoutMain();
    void LayoutView();
    void RestoreLayout();
    void SaveLayout();

    void QueueBrowse();
    // Runs what the tree and the list asked for, the latest state of each,
    // unless a run is going on (it waits for the server further up the stack
    // and picks the requests up), so two exchanges never nest.
    void Browse();
    void ChangeFolder();
    void ShowCurrentMessage();
    void ShowMessage(int number);
    // Checks the signatures of the message just shown (its lines as
    // received) and sets its DKIM line, unless the message is no longer the
    // one in the view by then.
    void VerifyShownMessage(int number, const TzuStringList& lines);
    void ShowDkimLine(const QString& line);
    // Ends the key look-ups of the verdict that is pending: its message is
    // being replaced or cleared, so its verdict is not shown.
    void CancelVerdict();
    void SortMessages(int column);
    void SetStatus(const QString& text);
    // Marks folders that cannot be opened.
    void MarkFolders();
    // Which messages are unread, asked once for the whole mailbox.
    // A row's subject, sender and date from zuMailMessage, its size, and bold
    // when it is unread.
    void SetRowFields(QTreeWidgetItem* item, std::int64_t size);
    // The names, as the server sent them, of the last listing's mailboxes
    // that cannot be opened.
    std::set<std::string> NoSelectWireNames();

    TzuReaderSettings fSettings;
    TzuErrorContext fContext;

    // What the folder tree shows; each item holds its node.
    TzuFolderTree fFolderTree;
    QHash<const TzuFolderTree::TNode*, QTreeWidgetItem*> fFolderItems;

    bool fLoggingIn = false;
    bool fBrowsing = false;
    bool fBrowseQueued = false;
    bool fFolderChangePending = false;
    bool fMessageClickPending = false;
    // The user ended the running wait (Logout): its failure is no news.
    bool fCancelled = false;
    // The certificate question is on screen; closed by closing the window.
    bool fPromptOpen = false;
    bool fPromptCancelled = false;
    // Counts every emptying of the list, so that a fill finds out that its
    // rows are gone after a wait.
    std::uint64_t fListGeneration = 0;
    // The message in the view (its number), 0 for none.
    int fShownMessage = 0;
    // Its DKIM verdict is being found; CancelVerdict has ended that.
    bool fVerdictPending = false;
    bool fVerdictCancelled = false;
    bool fShowProgress = false;
    // The window's events run from the client's progress report.
    bool fInProgressEvents = false;
    QElapsedTimer fEventsRun;
    std::vector<TAttachment> fAttachments;
};

// The integer a text denotes, as the platform's conversion reads it: optional
// leading blanks and sign, decimal digits or hexadecimal after "$" or "0x".
// Raises EzuConvertError "'%s' is not a valid integer value" otherwise.
int StrToInt(const std::string& text);

// The SHA-256 fingerprint (hex) of a certificate; empty when it cannot be told.
std::string CertificateFingerprint(TzuCertificate& certificate);

}  // namespace zu
