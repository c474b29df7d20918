// The mail reader's window: the connection panel (server, port, TLS, user,
// password, Login and Logout), the folder tree, the message list and the
// message view, over one IMAP4 client component.
#pragma once

#include <QCheckBox>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <string>

#include "app/DemoBaseFormUnit.h"
#include "app/zuFolderTree.h"
#include "app/zuReaderSettings.h"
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

    void tvFoldersChange();
    void lvMessagesClick();

    void UpdateButtons();
    void FillFolders();
    void AddFolder(std::string name);
    // Empties the folder tree and its model.
    void ClearFolders();
    std::string GetFolderPath(QTreeWidgetItem* node) const;
    void FillMessages();
    void FillMessageItem(QTreeWidgetItem* item);
    void ClearMessageView();

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLineEdit* edtServer;
    QLineEdit* edtPort;
    QCheckBox* cbUseTLS;
    QLineEdit* edtUser;
    QLineEdit* edtPassword;
    QPushButton* btnLogin;
    QPushButton* btnLogout;
    QTreeWidget* tvFolders;
    QTreeWidget* lvMessages;
    QLineEdit* edtFrom;
    QLineEdit* edtSubject;
    QPlainTextEdit* memBody;

    TzuDeferredPtr<TzuImap4> zuImap;
    // Every header and message fetched for the list or the view is loaded here.
    TzuMailMessage zuMailMessage;
    // The first image is the folder icon.
    QList<QIcon> Images;

    // The user accepted a server certificate during the current login attempt;
    // the acceptance holds for that certificate only.
    bool CertificateAccepted = false;
    std::string AcceptedCertificate;

  protected:
    void AbortWaits() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Creates the controls at their places (the window's layout).
    void CreateControls(const TzuReaderSettings& settings);

    // Runs a browsing action unless one runs already (it waits for the server
    // further up the stack): then the action is remembered and run once the
    // running one is done, so two exchanges never nest.
    void Browse(bool& pending, void (TForm1::*action)());
    void ChangeFolder();
    void ShowClickedMessage();

    // What the folder tree shows; each item holds its node.
    TzuFolderTree fFolderTree;
    QHash<const TzuFolderTree::TNode*, QTreeWidgetItem*> fFolderItems;

    bool fLoggingIn = false;
    bool fBrowsing = false;
    bool fFolderChangePending = false;
    bool fMessageClickPending = false;
};

// The integer a text denotes, as the platform's conversion reads it: optional
// leading blanks and sign, decimal digits or hexadecimal after "$" or "0x".
// Raises EzuConvertError "'%s' is not a valid integer value" otherwise.
int StrToInt(const std::string& text);

// The SHA-256 fingerprint (hex) of a certificate; empty when it cannot be told.
std::string CertificateFingerprint(TzuCertificate& certificate);

}  // namespace zu
