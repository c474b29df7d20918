#include "app/zuReaderSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace zu {

namespace {

struct TDefault {
    const char* Key;
    const char* Value;
    std::string TzuReaderSettings::*Field;
};

// The demo account is the one the project's demo server creates.
const TDefault kDefaults[] = {
    {"Demo/UserName", "demo", &TzuReaderSettings::DemoUserName},
    {"Demo/Password", "demo", &TzuReaderSettings::DemoPassword},
};

const QString kSupportUrlKey = QStringLiteral("Support/Url");

QString LocalFileUrl(const QString& path) {
    return QUrl::fromLocalFile(QDir::cleanPath(path)).toString();
}

}  // namespace

std::string TzuReaderSettings::DefaultSupportUrl() {
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString installed = bin.absoluteFilePath(QStringLiteral("../share/doc/zu/README.md"));
    if (QFileInfo::exists(installed)) return LocalFileUrl(installed).toStdString();
    // Run from a build tree: the checkout is a few folders up.
    QDir dir = bin;
    for (int up = 0; up < 6; ++up) {
        const QString readme = dir.filePath(QStringLiteral("README.md"));
        if (QFileInfo::exists(readme) && QFileInfo(dir.filePath(QStringLiteral("src/app"))).isDir())
            return LocalFileUrl(readme).toStdString();
        if (!dir.cdUp()) break;
    }
    return {};
}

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
    // Where the README lives depends on where the program is, so the default is
    // found afresh at each start and never written: a moved or reinstalled
    // reader must not keep opening an old path.
    settings.SupportUrl = ini.contains(kSupportUrlKey)
                              ? ini.value(kSupportUrlKey).toString().toStdString()
                              : DefaultSupportUrl();
    return settings;
}

QString TzuReaderSettings::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/zu/zu-imap-reader.ini");
}

}  // namespace zu
