#include "app/zuReaderSettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace zu {

namespace {

struct TDefault {
    const char* Key;
    const char* Value;
    std::string TzuReaderSettings::*Field;
};

// The demo account is the one the project's demo server creates.
const TDefault kDefaults[] = {
    {"Support/Url", "file://" ZU_SOURCE_DIR "/README.md", &TzuReaderSettings::SupportUrl},
    {"Demo/UserName", "demo", &TzuReaderSettings::DemoUserName},
    {"Demo/Password", "demo", &TzuReaderSettings::DemoPassword},
};

}  // namespace

TzuReaderSettings TzuReaderSettings::Load(const QString& path) {
    QSettings ini(path, QSettings::IniFormat);
    TzuReaderSettings settings;
    bool added = false;
    for (const TDefault& d : kDefaults) {
        const QString key = QString::fromLatin1(d.Key);
        if (!ini.contains(key)) {
            ini.setValue(key, QString::fromUtf8(d.Value));
            added = true;
        }
        settings.*d.Field = ini.value(key).toString().toStdString();
    }
    if (added) ini.sync();
    return settings;
}

QString TzuReaderSettings::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/zu/zu-imap-reader.ini");
}

}  // namespace zu
