// Browsing in the window against the private Dovecot: the folder tree, the
// message list of a mailbox and the message view.
#include <gtest/gtest.h>

#include <QTreeWidgetItem>
#include <memory>

#include "app/zuWindowFixture.h"

using namespace zu;

namespace {

class AppBrowse : public zu::test::TWindowOnDovecot {
  protected:
    void SetUp() override {
        TWindowOnDovecot::SetUp();
        if (HasFatalFailure()) return;
        Connect(fDovecot->PlainPort(), false);
        QTest::mouseClick(fWindow->btnLogin, Qt::LeftButton);
        ASSERT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    }

    int TopLevelCount(const QString& text) {
        int n = 0;
        for (int i = 0; i < fWindow->tvFolders->topLevelItemCount(); ++i)
            if (fWindow->tvFolders->topLevelItem(i)->text(0) == text) ++n;
        return n;
    }
};

}  // namespace

TEST_F(AppBrowse, FolderTreeFromTheMailboxList) {
    // Dovecot lists INBOX/Sub before INBOX: still one INBOX, with its child.
    EXPECT_EQ(TopLevelCount(QStringLiteral("INBOX")), 1);
    ASSERT_NE(Folder(QStringLiteral("INBOX"), QStringLiteral("Sub")), nullptr);
    ASSERT_NE(Folder(QStringLiteral("Archive"), QStringLiteral("2025")), nullptr);
    ASSERT_NE(Folder(QStringLiteral("日本語"), QStringLiteral("Unter")), nullptr);
    ASSERT_NE(Folder(QStringLiteral("Entwürfe")), nullptr);
    ASSERT_NE(Folder(QStringLiteral("Quote\"d")), nullptr);
    EXPECT_EQ(fWindow->GetFolderPath(Folder(QStringLiteral("Archive"), QStringLiteral("2025"))),
              "Archive/2025");
    EXPECT_EQ(fWindow->GetFolderPath(nullptr), "");
    EXPECT_FALSE(Folder(QStringLiteral("INBOX"))->icon(0).isNull());
}

TEST_F(AppBrowse, MailboxRowsAndTheMessageView) {
    SelectFolder(Folder(QStringLiteral("INBOX")));
    ASSERT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    QTreeWidget* list = fWindow->lvMessages;
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Welcome to the demo mailbox"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("\"Demo Team\" <team@example.test>"));
    EXPECT_FALSE(list->topLevelItem(0)->text(2).isEmpty());
    EXPECT_GT(list->topLevelItem(0)->data(3, TForm1::kSortRole).toInt(), 300);
    EXPECT_TRUE(list->topLevelItem(0)->text(3).endsWith(QStringLiteral("B")));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Grüße aus München €"));
    EXPECT_EQ(list->topLevelItem(3)->text(0), QStringLiteral("Привет с сервера"));
    EXPECT_EQ(list->topLevelItem(4)->text(0), QStringLiteral("こんにちは"));

    ClickRow(3);
    EXPECT_EQ(fWindow->edtSubject->text(), QStringLiteral("Привет с сервера"));
    EXPECT_TRUE(fWindow->edtFrom->text().contains(QStringLiteral("Иван Петров")))
        << fWindow->edtFrom->text().toStdString();
    EXPECT_TRUE(fWindow->memBody->toPlainText().contains(QStringLiteral("Привет из Москвы!")));
    ClickRow(1);
    EXPECT_TRUE(fWindow->memBody->toPlainText().contains(QStringLiteral("12,50 €")));
    ClickRow(4);
    EXPECT_TRUE(fWindow->memBody->toPlainText().contains(QStringLiteral("こんにちは、世界！")));

    // A click on empty space below the rows clears the view.
    list->scrollToBottom();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(5, list->viewport()->height() - 2));
    Settle();
    EXPECT_EQ(fWindow->edtSubject->text(), QString());
    EXPECT_EQ(fWindow->memBody->toPlainText(), QString());

    // Logout empties the tree, the list and the view.
    ClickRow(0);
    EXPECT_FALSE(fWindow->edtSubject->text().isEmpty());
    QTest::mouseClick(fWindow->btnLogout, Qt::LeftButton);
    EXPECT_EQ(fWindow->tvFolders->topLevelItemCount(), 0);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(fWindow->edtSubject->text(), QString());
}

TEST_F(AppBrowse, EmptyMailboxAndFolderThatHoldsFoldersOnly) {
    SelectFolder(Folder(QStringLiteral("INBOX")));
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 5);
    ClickRow(0);
    ASSERT_FALSE(fWindow->edtSubject->text().isEmpty());
    // 日本語 is listed as \Noselect, only a parent: shown, not opened, and the
    // rows of INBOX are gone.
    QTreeWidgetItem* parent = Folder(QStringLiteral("日本語"));
    EXPECT_FALSE(fWindow->CanOpenFolder(parent));
    EXPECT_TRUE(fWindow->CanOpenFolder(Folder(QStringLiteral("日本語"), QStringLiteral("Unter"))));
    SelectFolder(parent);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 0);
    EXPECT_EQ(fWindow->edtSubject->text(), QString());
    EXPECT_EQ(fWindow->zuImap->CurrentMailBox().Name, "INBOX");  // no SELECT went out
    EXPECT_EQ(fWindow->tvFolders->currentItem(), parent);

    SelectFolder(Folder(QStringLiteral("Empty")));
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 0);
    EXPECT_EQ(fWindow->edtFrom->text(), QString());
    SelectFolder(Folder(QStringLiteral("Archive"), QStringLiteral("2025")));
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 1);
    EXPECT_EQ(fDialogs.Texts(), std::vector<std::string>{});
}

TEST_F(AppBrowse, AddFolderReusesNodes) {
    QTreeWidget* tree = fWindow->tvFolders;
    fWindow->ClearFolders();
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    for (const char* name : {"INBOX/Sent", "INBOX", "INBOX/Drafts", "/Lead", "a/b/c", "a/b"})
        fWindow->AddFolder(name);
    EXPECT_EQ(TopLevelCount(QStringLiteral("INBOX")), 1);
    EXPECT_EQ(Folder(QStringLiteral("INBOX"))->childCount(), 2);
    EXPECT_NE(Folder(QStringLiteral("Lead")), nullptr);  // the leading separator is dropped
    EXPECT_EQ(Folder(QStringLiteral("a"))->child(0)->childCount(), 1);
    EXPECT_EQ(fWindow->GetFolderPath(Folder(QStringLiteral("INBOX"), QStringLiteral("Sent"))),
              "INBOX/Sent");
}
