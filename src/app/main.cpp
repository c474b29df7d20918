#include "app/main.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <cstdint>
#include <limits>

#include "app/zuCertificatePrompt.h"
#include "app/zuDesktop.h"
#include "app/zuListingFacts.h"
#include "app/zuMessageText.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "base/zuScope.h"
#include "net/zuCertificate.h"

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

namespace {

// A row of the message list: sorts a column by the value kept for it (the
// date as a date, the size as a number), the others by their text.
class TzuMessageRow : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, TForm1::kSortRole);
        const QVariant theirs = other.data(column, TForm1::kSortRole);
        if (mine.isValid() && theirs.isValid()) {
            if (mine.toDouble() != theirs.toDouble()) return mine.toDouble() < theirs.toDouble();
        } else {
            int order = text(column).compare(other.text(column), Qt::CaseInsensitive);
            if (order == 0) order = QString::localeAwareCompare(text(column), other.text(column));
            if (order != 0) return order < 0;
        }
        // Equal keys keep the server's order.
        return data(0, TForm1::kNumberRole).toInt() < other.data(0, TForm1::kNumberRole).toInt();
    }
};

QString DateText(TDateTime date) {
    const QDateTime when = LocalDateTime(date);
    if (!when.isValid()) return {};
    const QLocale locale;
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), QLocale::LongFormat);
}

void ShowText(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    // The start of a long value is what tells most.
    edit->setCursorPosition(0);
}

}  // namespace

// What the window is doing while it waits: the status bar says it, the cursor
// is busy, and an error that comes is told in the activity's words.
class TForm1::TActivity {
  public:
    TActivity(TForm1& form, TzuActivity activity, const QString& status, std::string subject = {},
              bool progress = false)
        : fForm(form), fProgress(progress) {
        form.fContext.Activity = activity;
        form.fContext.Subject = std::move(subject);
        form.SetStatus(status);
        if (progress) {
            form.fShowProgress = true;
            form.pbProgress->setRange(0, 0);
            form.pbProgress->show();
        }
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~TActivity() {
        QApplication::restoreOverrideCursor();
        if (fProgress) {
            fForm.fShowProgress = false;
            fForm.pbProgress->hide();
        }
    }
    TActivity(const TActivity&) = delete;
    TActivity& operator=(const TActivity&) = delete;

  private:
    TForm1& fForm;
    bool fProgress;
};

TForm1::TForm1(const TzuReaderSettings& settings, QWidget* parent)
    : TzuDemoBaseForm(settings.SupportUrl, parent), zuImap(new TzuImap4()), fSettings(settings) {
    CreateControls();
    RestoreLayout();

    Images.append(QIcon(QStringLiteral(":/zu-imap-reader/folder.png")));

    // Every signature is checked and shown; none stops a message from showing,
    // nor does a name server that is slow to give its keys: the message is
    // shown as it loads and checked after, within the time the settings give.
    zuDkim.SetName("zuDkim");
    zuDkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    zuDkim.Policy().SetMessageTimeBudget(fSettings.DkimTimeBudget);
    zuMailMessage.SetDkim(&zuDeferredDkim);
    try {
        zuDkim.UseDnsServer(fSettings.DkimDnsServer);
    } catch (const EzuDkimError&) {
        // A server the settings cannot name leaves the system's in place.
    }

    zuImap->SetName("zuImap");
    zuImap->OnVerifyServer = [this](TzuObject* sender, TzuCertificate& aCertificate,
                                    const std::string& aStatusText, int aStatusCode,
                                    bool& aVerified) {
        zuImapVerifyServer(sender, aCertificate, aStatusText, aStatusCode, aVerified);
    };
    zuImap->OnProgress = [this](TzuObject*, std::int64_t done, std::int64_t total) {
        if (!fShowProgress || total <= 0) return;
        pbProgress->setRange(0, 1000);
        pbProgress->setValue(static_cast<int>(std::min<std::int64_t>(done, total) * 1000 / total));
        // Data that streams in without a pause never lets the client wait, and
        // only a wait runs the window's events: let the window paint and its
        // timers fire between batches. User input waits for the next real wait,
        // so no handler starts in the middle of the client's reading.
        if (fInProgressEvents || (fEventsRun.isValid() && fEventsRun.elapsed() < 5)) return;
        fInProgressEvents = true;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        fInProgressEvents = false;
        fEventsRun.start();
    };
    // The attachments of the message in the view are kept decoded, to be saved.
    zuMailMessage.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                                        std::unique_ptr<TzuStream>& aData, bool& handled) {
        aData = std::make_unique<TzuMemoryStream>();
        handled = true;
    };
    zuMailMessage.OnAttachmentSaved = [this](TzuObject*, TzuAttachmentBody* aBody,
                                             const std::string& aFileName, TzuStream& aData) {
        TAttachment a;
        a.FileName = aFileName;
        a.ContentType = aBody->ContentType();
        if (auto* memory = dynamic_cast<TzuMemoryStream*>(&aData)) a.Data = memory->View();
        fAttachments.push_back(std::move(a));
    };

    QObject::connect(btnLogin, &QPushButton::clicked, this, Handler([this] { btnLoginClick(); }));
    QObject::connect(btnLogout, &QPushButton::clicked, this, Handler([this] { btnLogoutClick(); }));
    QObject::connect(edtPassword, &QLineEdit::returnPressed, this, Handler([this] {
                         if (btnLogin->isEnabled()) btnLoginClick();
                     }));
    QObject::connect(tvFolders, &QTreeWidget::currentItemChanged, this,
                     Handler([this] { tvFoldersChange(); }));
    QObject::connect(lvMessages, &QTreeWidget::currentItemChanged, this,
                     Handler([this] { lvMessagesClick(); }));
    QObject::connect(lvMessages, &QTreeWidget::itemSelectionChanged, this,
                     Handler([this] { lvMessagesClick(); }));
    QObject::connect(lvMessages, &QTreeWidget::itemActivated, this,
                     Handler([this] { lvMessagesClick(); }));
    QObject::connect(lvMessages->header(), &QHeaderView::sectionClicked, this,
                     [this](int column) { SortMessages(column); });
    QObject::connect(btnSaveAttachment, &QPushButton::clicked, this,
                     Handler([this] { SaveAttachment(); }));
    QObject::connect(lvAttachments, &QTreeWidget::itemActivated, this,
                     Handler([this] { SaveAttachment(); }));
    // A click anywhere in the list, on a row or on empty space.
    lvMessages->viewport()->installEventFilter(this);
    UpdateButtons();
    SetStatus(QStringLiteral("Not connected"));
}

TForm1::~TForm1() {
    try {
        SaveLayout();
    } catch (...) {
        // A settings file that cannot be written costs the layout only.
    }
    // The session ends with LOGOUT; the window is half gone by now, so that last
    // wait must not dispatch events to it.
    zuImap->SetDisableGuiProcessing(true);
    zuImap.reset();
}

void TForm1::SetStatus(const QString& text) {
    lblStatus->setText(text);
}

void TForm1::btnLoginClick() {
    // A second click while the first Login still waits would start a second
    // exchange under it: refused with the client's own busy error.
    if (fLoggingIn || fBrowsing) RaiseImap4Error(zuImapBusy);
    fLoggingIn = true;
    fCancelled = false;
    btnLogin->setEnabled(false);
    const TzuScopeExit done([this] {
        fLoggingIn = false;
        UpdateButtons();
        // What the tree or the list asked for meanwhile.
        if (fFolderChangePending || fMessageClickPending) QueueBrowse();
    });
    CertificateAccepted = false;
    AcceptedCertificate.clear();
    const std::string server = edtServer->text().toStdString();
    fContext = {};
    fContext.Activity = TzuActivity::acLogin;
    fContext.Server = server;
    zuImap->SetServer(server);
    const int port = StrToInt(edtPort->text().toStdString());
    fContext.Port = port;
    zuImap->SetPort(port);
    zuImap->SetUseTLS(cbUseTLS->isChecked() ? TzuClientTlsMode::ctAutomatic
                                            : TzuClientTlsMode::ctNone);
    // The automatic mode starts TLS after the greeting on the IMAP port only.
    fContext.ImplicitTls = cbUseTLS->isChecked() && port != 143;
    zuImap->SetUserName(edtUser->text().toStdString());
    zuImap->SetPassword(edtPassword->text().toStdString());
    {
        // A token in the file means SASL whatever UseSasl says (the component's
        // rule), so it is set last.
        TzuLoginSettings login = fSettings.LoadLogin();
        zuImap->SetAuthorization(TzuSecret());
        zuImap->SetUseSasl(login.UseSasl);
        zuImap->SetSaslOnly(login.SaslOnly);
        zuImap->SetAuthorization(std::move(login.Authorization));
    }
    fSettings.LoadProxy().ApplyTo(zuImap->FirewallSettings());
    fContext.ProxyServer = zuImap->FirewallSettings().Server();
    fContext.ProxyPort = zuImap->FirewallSettings().Port();
    {
        TActivity activity(*this, TzuActivity::acLogin,
                           QStringLiteral("Logging in to %1 ...").arg(edtServer->text()));
        zuImap->Open();
    }
    // A Logout clicked while the login waited has closed the session again.
    if (!zuImap->Active()) return;
    fSettings.HasConnection = true;
    fSettings.Connection = {server, edtPort->text().toStdString(), cbUseTLS->isChecked(),
                            edtUser->text().toStdString()};
    fSettings.SaveConnection();
    {
        TActivity activity(*this, TzuActivity::acListFolders,
                           QStringLiteral("Listing the folders ..."));
        FillFolders();
    }
    SetStatus(QStringLiteral("Logged in to %1 as %2").arg(edtServer->text(), edtUser->text()));
}

void TForm1::btnLogoutClick() {
    // A wait that runs under this click ends with the close; it has nothing to
    // report.
    if (fLoggingIn || fBrowsing) fCancelled = true;
    CancelVerdict();
    if (fInProgressEvents) {
        // Under the client's reading of a batch (a timer clicked): the abort
        // ends its next wait, and the logout follows once it has returned.
        zuImap->GetConnection().Abort();
        QTimer::singleShot(0, this, Handler([this] { btnLogoutClick(); }));
        return;
    }
    zuImap->Close();
    ClearFolders();
    // Whether or not clearing the tree reported a change of selection.
    lvMessages->clear();
    ++fListGeneration;
    ClearMessageView();
    UpdateButtons();
    SetStatus(QStringLiteral("Not connected"));
}

void TForm1::UpdateButtons() {
    btnLogin->setEnabled(!zuImap->Active() && !fLoggingIn);
    btnLogout->setEnabled(true);
}

std::set<std::string> TForm1::NoSelectWireNames() {
    std::set<std::string> names;
    const TzuStringList& lines = zuImap->ResponseLines();
    const auto& literals = zuImap->ResponseLiterals();
    // Literals come in the order of the lines that announced them.
    std::size_t next = 0;
    for (int i = 0; i < lines.Count(); ++i) {
        if (!ListLineIsNoSelect(lines[i])) continue;
        while (next < literals.size() && literals[next].LineIndex < i) ++next;
        const bool hasLiteral = next < literals.size() && literals[next].LineIndex == i;
        const std::string literal =
            hasLiteral ? std::string(literals[next].Data.View()) : std::string();
        char separator = '\0';
        names.insert(ParseListLineWireName(lines[i], separator, hasLiteral ? &literal : nullptr));
    }
    return names;
}

void TForm1::FillFolders() {
    // Building the tree must not select a mailbox on the way.
    const QSignalBlocker quiet(tvFolders);
    tvFolders->setUpdatesEnabled(false);
    ClearFolders();
    const TzuScopeExit resume([this] { tvFolders->setUpdatesEnabled(true); });
    std::vector<TzuImapMailBox> boxes;
    zuImap->GetMailBoxes(boxes);
    const std::set<std::string> noSelect = NoSelectWireNames();
    for (TzuImapMailBox& box : boxes) {
        const bool cannotOpen = noSelect.contains(box.WireName);
        AddFolder(std::move(box.Name), cannotOpen, std::move(box.WireName));
    }
    MarkFolders();
}

void TForm1::ClearFolders() {
    tvFolders->clear();
    fFolderItems.clear();
    fFolderTree.Clear();
}

void TForm1::AddFolder(std::string name, bool noSelect, std::string wireName) {
    for (const TzuFolderTree::TNode* node :
         fFolderTree.Add(name, zuImap->MailBoxSeparator(), noSelect, wireName)) {
        QTreeWidgetItem* parent = node->Parent ? fFolderItems.value(node->Parent) : nullptr;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolders);
        item->setText(0, QString::fromStdString(node->Text));
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
        if (!Images.isEmpty()) item->setIcon(0, Images[0]);
        fFolderItems.insert(node, item);
    }
}

void TForm1::MarkFolders() {
    const QColor muted = palette().color(QPalette::Disabled, QPalette::Text);
    for (auto it = fFolderItems.cbegin(); it != fFolderItems.cend(); ++it) {
        if (it.key()->CanOpen()) continue;
        it.value()->setForeground(0, muted);
        it.value()->setToolTip(0, QStringLiteral("Holds other folders only"));
    }
}

std::string TForm1::GetFolderPath(QTreeWidgetItem* node) const {
    if (!node) return {};
    const auto* folder = reinterpret_cast<const TzuFolderTree::TNode*>(
        node->data(0, Qt::UserRole).value<quintptr>());
    return TzuFolderTree::Path(folder, zuImap->MailBoxSeparator());
}

bool TForm1::CanOpenFolder(QTreeWidgetItem* node) const {
    if (!node) return false;
    const auto* folder = reinterpret_cast<const TzuFolderTree::TNode*>(
        node->data(0, Qt::UserRole).value<quintptr>());
    return folder && folder->CanOpen();
}

void TForm1::QueueBrowse() {
    if (fBrowseQueued) return;
    fBrowseQueued = true;
    // After the control that asked has finished its own event: a tree that
    // moves its highlight after a click must not find the fill already running.
    QTimer::singleShot(0, this, Handler([this] {
                           fBrowseQueued = false;
                           Browse();
                       }));
}

void TForm1::Browse() {
    // The running login or browse takes the requests up when it is done.
    if (fBrowsing || fLoggingIn) return;
    fBrowsing = true;
    fCancelled = false;
    const TzuScopeExit done([this] {
        fBrowsing = false;
        fFolderChangePending = fMessageClickPending = false;
    });
    while (fFolderChangePending || fMessageClickPending) {
        if (fFolderChangePending) {
            fFolderChangePending = false;
            ChangeFolder();
        } else {
            fMessageClickPending = false;
            ShowCurrentMessage();
        }
    }
}

void TForm1::tvFoldersChange() {
    // The view is about to show another folder's message, or none.
    CancelVerdict();
    fFolderChangePending = true;
    QueueBrowse();
}

void TForm1::ChangeFolder() {
    QTreeWidgetItem* node = tvFolders->currentItem();
    if (zuImap->Active() && node) {
        const std::string path = GetFolderPath(node);
        if (!CanOpenFolder(node)) {
            lvMessages->clear();
            ++fListGeneration;
            ClearMessageView();
            SetStatus(QStringLiteral("\"%1\" holds other folders only")
                          .arg(QString::fromStdString(path)));
            return;
        }
        TActivity activity(*this, TzuActivity::acOpenFolder,
                           QStringLiteral("Opening %1 ...").arg(QString::fromStdString(path)),
                           path);
        const auto* folder = reinterpret_cast<const TzuFolderTree::TNode*>(
            node->data(0, Qt::UserRole).value<quintptr>());
        try {
            // By the name the server listed: two folders may read alike.
            zuImap->SelectMailBox(TzuImapMailBox{path, folder ? folder->WireName : std::string()});
        } catch (...) {
            // The rows of the previous folder are no longer the selected one's.
            lvMessages->clear();
            ++fListGeneration;
            ClearMessageView();
            throw;
        }
    }
    FillMessages();
}

void TForm1::FillMessages() {
    lvMessages->clear();
    ++fListGeneration;
    ClearMessageView();
    if (!zuImap->Active()) return;
    const int count = zuImap->CurrentMailBox().ExistsMessages;
    const QString folder = QString::fromStdString(zuImap->CurrentMailBox().Name);
    TActivity activity(*this, TzuActivity::acListMessages,
                       QStringLiteral("Listing %1 ...").arg(folder), {}, count > 0);
    const std::uint64_t generation = fListGeneration;
    pbProgress->setRange(0, std::max(1, count));
    int listed = 0;
    // One listing in ranges (size, flags and header of each message) instead
    // of two round trips a row; rows appear as each range arrives.
    zuImap->RetrieveHeaders(1, count, [&](std::span<const TzuImapMessageSummary> range) {
        // A folder chosen meanwhile is listed instead, or a Logout ended the
        // session: the rest of this listing is not shown.
        if (fFolderChangePending || generation != fListGeneration || !zuImap->Active()) return;
        for (const TzuImapMessageSummary& s : range) {
            // Expunged since the SELECT: no row.
            if (!s.Present) continue;
            auto* row = new TzuMessageRow(lvMessages);
            row->setData(0, kNumberRole, s.Number);
            if (!(s.Flags & imfSeen)) row->setData(0, kUnreadRole, true);
            TzuImap4::LoadSummaryHeader(s, zuMailMessage);
            SetRowFields(row, s.Size);
        }
        listed += static_cast<int>(range.size());
        pbProgress->setValue(listed);
    });
    if (generation != fListGeneration || !zuImap->Active()) return;
    if (lvMessages->header()->sortIndicatorSection() >= 0)
        lvMessages->sortItems(lvMessages->header()->sortIndicatorSection(),
                              lvMessages->header()->sortIndicatorOrder());
    SetStatus(QStringLiteral("%1: %2 messages").arg(folder).arg(count));
}

void TForm1::FillMessageItem(QTreeWidgetItem* item) {
    const int n = item->data(0, kNumberRole).toInt();
    const std::uint64_t generation = fListGeneration;
    zuImap->RetrieveHeader(n, &zuMailMessage);
    // Emptied while the header came (Logout, another folder): the row is gone.
    if (generation != fListGeneration || !zuImap->Active()) return;
    const std::int64_t size = zuImap->GetMessageSize(n);
    if (generation != fListGeneration || !zuImap->Active()) return;
    SetRowFields(item, size);
}

void TForm1::SetRowFields(QTreeWidgetItem* item, std::int64_t size) {
    const QString subject = QString::fromStdString(zuMailMessage.Subject()).trimmed();
    item->setText(0, subject.isEmpty() ? QStringLiteral("(no subject)") : subject);
    item->setText(1, QString::fromStdString(zuMailMessage.From().FullAddress()));
    // A message without a date shows none rather than the calendar's day zero.
    item->setText(2, DateText(zuMailMessage.Date()));
    item->setData(2, kSortRole, zuMailMessage.Date());
    item->setText(3, QString::fromStdString(FormatByteSize(size)));
    item->setData(3, kSortRole, static_cast<double>(size));
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(3, QStringLiteral("%1 bytes").arg(size));
    if (item->data(0, kUnreadRole).toBool()) {
        QFont bold = item->font(0);
        bold.setBold(true);
        for (int c = 0; c < 4; ++c) item->setFont(c, bold);
    }
}

void TForm1::SortMessages(int column) {
    QHeaderView* header = lvMessages->header();
    // The indicator has moved already: the header turns the order on each click.
    lvMessages->sortItems(column, header->sortIndicatorOrder());
}

void TForm1::lvMessagesClick() {
    // Another message chosen while the key look-ups of the one in the view
    // wait: they end, and it is fetched at once. The same one again changes
    // nothing.
    if (fVerdictPending) {
        const QTreeWidgetItem* row = lvMessages->currentItem();
        if (!row || !row->isSelected() || row->data(0, kNumberRole).toInt() != fShownMessage)
            CancelVerdict();
    }
    fMessageClickPending = true;
    QueueBrowse();
}

void TForm1::ShowCurrentMessage() {
    QTreeWidgetItem* row = lvMessages->currentItem();
    if (!zuImap->Active() || !row || !row->isSelected()) {
        ClearMessageView();
        return;
    }
    const int number = row->data(0, kNumberRole).toInt();
    if (number == fShownMessage) return;
    fAttachments.clear();
    zuDeferredDkim.Clear();
    {
        TActivity activity(*this, TzuActivity::acFetchMessage,
                           QStringLiteral("Fetching message %1 ...").arg(number), {}, true);
        try {
            zuImap->RetrieveMessage(number, &zuMailMessage);
        } catch (...) {
            // The view must not go on showing another message than the row's.
            ClearMessageView();
            throw;
        }
    }
    TzuStringList signedLines;
    const bool isSigned = zuDeferredDkim.TakeSigned(signedLines);
    // Another row was chosen while this one arrived: that one is shown instead;
    // a Logout meanwhile has cut it short.
    if (fMessageClickPending || fFolderChangePending || !zuImap->Active()) return;
    zuDkim.Signatures().Clear();
    ShowMessage(number);
    SetStatus(QStringLiteral("Message %1 of %2")
                  .arg(number)
                  .arg(zuImap->CurrentMailBox().ExistsMessages));
    if (isSigned) VerifyShownMessage(number, signedLines);
}

void TForm1::VerifyShownMessage(int number, const TzuStringList& lines) {
    fVerdictPending = true;
    fVerdictCancelled = false;
    const TzuScopeExit done([this] { fVerdictPending = false; });
    ShowDkimLine(DkimCheckingLine());
    const std::string from = zuMailMessage.From().Email();
    // The look-ups wait with the window's events running, as every network
    // wait does: the view is drawn and the user may choose another message,
    // another folder or Logout, each of which ends them (CancelVerdict).
    const auto stillShown = [&] {
        return !fVerdictCancelled && fShownMessage == number && zuImap->Active();
    };
    try {
        zuDkim.Verify(lines);
    } catch (...) {
        if (stillShown()) ShowDkimLine(DkimVerdictLine(zuDkim.Signatures(), from));
        throw;
    }
    // A verdict for a message no longer in the view is no one's.
    if (!stillShown()) return;
    ShowDkimLine(DkimVerdictLine(zuDkim.Signatures(), from));
}

void TForm1::ShowDkimLine(const QString& line) {
    const bool visible = !line.isEmpty();
    lblDkim->setText(line);
    if (lblDkim->isHidden() != visible) return;
    lblDkim->setVisible(visible);
    LayoutView();
}

void TForm1::CancelVerdict() {
    if (!fVerdictPending || fVerdictCancelled) return;
    fVerdictCancelled = true;
    zuDkim.Abort();
}

void TForm1::ShowMessage(int number) {
    fShownMessage = number;
    ShowText(edtFrom, QString::fromStdString(zuMailMessage.From().FullAddress()));
    ShowText(edtSubject, QString::fromStdString(zuMailMessage.Subject()));
    ShowText(edtTo, AddressLine(zuMailMessage.ToList()));
    ShowText(edtCc, AddressLine(zuMailMessage.CCList()));
    ShowText(edtDate, DateText(zuMailMessage.Date()));
    const QString dkim = DkimVerdictLine(zuDkim.Signatures(), zuMailMessage.From().Email());
    lblDkim->setText(dkim);
    lblDkim->setVisible(!dkim.isEmpty());
    QString text = MessageViewText(zuMailMessage);
    // A text of many megabytes would hold the window for seconds while the
    // view lays it out; its start is what a reader looks at.
    constexpr qsizetype kShownChars = 2 << 20;
    if (text.size() > kShownChars) {
        const qsizetype rest = text.size() - kShownChars;
        text.truncate(kShownChars);
        text += QStringLiteral("\n\n[%1 more characters not shown]").arg(rest);
    }
    memBody->setPlainText(text);
    lvAttachments->clear();
    for (const TAttachment& a : fAttachments) {
        auto* item = new QTreeWidgetItem(lvAttachments);
        item->setText(0, QString::fromStdString(a.FileName.empty() ? "(no name)" : a.FileName));
        item->setText(1, QString::fromStdString(a.ContentType));
        item->setText(
            2, QString::fromStdString(FormatByteSize(static_cast<std::int64_t>(a.Data.size()))));
    }
    if (lvAttachments->topLevelItemCount() > 0)
        lvAttachments->setCurrentItem(lvAttachments->topLevelItem(0));
    lvAttachments->setVisible(!fAttachments.empty());
    btnSaveAttachment->setVisible(!fAttachments.empty());
    LayoutView();
}

void TForm1::ClearMessageView() {
    fShownMessage = 0;
    for (QLineEdit* e : {edtFrom, edtSubject, edtTo, edtCc, edtDate}) e->clear();
    lblDkim->clear();
    lblDkim->hide();
    memBody->clear();
    fAttachments.clear();
    lvAttachments->clear();
    lvAttachments->hide();
    btnSaveAttachment->hide();
    LayoutView();
}

void TForm1::SaveAttachment() {
    const int index = lvAttachments->indexOfTopLevelItem(lvAttachments->currentItem());
    if (index < 0 || index >= static_cast<int>(fAttachments.size())) return;
    const TAttachment& a = fAttachments[static_cast<std::size_t>(index)];
    std::string name = SanitizeFileName(a.FileName);
    if (name.empty()) name = "attachment";
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    const std::string proposed = QDir(folder).filePath(QString::fromStdString(name)).toStdString();
    const std::string path = SaveFileName(this, "Save attachment", proposed);
    if (path.empty()) return;
    fContext.Activity = TzuActivity::acSaveAttachment;
    fContext.Subject = path;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(a.Data.data(), static_cast<qint64>(a.Data.size())) !=
            static_cast<qint64>(a.Data.size()) ||
        !file.flush())
        throw EzuStreamError("Cannot save \"" + path + "\": " + file.errorString().toStdString());
    SetStatus(QStringLiteral("Saved %1").arg(QString::fromStdString(path)));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvMessages->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!lvMessages->itemAt(mouse->position().toPoint())) lvMessages->clearSelection();
        RunHandler([this] { lvMessagesClick(); });
    } else if (watched == pnlMain && event->type() == QEvent::Resize) {
        LayoutMain();
    }
    return TzuDemoBaseForm::eventFilter(watched, event);
}

void TForm1::zuImapVerifyServer(TzuObject*, TzuCertificate& aCertificate,
                                const std::string& aStatusText, int aStatusCode, bool& aVerified) {
    const std::string fingerprint = CertificateFingerprint(aCertificate);
    if (!aVerified)
        aVerified =
            CertificateAccepted && !fingerprint.empty() && fingerprint == AcceptedCertificate;
    if (aVerified) return;
    TzuCertificateCheck check;
    check.TargetName = zuImap->Server();
    check.TrustFile = zuImap->TrustFile();
    check.CertificateFlags = zuImap->CertificateFlags();
    check.CertChainFlags = zuImap->CertChainFlags();
    const std::string text = CertificatePromptText(
        aCertificate, CertificateProblems(aCertificate, aStatusCode, aStatusText, check));
    fPromptOpen = true;
    fPromptCancelled = false;
    // The question is no wait: the ordinary cursor while it is asked.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    int answer;
    try {
        answer = MessageDlg(this, text, TzuMsgDlgType::mtWarning, mbYes | mbNo);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        fPromptOpen = false;
        throw;
    }
    QApplication::restoreOverrideCursor();
    fPromptOpen = false;
    // A window closed meanwhile takes the answer No with it.
    if (answer == mrYes && !fPromptCancelled) {
        aVerified = true;
        CertificateAccepted = true;
        AcceptedCertificate = fingerprint;
    }
}

void TForm1::AbortWaits() {
    // Key look-ups that wait under the closing window end at once.
    CancelVerdict();
    if (fPromptOpen) {
        // The handshake waits for the answer: it is No, and the login ends
        // by itself once the question is gone.
        fPromptCancelled = true;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(QMessageBox::No);
        return;
    }
    if (fInProgressEvents) {
        // The client is reading a batch under this call: it must not lose its
        // connection now. The abort ends its next wait; the window closes then.
        zuImap->GetConnection().Abort();
        return;
    }
    zuImap->Close();
}

void TForm1::ShowError(std::exception_ptr error) {
    // A wait the user ended has nothing to say.
    if (fCancelled) return;
    try {
        const TzuReadableError words = ReadableError(error, fContext);
        SetStatus(QString::fromStdString(words.Text));
        MessageDlg(this, words.Text, TzuMsgDlgType::mtError, mbOK, words.Details);
    } catch (...) {
        TzuDemoBaseForm::ShowError(error);
    }
}

}  // namespace zu
