// The fixtures of the window tests: a window with its own settings file whose
// dialogs are recorded instead of shown, and the same against the run's Dovecot.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/main.h"
#include "app/zuAppTestSupport.h"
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

    static inline std::unique_ptr<TDovecot> fDovecot;
};

}  // namespace zu::test
