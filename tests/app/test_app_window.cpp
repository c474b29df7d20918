// The mail reader's window driven as a user would, against the run's Dovecot
// and, for stalls, a scripted server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "app/zuWindowFixture.h"
#include "base/zuException.h"
#include "imap/zuImapTestServers.h"

using namespace zu;
using zu::test::TDialogRecorder;
using zu::test::WaitFor;
using Server = zu::test::TScriptedServer;

namespace {

const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1] fake ready\r\n";

// Most of the window needs no IMAP server, or plays a scripted one.
class AppWindow : public zu::test::TWindowFixture {};
// Logging in for real.
class AppWindowOnDovecot : public zu::test::TWindowOnDovecot {};

}  // namespace

TEST_F(AppWindow, StartsWithTheConnectionPanelInTabOrder) {
    TForm1& w = *fWindow;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("IMAP4 Client with SSL / TLS support - Sample"));
    EXPECT_EQ(w.edtServer->text(), QStringLiteral("localhost"));
    EXPECT_EQ(w.edtPort->text(), QStringLiteral("993"));
    EXPECT_TRUE(w.cbUseTLS->isChecked());
    EXPECT_EQ(w.cbUseTLS->text(), QStringLiteral("Use SSL / TLS"));
    EXPECT_EQ(w.edtUser->text(), QStringLiteral("demo"));
    EXPECT_EQ(w.edtPassword->text(), QStringLiteral("demo"));
    EXPECT_EQ(w.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(w.edtFrom->isReadOnly() && w.edtSubject->isReadOnly() && w.memBody->isReadOnly());
    EXPECT_EQ(w.lvMessages->headerItem()->text(3), QStringLiteral("Size"));
    EXPECT_EQ(w.Images.size(), 1);
    EXPECT_TRUE(w.btnLogin->isEnabled());
    EXPECT_TRUE(w.btnLogout->isEnabled());

    // At the first start the controls stand where they always have; the view
    // has one more row of fields (To, Cc) above the text.
    const struct {
        QWidget* widget;
        QRect geometry;
    } placed[] = {
        {w.edtServer, {56, 8, 473, 21}},     {w.edtPort, {56, 35, 49, 21}},
        {w.cbUseTLS, {196, 35, 145, 17}},    {w.edtUser, {56, 64, 120, 21}},
        {w.edtPassword, {248, 64, 145, 21}}, {w.btnLogin, {536, 6, 75, 25}},
        {w.btnLogout, {536, 38, 75, 25}},    {w.tvFolders, {13, 112, 161, 239}},
        {w.lvMessages, {190, 112, 419, 89}}, {w.edtSubject, {238, 237, 371, 21}},
    };
    auto inPanel = [&](QWidget* widget) {
        return QRect(widget->mapTo(w.pnlMain, QPoint(0, 0)), widget->size());
    };
    for (const auto& p : placed) {
        EXPECT_EQ(inPanel(p.widget), p.geometry) << p.widget->objectName().toStdString();
        EXPECT_TRUE(w.pnlMain->isAncestorOf(p.widget));
    }
    EXPECT_EQ(inPanel(w.edtFrom).topLeft(), QPoint(238, 211));
    EXPECT_EQ(inPanel(w.Label8).topLeft(), QPoint(190, 211));
    EXPECT_EQ(inPanel(w.Label9).topLeft(), QPoint(190, 240));
    const QRect body = inPanel(w.memBody);
    EXPECT_EQ(body.left(), 190);
    EXPECT_EQ(body.right(), 608);
    EXPECT_EQ(body.bottom(), 350);
    EXPECT_GT(body.top(), inPanel(w.edtTo).bottom());
    EXPECT_EQ(w.pnlLogo->height(), 78);
    EXPECT_EQ(w.pnlMain->y(), 78);
    EXPECT_EQ(w.pnlMain->size(), QSize(623, 363));

    const std::vector<QWidget*> expected = {w.edtServer,   w.edtPort,  w.cbUseTLS,  w.edtUser,
                                            w.edtPassword, w.btnLogin, w.btnLogout, w.tvFolders,
                                            w.lvMessages,  w.edtFrom,  w.edtDate,   w.edtSubject,
                                            w.edtTo,       w.edtCc,    w.memBody};
    std::vector<QWidget*> order;
    QWidget* next = w.edtServer;
    do {
        if (std::find(expected.begin(), expected.end(), next) != expected.end())
            order.push_back(next);
        next = next->nextInFocusChain();
    } while (next != w.edtServer && order.size() < expected.size());
    EXPECT_EQ(order, expected);
}

TEST_F(AppWindow, SettingsAreWrittenWithDefaultsAndThenRead) {
    // A file of the user's own: the reader writes no password into it.
    zu::test::TSettingsFile bare(false);
    const TzuReaderSettings first = bare.Load();
    EXPECT_EQ(first.DemoUserName, "demo");
    EXPECT_EQ(first.DemoPassword, "");
    EXPECT_EQ(first.DkimDnsServer, "");
    EXPECT_EQ(first.DkimTimeBudget, 10000);
    // Its owner's alone.
    EXPECT_EQ(QFileInfo(bare.Path()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    {
        QSettings ini(bare.Path(), QSettings::IniFormat);
        EXPECT_EQ(ini.value(QStringLiteral("Demo/UserName")).toString(), QStringLiteral("demo"));
        EXPECT_FALSE(ini.contains(QStringLiteral("Demo/Password")));
        // The support page is found at each start, never stored.
        EXPECT_FALSE(ini.contains(QStringLiteral("Support/Url")));
        // Empty: the system's DNS servers give the DKIM keys.
        EXPECT_TRUE(ini.contains(QStringLiteral("Dkim/DnsServer")));
        EXPECT_EQ(ini.value(QStringLiteral("Dkim/DnsServer")).toString(), QString());
        // Seconds the key look-ups of a message may take.
        EXPECT_EQ(ini.value(QStringLiteral("Dkim/TimeBudget")).toString(), QStringLiteral("10"));
        ini.setValue(QStringLiteral("Dkim/TimeBudget"), QStringLiteral("2.5"));
        ini.setValue(QStringLiteral("Demo/UserName"), QStringLiteral("carol"));
        ini.setValue(QStringLiteral("Demo/Password"), QStringLiteral("carol-pw"));
    }
    const TzuReaderSettings s = bare.Load();
    const QUrl support(QString::fromStdString(s.SupportUrl));
    EXPECT_TRUE(support.isLocalFile());
    EXPECT_TRUE(QFileInfo(support.toLocalFile()).isFile()) << s.SupportUrl;
    EXPECT_EQ(s.DemoUserName, "carol");
    EXPECT_EQ(s.DemoPassword, "carol-pw");
    EXPECT_EQ(s.DkimTimeBudget, 2500);
    TForm1 w(s);
    EXPECT_EQ(w.edtUser->text(), QStringLiteral("carol"));
    EXPECT_EQ(w.edtPassword->text(), QStringLiteral("carol-pw"));
    EXPECT_EQ(w.zuDkim.Policy().MessageTimeBudget(), 2500);
    // No limit, or none that is a number, is no budget: the default holds.
    for (const char* bad : {"0", "-1", "soon", "7200", ""}) {
        QSettings(bare.Path(), QSettings::IniFormat)
            .setValue(QStringLiteral("Dkim/TimeBudget"), QString::fromLatin1(bad));
        EXPECT_EQ(bare.Load().DkimTimeBudget, 10000) << bad;
    }
}

TEST_F(AppWindowOnDovecot, LoginAndLogoutSetTheButtons) {
    // Logging out of nothing is no error.
    Click(fWindow->btnLogout);
    Panel(fDovecot->PlainPort(), "demo", "demo");
    Click(fWindow->btnLogin);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    EXPECT_TRUE(fWindow->zuImap->Active());
    EXPECT_EQ(fWindow->zuImap->ConnectionState(), TzuImapState::imsAuthenticated);
    EXPECT_FALSE(fWindow->btnLogin->isEnabled());
    EXPECT_TRUE(fWindow->btnLogout->isEnabled());

    Click(fWindow->btnLogout);
    EXPECT_FALSE(fWindow->zuImap->Active());
    EXPECT_TRUE(fWindow->btnLogin->isEnabled());
    EXPECT_EQ(fWindow->tvFolders->topLevelItemCount(), 0);
    Click(fWindow->btnLogout);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});

    // And in again with the other account.
    Panel(fDovecot->PlainPort(), "alice", "alice-secret");
    Click(fWindow->btnLogin);
    EXPECT_TRUE(fWindow->zuImap->Active());
    EXPECT_FALSE(fWindow->btnLogin->isEnabled());
}

// The settings file's SASL choice is read at each Login; the reader writes
// none of it back.
TEST_F(AppWindowOnDovecot, LoginUsesSaslWhenTheSettingsFileSaysSo) {
    std::vector<std::string> sent;
    fWindow->zuImap->OnSendCommand = [&sent](TzuObject*, const std::string& line) {
        sent.push_back(line);
    };
    Panel(fDovecot->PlainPort(), "demo", "demo");
    Click(fWindow->btnLogin);
    ASSERT_TRUE(fWindow->zuImap->Active());
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent[0].starts_with("a0001 LOGIN ")) << sent[0];
    Click(fWindow->btnLogout);

    QSettings(fSettings.Path(), QSettings::IniFormat)
        .setValue(QStringLiteral("Login/UseSasl"), true);
    sent.clear();
    Click(fWindow->btnLogin);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    ASSERT_TRUE(fWindow->zuImap->Active());
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "a0001 CAPABILITY\r\n");
    EXPECT_EQ(sent[1], "a0002 AUTHENTICATE NTLM\r\n");
    Click(fWindow->btnLogout);
    const QSettings ini(fSettings.Path(), QSettings::IniFormat);
    EXPECT_FALSE(ini.contains(QStringLiteral("Login/SaslOnly")));
    EXPECT_FALSE(ini.contains(QStringLiteral("Login/Authorization")));
}

TEST_F(AppWindowOnDovecot, WrongPasswordShowsTheServersReply) {
    Panel(fDovecot->PlainPort(), "demo", "not-the-password");
    Click(fWindow->btnLogin);
    ASSERT_EQ(fDialogs.Requests.size(), 1u);
    EXPECT_EQ(fDialogs.Requests[0].Type, TzuMsgDlgType::mtError);
    EXPECT_EQ(fDialogs.Requests[0].Text, "The server refused the login: Authentication failed.");
    EXPECT_EQ(fDialogs.Requests[0].Details,
              "a0001 NO [AUTHENTICATIONFAILED] Authentication failed.");
    // Only a successful login is remembered.
    EXPECT_FALSE(fSettings.Load().HasConnection);
    EXPECT_FALSE(fWindow->zuImap->Active());
    EXPECT_TRUE(fWindow->btnLogin->isEnabled());

    // The window goes on: the right password logs in.
    Panel(fDovecot->PlainPort(), "demo", "demo");
    Click(fWindow->btnLogin);
    EXPECT_EQ(fDialogs.Requests.size(), 1u);
    EXPECT_TRUE(fWindow->zuImap->Active());
}

TEST_F(AppWindow, PortThatIsNotAnIntegerIsRefusedBeforeConnecting) {
    // Were the click to go on, the client would log in here.
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 OK\r\n")});
    for (const char* port : {"abc", "", "14 3", "0x", "99999999999", "143abc"}) {
        fDialogs.Requests.clear();
        Panel(0, "u", "p");
        fWindow->edtPort->setText(QString::fromUtf8(port));
        fWindow->zuImap->SetPort(server.Port());
        Click(fWindow->btnLogin);
        ASSERT_EQ(fDialogs.Requests.size(), 1u) << port;
        EXPECT_EQ(fDialogs.Requests[0].Details,
                  std::string("'") + port + "' is not a valid integer value");
        EXPECT_TRUE(fDialogs.Requests[0].Text.starts_with("The port is not a whole number"));
        EXPECT_FALSE(fWindow->zuImap->Active()) << port;
    }
    EXPECT_TRUE(server.Received().empty());
}

TEST(AppStrToInt, ReadsThePlatformsIntegerForms) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"143", 143},
                 {"  993", 993},
                 {"+7", 7},
                 {"-1", -1},
                 {"$8F", 143},
                 {"0x8f", 143},
                 {"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    for (const char* bad : {"2147483648", "993 ", "- 1", "$", "1e3"})
        EXPECT_THROW(StrToInt(bad), EzuConvertError) << bad;
}

TEST_F(AppWindow, LogoutClickedWhileLoginWaitsEndsTheLogin) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Pause(60000)});
    Panel(server.Port(), "u", "p");
    ClickWhenReceived(server, fWindow->btnLogout);
    QElapsedTimer t;
    t.start();
    Click(fWindow->btnLogin);
    EXPECT_TRUE(fClickedDuringWait);
    // The Login ended because of the Logout, long before any time-out.
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_FALSE(fWindow->zuImap->Active());
    EXPECT_TRUE(fWindow->btnLogin->isEnabled());
    // No message: the Logout asked for the close that cut the Login short.
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    // Not logged in yet: no LOGOUT.
    EXPECT_EQ(server.Received(), std::vector<std::string>{"a0001 LOGIN \"u\" \"p\""});
}

TEST_F(AppWindow, LogoutClickedWhileTheMessageListLoadsEndsIt) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 OK\r\n"),
                   Server::Expect(), Server::Send("* LIST () \"/\" INBOX\r\na0002 OK\r\n"),
                   Server::Expect(), Server::Send("* 3 EXISTS\r\na0003 OK\r\n"), Server::Expect(),
                   Server::Pause(60000)});
    Panel(server.Port(), "u", "p");
    Click(fWindow->btnLogin);
    ASSERT_TRUE(fWindow->zuImap->Active());
    auto* poll = new QTimer(fWindow.get());
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        if (server.Received().size() < 4) return;  // the first header's FETCH
        poll->stop();
        fClickedDuringWait = fWindow->HandlerRunning();
        Click(fWindow->btnLogout);
    });
    poll->start(10);
    SelectFolder(fWindow->tvFolders->topLevelItem(0));
    EXPECT_TRUE(fClickedDuringWait);
    EXPECT_FALSE(fWindow->zuImap->Active());
    // The listing stopped with the session: no error, no rows, no more FETCH.
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 0);
    EXPECT_EQ(server.Received().size(), 4u);
}

TEST_F(AppWindow, FoldersWhoseNamesReadAlikeOpenEachTheirOwn) {
    // A raw "&" and "&-" both read "&"; "R&D" unencoded (only a parent) and
    // "R&-D" both read "R&D". Each is its own folder and opens by the name
    // the server sent.
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 OK\r\n"),
                   Server::Expect(),
                   Server::Send("* LIST () \"/\" \"&\"\r\n* LIST () \"/\" \"&-\"\r\n"
                                "* LIST (\\Noselect) \"/\" \"R&D\"\r\n* LIST () \"/\" \"R&-D\"\r\n"
                                "a0002 OK\r\n"),
                   Server::Expect(), Server::Send("* 0 EXISTS\r\na0003 OK\r\n"), Server::Expect(),
                   Server::Send("* 0 EXISTS\r\na0004 OK\r\n"), Server::Expect(),
                   Server::Send("* 0 EXISTS\r\na0005 OK\r\n")});
    Panel(server.Port(), "u", "p");
    Click(fWindow->btnLogin);
    ASSERT_TRUE(fWindow->zuImap->Active());
    ASSERT_EQ(fWindow->tvFolders->topLevelItemCount(), 4);
    QTreeWidgetItem* raw = Folder(QStringLiteral("& (2)"));
    QTreeWidgetItem* encoded = Folder(QStringLiteral("&"));
    QTreeWidgetItem* parent = Folder(QStringLiteral("R&D (2)"));
    QTreeWidgetItem* rd = Folder(QStringLiteral("R&D"));
    ASSERT_TRUE(raw && encoded && parent && rd);
    EXPECT_FALSE(fWindow->CanOpenFolder(parent));
    EXPECT_TRUE(fWindow->CanOpenFolder(rd));
    SelectFolder(raw);
    SelectFolder(encoded);
    SelectFolder(parent);  // only a parent: nothing is sent
    SelectFolder(rd);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    const std::vector<std::string> received = server.Received();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(received.begin() + 2, received.end()),
              (std::vector<std::string>{"a0003 SELECT \"&\"", "a0004 SELECT \"&-\"",
                                        "a0005 SELECT \"R&-D\""}));
    EXPECT_EQ(fWindow->zuImap->CurrentMailBox().Name, "R&D");
}

TEST_F(AppWindow, LoginIsDisabledWhileLoginWaits) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Pause(300),
                   Server::Send("a0001 OK LOGIN done\r\n"), Server::Expect(),
                   Server::Send("* LIST () \"/\" INBOX\r\na0002 OK LIST done\r\n")});
    Panel(server.Port(), "u", "p");
    bool loginEnabled = true;
    QString status;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    // Once LOGIN has gone out the window waits for its reply: the server holds
    // it back for a while, but the clicks need not come within that while.
    fWindow->zuImap->OnSendCommand = [&](TzuObject*, const std::string& line) {
        if (!line.starts_with("a0001 LOGIN")) return;
        fClickedDuringWait = fWindow->HandlerRunning();
        loginEnabled = fWindow->btnLogin->isEnabled();
        status = fWindow->lblStatus->text();
        if (const QCursor* c = QApplication::overrideCursor()) cursor = c->shape();
        Click(fWindow->btnLogin);
        QTest::keyClick(fWindow->edtPassword, Qt::Key_Return);
    };
    Click(fWindow->btnLogin);
    EXPECT_TRUE(fClickedDuringWait);
    EXPECT_FALSE(loginEnabled);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Logging in to 127.0.0.1")))
        << status.toStdString();
    EXPECT_EQ(cursor, Qt::BusyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    // The first Login goes on undisturbed.
    EXPECT_TRUE(fWindow->zuImap->Active());
    EXPECT_EQ(fWindow->zuImap->ConnectionState(), TzuImapState::imsAuthenticated);
    EXPECT_FALSE(fWindow->btnLogin->isEnabled());
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{"a0001 LOGIN \"u\" \"p\"", "a0002 LIST \"\" \"*\""}));
    EXPECT_EQ(fWindow->tvFolders->topLevelItemCount(), 1);
}

TEST_F(AppWindowOnDovecot, EnterInThePasswordFieldLogsIn) {
    Panel(fDovecot->PlainPort(), "demo", "demo");
    QTest::keyClick(fWindow->edtPassword, Qt::Key_Return);
    EXPECT_TRUE(fWindow->zuImap->Active());
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppWindow, ClosingTheWindowWhileLoginWaitsClosesItAfterwards) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Pause(60000)});
    Panel(server.Port(), "u", "p");
    bool visibleAfterClose = false;
    auto* poll = new QTimer(fWindow.get());
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        if (server.Received().empty()) return;
        poll->stop();
        fWindow->close();
        visibleAfterClose = fWindow->isVisible();
    });
    poll->start(10);
    Click(fWindow->btnLogin);
    // The close waited for the handler; it comes once the loop runs again.
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_FALSE(fWindow->zuImap->Active());
    EXPECT_TRUE(WaitFor([&] { return !fWindow->isVisible(); }));
    // The aborted Login has nothing to report to a window that is gone.
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppWindow, BannerOpensTheSupportPage) {
    zu::test::TShellRecorder shell;
    for (QWidget* image :
         {static_cast<QWidget*>(fWindow->imLogoLeft), static_cast<QWidget*>(fWindow->imLogoMiggle),
          static_cast<QWidget*>(fWindow->imLogoRight)})
        QTest::mouseClick(image, Qt::LeftButton);
    const std::string url = fSettings.Load().SupportUrl;
    EXPECT_EQ(shell.Opened, (std::vector<std::string>{url, url, url}));
}

namespace {
class ThrowingObject : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw EzuException("raised in an event");
        return QObject::event(e);
    }
};
}  // namespace

TEST_F(AppWindow, ExceptionThatReachesTheEventLoopIsShown) {
    ThrowingObject object;
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    EXPECT_TRUE(WaitFor([&] { return !fDialogs.Requests.empty(); }));
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{"raised in an event"});
}

TEST_F(AppWindow, GrowsWithTheWindowAndShrinksToAMinimum) {
    TForm1& w = *fWindow;
    const QSize start = w.size();
    const QRect tree = w.tvFolders->geometry(), list = w.lvMessages->geometry(),
                body = w.memBody->geometry();
    w.resize(start + QSize(300, 200));
    QTest::qWait(10);
    // The extra room goes to the list and the view; the tree keeps its width.
    EXPECT_EQ(w.tvFolders->width(), tree.width());
    EXPECT_EQ(w.tvFolders->height(), tree.height() + 200);
    EXPECT_EQ(w.lvMessages->width(), list.width() + 300);
    EXPECT_EQ(w.memBody->width(), body.width() + 300);
    EXPECT_GT(w.memBody->height() + w.lvMessages->height(), body.height() + list.height() + 150);
    EXPECT_EQ(w.btnLogin->x() + w.btnLogin->width(), w.pnlMain->width() - 12);
    w.resize(100, 100);
    QTest::qWait(10);
    EXPECT_EQ(w.size(), w.minimumSize());
    EXPECT_GE(w.tvFolders->width(), 80);
    EXPECT_GE(w.memBody->height(), 20);
    EXPECT_GE(w.lvMessages->height(), 30);
}
