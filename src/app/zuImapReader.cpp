// The mail reader: one window, run until it is closed.
#include "app/main.h"
#include "app/zuApplication.h"

int main(int argc, char** argv) {
    zu::TzuApplication app(argc, argv);
    const zu::TzuReaderSettings settings =
        zu::TzuReaderSettings::Load(zu::TzuReaderSettings::DefaultPath());
    zu::TForm1 Form1(settings);
    Form1.show();
    return app.exec();
}
