// The window's layout: every control at its place in the main panel, at 100 %
// scale, with its fixed properties. What the controls do is in main.cpp.
#include <QHeaderView>
#include <QPalette>

#include "app/main.h"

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

void TForm1::CreateControls(const TzuReaderSettings& settings) {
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
}

}  // namespace zu
