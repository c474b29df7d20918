// The application object of the mail reader: installs the window's host-loop
// hook for its lifetime and shows every exception that reaches the event loop
// in the default error display instead of ending the process.
#pragma once

#include <QApplication>

#include "app/zuQtHostLoop.h"

namespace zu {

class TzuApplication : public QApplication {
  public:
    TzuApplication(int& argc, char** argv);
    ~TzuApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    TzuQtHostLoop& HostLoop() { return fHostLoop; }

  private:
    TzuQtHostLoop fHostLoop;
    TzuHostLoopInstall fInstall{fHostLoop};
};

}  // namespace zu
