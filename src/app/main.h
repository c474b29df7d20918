// The mail reader's window: the connection panel (server, port, TLS, user,
// password, Login and Logout), the folder tree, the message list and the
// message view with its attachments, over one IMAP4 client component, and a
// status bar that tells what the window waits for. The flow behind the
// controls is its reader session's; the window binds the widgets to it.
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
#include <span>
#include <string>
#include <vector>

#include "app/DemoBaseFormUnit.h"
#include "app/zuFolderTree.h"
#include "app/zuReaderSession.h"
#include "app/zuReaderSettings.h"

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
    bool Idle() const { return Session.Idle(); }
    // The message is on screen and its DKIM line says "checking": the key
    // look-ups wait.
    bool VerdictPending() const { return Session.VerdictPending(); }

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

    // Login, the folders, the list and the message in the view.
    TzuReaderSession Session;
    // The session's components, by their names on the window.
    TzuDeferredPtr<TzuImap4>& zuImap = Session.Imap;
    TzuDkim& zuDkim = Session.Dkim;
    TzuMailMessage& zuMailMessage = Session.MailMessage;
    TzuDeferredVerifier& zuDeferredDkim = Session.DeferredDkim;
    // The first image is the folder icon.
    QList<QIcon> Images;

    // The user accepted a server certificate during the current login attempt;
    // the acceptance holds for that certificate only.
    bool& CertificateAccepted = Session.CertificateAccepted;
    std::string& AcceptedCertificate = Session.AcceptedCertificate;

    // An attachment of the message in the view, decoded.
    using TAttachment = TzuShownAttachment;
    const std::vector<TAttachment>& Attachments() const { return Session.Attachments(); }

  protected:
    void AbortWaits() override;
    void ShowError(std::exception_ptr error) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Creates the controls at their places (the window's layout) and places
    // them again when the window's size changes.
    void CreateControls();
    void LayoutMain();
    void LayoutView();
    void RestoreLayout();
    void SaveLayout();

    // Binds the session's questions and reports to the controls.
    void BindSession();
    // The tree mirrors the session's folders: items for the nodes that have
    // none yet.
    void MirrorFolders(const std::vector<const TzuFolderTree::TNode*>& nodes);
    void WaitBegin(bool progress);
    void WaitEnd(bool progress);
    void AddRows(std::span<const TzuMessageRowFacts> rows);
    void ShowMessage(int number);
    void ShowDkimLine(const QString& line);
    void SortMessages(int column);
    void SetStatus(const QString& text);
    // Marks folders that cannot be opened.
    void MarkFolders();
    // A row's subject, sender, date and size, and bold when it is unread.
    void SetRowFields(QTreeWidgetItem* item, const TzuMessageRowFacts& facts);
    const TzuFolderTree::TNode* FolderOf(QTreeWidgetItem* item) const;

    TzuReaderSettings fSettings;

    // Each item of the tree holds its node of the session's folders.
    QHash<const TzuFolderTree::TNode*, QTreeWidgetItem*> fFolderItems;

    // The certificate question is on screen; closed by closing the window.
    bool fPromptOpen = false;
    bool fPromptCancelled = false;
    bool fShowProgress = false;
    // The window's events run from the client's progress report.
    bool fInProgressEvents = false;
    QElapsedTimer fEventsRun;
};

// The SHA-256 fingerprint (hex) of a certificate; empty when it cannot be told.
std::string CertificateFingerprint(TzuCertificate& certificate);

}  // namespace zu
