// What the window asks of the desktop: modal message dialogs, the default error
// display for exceptions that end an event handler, the dialog that asks where
// to save a file, and opening a web address. Each goes through a replaceable
// hook, so that tests can answer dialogs and see what would have been opened
// without anything blocking on screen.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace zu {

enum class TzuMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation };

// Sets of buttons are bit masks.
enum TzuMsgDlgBtn : std::uint32_t { mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2 };
using TzuMsgDlgButtons = std::uint32_t;

// The answer of a dialog.
enum TzuModalResult : int { mrNone = 0, mrOk = 1, mrYes = 6, mrNo = 7 };

struct TzuMessageDlgRequest {
    std::string Text;
    TzuMsgDlgType Type = TzuMsgDlgType::mtInformation;
    TzuMsgDlgButtons Buttons = mbOK;
    // Shown under a details button; empty: none.
    std::string Details;
};

// Shows a modal message dialog and returns the button chosen. The text is shown
// as given; CR LF pairs break lines.
int MessageDlg(QWidget* parent, const std::string& text, TzuMsgDlgType type,
               TzuMsgDlgButtons buttons, const std::string& details = {});

// Replaces the dialog for the whole process (nullptr restores it); returns the
// previous hook.
using TzuMessageDlgHook = std::function<int(const TzuMessageDlgRequest&)>;
TzuMessageDlgHook SetMessageDlgHook(TzuMessageDlgHook hook);

// The message that the error display shows for `error`.
std::string ExceptionMessage(std::exception_ptr error);

// The default error display: a message box with the exception's message.
void ShowException(QWidget* parent, std::exception_ptr error) noexcept;

// Asks where to save a file, proposing `proposedPath`; empty when cancelled.
std::string SaveFileName(QWidget* parent, const std::string& caption,
                         const std::string& proposedPath);
using TzuSaveFileHook = std::function<std::string(const std::string& proposedPath)>;
TzuSaveFileHook SetSaveFileHook(TzuSaveFileHook hook);

// Opens a document or web address with the desktop's default application.
void ShellOpen(const std::string& address);
using TzuShellOpenHook = std::function<void(const std::string&)>;
TzuShellOpenHook SetShellOpenHook(TzuShellOpenHook hook);

}  // namespace zu
