// What the window tests share: the application object, recorded dialogs and
// shell requests, a private settings file, and a wait that keeps the event loop
// running until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/zuDesktop.h"
#include "app/zuReaderSettings.h"

// Qt's strings in the failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{' << list.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace zu::test {

// Answers every dialog with `Answer` (OK for an information or error box) and
// keeps what was asked.
class TDialogRecorder {
  public:
    TDialogRecorder() {
        fPrevious = SetMessageDlgHook([this](const TzuMessageDlgRequest& r) {
            Requests.push_back(r);
            return (r.Buttons & mbYes) ? Answer : mrOk;
        });
    }
    ~TDialogRecorder() { SetMessageDlgHook(std::move(fPrevious)); }
    TDialogRecorder(const TDialogRecorder&) = delete;
    TDialogRecorder& operator=(const TDialogRecorder&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& r : Requests) texts.push_back(r.Text);
        return texts;
    }

    int Answer = mrNo;
    std::vector<TzuMessageDlgRequest> Requests;

  private:
    TzuMessageDlgHook fPrevious;
};

class TShellRecorder {
  public:
    TShellRecorder() {
        fPrevious = SetShellOpenHook([this](const std::string& a) { Opened.push_back(a); });
    }
    ~TShellRecorder() { SetShellOpenHook(std::move(fPrevious)); }
    TShellRecorder(const TShellRecorder&) = delete;
    TShellRecorder& operator=(const TShellRecorder&) = delete;
    std::vector<std::string> Opened;

  private:
    TzuShellOpenHook fPrevious;
};

// A settings file of its own in a temporary folder; like the demo script, it
// gives the demo account's password unless asked for a bare file.
class TSettingsFile {
  public:
    explicit TSettingsFile(bool demoPassword = true) {
        if (demoPassword)
            QSettings(Path(), QSettings::IniFormat)
                .setValue(QStringLiteral("Demo/Password"), QStringLiteral("demo"));
    }
    QString Path() const { return fDir.filePath(QStringLiteral("zu-imap-reader.ini")); }
    TzuReaderSettings Load() const { return TzuReaderSettings::Load(Path()); }

  private:
    QTemporaryDir fDir;
};

// Runs the event loop until `done` holds or `timeoutMs` passes; says which.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

}  // namespace zu::test
