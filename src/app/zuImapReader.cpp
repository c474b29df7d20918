// The mail reader: one window, run until it is closed; with --check, the window
// runs without a screen through the steps a user would take and then exits.
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/main.h"
#include "app/zuApplication.h"
#include "app/zuReaderCheck.h"

namespace {

bool AskedForCheck(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = AskedForCheck(argc, argv);
    // The check needs no screen; a platform the caller names still wins.
    if (check && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zu::TzuApplication app(argc, argv);
    zu::TzuReaderSettings settings =
        zu::TzuReaderSettings::Load(zu::TzuReaderSettings::DefaultPath());
    if (!check) {
        zu::TForm1 Form1(settings);
        Form1.show();
        return app.exec();
    }

    zu::TzuCheckOptions options;
    try {
        options = zu::TzuCheckOptions::Parse(app.arguments().mid(1));
    } catch (const zu::EzuException& e) {
        std::cerr << "zu-imap-reader: " << e.Message() << "\n"
                  << zu::TzuCheckOptions::Usage() << "\n";
        return 2;
    }
    // The window as at a first start (the demo account, its password), and
    // nothing of the check goes back into the user's file.
    settings.HasConnection = false;
    settings.Path.clear();
    zu::TForm1 Form1(settings);
    Form1.show();
    int result = 1;
    zu::TzuReaderCheck run(Form1, std::move(options), std::cout);
    QTimer::singleShot(0, &Form1, [&] {
        result = run.Run();
        QCoreApplication::quit();
    });
    app.exec();
    return result;
}
