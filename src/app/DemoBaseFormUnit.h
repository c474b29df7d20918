// The base form of the samples: a clickable banner across the top that opens the
// support page, and the panel below it that holds the derived window's
// controls. It also runs every event handler of the window, so that an
// exception ending a handler reaches the default error display, and it keeps
// the window alive while a handler waits for the network.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <exception>
#include <functional>
#include <string>

namespace zu {

// A picture that reports clicks.
class TzuImage : public QLabel {
  public:
    explicit TzuImage(QWidget* parent = nullptr);
    std::function<void()> OnClick;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TzuDemoBaseForm : public QWidget {
  public:
    explicit TzuDemoBaseForm(std::string supportUrl, QWidget* parent = nullptr);
    ~TzuDemoBaseForm() override;

    // The address of the support web page.
    virtual std::string GetSupportUrl() const;

    void imLogoLeftClick();

    // Runs an event handler: its exception is shown in the default error
    // display, and a close asked for meanwhile is carried out once the
    // outermost handler has returned.
    void RunHandler(const std::function<void()>& handler);
    template <typename F>
    std::function<void()> Handler(F handler) {
        return [this, handler] { RunHandler(handler); };
    }
    bool HandlerRunning() const { return fHandlerDepth > 0; }

    QFrame* pnlLogo;
    TzuImage* imLogoLeft;
    TzuImage* imLogoMiggle;
    TzuImage* imLogoRight;
    QFrame* pnlMain;

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Called when the window is closed while a handler waits: make that wait
    // end. The window closes once the handler has returned.
    virtual void AbortWaits() {}
    // Shows the exception that ended a handler: the default error display.
    virtual void ShowError(std::exception_ptr error);

  private:
    std::string fSupportUrl;
    int fHandlerDepth = 0;
    bool fClosePending = false;
};

}  // namespace zu
