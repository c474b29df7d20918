#include "app/zuReaderSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <functional>

#include "net/zuFirewallSettings.h"

namespace zu {

namespace {

const QString kDemoUserKey = QStringLiteral("Demo/UserName");
const QString kDemoPasswordKey = QStringLiteral("Demo/Password");
const QString kSupportUrlKey = QStringLiteral("Support/Url");
const QString kDkimDnsServerKey = QStringLiteral("Dkim/DnsServer");
const QString kDkimTimeBudgetKey = QStringLiteral("Dkim/TimeBudget");
const QString kServerKey = QStringLiteral("Connection/Server");
const QString kPortKey = QStringLiteral("Connection/Port");
const QString kUseTlsKey = QStringLiteral("Connection/UseTLS");
const QString kUserKey = QStringLiteral("Connection/UserName");
const QString kUseSaslKey = QStringLiteral("Login/UseSasl");
const QString kSaslOnlyKey = QStringLiteral("Login/SaslOnly");
const QString kAuthorizationKey = QStringLiteral("Login/Authorization");
const QString kProxyTypeKey = QStringLiteral("Proxy/Type");
const QString kProxyServerKey = QStringLiteral("Proxy/Server");
const QString kProxyPortKey = QStringLiteral("Proxy/Port");
const QString kProxyUserKey = QStringLiteral("Proxy/UserName");
const QString kProxyPasswordKey = QStringLiteral("Proxy/Password");
const QString kProxyResolveKey = QStringLiteral("Proxy/NeedResolveIP");
const QString kGeometryKey = QStringLiteral("Window/Geometry");
const QString kFolderSplitterKey = QStringLiteral("Window/FolderSplitter");
const QString kMessageSplitterKey = QStringLiteral("Window/MessageSplitter");
const QString kColumnsKey = QStringLiteral("Window/MessageColumns");

// The demo account is the one the project's demo server creates.
const char* const kDefaultDemoUser = "demo";

QString LocalFileUrl(const QString& path) {
    return QUrl::fromLocalFile(QDir::cleanPath(path)).toString();
}

std::string Text(const QSettings& ini, const QString& key) {
    return ini.value(key).toString().toStdString();
}

TzuSecret SecretText(const QSettings& ini, const QString& key) {
    std::string text = Text(ini, key);
    return TzuSecret::Take(text);
}

// The file holds what the user typed and where they log in: it is created for
// its owner alone, before anything is written into it, and kept so when the
// settings object replaces it on saving.
void MakePrivate(const QString& path) {
    if (path.isEmpty()) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(name.constData(), 0600);
}

void Write(const QString& path, const std::function<void(QSettings&)>& write) {
    if (path.isEmpty()) return;
    MakePrivate(path);
    {
        QSettings ini(path, QSettings::IniFormat);
        write(ini);
        ini.sync();
    }
    MakePrivate(path);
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
    // A build tree elsewhere (under /tmp, say): the checkout it was built from,
    // while that is still there.
    const QString checkout = QString::fromUtf8(ZU_CHECKOUT_README);
    if (QFileInfo(checkout).isFile()) return LocalFileUrl(checkout).toStdString();
    return {};
}

TzuReaderSettings TzuReaderSettings::Load(const QString& path) {
    TzuReaderSettings settings;
    settings.Path = path;
    MakePrivate(path);
    QSettings ini(path, QSettings::IniFormat);
    if (!ini.contains(kDemoUserKey) || !ini.contains(kDkimDnsServerKey) ||
        !ini.contains(kDkimTimeBudgetKey)) {
        if (!ini.contains(kDemoUserKey))
            ini.setValue(kDemoUserKey, QString::fromLatin1(kDefaultDemoUser));
        if (!ini.contains(kDkimDnsServerKey)) ini.setValue(kDkimDnsServerKey, QString());
        if (!ini.contains(kDkimTimeBudgetKey))
            ini.setValue(kDkimTimeBudgetKey, kDefaultDkimTimeBudget / 1000);
        ini.sync();
        MakePrivate(path);
    }
    settings.DkimDnsServer = Text(ini, kDkimDnsServerKey);
    {
        // Seconds, a fraction allowed; no limit at all is no choice: a name
        // server that never answers would hold each signature for its own
        // time-out.
        bool ok = false;
        const double seconds = ini.value(kDkimTimeBudgetKey).toString().trimmed().toDouble(&ok);
        if (ok && seconds > 0 && seconds <= 3600)
            settings.DkimTimeBudget = std::max(1, static_cast<int>(seconds * 1000));
    }
    settings.DemoUserName = Text(ini, kDemoUserKey);
    settings.DemoPassword = Text(ini, kDemoPasswordKey);
    // Where the README lives depends on where the program is, so the default is
    // found afresh at each start and never written: a moved or reinstalled
    // reader must not keep opening an old path.
    settings.SupportUrl =
        ini.contains(kSupportUrlKey) ? Text(ini, kSupportUrlKey) : DefaultSupportUrl();
    settings.HasConnection = ini.contains(kServerKey);
    if (settings.HasConnection) {
        settings.Connection.Server = Text(ini, kServerKey);
        settings.Connection.Port = Text(ini, kPortKey);
        settings.Connection.UseTLS = ini.value(kUseTlsKey, true).toBool();
        settings.Connection.UserName = Text(ini, kUserKey);
    }
    settings.WindowGeometry = ini.value(kGeometryKey).toByteArray();
    settings.FolderSplitter = ini.value(kFolderSplitterKey).toByteArray();
    settings.MessageSplitter = ini.value(kMessageSplitterKey).toByteArray();
    settings.MessageColumns = ini.value(kColumnsKey).toByteArray();
    return settings;
}

TzuLoginSettings TzuReaderSettings::LoadLogin() const {
    TzuLoginSettings login;
    if (Path.isEmpty()) return login;
    const QSettings ini(Path, QSettings::IniFormat);
    login.UseSasl = ini.value(kUseSaslKey, false).toBool();
    login.SaslOnly = ini.value(kSaslOnlyKey, false).toBool();
    login.Authorization = SecretText(ini, kAuthorizationKey);
    return login;
}

TzuProxySettings TzuReaderSettings::LoadProxy() const {
    TzuProxySettings proxy;
    if (Path.isEmpty()) return proxy;
    const QSettings ini(Path, QSettings::IniFormat);
    proxy.Type = Text(ini, kProxyTypeKey);
    proxy.Server = Text(ini, kProxyServerKey);
    proxy.Port = Text(ini, kProxyPortKey);
    proxy.UserName = Text(ini, kProxyUserKey);
    proxy.Password = SecretText(ini, kProxyPasswordKey);
    proxy.NeedResolveIP = Text(ini, kProxyResolveKey);
    return proxy;
}

void TzuProxySettings::ApplyTo(TzuFirewallSettings& firewall) const {
    firewall.Reset();
    const QString server = QString::fromStdString(Server).trimmed();
    if (server.isEmpty()) return;
    firewall.SetServer(server.toStdString());
    const QString type = QString::fromStdString(Type).trimmed();
    if (type.isEmpty() || type.compare(QLatin1String("SOCKS5"), Qt::CaseInsensitive) == 0)
        firewall.SetFirewallType(TzuFirewallType::ftSocks5);
    else if (type.compare(QLatin1String("SOCKS4"), Qt::CaseInsensitive) == 0)
        firewall.SetFirewallType(TzuFirewallType::ftSocks4);
    else if (type.compare(QLatin1String("SOCKS4a"), Qt::CaseInsensitive) == 0)
        firewall.SetFirewallType(TzuFirewallType::ftSocks4a);
    else
        // No protocol of ours: the client says so at Login.
        firewall.SetFirewallType(static_cast<TzuFirewallType>(0xFF));
    const QString port = QString::fromStdString(Port).trimmed();
    if (!port.isEmpty()) {
        bool ok = false;
        const int value = port.toInt(&ok);
        firewall.SetPort(ok ? value : -1);
    }
    firewall.SetUserName(UserName);
    firewall.SetPassword(Password);
    const QString resolve = QString::fromStdString(NeedResolveIP).trimmed();
    if (!resolve.isEmpty()) firewall.SetNeedResolveIP(QVariant(resolve).toBool());
}

void TzuReaderSettings::SaveConnection() const {
    Write(Path, [this](QSettings& ini) {
        ini.setValue(kServerKey, QString::fromStdString(Connection.Server));
        ini.setValue(kPortKey, QString::fromStdString(Connection.Port));
        ini.setValue(kUseTlsKey, Connection.UseTLS);
        ini.setValue(kUserKey, QString::fromStdString(Connection.UserName));
    });
}

void TzuReaderSettings::SaveLayout() const {
    Write(Path, [this](QSettings& ini) {
        ini.setValue(kGeometryKey, WindowGeometry);
        ini.setValue(kFolderSplitterKey, FolderSplitter);
        ini.setValue(kMessageSplitterKey, MessageSplitter);
        ini.setValue(kColumnsKey, MessageColumns);
    });
}

QString TzuReaderSettings::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/zu/zu-imap-reader.ini");
}

}  // namespace zu
