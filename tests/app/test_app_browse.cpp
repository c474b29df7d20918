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

    QTreeWidgetItem* Folder(const QString& top, const QString& child = {}) {
        for (int i = 0; i < fWindow->tvFolders->topLevelItemCount(); ++i) {
            QTreeWidgetItem* node = fWindow->tvFolders->topLevelItem(i);
            if (node->text(0) != top) continue;
            if (child.isEmpty()) return node;
            for (int k = 0; k < node->childCount(); ++k)
                if (node->child(k)->text(0) == child) return node->child(k);
        }
        return nullptr;
    }
    int TopLevelCount(const QString& text) {
        int n = 0;
        for (int i = 0; i < fWindow->tvFolders->topLevelItemCount(); ++i)
            if (fWindow->tvFolders->topLevelItem(i)->text(0) == text) ++n;
        return n;
    }
    void ClickRow(int row) {
        QTreeWidget* list = fWindow->lvMessages;
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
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
    fWindow->tvFolders->setCurrentItem(Folder(QStringLiteral("INBOX")));
    ASSERT_EQ(fDialogs.Texts(), std::vector<std::string>{});
    QTreeWidget* list = fWindow->lvMessages;
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Welcome to the demo mailbox"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("\"Demo Team\" <team@example.test>"));
    EXPECT_FALSE(list->topLevelItem(0)->text(2).isEmpty());
    EXPECT_GT(list->topLevelItem(0)->text(3).toInt(), 300);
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

TEST_F(AppBrowse, EmptyMailboxAndFailedSelect) {
    fWindow->tvFolders->setCurrentItem(Folder(QStringLiteral("INBOX")));
    ASSERT_EQ(fWindow->lvMessages->topLevelItemCount(), 5);
    // 日本語 is only a parent: its SELECT fails, the server's reply is shown and
    // the rows of INBOX stay.
    fWindow->tvFolders->setCurrentItem(Folder(QStringLiteral("日本語")));
    ASSERT_EQ(fDialogs.Texts().size(), 1u);
    EXPECT_NE(fDialogs.Texts()[0].find(" NO "), std::string::npos) << fDialogs.Texts()[0];
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 5);

    fWindow->tvFolders->setCurrentItem(Folder(QStringLiteral("Empty")));
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 0);
    EXPECT_EQ(fWindow->edtFrom->text(), QString());
    fWindow->tvFolders->setCurrentItem(Folder(QStringLiteral("Archive"), QStringLiteral("2025")));
    EXPECT_EQ(fWindow->lvMessages->topLevelItemCount(), 1);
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
