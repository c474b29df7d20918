// The fixture of the window tests that run against the private Dovecot: one
// server for the suite, and for each test a window with its own settings file
// whose dialogs are recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/main.h"
#include "app/zuAppTestSupport.h"
#include "imap/zuImapTestServers.h"

namespace zu::test {

class TWindowOnDovecot : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fDovecot = std::make_unique<TDovecot>(); }
    static void TearDownTestSuite() { fDovecot.reset(); }

    void SetUp() override {
        ASSERT_TRUE(fDovecot->Running()) << fDovecot->Output();
        fWindow = std::make_unique<TForm1>(fSettings.Load());
        fWindow->show();
    }

    // Points the connection panel at the server on `port` of 127.0.0.1.
    void Connect(int port, bool useTls) {
        fWindow->edtServer->setText(QStringLiteral("127.0.0.1"));
        fWindow->edtPort->setText(QString::number(port));
        fWindow->cbUseTLS->setChecked(useTls);
    }

    static inline std::unique_ptr<TDovecot> fDovecot;
    TSettingsFile fSettings;
    TDialogRecorder fDialogs;
    std::unique_ptr<TForm1> fWindow;
};

}  // namespace zu::test
