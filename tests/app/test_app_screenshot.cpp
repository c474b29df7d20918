// The window as an X server shows it: run under Xvfb, it writes PNGs into the
// build folder for a person to look at, at 100 % and maximised, each with a
// message open.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRawFont>
#include <QScreen>
#include <QTreeWidgetItem>
#include <set>

#include "app/main.h"
#include "app/zuAppTestSupport.h"
#include "imap/zuImapTestServers.h"

using namespace zu;
using zu::test::WaitFor;

namespace {

// Saves what the X server shows of `w` and checks it is the window, not an
// empty frame: the banner's colours and the panel's are both there.
void Shoot(TForm1& w, const char* path) {
    QTest::qWait(200);
    const QPixmap shot = w.screen()->grabWindow(w.winId());
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromUtf8(path)));
    std::printf("screenshot: %s\n", path);
    const QImage image = shot.toImage();
    EXPECT_EQ(image.size(), w.size() * w.devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
}

void OpenMessage(TForm1& w, int row) {
    QTreeWidgetItem* item = w.lvMessages->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    w.lvMessages->scrollToItem(item);
    QTest::mouseClick(w.lvMessages->viewport(), Qt::LeftButton, {},
                      w.lvMessages->visualItemRect(item).center());
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
    ASSERT_FALSE(w.memBody->toPlainText().isEmpty());
}

}  // namespace

TEST(AppScreenshot, WindowAfterLogin) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "needs an X server: run under xvfb-run (package xvfb)";
    zu::test::TDovecot dovecot;
    ASSERT_TRUE(dovecot.Running()) << dovecot.Output();
    zu::test::TSettingsFile settings;
    zu::test::TDialogRecorder dialogs;
    TForm1 w(settings.Load());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.edtPort->setText(QString::number(dovecot.PlainPort()));
    w.cbUseTLS->setChecked(false);
    QTest::mouseClick(w.btnLogin, Qt::LeftButton);
    ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{});
    ASSERT_FALSE(w.btnLogin->isEnabled());
    Shoot(w, ZU_SCREENSHOT_PATH);

    // And with a mailbox listed and a message open.
    QTreeWidgetItem* inbox = nullptr;
    for (int i = 0; i < w.tvFolders->topLevelItemCount(); ++i)
        if (w.tvFolders->topLevelItem(i)->text(0) == QStringLiteral("INBOX"))
            inbox = w.tvFolders->topLevelItem(i);
    ASSERT_NE(inbox, nullptr);
    w.tvFolders->setCurrentItem(inbox);
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
    ASSERT_EQ(w.lvMessages->topLevelItemCount(), 5);
    OpenMessage(w, 1);
    ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{});
    Shoot(w, ZU_SCREENSHOT_BROWSE_PATH);

    // Maximised, the tree, the list and the view take the room; the Japanese
    // message is open.
    const QSize before = w.size();
    const int treeHeight = w.tvFolders->height();
    const int bodyWidth = w.memBody->width();
    w.showMaximized();
    // Without a window manager nobody acts on the request: do what one would.
    if (!WaitFor([&] { return w.size() != before; }, 500))
        w.setGeometry(w.screen()->availableGeometry());
    ASSERT_TRUE(WaitFor([&] { return w.size() != before; }));
    OpenMessage(w, 4);
    EXPECT_GT(w.tvFolders->height(), treeHeight + 100);
    EXPECT_GT(w.memBody->width(), bodyWidth + 200);
    EXPECT_GT(w.memBody->height(), 150);
    Shoot(w, ZU_SCREENSHOT_MAXIMISED_PATH);
}

TEST(AppScreenshot, JapaneseTextHasAFont) {
    // Without a CJK font every glyph would be a box.
    const QString text = QStringLiteral("日本語 こんにちは");
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    bool covered = false;
    for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
        const QRawFont raw = QRawFont::fromFont(QFont(family), QFontDatabase::Japanese);
        bool all = raw.isValid();
        for (const QChar c : text)
            if (!c.isSpace()) all = all && raw.supportsCharacter(c);
        if (all) covered = true;
    }
    EXPECT_TRUE(covered) << "no font covers Japanese text: install fonts-vlgothic";
}
