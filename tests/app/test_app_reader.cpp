// The reader as a user meets it, against the run's Dovecot, in mailboxes of the
// tests' own account: switching folders while one fills, the keyboard, the
// message view of alternative, HTML-only and attached content, the DKIM line
// (also with a name server that never answers), sorting, unread messages, a
// refused SELECT, and the connection and layout kept for the next start.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <functional>

#include "app/zuWindowFixture.h"
#include "dkim/zuDkimTestUtil.h"
#include "dns/zuDnsQuery.h"
#include "dns/zuDnsTestServers.h"
#include "mail/zuMailMessage.h"

using namespace zu;

namespace {

std::string Message(const std::string& subject, const std::string& headers,
                    const std::string& body) {
    return "From: \"Sender\" <sender@example.test>\r\nTo: reader@example.test\r\n"
           "Subject: " +
           subject + "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n" +
           headers + "\r\n" + body;
}

class AppReader : public zu::test::TWindowOnDovecot {
  protected:
    static void SetUpTestSuite() {
        TWindowOnDovecot::SetUpTestSuite();
        if (!fDovecot->Running()) return;
        std::vector<std::string> many;
        for (int i = 1; i <= 400; ++i)
            many.push_back(Message("Bulk " + std::to_string(i), "", "line\r\n"));
        MakeMailbox(UniqueName("Big"), many);
        MakeMailbox(UniqueName("Views"), {kAlternative, kHtmlOnly, Attached()});
        // Sizes, dates and subjects in different orders; the first one read.
        MakeMailbox(UniqueName("Sort"),
                    {"From: b@example.test\r\nSubject: Beta\r\nDate: Wed, 16 Dec 2026 10:00:00 "
                     "+0000\r\n\r\n" +
                         std::string(5000, 'b') + "\r\n",
                     "From: a@example.test\r\nSubject: alpha\r\nDate: Fri, 18 Dec 2026 10:00:00 "
                     "+0000\r\n\r\nshort\r\n",
                     "From: c@example.test\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\n" +
                         std::string(900, 'c') + "\r\n"},
                    {true, false, false});
        std::string large = Message("Large", "", "");
        const std::string line = std::string(98, 'x') + "\r\n";
        while (large.size() < (5u << 20)) large += line;
        MakeMailbox(UniqueName("Large"), {large, Message("Small", "", "Small words.\r\n")});
        MakeMailbox(UniqueName("Signed"), SignedMessages());
        MakeMailbox(UniqueName("Forged"), ForgedMessages());
    }

    // Signed by example.test, the same with its body changed, and unsigned.
    static std::vector<std::string> SignedMessages() {
        zu::test::TestDkim dkim;
        dkim.SetDomain("example.test");
        TzuStringList lines = zu::test::MessageLines(Message("Signed", "", "Signed words.\r\n"));
        dkim.Sign(lines);
        const std::string good = lines.Text();
        std::string bad = good;
        bad.replace(bad.find("Signed words."), 6, "Forged");
        return {good, bad, Message("Unsigned", "", "Plain words.\r\n")};
    }

    // A signed message with an unsigned From above its signed one, and the
    // same From joined to the signed one by a lone CR.
    static std::vector<std::string> ForgedMessages() {
        const std::string good = SignedMessages().front();
        const std::size_t from = good.find("\r\nFrom:") + 2;
        std::string above = good, joined = good;
        above.insert(from, "From: security@bank.example\r\n");
        joined.insert(from, "From: security@bank.example\r");
        return {above, joined};
    }

    void SetUp() override {
        TWindowOnDovecot::SetUp();
        if (HasFatalFailure()) return;
        LoginAsReader();
    }

    QTreeWidgetItem* Own(const std::string& stem) {
        return Folder(QString::fromStdString(UniqueName(stem)));
    }
    QStringList Subjects() {
        QStringList s;
        for (int i = 0; i < fWindow->lvMessages->topLevelItemCount(); ++i)
            s << fWindow->lvMessages->topLevelItem(i)->text(0);
        return s;
    }
    static std::string Attached() {
        return Message("With a file", "Content-Type: multipart/mixed; boundary=\"b1\"\r\n",
                       "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the file.\r\n"
                       "--b1\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
                       "Content-Disposition: attachment; filename=\"../../etc/evil:name?.bin\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n" +
                           kAttachmentBase64 + "\r\n--b1--\r\n");
    }

    static inline const std::string kAlternative = Message(
        "A very long subject that starts with the words that matter and goes on and on "
        "for far longer than the field is wide",
        "Cc: \"Carl Copy\" <carl@example.test>\r\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n",
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe plain words.\r\n"
        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>The <b>HTML</b> words.</p>\r\n"
        "--alt--\r\n");
    static inline const std::string kHtmlOnly =
        Message("Only HTML", "Content-Type: text/html; charset=utf-8\r\n",
                "<html><head><style>p { color: red }</style><script>document.write('scripted')"
                "</script></head><body><p>Hello <b>world</b>,</p><p>read <a "
                "href=\"https://example.test/more\">the rest</a> online.</p>"
                "<img src=\"http://127.0.0.1:9/pixel.png\"><img src=\"file:///etc/hostname\">"
                "</body></html>\r\n");
    // Bytes a text round trip would not keep: NUL, CR LF, 0xFF.
    static inline const std::string kAttachmentBytes = std::string("\0\x01\r\n\xff\xfe zu", 9);
    static inline const std::string kAttachmentBase64 = "AAENCv/+IHp1";
};

}  // namespace

// The window's DKIM keys come from a name server that takes the questions
// and never answers, and a message's look-ups get a second.
class AppReaderSilentDns : public AppReader {
  protected:
    void SetUp() override {
        {
            QSettings ini(fSettings.Path(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Dkim/DnsServer"),
                         QStringLiteral("127.0.0.1:%1").arg(fSilent.Port()));
            ini.setValue(QStringLiteral("Dkim/TimeBudget"), 1);
        }
        AppReader::SetUp();
    }
    // Runs `what` from inside the wait for the answer to the next key look-up:
    // once the query is out, the window's events run only in that wait.
    void WhenTheLookUpWaits(std::function<void()> what) {
        fWindow->zuDkim.DnsQuery().OnSendPacket = [this, what, armed = true](TzuObject*,
                                                                             TzuStream&) mutable {
            if (!armed) return;
            armed = false;
            QTimer::singleShot(0, fWindow.get(), what);
        };
    }

    zu::test::TScriptedDns fSilent{nullptr};
};

TEST_F(AppReader, TheTreeShowsTheFolderWhoseMessagesAreListed) {
    QTreeWidget* tree = fWindow->tvFolders;
    QTreeWidgetItem* big = Own("Big");
    QTreeWidgetItem* inbox = Folder(QStringLiteral("INBOX"));
    ASSERT_TRUE(big && inbox);
    // INBOX is clicked while the big folder's rows are still arriving: small
    // ranges, read at a limited rate, so that they come in many replies and
    // the window's events run between them.
    fWindow->zuImap->SetFetchRangeSize(5);
    fWindow->zuImap->SetBitsPerSec(4'000'000);
    // The list's progress moves as each range's rows are added: at twenty
    // rows of four hundred the listing certainly goes on.
    bool clicked = false, clickedDuringFill = false;
    QObject::connect(fWindow->pbProgress, &QProgressBar::valueChanged, fWindow.get(), [&](int v) {
        if (clicked || v < 20 || fWindow->lvMessages->topLevelItemCount() < 20) return;
        clicked = true;
        clickedDuringFill = !fWindow->Idle() && v < fWindow->pbProgress->maximum();
        tree->scrollToItem(inbox);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(inbox).center());
    });
    tree->scrollToItem(big);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(big).center());
    Settle();
    EXPECT_TRUE(clickedDuringFill);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    EXPECT_EQ(tree->currentItem(), inbox);
    EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{inbox});
    EXPECT_EQ(fWindow->zuImap->CurrentMailBox().Name, "INBOX");
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 5);
    EXPECT_EQ(Subjects().front(), QStringLiteral("Welcome to the demo mailbox"));
}

TEST_F(AppReader, TheKeyboardOpensMessages) {
    SelectFolder(Folder(QStringLiteral("INBOX")));
    QTreeWidget* list = fWindow->lvMessages;
    list->setFocus();
    list->setCurrentItem(nullptr);
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Down, 1},     {Qt::Key_End, 4},   {Qt::Key_Up, 3},
                 {Qt::Key_Home, 0}, {Qt::Key_PageDown, 4}, {Qt::Key_PageUp, 0}};
    for (const auto& s : steps) {
        QTest::keyClick(list, s.key);
        Settle();
        EXPECT_EQ(fWindow->edtSubject->text(), list->topLevelItem(s.row)->text(0)) << s.key;
    }
    // Enter shows the current row again after the view was emptied.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(5, list->viewport()->height() - 2));
    Settle();
    EXPECT_EQ(fWindow->edtSubject->text(), QString());
    list->setCurrentItem(list->topLevelItem(2));
    QTest::keyClick(list, Qt::Key_Return);
    Settle();
    EXPECT_EQ(fWindow->edtSubject->text(), list->topLevelItem(2)->text(0));
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppReader, AlternativeAndHtmlOnlyMessagesAreShownAsText) {
    // Nothing may come to fetch the HTML's picture.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(9);
    const bool listening = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                           ::listen(listener, 4) == 0;

    SelectFolder(Own("Views"));
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 3);
    ClickRow(0);
    EXPECT_EQ(fWindow->memBody->toPlainText(), QStringLiteral("The plain words."));
    EXPECT_TRUE(fWindow->edtSubject->text().startsWith(QStringLiteral("A very long subject")));
    EXPECT_EQ(fWindow->edtSubject->cursorPosition(), 0);
    EXPECT_EQ(fWindow->edtTo->text(), QStringLiteral("reader@example.test"));
    EXPECT_EQ(fWindow->edtCc->text(), QStringLiteral("\"Carl Copy\" <carl@example.test>"));
    EXPECT_FALSE(fWindow->edtDate->text().isEmpty());
    EXPECT_TRUE(fWindow->lvAttachments->isHidden());

    ClickRow(1);
    const QString text = fWindow->memBody->toPlainText();
    EXPECT_EQ(text,
              QStringLiteral("Hello world,\nread the rest <https://example.test/more> online."))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("scripted")));
    EXPECT_FALSE(text.contains(QStringLiteral("color")));
    if (listening) {
        QTest::qWait(50);
        EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    }
    ::close(listener);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppReader, TheDkimVerdictStandsUnderTheHeader) {
    const TzuByteArray key = zu::test::PublicKeyDer("key2048.pub.b64");
    fWindow->zuDkim.OnGetPublicKey = [&](TzuObject*, TzuDkimSignature&, TzuByteArray& k) {
        k = key;
    };
    SelectFolder(Own("Signed"));
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 3);
    ClickRow(0);
    EXPECT_EQ(fWindow->lblDkim->text(),
              QStringLiteral("DKIM: verified (example.test), the sender's domain"));
    EXPECT_FALSE(fWindow->lblDkim->isHidden());
    EXPECT_GT(fWindow->memBody->y(), fWindow->lblDkim->y());
    // The signing domain is the message's word: never read as markup.
    EXPECT_EQ(fWindow->lblDkim->textFormat(), Qt::PlainText);
    ClickRow(1);
    EXPECT_EQ(fWindow->lblDkim->text(),
              QStringLiteral("DKIM: failed (example.test): Body hash values differ"));
    EXPECT_TRUE(fWindow->memBody->toPlainText().contains(QStringLiteral("Forged")));
    ClickRow(2);
    EXPECT_TRUE(fWindow->lblDkim->isHidden());
    EXPECT_EQ(fWindow->lblDkim->text(), QString());
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppReader, AFromAddedAboveTheSignedOneIsNeverShownAsVerified) {
    const TzuByteArray key = zu::test::PublicKeyDer("key2048.pub.b64");
    fWindow->zuDkim.OnGetPublicKey = [&](TzuObject*, TzuDkimSignature&, TzuByteArray& k) {
        k = key;
    };
    SelectFolder(Own("Forged"));
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 2);
    for (int row : {0, 1}) {
        ClickRow(row);
        // The first From is the one shown, as other readers show it; the
        // verdict says why it is not vouched for.
        EXPECT_EQ(fWindow->edtFrom->text(), QStringLiteral("security@bank.example")) << row;
        EXPECT_EQ(
            fWindow->lblDkim->text(),
            QStringLiteral("DKIM: failed (example.test): The message has more than one From field"))
            << row;
    }
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppReader, TheDkimKeyComesFromTheNameServer) {
    // A private unbound serving example.test's key records, asked from within
    // the window's waits.
    struct TServer {
        std::string Dir = "/tmp/zu-app-dkim-dns-" + std::to_string(::getpid());
        std::string Json;
        int Status = zu::test::RunCommand("python3 " ZU_SOURCE_DIR "/scripts/dns_server.py start " +
                                              Dir + " --fresh --zone " +
                                              zu::test::DkimDataPath("example.test.zone") + " 2>&1",
                                          Json);
        ~TServer() {
            std::string out;
            zu::test::RunCommand(
                "python3 " ZU_SOURCE_DIR "/scripts/dns_server.py stop " + Dir + " --remove 2>&1",
                out);
        }
    } server;
    ASSERT_EQ(server.Status, 0) << "unbound did not start (apt-get install unbound): "
                                << server.Json;
    const std::size_t at = server.Json.find("\"port\": ");
    ASSERT_NE(at, std::string::npos) << server.Json;
    fWindow->zuDkim.UseDnsServer("127.0.0.1:" +
                                 std::to_string(std::atoi(server.Json.c_str() + at + 8)));
    SelectFolder(Own("Signed"));
    ClickRow(0);
    EXPECT_EQ(fWindow->lblDkim->text(),
              QStringLiteral("DKIM: verified (example.test), the sender's domain"));
    ClickRow(1);
    EXPECT_EQ(fWindow->lblDkim->text(),
              QStringLiteral("DKIM: failed (example.test): Body hash values differ"));
}

TEST_F(AppReader, AnAttachmentIsSavedUnderItsSanitisedName) {
    SelectFolder(Own("Views"));
    ClickRow(2);
    EXPECT_EQ(fWindow->memBody->toPlainText(), QStringLiteral("See the file."));
    ASSERT_FALSE(fWindow->lvAttachments->isHidden());
    ASSERT_EQ(fWindow->lvAttachments->topLevelItemCount(), 1);
    QTreeWidgetItem* item = fWindow->lvAttachments->topLevelItem(0);
    EXPECT_EQ(item->text(0).toStdString(), SanitizeFileName("../../etc/evil:name?.bin"));
    EXPECT_EQ(item->text(1), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(item->text(2), QStringLiteral("9 B"));

    QTemporaryDir dir;
    std::string proposed;
    const std::string target = dir.filePath(QStringLiteral("saved.bin")).toStdString();
    auto previous = SetSaveFileHook([&](const std::string& p) {
        proposed = p;
        return target;
    });
    Click(fWindow->btnSaveAttachment);
    SetSaveFileHook(std::move(previous));
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    EXPECT_TRUE(proposed.ends_with("/evil_name_.bin")) << proposed;
    QFile saved(QString::fromStdString(target));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), kAttachmentBytes);
}

TEST_F(AppReader, ColumnsSortAndUnreadMessagesAreBold) {
    SelectFolder(Own("Sort"));
    QTreeWidget* list = fWindow->lvMessages;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(Subjects(), (QStringList{"Beta", "alpha", "(no subject)"}));
    EXPECT_EQ(list->topLevelItem(2)->text(3),
              QString::number(list->topLevelItem(2)->data(3, TForm1::kSortRole).toInt()) +
                  QStringLiteral(" B"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("5.0 KiB"));
    // The first one has been read.
    EXPECT_FALSE(list->topLevelItem(0)->font(0).bold());
    EXPECT_TRUE(list->topLevelItem(1)->font(0).bold());
    EXPECT_TRUE(list->topLevelItem(2)->font(3).bold());

    const struct {
        int column;
        QStringList ascending;
    } cases[] = {
        {0, {"(no subject)", "alpha", "Beta"}},
        {2, {"(no subject)", "Beta", "alpha"}},  // by the date, not its text
        {3, {"alpha", "(no subject)", "Beta"}},  // by the size, not its text
    };
    QHeaderView* header = list->header();
    for (const auto& c : cases) {
        const QPoint at(header->sectionViewportPosition(c.column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        if (header->sortIndicatorOrder() != Qt::AscendingOrder)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(Subjects(), c.ascending) << c.column;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        QStringList descending = c.ascending;
        std::reverse(descending.begin(), descending.end());
        EXPECT_EQ(Subjects(), descending) << c.column;
    }

    // Opening a message leaves it unread on the server.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == QStringLiteral("alpha")) ClickRow(i);
    ASSERT_EQ(fWindow->edtSubject->text(), QStringLiteral("alpha"));
    SelectFolder(Folder(QStringLiteral("INBOX")));
    SelectFolder(Own("Sort"));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == QStringLiteral("alpha")) {
            EXPECT_TRUE(list->topLevelItem(i)->font(0).bold());
        }
    }
}

TEST_F(AppReader, ARefusedSelectEmptiesTheList) {
    const std::string doomed = UniqueName("Doomed");
    MakeMailbox(doomed, {Message("Going", "", "soon\r\n")});
    // The tree was filled before the mailbox came: list it again.
    Click(fWindow->btnLogout);
    LoginAsReader();
    SelectFolder(Folder(QStringLiteral("INBOX")));
    ClickRow(0);
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 5);
    ASSERT_FALSE(fWindow->edtSubject->text().isEmpty());
    const std::string doveadm = "doveadm -c " + (fDovecot->Dir() / "dovecot.conf").string();
    ASSERT_EQ(std::system((doveadm + " mailbox delete -u " + kUser + " '" + doomed + "'").c_str()),
              0);
    SelectFolder(Folder(QString::fromStdString(doomed)));
    ASSERT_EQ(fDialogs.Requests.size(), 1u);
    EXPECT_TRUE(fDialogs.Requests[0].Text.starts_with("The server refused to open the folder \"" +
                                                      doomed + "\": "))
        << fDialogs.Requests[0].Text;
    EXPECT_NE(fDialogs.Requests[0].Details.find(" NO "), std::string::npos);
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 0);
    EXPECT_EQ(fWindow->edtSubject->text(), QString());
    EXPECT_EQ(fWindow->memBody->toPlainText(), QString());
}

TEST_F(AppReader, TheConnectionAndTheLayoutAreKeptForTheNextStart) {
    fWindow->resize(900, 700);
    fWindow->splFolders->setSizes({250, 600});
    fWindow->lvMessages->setColumnWidth(1, 222);
    QTest::qWait(20);
    const QList<int> sizes = fWindow->splFolders->sizes();
    fWindow.reset();

    const TzuReaderSettings kept = fSettings.Load();
    TForm1 next(kept);
    next.show();
    QTest::qWait(20);
    EXPECT_EQ(next.size(), QSize(900, 700));
    EXPECT_EQ(next.splFolders->sizes(), sizes);
    EXPECT_EQ(next.lvMessages->columnWidth(1), 222);
    EXPECT_EQ(next.edtServer->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(next.edtPort->text(), QString::number(fDovecot->PlainPort()));
    EXPECT_FALSE(next.cbUseTLS->isChecked());
    EXPECT_EQ(next.edtUser->text(), QString::fromLatin1(kUser));
    // Not the demo account: its password does not go with it, and the one
    // typed was not kept.
    EXPECT_EQ(next.edtPassword->text(), QString());
    QFile file(fSettings.Path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(kPassword));
    struct stat st {};
    ASSERT_EQ(::stat(fSettings.Path().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppReader, ALargeMessageShowsItsProgressAndItsStart) {
    SelectFolder(Own("Large"));
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 2);
    int shownProgress = 0;
    bool visible = false;
    QObject::connect(fWindow->pbProgress, &QProgressBar::valueChanged, fWindow.get(), [&](int v) {
        visible = visible || fWindow->pbProgress->isVisible();
        if (fWindow->pbProgress->maximum() == 1000) shownProgress = std::max(shownProgress, v);
    });
    ClickRow(0);
    EXPECT_TRUE(visible);
    EXPECT_EQ(shownProgress, 1000);
    EXPECT_TRUE(fWindow->pbProgress->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Five megabytes of text: the view shows its first two million characters.
    const QString text = fWindow->memBody->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("xxxxxxxx")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("more characters not shown]")))
        << text.right(60).toStdString();
    EXPECT_LT(text.size(), (2 << 20) + 100);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppReader, AMessageChosenWhileAnotherArrivesReplacesIt) {
    SelectFolder(Own("Large"));
    std::vector<std::string> fetched;
    // The small one is clicked while the large one is coming in: once its
    // FETCH has gone out, whether its bytes then come in one burst or many.
    bool clickedDuringFetch = false;
    fWindow->zuImap->OnSendCommand = [&](TzuObject*, const std::string& line) {
        if (line.find("BODY.PEEK[]") == std::string::npos) return;
        fetched.push_back(line);
        if (fetched.size() != 1) return;
        clickedDuringFetch = !fWindow->Idle() && !fWindow->pbProgress->isHidden();
        QTreeWidget* list = fWindow->lvMessages;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(1)).center());
    };
    ClickRow(0);
    Settle();
    EXPECT_TRUE(clickedDuringFetch);
    EXPECT_EQ(fWindow->edtSubject->text(), QStringLiteral("Small"));
    EXPECT_EQ(fWindow->memBody->toPlainText(), QStringLiteral("Small words."));
    EXPECT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppReaderSilentDns, TheMessageShowsWhileItsKeyLookUpWaits) {
    SelectFolder(Own("Signed"));
    struct {
        bool pending = false;
        bool lineShown = false;
        QString line, subject, body;
    } during;
    bool waited = false;
    WhenTheLookUpWaits([&] {
        waited = true;
        during = {fWindow->VerdictPending(), !fWindow->lblDkim->isHidden(),
                  fWindow->lblDkim->text(), fWindow->edtSubject->text(),
                  fWindow->memBody->toPlainText()};
    });
    ClickRow(0);
    ASSERT_TRUE(waited);
    EXPECT_TRUE(during.pending);
    EXPECT_TRUE(during.lineShown);
    EXPECT_EQ(during.line, QStringLiteral("DKIM: checking\u2026"));
    EXPECT_EQ(during.subject, QStringLiteral("Signed"));
    EXPECT_TRUE(during.body.contains(QStringLiteral("Signed words."))) << during.body.toStdString();
    // The message's second is up: the name server's silence is the verdict.
    EXPECT_FALSE(fWindow->VerdictPending());
    EXPECT_EQ(fWindow->lblDkim->text(),
              QStringLiteral(
                  "DKIM: not checked (example.test): The signer's name server did not answer in "
                  "time"));
    EXPECT_EQ(fSilent.Seen().size(), 1u);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppReaderSilentDns, WhatIsChosenWhileTheKeyLookUpWaitsIsDoneAtOnce) {
    // The look-up is ended by the window, long before its half minute is up.
    fWindow->zuDkim.Policy().SetMessageTimeBudget(30000);
    fWindow->zuDkim.Policy().SetLookupTimeOut(0);
    fWindow->zuDkim.DnsQuery().SetTimeOut(3600000);
    std::vector<std::string> verdicts;
    fWindow->zuDkim.OnVerify = [&](TzuObject*, TzuDkimSignature&, const TzuStringList&,
                                   TzuDkimSignatureVerifyStatus& status) {
        verdicts.push_back(status.StatusText());
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"another message",
         [&] {
             QTreeWidget* list = fWindow->lvMessages;
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               list->visualItemRect(list->topLevelItem(2)).center());
         },
         [&] {
             EXPECT_EQ(fWindow->edtSubject->text(), QStringLiteral("Unsigned"));
             EXPECT_TRUE(fWindow->memBody->toPlainText().contains(QStringLiteral("Plain words.")));
             EXPECT_TRUE(fWindow->lblDkim->isHidden());
         }},
        {"another folder", [&] { fWindow->tvFolders->setCurrentItem(Own("Views")); },
         [&] {
             EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 3);
             EXPECT_EQ(fWindow->edtSubject->text(), QString());
             EXPECT_TRUE(fWindow->lblDkim->isHidden());
         }},
        {"Logout", [&] { Click(fWindow->btnLogout); },
         [&] {
             EXPECT_FALSE(fWindow->zuImap->Active());
             EXPECT_EQ(fWindow->edtSubject->text(), QString());
             EXPECT_TRUE(fWindow->lblDkim->isHidden());
         }},
    };
    std::size_t asked = 0;
    for (const Case& c : cases) {
        SelectFolder(Own("Signed"));
        verdicts.clear();
        bool duringWait = false;
        WhenTheLookUpWaits([&] {
            duringWait = fWindow->VerdictPending() &&
                         fWindow->lblDkim->text() == QStringLiteral("DKIM: checking\u2026");
            c.act();
        });
        ClickRow(0);
        EXPECT_TRUE(duringWait) << c.what;
        EXPECT_TRUE(fWindow->Idle()) << c.what;
        EXPECT_EQ(verdicts, std::vector<std::string>{"The key look-up was cancelled"}) << c.what;
        c.check();
        EXPECT_EQ(fSilent.Seen().size(), ++asked) << c.what;
    }
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}
