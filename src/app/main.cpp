#include "app/main.h"

#include <QDateTime>
#include <QLocale>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <cstdint>
#include <limits>

#include "app/zuDesktop.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"

namespace zu {

int StrToInt(const std::string& text) {
    auto fail = [&]() -> int {
        throw EzuConvertError("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return fail();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return fail();
        value = value * base + digit;
        if (value > std::int64_t{std::numeric_limits<int>::max()} + 1) return fail();
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return fail();
    return static_cast<int>(value);
}

TForm1::TForm1(const TzuReaderSettings& settings, QWidget* parent)
    : TzuDemoBaseForm(settings.SupportUrl, parent), zuImap(new TzuImap4()) {
    CreateControls(settings);

    Images.append(QIcon(QStringLiteral(":/zu-imap-reader/folder.png")));

    zuImap->SetName("zuImap");
    zuImap->OnVerifyServer = [this](TzuObject* sender, TzuCertificate& aCertificate,
                                    const std::string& aStatusText, int aStatusCode,
                                    bool& aVerified) {
        zuImapVerifyServer(sender, aCertificate, aStatusText, aStatusCode, aVerified);
    };

    QObject::connect(btnLogin, &QPushButton::clicked, this, Handler([this] { btnLoginClick(); }));
    QObject::connect(btnLogout, &QPushButton::clicked, this, Handler([this] { btnLogoutClick(); }));
    QObject::connect(tvFolders, &QTreeWidget::currentItemChanged, this,
                     Handler([this] { tvFoldersChange(); }));
    // A click anywhere in the list, on a row or on empty space.
    lvMessages->viewport()->installEventFilter(this);
    UpdateButtons();
}

TForm1::~TForm1() {
    // The session ends with LOGOUT; the window is half gone by now, so that last
    // wait must not dispatch events to it.
    zuImap->SetDisableGuiProcessing(true);
    zuImap.reset();
}

void TForm1::btnLoginClick() {
    // A second click while the first Login still waits would start a second
    // exchange under it: refused with the client's own busy error.
    if (fLoggingIn || fBrowsing) RaiseImap4Error(zuImapBusy);
    fLoggingIn = true;
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{fLoggingIn};
    CertificateAccepted = false;
    AcceptedCertificate.clear();
    zuImap->SetServer(edtServer->text().toStdString());
    zuImap->SetPort(StrToInt(edtPort->text().toStdString()));
    zuImap->SetUseTLS(cbUseTLS->isChecked() ? TzuClientTlsMode::ctAutomatic
                                            : TzuClientTlsMode::ctNone);
    zuImap->SetUserName(edtUser->text().toStdString());
    zuImap->SetPassword(edtPassword->text().toStdString());
    zuImap->Open();
    // A Logout clicked while the login waited has closed the session again.
    if (zuImap->Active()) FillFolders();
    UpdateButtons();
}

void TForm1::btnLogoutClick() {
    zuImap->Close();
    ClearFolders();
    // Whether or not clearing the tree reported a change of selection.
    lvMessages->clear();
    ClearMessageView();
    UpdateButtons();
}

void TForm1::UpdateButtons() {
    btnLogin->setEnabled(!zuImap->Active());
    btnLogout->setEnabled(true);
}

void TForm1::FillFolders() {
    // Building the tree must not select a mailbox on the way.
    const QSignalBlocker quiet(tvFolders);
    tvFolders->setUpdatesEnabled(false);
    ClearFolders();
    struct TResume {
        QTreeWidget* tree;
        ~TResume() { tree->setUpdatesEnabled(true); }
    } resume{tvFolders};
    TzuStringList list;
    zuImap->GetMailBoxes(list);
    for (const std::string& name : list) AddFolder(name);
}

void TForm1::ClearFolders() {
    tvFolders->clear();
    fFolderItems.clear();
    fFolderTree.Clear();
}

void TForm1::AddFolder(std::string name) {
    for (const TzuFolderTree::TNode* node : fFolderTree.Add(name, zuImap->MailBoxSeparator())) {
        QTreeWidgetItem* parent = node->Parent ? fFolderItems.value(node->Parent) : nullptr;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolders);
        item->setText(0, QString::fromStdString(node->Text));
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
        if (!Images.isEmpty()) item->setIcon(0, Images[0]);
        fFolderItems.insert(node, item);
    }
}

std::string TForm1::GetFolderPath(QTreeWidgetItem* node) const {
    if (!node) return {};
    const auto* folder = reinterpret_cast<const TzuFolderTree::TNode*>(
        node->data(0, Qt::UserRole).value<quintptr>());
    return TzuFolderTree::Path(folder, zuImap->MailBoxSeparator());
}

void TForm1::Browse(bool& pending, void (TForm1::*action)()) {
    if (fBrowsing) {
        pending = true;
        return;
    }
    fBrowsing = true;
    struct TDone {
        TForm1& form;
        ~TDone() {
            form.fBrowsing = false;
            form.fFolderChangePending = form.fMessageClickPending = false;
        }
    } done{*this};
    (this->*action)();
    // What was asked for meanwhile, the latest state of the controls.
    while (fFolderChangePending || fMessageClickPending) {
        if (fFolderChangePending) {
            fFolderChangePending = false;
            ChangeFolder();
        } else {
            fMessageClickPending = false;
            ShowClickedMessage();
        }
    }
}

void TForm1::tvFoldersChange() {
    Browse(fFolderChangePending, &TForm1::ChangeFolder);
}

void TForm1::ChangeFolder() {
    if (zuImap->Active() && tvFolders->currentItem())
        zuImap->SelectMailBox(GetFolderPath(tvFolders->currentItem()));
    FillMessages();
}

void TForm1::FillMessages() {
    lvMessages->clear();
    ClearMessageView();
    if (!zuImap->Active()) return;
    const int count = zuImap->CurrentMailBox().ExistsMessages;
    // A Logout while a header loads ends the listing.
    for (int i = 1; i <= count && zuImap->Active(); ++i) {
        auto* row = new QTreeWidgetItem(lvMessages);
        row->setData(0, Qt::UserRole, i);
        FillMessageItem(row);
    }
}

void TForm1::FillMessageItem(QTreeWidgetItem* item) {
    const int n = item->data(0, Qt::UserRole).toInt();
    zuImap->RetrieveHeader(n, &zuMailMessage);
    if (!zuImap->Active()) return;
    item->setText(0, QString::fromStdString(zuMailMessage.Subject()));
    item->setText(1, QString::fromStdString(zuMailMessage.From().FullAddress()));
    // A message without a date shows none rather than the calendar's day zero.
    QString date;
    if (zuMailMessage.Date() != 0) {
        const QDateTime when =
            QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                .addMSecs(static_cast<qint64>(zuMailMessage.Date() * kMSecsPerDay + 0.5));
        const QLocale locale;
        date = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               locale.toString(when.time(), QLocale::LongFormat);
    }
    item->setText(2, date);
    item->setText(3, QString::number(zuImap->GetMessageSize(n)));
}

void TForm1::lvMessagesClick() {
    Browse(fMessageClickPending, &TForm1::ShowClickedMessage);
}

void TForm1::ShowClickedMessage() {
    QTreeWidgetItem* row = lvMessages->currentItem();
    if (!zuImap->Active() || !row || !row->isSelected()) {
        ClearMessageView();
        return;
    }
    zuImap->RetrieveMessage(row->data(0, Qt::UserRole).toInt(), &zuMailMessage);
    // Cut short by a Logout: nothing new to show.
    if (!zuImap->Active()) return;
    edtFrom->setText(QString::fromStdString(zuMailMessage.From().FullAddress()));
    edtSubject->setText(QString::fromStdString(zuMailMessage.Subject()));
    memBody->setPlainText(QString::fromStdString(zuMailMessage.GetBodyText().Text()));
}

void TForm1::ClearMessageView() {
    edtFrom->clear();
    edtSubject->clear();
    memBody->clear();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvMessages->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!lvMessages->itemAt(mouse->position().toPoint())) lvMessages->clearSelection();
        RunHandler([this] { lvMessagesClick(); });
    }
    return TzuDemoBaseForm::eventFilter(watched, event);
}

void TForm1::zuImapVerifyServer(TzuObject*, TzuCertificate& aCertificate,
                                const std::string& aStatusText, int, bool& aVerified) {
    const std::string fingerprint = CertificateFingerprint(aCertificate);
    if (!aVerified)
        aVerified =
            CertificateAccepted && !fingerprint.empty() && fingerprint == AcceptedCertificate;
    if (aVerified) return;
    if (MessageDlg(this, aStatusText + "\r\n Do you wish to proceed ?", TzuMsgDlgType::mtWarning,
                   mbYes | mbNo) == mrYes) {
        aVerified = true;
        CertificateAccepted = true;
        AcceptedCertificate = fingerprint;
    }
}

void TForm1::AbortWaits() {
    zuImap->Close();
}

}  // namespace zu
