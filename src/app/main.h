// The mail reader's window: the connection panel (server, port, TLS, user,
// password, Login and Logout), the folder tree, the message list and the
// message view, over one IMAP4 client component.
#pragma once

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <string>

#include "app/DemoBaseFormUnit.h"
#include "app/zuReaderSettings.h"
#include "imap/zuImap4.h"

namespace zu {

class TForm1 : public TzuDemoBaseForm {
  public:
    explicit TForm1(const TzuReaderSettings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    void btnLoginClick();
    void btnLogoutClick();
    void zuImapVerifyServer(TzuObject* sender, TzuCertificate& aCertificate,
                            const std::string& aStatusText, int aStatusCode, bool& aVerified);

    void UpdateButtons();
    void FillFolders();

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
    // The first image is the folder icon.
    QList<QIcon> Images;

    // The user accepted a server certificate during the current login attempt;
    // the acceptance holds for that certificate only.
    bool CertificateAccepted = false;
    std::string AcceptedCertificate;

  protected:
    void AbortWaits() override;

  private:
    // The mailbox names the tree is built from.
    void ListMailBoxes();
};

// The integer a text denotes, as the platform's conversion reads it: optional
// leading blanks and sign, decimal digits or hexadecimal after "$" or "0x".
// Raises EzuConvertError "'%s' is not a valid integer value" otherwise.
int StrToInt(const std::string& text);

// The SHA-256 fingerprint (hex) of a certificate; empty when it cannot be told.
std::string CertificateFingerprint(TzuCertificate& certificate);

}  // namespace zu
