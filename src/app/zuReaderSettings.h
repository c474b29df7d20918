// The mail reader's settings, kept in an INI file in the user's configuration
// folder that only its owner may read (mode 0600): the support page address,
// the demo account, the connection of the last successful login, and the
// window's size, splitter positions and column widths.
//
// The demo user name is written with its default on first use, so a user finds
// it there to edit. No password is ever written by the reader: the demo
// password ("Demo/Password") is read when the file has one (the demo script
// writes it). The support page ("Support/Url") is read when the file names one
// and is otherwise the README found beside the program.
//
// How to log in is read afresh at each Login: "Login/UseSasl" and
// "Login/SaslOnly" (both off unless set) and "Login/Authorization", a token
// for XOAUTH2 that only the user puts there; the reader never writes it.
//
// So is the SOCKS proxy the connection goes through: "Proxy/Type" (SOCKS4,
// SOCKS4a or SOCKS5; SOCKS5 when empty), "Proxy/Server" (no proxy when
// empty), "Proxy/Port" (1080 when empty), "Proxy/UserName", "Proxy/Password"
// and "Proxy/NeedResolveIP" (whether the proxy resolves the server's name; yes
// when empty). The reader writes none of them.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "base/zuSecret.h"

namespace zu {

class TzuFirewallSettings;

// What a successful login remembers for the next start.
struct TzuRememberedConnection {
    std::string Server;
    std::string Port;
    bool UseTLS = true;
    std::string UserName;
};

// The SASL choices of a login.
struct TzuLoginSettings {
    bool UseSasl = false;
    bool SaslOnly = false;
    TzuSecret Authorization;
};

// The SOCKS proxy of a login, as the settings file spells it.
struct TzuProxySettings {
    std::string Type;
    std::string Server;
    std::string Port;
    std::string UserName;
    TzuSecret Password;
    std::string NeedResolveIP;

    // Sets the client's firewall from these; an empty Server means none. A
    // type or port the file gets wrong is left for the client to refuse when
    // it connects ("Unsupported firewall type", "Invalid port number").
    void ApplyTo(TzuFirewallSettings& firewall) const;
};

struct TzuReaderSettings {
    // The file these settings came from and go back to; empty: nowhere.
    QString Path;
    std::string SupportUrl;
    std::string DemoUserName;
    std::string DemoPassword;
    // The DNS server ("HOST" or "HOST:PORT") asked for the keys of DKIM
    // signatures; empty: the system's ("Dkim/DnsServer", written empty on
    // first use so that a user finds it).
    std::string DkimDnsServer;
    // How long the key look-ups of one message's DKIM signatures may take
    // together, in milliseconds; after it the verdict says that the signer's
    // name server did not answer ("Dkim/TimeBudget", in seconds: 10 unless the
    // file gives a number above 0 and up to 3600; written on first use).
    int DkimTimeBudget = kDefaultDkimTimeBudget;
    static constexpr int kDefaultDkimTimeBudget = 10000;
    // Set once a login has succeeded.
    bool HasConnection = false;
    TzuRememberedConnection Connection;
    // As the widgets save them; empty before the first close.
    QByteArray WindowGeometry;
    QByteArray FolderSplitter;
    QByteArray MessageSplitter;
    QByteArray MessageColumns;

    // Reads the settings from the INI file at `path`, writing the default of
    // each missing key into it first.
    static TzuReaderSettings Load(const QString& path);
    // The user's settings file: <config folder>/zu/zu-imap-reader.ini.
    static QString DefaultPath();
    // The README's file URL: the installed copy (<prefix>/share/doc/zu) next to
    // the program's folder, else the checkout's when run from a build tree;
    // empty when neither is there.
    static std::string DefaultSupportUrl();

    // The SASL choices as the file at Path holds them now.
    TzuLoginSettings LoadLogin() const;
    // The proxy as the file at Path holds it now.
    TzuProxySettings LoadProxy() const;

    // Writes the remembered connection, or the window's layout, into Path.
    void SaveConnection() const;
    void SaveLayout() const;
};

}  // namespace zu
