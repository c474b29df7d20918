// The mail reader's settings: the support page address and the demo account's
// user name and password, kept in an INI file in the user's configuration
// folder. A missing demo key is written with its default on first use, so a
// user finds it there to edit; the support page ("Support/Url") is read when
// the file names one and is otherwise the README found beside the program.
#pragma once

#include <QString>
#include <string>

namespace zu {

struct TzuReaderSettings {
    std::string SupportUrl;
    std::string DemoUserName;
    std::string DemoPassword;

    // Reads the settings from the INI file at `path`, writing the default of
    // each missing key into it first.
    static TzuReaderSettings Load(const QString& path);
    // The user's settings file: <config folder>/zu/zu-imap-reader.ini.
    static QString DefaultPath();
    // The README's file URL: the installed copy (<prefix>/share/doc/zu) next to
    // the program's folder, else the checkout's when run from a build tree;
    // empty when neither is there.
    static std::string DefaultSupportUrl();
};

}  // namespace zu
