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
#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/zuCertificatePrompt.h"
#include "app/zuDesktop.h"
#include "app/zuListingFacts.h"
#include "app/zuMessageText.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "base/zuScope.h"
#include "net/zuCertificate.h"

namespace zu {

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

TForm1::TForm1(const TzuReaderSettings& settings, QWidget* parent)
    : TzuDemoBaseForm(settings.SupportUrl, parent), fSettings(settings) {
    CreateControls();
    RestoreLayout();

    Images.append(QIcon(QStringLiteral(":/zu-imap-reader/folder.png")));

    // Key look-ups that keep the message's verdict waiting end within the time
    // the settings give.
    zuDkim.Policy().SetMessageTimeBudget(fSettings.DkimTimeBudget);
    try {
        zuDkim.UseDnsServer(fSettings.DkimDnsServer);
    } catch (const EzuDkimError&) {
        // A server the settings cannot name leaves the system's in place.
    }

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
    BindSession();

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

void TForm1::BindSession() {
    Session.CurrentFolder = [this] { return FolderOf(tvFolders->currentItem()); };
    Session.CurrentMessage = [this] {
        const QTreeWidgetItem* row = lvMessages->currentItem();
        return row && row->isSelected() ? row->data(0, kNumberRole).toInt() : 0;
    };
    // After the control that asked has finished its own event: a tree that
    // moves its highlight after a click must not find the fill already running.
    Session.OnQueueBrowse = [this] {
        QTimer::singleShot(0, this, Handler([this] { Session.RunQueued(); }));
    };
    Session.OnAskCertificate = [this](TzuCertificate& certificate, const std::string& statusText,
                                      int statusCode) {
        TzuCertificateCheck check;
        check.TargetName = zuImap->Server();
        check.TrustFile = zuImap->TrustFile();
        check.CertificateFlags = zuImap->CertificateFlags();
        check.CertChainFlags = zuImap->CertChainFlags();
        const std::string text = CertificatePromptText(
            certificate, CertificateProblems(certificate, statusCode, statusText, check));
        fPromptOpen = true;
        fPromptCancelled = false;
        // The question is no wait: the ordinary cursor while it is asked.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const TzuScopeExit closed([this] {
            QApplication::restoreOverrideCursor();
            fPromptOpen = false;
        });
        const int answer = MessageDlg(this, text, TzuMsgDlgType::mtWarning, mbYes | mbNo);
        // A window closed meanwhile takes the answer No with it.
        return answer == mrYes && !fPromptCancelled;
    };
    Session.OnStateChanged = [this] { UpdateButtons(); };
    Session.OnLoggedIn = [this](const TzuLoginRequest& request) {
        fSettings.HasConnection = true;
        fSettings.Connection = {request.Server, edtPort->text().toStdString(), request.UseTLS,
                                request.UserName};
        fSettings.SaveConnection();
    };
    Session.OnStatus = [this](const std::string& text) { SetStatus(QString::fromStdString(text)); };
    Session.OnWaitBegin = [this](bool progress) { WaitBegin(progress); };
    Session.OnWaitEnd = [this](bool progress) { WaitEnd(progress); };
    Session.OnFoldersListing = [this] {
        // Building the tree must not select a mailbox on the way.
        const QSignalBlocker quiet(tvFolders);
        tvFolders->clear();
        fFolderItems.clear();
    };
    Session.OnFoldersListed = [this] {
        const QSignalBlocker quiet(tvFolders);
        tvFolders->setUpdatesEnabled(false);
        const TzuScopeExit resume([this] { tvFolders->setUpdatesEnabled(true); });
        std::vector<const TzuFolderTree::TNode*> nodes;
        std::vector<const TzuFolderTree::TNodes*> levels{&Session.Folders().Roots()};
        // Each node after its parent.
        for (std::size_t i = 0; i < levels.size(); ++i)
            for (const auto& node : *levels[i]) {
                nodes.push_back(node.get());
                levels.push_back(&node->Children);
            }
        MirrorFolders(nodes);
        MarkFolders();
    };
    Session.OnFoldersCleared = [this] {
        tvFolders->clear();
        fFolderItems.clear();
    };
    Session.OnListCleared = [this] { lvMessages->clear(); };
    Session.OnRows = [this](std::span<const TzuMessageRowFacts> rows) { AddRows(rows); };
    Session.OnListProgress = [this](int listed, int total) {
        pbProgress->setRange(0, std::max(1, total));
        if (listed > 0) pbProgress->setValue(listed);
    };
    Session.OnListComplete = [this] {
        if (lvMessages->header()->sortIndicatorSection() >= 0)
            lvMessages->sortItems(lvMessages->header()->sortIndicatorSection(),
                                  lvMessages->header()->sortIndicatorOrder());
    };
    Session.OnShowMessage = [this](int number) { ShowMessage(number); };
    Session.OnClearMessage = [this] { ClearMessageView(); };
    Session.OnVerdictChecking = [this] { ShowDkimLine(DkimCheckingLine()); };
    Session.OnVerdict = [this](const TzuDkimSignatureList& signatures,
                               const std::string& fromEmail) {
        ShowDkimLine(DkimVerdictLine(signatures, fromEmail));
    };
}

void TForm1::WaitBegin(bool progress) {
    if (progress) {
        fShowProgress = true;
        pbProgress->setRange(0, 0);
        pbProgress->show();
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void TForm1::WaitEnd(bool progress) {
    QApplication::restoreOverrideCursor();
    if (progress) {
        fShowProgress = false;
        pbProgress->hide();
    }
}

void TForm1::SetStatus(const QString& text) {
    lblStatus->setText(text);
}

void TForm1::btnLoginClick() {
    TzuLoginRequest request;
    request.Server = edtServer->text().toStdString();
    request.Port = edtPort->text().toStdString();
    request.UseTLS = cbUseTLS->isChecked();
    request.UserName = edtUser->text().toStdString();
    std::string password = edtPassword->text().toStdString();
    request.Password = TzuSecret::Take(password);
    // How to log in is read afresh at each Login.
    TzuLoginSettings login = fSettings.LoadLogin();
    request.UseSasl = login.UseSasl;
    request.SaslOnly = login.SaslOnly;
    request.Authorization = std::move(login.Authorization);
    request.ApplyProxy = [proxy = fSettings.LoadProxy()](TzuFirewallSettings& firewall) {
        proxy.ApplyTo(firewall);
    };
    Session.Login(std::move(request));
}

void TForm1::btnLogoutClick() {
    if (fInProgressEvents) {
        // Under the client's reading of a batch (a timer clicked): the abort
        // ends its next wait, and the logout follows once it has returned.
        Session.CancelWaits();
        zuImap->GetConnection().Abort();
        QTimer::singleShot(0, this, Handler([this] { btnLogoutClick(); }));
        return;
    }
    Session.Logout();
}

void TForm1::UpdateButtons() {
    btnLogin->setEnabled(!zuImap->Active() && !Session.LoggingIn());
    btnLogout->setEnabled(true);
}

void TForm1::FillFolders() {
    Session.FillFolders();
}

void TForm1::ClearFolders() {
    Session.ClearFolders();
}

void TForm1::AddFolder(std::string name, bool noSelect, std::string wireName) {
    MirrorFolders(Session.AddFolder(name, noSelect, wireName));
}

void TForm1::MirrorFolders(const std::vector<const TzuFolderTree::TNode*>& nodes) {
    for (const TzuFolderTree::TNode* node : nodes) {
        if (fFolderItems.contains(node)) continue;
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

const TzuFolderTree::TNode* TForm1::FolderOf(QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    return reinterpret_cast<const TzuFolderTree::TNode*>(
        item->data(0, Qt::UserRole).value<quintptr>());
}

std::string TForm1::GetFolderPath(QTreeWidgetItem* node) const {
    return node ? Session.FolderPath(FolderOf(node)) : std::string();
}

bool TForm1::CanOpenFolder(QTreeWidgetItem* node) const {
    const TzuFolderTree::TNode* folder = FolderOf(node);
    return folder && folder->CanOpen();
}

void TForm1::tvFoldersChange() {
    Session.FolderChosen();
}

void TForm1::FillMessages() {
    Session.FillMessages();
}

void TForm1::AddRows(std::span<const TzuMessageRowFacts> rows) {
    for (const TzuMessageRowFacts& facts : rows) {
        auto* row = new TzuMessageRow(lvMessages);
        row->setData(0, kNumberRole, facts.Number);
        if (facts.Unread) row->setData(0, kUnreadRole, true);
        SetRowFields(row, facts);
    }
}

void TForm1::FillMessageItem(QTreeWidgetItem* item) {
    if (const auto facts = Session.MessageRow(item->data(0, kNumberRole).toInt()))
        SetRowFields(item, *facts);
}

void TForm1::SetRowFields(QTreeWidgetItem* item, const TzuMessageRowFacts& facts) {
    const QString subject = QString::fromStdString(facts.Subject).trimmed();
    item->setText(0, subject.isEmpty() ? QStringLiteral("(no subject)") : subject);
    item->setText(1, QString::fromStdString(facts.From));
    // A message without a date shows none rather than the calendar's day zero.
    item->setText(2, DateText(facts.Date));
    item->setData(2, kSortRole, facts.Date);
    item->setText(3, QString::fromStdString(FormatByteSize(facts.Size)));
    item->setData(3, kSortRole, static_cast<double>(facts.Size));
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(3, QStringLiteral("%1 bytes").arg(facts.Size));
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
    Session.MessageChosen();
}

void TForm1::ShowDkimLine(const QString& line) {
    const bool visible = !line.isEmpty();
    lblDkim->setText(line);
    if (lblDkim->isHidden() != visible) return;
    lblDkim->setVisible(visible);
    LayoutView();
}

void TForm1::ShowMessage(int) {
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
    for (const TAttachment& a : Attachments()) {
        auto* item = new QTreeWidgetItem(lvAttachments);
        item->setText(0, QString::fromStdString(a.FileName.empty() ? "(no name)" : a.FileName));
        item->setText(1, QString::fromStdString(a.ContentType));
        item->setText(
            2, QString::fromStdString(FormatByteSize(static_cast<std::int64_t>(a.Data.size()))));
    }
    if (lvAttachments->topLevelItemCount() > 0)
        lvAttachments->setCurrentItem(lvAttachments->topLevelItem(0));
    lvAttachments->setVisible(!Attachments().empty());
    btnSaveAttachment->setVisible(!Attachments().empty());
    LayoutView();
}

void TForm1::ClearMessageView() {
    for (QLineEdit* e : {edtFrom, edtSubject, edtTo, edtCc, edtDate}) e->clear();
    lblDkim->clear();
    lblDkim->hide();
    memBody->clear();
    lvAttachments->clear();
    lvAttachments->hide();
    btnSaveAttachment->hide();
    LayoutView();
}

void TForm1::SaveAttachment() {
    const int index = lvAttachments->indexOfTopLevelItem(lvAttachments->currentItem());
    if (index < 0 || index >= static_cast<int>(Attachments().size())) return;
    const TAttachment& a = Attachments()[static_cast<std::size_t>(index)];
    std::string name = SanitizeFileName(a.FileName);
    if (name.empty()) name = "attachment";
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    const std::string proposed = QDir(folder).filePath(QString::fromStdString(name)).toStdString();
    const std::string path = SaveFileName(this, "Save attachment", proposed);
    if (path.empty()) return;
    Session.SetFileActivity(path);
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
    Session.VerifyServer(aCertificate, aStatusText, aStatusCode, aVerified);
}

void TForm1::AbortWaits() {
    // Key look-ups that wait under the closing window end at once.
    Session.CancelVerdict();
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
    try {
        const std::optional<TzuReadableError> words = Session.ErrorText(error);
        // A wait the user ended has nothing to say.
        if (!words) return;
        SetStatus(QString::fromStdString(words->Text));
        MessageDlg(this, words->Text, TzuMsgDlgType::mtError, mbOK, words->Details);
    } catch (...) {
        TzuDemoBaseForm::ShowError(error);
    }
}

}  // namespace zu
