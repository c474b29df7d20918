// The window after a login, as an X server shows it: run under Xvfb, it writes
// a PNG into the build folder for a person to look at.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTreeWidgetItem>
#include <set>

#include "app/main.h"
#include "app/zuAppTestSupport.h"
#include "imap/zuImapTestServers.h"

using namespace zu;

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
    QTest::qWait(200);

    QPixmap shot = w.screen()->grabWindow(w.winId());
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QStringLiteral(ZU_SCREENSHOT_PATH)));
    std::printf("screenshot: %s\n", ZU_SCREENSHOT_PATH);

    // What the X server shows is the window, not an empty frame: the banner's
    // colours and the panel's are both there.
    const QImage image = shot.toImage();
    EXPECT_EQ(image.size(), w.size() * w.devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);

    // And with a mailbox listed and a message open.
    QTreeWidgetItem* inbox = nullptr;
    for (int i = 0; i < w.tvFolders->topLevelItemCount(); ++i)
        if (w.tvFolders->topLevelItem(i)->text(0) == QStringLiteral("INBOX"))
            inbox = w.tvFolders->topLevelItem(i);
    ASSERT_NE(inbox, nullptr);
    w.tvFolders->setCurrentItem(inbox);
    ASSERT_EQ(w.lvMessages->topLevelItemCount(), 5);
    QTreeWidgetItem* row = w.lvMessages->topLevelItem(1);
    QTest::mouseClick(w.lvMessages->viewport(), Qt::LeftButton, {},
                      w.lvMessages->visualItemRect(row).center());
    ASSERT_FALSE(w.memBody->toPlainText().isEmpty());
    ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{});
    QTest::qWait(200);
    QPixmap browsing = w.screen()->grabWindow(w.winId());
    ASSERT_TRUE(browsing.save(QStringLiteral(ZU_SCREENSHOT_BROWSE_PATH)));
    std::printf("screenshot: %s\n", ZU_SCREENSHOT_BROWSE_PATH);
}
