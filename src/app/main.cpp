#include "app/main.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QPalette>
#include <QSignalBlocker>
#include <cstdint>
#include <limits>

#include "app/zuDesktop.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"

namespace zu {

namespace {

constexpr int kEditHeight = 21;
constexpr int kButtonHeight = 25;
constexpr int kCheckBoxHeight = 17;

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->adjustSize();
    label->move(left, top);
    return label;
}

// A read-only field with the face colour, as a label-like display.
void ShowAsFace(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    widget->setPalette(p);
}

}  // namespace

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
    setWindowTitle(QStringLiteral("IMAP4 Client with SSL / TLS support - Sample"));
    QWidget* panel = pnlMain;

    Label1 = MakeLabel(panel, "Label1", "Server", 15, 11);
    Label2 = MakeLabel(panel, "Label2", "Port", 15, 35);
    Label4 = MakeLabel(panel, "Label4", "User", 15, 67);
    Label5 = MakeLabel(panel, "Label5", "Password", 196, 67);
    Label6 = MakeLabel(panel, "Label6", "Imap Folders", 16, 93);
    Label7 = MakeLabel(panel, "Label7", "Messages", 192, 94);
    Label8 = MakeLabel(panel, "Label8", "From", 190, 211);
    Label9 = MakeLabel(panel, "Label9", "Subject", 190, 240);

    edtServer = Place(new QLineEdit(QStringLiteral("localhost"), panel), "edtServer", 56, 8, 473,
                      kEditHeight);
    edtPort =
        Place(new QLineEdit(QStringLiteral("993"), panel), "edtPort", 56, 35, 49, kEditHeight);
    cbUseTLS = Place(new QCheckBox(QStringLiteral("Use SSL / TLS"), panel), "cbUseTLS", 196, 35,
                     145, kCheckBoxHeight);
    cbUseTLS->setChecked(true);
    edtUser = Place(new QLineEdit(QString::fromStdString(settings.DemoUserName), panel), "edtUser",
                    56, 64, 120, kEditHeight);
    edtPassword = Place(new QLineEdit(QString::fromStdString(settings.DemoPassword), panel),
                        "edtPassword", 248, 64, 145, kEditHeight);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    btnLogin = Place(new QPushButton(QStringLiteral("Login"), panel), "btnLogin", 536, 6, 75,
                     kButtonHeight);
    btnLogout = Place(new QPushButton(QStringLiteral("Logout"), panel), "btnLogout", 536, 38, 75,
                      kButtonHeight);

    tvFolders = Place(new QTreeWidget(panel), "tvFolders", 13, 112, 161, 239);
    tvFolders->setHeaderHidden(true);
    tvFolders->setIndentation(19);
    tvFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);

    lvMessages = Place(new QTreeWidget(panel), "lvMessages", 190, 112, 419, 89);
    lvMessages->setRootIsDecorated(false);
    lvMessages->setItemsExpandable(false);
    lvMessages->setUniformRowHeights(true);
    lvMessages->setHeaderLabels({QStringLiteral("Subject"), QStringLiteral("From"),
                                 QStringLiteral("Date"), QStringLiteral("Size")});
    lvMessages->header()->setStretchLastSection(true);
    lvMessages->setColumnWidth(0, 110);
    lvMessages->setColumnWidth(1, 110);
    lvMessages->setColumnWidth(2, 70);
    lvMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMessages->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMessages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    {
        // The selected row stays marked when the list loses the focus.
        QPalette p = lvMessages->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
        lvMessages->setPalette(p);
    }

    edtFrom = Place(new QLineEdit(panel), "edtFrom", 238, 211, 371, kEditHeight);
    edtSubject = Place(new QLineEdit(panel), "edtSubject", 238, 237, 371, kEditHeight);
    for (QLineEdit* e : {edtFrom, edtSubject}) {
        e->setReadOnly(true);
        ShowAsFace(e);
    }
    memBody = Place(new QPlainTextEdit(panel), "memBody", 190, 264, 419, 87);
    memBody->setReadOnly(true);
    memBody->setLineWrapMode(QPlainTextEdit::NoWrap);
    memBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QWidget* chain[] = {edtServer, edtPort,   cbUseTLS,   edtUser, edtPassword, btnLogin,
                        btnLogout, tvFolders, lvMessages, edtFrom, edtSubject,  memBody};
    for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);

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
    tvFolders->clear();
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
    tvFolders->clear();
    struct TResume {
        QTreeWidget* tree;
        ~TResume() { tree->setUpdatesEnabled(true); }
    } resume{tvFolders};
    TzuStringList list;
    zuImap->GetMailBoxes(list);
    for (const std::string& name : list) AddFolder(name);
}

void TForm1::AddFolder(std::string name) {
    const char s = zuImap->MailBoxSeparator();
    if (s != '\0' && !name.empty() && name.front() == s) name.erase(0, 1);
    // A node stands for one path segment and is found again by its text, the
    // last segment too: a mailbox listed after its children is the node they
    // made for it, not a second one.
    auto findChild = [this](QTreeWidgetItem* parent, const QString& text) -> QTreeWidgetItem* {
        const int count = parent ? parent->childCount() : tvFolders->topLevelItemCount();
        for (int i = 0; i < count; ++i) {
            QTreeWidgetItem* node = parent ? parent->child(i) : tvFolders->topLevelItem(i);
            if (node->text(0) == text) return node;
        }
        return nullptr;
    };
    auto addChild = [this](QTreeWidgetItem* parent, const QString& text) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolders);
        node->setText(0, text);
        if (!Images.isEmpty()) node->setIcon(0, Images[0]);
        return node;
    };
    QTreeWidgetItem* parent = nullptr;
    std::size_t pos;
    while (s != '\0' && (pos = name.find(s)) != std::string::npos) {
        const QString segment = QString::fromStdString(name.substr(0, pos));
        name.erase(0, pos + 1);
        QTreeWidgetItem* node = findChild(parent, segment);
        parent = node ? node : addChild(parent, segment);
    }
    const QString last = QString::fromStdString(name);
    if (!findChild(parent, last)) addChild(parent, last);
}

std::string TForm1::GetFolderPath(QTreeWidgetItem* node) const {
    if (!node) return {};
    std::string path = node->text(0).toStdString();
    const char s = zuImap->MailBoxSeparator();
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) {
        std::string prefix = p->text(0).toStdString();
        if (s != '\0') prefix += s;
        path = prefix + path;
    }
    return path;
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
