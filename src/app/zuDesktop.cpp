#include "app/zuDesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <utility>

#include "base/zuException.h"

namespace zu {

namespace {

TzuMessageDlgHook& DialogHook() {
    static TzuMessageDlgHook hook;
    return hook;
}

TzuShellOpenHook& ShellHook() {
    static TzuShellOpenHook hook;
    return hook;
}

TzuSaveFileHook& SaveHook() {
    static TzuSaveFileHook hook;
    return hook;
}

QMessageBox::Icon IconOf(TzuMsgDlgType type) {
    switch (type) {
        case TzuMsgDlgType::mtWarning:
            return QMessageBox::Warning;
        case TzuMsgDlgType::mtError:
            return QMessageBox::Critical;
        case TzuMsgDlgType::mtConfirmation:
            return QMessageBox::Question;
        case TzuMsgDlgType::mtInformation:
            break;
    }
    return QMessageBox::Information;
}

}  // namespace

int MessageDlg(QWidget* parent, const std::string& text, TzuMsgDlgType type,
               TzuMsgDlgButtons buttons, const std::string& details) {
    if (const TzuMessageDlgHook& hook = DialogHook()) return hook({text, type, buttons, details});

    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(IconOf(type), QApplication::applicationDisplayName(), shown,
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    if (!details.empty()) box.setDetailedText(QString::fromStdString(details));
    if (buttons & mbYes) box.addButton(QMessageBox::Yes);
    if (buttons & mbNo) box.addButton(QMessageBox::No);
    if ((buttons & mbOK) || box.buttons().isEmpty()) box.addButton(QMessageBox::Ok);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        case QMessageBox::Ok:
            return mrOk;
        default:
            return mrNone;
    }
}

TzuMessageDlgHook SetMessageDlgHook(TzuMessageDlgHook hook) {
    return std::exchange(DialogHook(), std::move(hook));
}

std::string ExceptionMessage(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const EzuException& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

void ShowException(QWidget* parent, std::exception_ptr error) noexcept {
    try {
        MessageDlg(parent, ExceptionMessage(error), TzuMsgDlgType::mtError, mbOK);
    } catch (...) {
        // Nothing is left to report a failure of the report to.
    }
}

std::string SaveFileName(QWidget* parent, const std::string& caption,
                         const std::string& proposedPath) {
    if (const TzuSaveFileHook& hook = SaveHook()) return hook(proposedPath);
    return QFileDialog::getSaveFileName(parent, QString::fromStdString(caption),
                                        QString::fromStdString(proposedPath))
        .toStdString();
}

TzuSaveFileHook SetSaveFileHook(TzuSaveFileHook hook) {
    return std::exchange(SaveHook(), std::move(hook));
}

void ShellOpen(const std::string& address) {
    if (const TzuShellOpenHook& hook = ShellHook()) return hook(address);
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(address)));
}

TzuShellOpenHook SetShellOpenHook(TzuShellOpenHook hook) {
    return std::exchange(ShellHook(), std::move(hook));
}

}  // namespace zu
