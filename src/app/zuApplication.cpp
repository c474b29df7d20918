#include "app/zuApplication.h"

#include "app/zuDesktop.h"

namespace zu {

TzuApplication::TzuApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("zu-imap-reader"));
    fHostLoop.OnTimerException = [](std::exception_ptr e) { ShowException(nullptr, e); };
}

TzuApplication::~TzuApplication() = default;

bool TzuApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(nullptr, std::current_exception());
        return false;
    }
}

}  // namespace zu
