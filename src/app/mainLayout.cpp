// The window's layout: every control at its place in the main panel. At the
// first start, at 100 % scale, the controls stand where the window has always
// had them; the folder tree, the message list and the message view take the
// room a larger window gives, split by handles the user can drag. What the
// controls do is in main.cpp.
#include <QApplication>
#include <QHeaderView>
#include <QLayout>
#include <QPalette>
#include <QResizeEvent>
#include <functional>

#include "app/main.h"

namespace zu {

namespace {

constexpr int kEditHeight = 21;
constexpr int kButtonHeight = 25;
constexpr int kCheckBoxHeight = 17;
constexpr int kRow = 26;
constexpr int kDkimLineHeight = 16;
// Where the field of a labelled row starts, from the row's left.
constexpr int kFieldLeft = 48;
constexpr int kDateWidth = 150;
constexpr int kAttachmentsHeight = 68;

// A widget that places its children itself whenever its size changes.
class TzuPane : public QWidget {
  public:
    explicit TzuPane(QWidget* parent) : QWidget(parent) {}
    std::function<void(QSize)> OnLayout;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (OnLayout) OnLayout(event->size());
    }
};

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

// The selected row stays marked when the list loses the focus.
void KeepSelectionVisible(QWidget* list) {
    QPalette p = list->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    list->setPalette(p);
}

}  // namespace

void TForm1::CreateControls() {
    setWindowTitle(QStringLiteral("IMAP4 Client with SSL / TLS support - Sample"));
    QWidget* panel = pnlMain;

    Label1 = MakeLabel(panel, "Label1", "Server", 15, 11);
    Label2 = MakeLabel(panel, "Label2", "Port", 15, 35);
    Label4 = MakeLabel(panel, "Label4", "User", 15, 67);
    Label5 = MakeLabel(panel, "Label5", "Password", 196, 67);

    // The last successful login's connection, else the defaults.
    const TzuRememberedConnection& last = fSettings.Connection;
    const bool remembered = fSettings.HasConnection;
    const std::string user = remembered ? last.UserName : fSettings.DemoUserName;
    edtServer = Place(
        new QLineEdit(
            remembered ? QString::fromStdString(last.Server) : QStringLiteral("localhost"), panel),
        "edtServer", 56, 8, 473, kEditHeight);
    edtPort =
        Place(new QLineEdit(remembered ? QString::fromStdString(last.Port) : QStringLiteral("993"),
                            panel),
              "edtPort", 56, 35, 49, kEditHeight);
    cbUseTLS = Place(new QCheckBox(QStringLiteral("Use SSL / TLS"), panel), "cbUseTLS", 196, 35,
                     145, kCheckBoxHeight);
    cbUseTLS->setChecked(remembered ? last.UseTLS : true);
    edtUser = Place(new QLineEdit(QString::fromStdString(user), panel), "edtUser", 56, 64, 120,
                    kEditHeight);
    // The demo password goes with the demo account only.
    edtPassword = Place(new QLineEdit(user == fSettings.DemoUserName
                                          ? QString::fromStdString(fSettings.DemoPassword)
                                          : QString(),
                                      panel),
                        "edtPassword", 248, 64, 145, kEditHeight);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    btnLogin = Place(new QPushButton(QStringLiteral("Login"), panel), "btnLogin", 536, 6, 75,
                     kButtonHeight);
    btnLogout = Place(new QPushButton(QStringLiteral("Logout"), panel), "btnLogout", 536, 38, 75,
                      kButtonHeight);

    // Folders on the left, messages over the message view on the right; the
    // handles fill the gaps the controls have always had between them.
    splFolders = Place(new QSplitter(Qt::Horizontal, panel), "splFolders", 13, 93, 596, 258);
    splFolders->setHandleWidth(16);
    splFolders->setChildrenCollapsible(false);
    auto* folderPane = new TzuPane(splFolders);
    folderPane->setObjectName(QStringLiteral("pnlFolders"));
    folderPane->setMinimumWidth(90);
    Label6 = MakeLabel(folderPane, "Label6", "Imap Folders", 3, 0);
    tvFolders = Place(new QTreeWidget(folderPane), "tvFolders", 0, 19, 161, 239);
    tvFolders->setHeaderHidden(true);
    tvFolders->setIndentation(19);
    tvFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    folderPane->OnLayout = [this](QSize s) {
        tvFolders->setGeometry(0, 19, s.width(), std::max(0, s.height() - 19));
    };

    splMessages = new QSplitter(Qt::Vertical, splFolders);
    splMessages->setObjectName(QStringLiteral("splMessages"));
    splMessages->setHandleWidth(10);
    splMessages->setChildrenCollapsible(false);
    splMessages->setMinimumWidth(260);
    auto* listPane = new TzuPane(splMessages);
    listPane->setObjectName(QStringLiteral("pnlMessages"));
    listPane->setMinimumHeight(60);
    Label7 = MakeLabel(listPane, "Label7", "Messages", 2, 1);
    lvMessages = Place(new QTreeWidget(listPane), "lvMessages", 0, 19, 419, 89);
    listPane->OnLayout = [this](QSize s) {
        lvMessages->setGeometry(0, 19, s.width(), std::max(0, s.height() - 19));
    };
    lvMessages->setRootIsDecorated(false);
    lvMessages->setItemsExpandable(false);
    lvMessages->setUniformRowHeights(true);
    lvMessages->setHeaderLabels({QStringLiteral("Subject"), QStringLiteral("From"),
                                 QStringLiteral("Date"), QStringLiteral("Size")});
    lvMessages->header()->setStretchLastSection(true);
    lvMessages->setColumnWidth(0, 110);
    lvMessages->setColumnWidth(1, 110);
    lvMessages->setColumnWidth(2, 70);
    lvMessages->header()->setSectionsClickable(true);
    lvMessages->header()->setSortIndicatorShown(true);
    // Message-number order until a column is chosen.
    lvMessages->header()->setSortIndicator(-1, Qt::AscendingOrder);
    lvMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMessages->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMessages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    KeepSelectionVisible(lvMessages);

    auto* viewPane = new TzuPane(splMessages);
    pnlView = viewPane;
    viewPane->setObjectName(QStringLiteral("pnlView"));
    viewPane->setMinimumHeight(4 * kRow + 20);
    Label8 = MakeLabel(viewPane, "Label8", "From", 0, 0);
    Label9 = MakeLabel(viewPane, "Label9", "Subject", 0, kRow + 3);
    Label10 = MakeLabel(viewPane, "Label10", "To", 0, 2 * kRow + 3);
    Label11 = MakeLabel(viewPane, "Label11", "Cc", 0, 2 * kRow + 3);
    Label12 = MakeLabel(viewPane, "Label12", "Date", 0, 3);
    edtFrom = Place(new QLineEdit(viewPane), "edtFrom", kFieldLeft, 0, 200, kEditHeight);
    edtDate = Place(new QLineEdit(viewPane), "edtDate", 0, 0, kDateWidth, kEditHeight);
    edtSubject = Place(new QLineEdit(viewPane), "edtSubject", kFieldLeft, kRow, 371, kEditHeight);
    edtTo = Place(new QLineEdit(viewPane), "edtTo", kFieldLeft, 2 * kRow, 150, kEditHeight);
    edtCc = Place(new QLineEdit(viewPane), "edtCc", 0, 2 * kRow, 150, kEditHeight);
    for (QLineEdit* e : {edtFrom, edtDate, edtSubject, edtTo, edtCc}) {
        e->setReadOnly(true);
        ShowAsFace(e);
    }
    lblDkim = MakeLabel(viewPane, "lblDkim", "", 0, 3 * kRow);
    // The verdict holds the message's words (its signing domain): never markup.
    lblDkim->setTextFormat(Qt::PlainText);
    lblDkim->hide();
    memBody = Place(new QPlainTextEdit(viewPane), "memBody", 0, 3 * kRow, 419, 62);
    memBody->setReadOnly(true);
    memBody->setLineWrapMode(QPlainTextEdit::NoWrap);
    memBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lvAttachments = new QTreeWidget(viewPane);
    lvAttachments->setObjectName(QStringLiteral("lvAttachments"));
    lvAttachments->setRootIsDecorated(false);
    lvAttachments->setHeaderLabels(
        {QStringLiteral("Attachment"), QStringLiteral("Type"), QStringLiteral("Size")});
    lvAttachments->setColumnWidth(0, 180);
    lvAttachments->setColumnWidth(1, 120);
    lvAttachments->setSelectionMode(QAbstractItemView::SingleSelection);
    lvAttachments->setEditTriggers(QAbstractItemView::NoEditTriggers);
    KeepSelectionVisible(lvAttachments);
    btnSaveAttachment = new QPushButton(QStringLiteral("Save..."), viewPane);
    btnSaveAttachment->setObjectName(QStringLiteral("btnSaveAttachment"));
    lvAttachments->hide();
    btnSaveAttachment->hide();
    viewPane->OnLayout = [this](QSize) { LayoutView(); };

    splFolders->addWidget(folderPane);
    splFolders->addWidget(splMessages);
    splFolders->setStretchFactor(0, 0);
    splFolders->setStretchFactor(1, 1);
    splFolders->setSizes({161, 419});
    splMessages->addWidget(listPane);
    splMessages->addWidget(viewPane);
    splMessages->setSizes({108, 140});

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setSizeGripEnabled(true);
    lblStatus = new QLabel(sbStatus);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    sbStatus->addWidget(lblStatus, 1);
    pbProgress = new QProgressBar(sbStatus);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setMaximumWidth(160);
    pbProgress->setMaximumHeight(14);
    pbProgress->setTextVisible(false);
    pbProgress->hide();
    sbStatus->addPermanentWidget(pbProgress);
    layout()->addWidget(sbStatus);

    // The status bar comes below what has always been there: the window grows
    // by its height, so that the panel keeps its size.
    resize(width(), height() + sbStatus->sizeHint().height());
    setMinimumSize(520, 380 + sbStatus->sizeHint().height());
    pnlMain->installEventFilter(this);

    QWidget* chain[] = {edtServer,     edtPort,          cbUseTLS,  edtUser,    edtPassword,
                        btnLogin,      btnLogout,        tvFolders, lvMessages, edtFrom,
                        edtDate,       edtSubject,       edtTo,     edtCc,      memBody,
                        lvAttachments, btnSaveAttachment};
    for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void TForm1::LayoutMain() {
    const int w = pnlMain->width();
    const int h = pnlMain->height();
    // The server field takes the width; the buttons keep to the right edge.
    edtServer->setGeometry(56, 8, std::max(120, w - 150), kEditHeight);
    btnLogin->move(std::max(200, w - 87), 6);
    btnLogout->move(std::max(200, w - 87), 38);
    splFolders->setGeometry(13, 93, std::max(0, w - 27), std::max(0, h - 93 - 12));
}

void TForm1::LayoutView() {
    const int w = pnlView->width();
    const int h = pnlView->height();
    const int dateLeft = w - kDateWidth;
    edtDate->move(dateLeft, 0);
    Label12->move(dateLeft - Label12->width() - 6, 3);
    edtFrom->resize(std::max(40, Label12->x() - 6 - kFieldLeft), kEditHeight);
    edtSubject->resize(std::max(40, w - kFieldLeft), kEditHeight);
    const int half = (w - kFieldLeft) / 2;
    edtTo->resize(std::max(40, half - 30), kEditHeight);
    Label11->move(kFieldLeft + half - 24, 2 * kRow + 3);
    edtCc->setGeometry(kFieldLeft + half, 2 * kRow, std::max(40, w - kFieldLeft - half),
                       kEditHeight);
    const bool attachments = !lvAttachments->isHidden();
    const bool dkim = !lblDkim->isHidden();
    if (dkim) lblDkim->setGeometry(0, 3 * kRow, w, kDkimLineHeight);
    const int bodyTop = 3 * kRow + (dkim ? kDkimLineHeight + 2 : 0);
    const int bodyHeight = h - bodyTop - (attachments ? kAttachmentsHeight + 4 : 0);
    memBody->setGeometry(0, bodyTop, w, std::max(20, bodyHeight));
    if (attachments) {
        lvAttachments->setGeometry(0, h - kAttachmentsHeight, w - 86, kAttachmentsHeight);
        btnSaveAttachment->setGeometry(w - 80, h - kAttachmentsHeight, 80, kButtonHeight);
    }
}

void TForm1::RestoreLayout() {
    if (!fSettings.WindowGeometry.isEmpty()) restoreGeometry(fSettings.WindowGeometry);
    if (!fSettings.FolderSplitter.isEmpty()) splFolders->restoreState(fSettings.FolderSplitter);
    if (!fSettings.MessageSplitter.isEmpty()) splMessages->restoreState(fSettings.MessageSplitter);
    if (!fSettings.MessageColumns.isEmpty()) {
        lvMessages->header()->restoreState(fSettings.MessageColumns);
        lvMessages->header()->setSortIndicator(-1, Qt::AscendingOrder);
    }
}

void TForm1::SaveLayout() {
    fSettings.WindowGeometry = saveGeometry();
    fSettings.FolderSplitter = splFolders->saveState();
    fSettings.MessageSplitter = splMessages->saveState();
    fSettings.MessageColumns = lvMessages->header()->saveState();
    fSettings.SaveLayout();
}

}  // namespace zu
