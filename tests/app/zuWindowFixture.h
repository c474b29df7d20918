// The fixtures of the window tests: a window with its own settings file whose
// dialogs are recorded instead of shown, and the same against the run's Dovecot.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/zuAppTestSupport.h"
#include "app/zuReaderMailbox.h"
#include "imap/zuImapTestServers.h"

namespace zu::test {

// For what needs no IMAP server (or brings a scripted one).
class TWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fWindow = std::make_unique<TForm1>(fSettings.Load());
        fWindow->show();
    }

    // Points the connection panel at the server on `port` of 127.0.0.1.
    void Connect(int port, bool useTls) {
        fWindow->edtServer->setText(QStringLiteral("127.0.0.1"));
        fWindow->edtPort->setText(QString::number(port));
        fWindow->cbUseTLS->setChecked(useTls);
    }
    // Fills the connection panel for a plain connection to 127.0.0.1.
    void Panel(int port, const char* user, const char* password) {
        Connect(port, false);
        fWindow->edtUser->setText(QString::fromUtf8(user));
        fWindow->edtPassword->setText(QString::fromUtf8(password));
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Lets the queued work of the window run until nothing is left to do.
    void Settle() {
        ASSERT_TRUE(WaitFor([this] { return fWindow->Idle(); }));
    }
    // Makes `node` the tree's current folder, as the keyboard would, and waits
    // for its list.
    void SelectFolder(QTreeWidgetItem* node) {
        fWindow->tvFolders->setCurrentItem(node);
        Settle();
    }
    // The node of a top-level folder, or of one of its children.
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
    // A click on a row of the message list, at its middle.
    void ClickRow(int row) {
        QTreeWidget* list = fWindow->lvMessages;
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
        Settle();
    }

    // Clicks `button` once `server` has received its first command line, that
    // is while the window waits for the reply.
    void ClickWhenReceived(TScriptedServer& server, QPushButton* button) {
        auto* poll = new QTimer(fWindow.get());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, &server, button] {
            if (server.Received().empty()) return;
            poll->stop();
            poll->deleteLater();
            fClickedDuringWait = fWindow->HandlerRunning();
            Click(button);
        });
        poll->start(10);
    }

    TSettingsFile fSettings;
    TDialogRecorder fDialogs;
    std::unique_ptr<TForm1> fWindow;
    bool fClickedDuringWait = false;
};

// The same against the run's Dovecot. A fixture derived from this one calls
// its SetUp first and returns when it failed (HasFatalFailure): without a
// server there is no window.
class TWindowOnDovecot : public TWindowFixture {
  protected:
    static void SetUpTestSuite() { fDovecot = std::make_unique<TDovecot>(); }
    static void TearDownTestSuite() { fDovecot.reset(); }

    void SetUp() override {
        ASSERT_TRUE(fDovecot->Running()) << fDovecot->Output();
        TWindowFixture::SetUp();
    }

    // The window tests' own account, which the tests give mailboxes of their
    // own: the name is unique to this program run, so tests running side by
    // side against the one server never meet.
    static constexpr const char* kUser = kReaderUser;
    static constexpr const char* kPassword = kReaderPassword;
    static std::string UniqueName(const std::string& stem) { return ReaderMailboxName(stem); }
    // Creates the mailbox `name` of the account holding `messages`; a message
    // whose flag is set comes as already read.
    static void MakeMailbox(const std::string& name, const std::vector<std::string>& messages,
                            const std::vector<bool>& seen = {}) {
        MakeReaderMailbox(*fDovecot, kUser, name, messages, seen);
    }
    // Logs in to the account and waits for the folders.
    void LoginAsReader() {
        Panel(fDovecot->PlainPort(), kUser, kPassword);
        Click(fWindow->btnLogin);
        ASSERT_TRUE(fWindow->zuImap->Active()) << ::testing::PrintToString(fDialogs.Texts());
        Settle();
    }

    static inline std::unique_ptr<TDovecot> fDovecot;
};

}  // namespace zu::test
