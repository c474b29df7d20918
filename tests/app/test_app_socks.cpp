// The reader through a SOCKS proxy named in its settings file: none unless the
// file names one, a SOCKS5 login through microsocks to the run's Dovecot, and a
// refused proxy login told in words that never show the password.
#include <gtest/gtest.h>

#include <QSettings>

#include "app/zuWindowFixture.h"
#include "net/zuSocks.h"
#include "net/zuSocksTestProxy.h"

using namespace zu;

namespace {

class AppSocks : public zu::test::TWindowOnDovecot {
  protected:
    static void SetUpTestSuite() {
        TWindowOnDovecot::SetUpTestSuite();
        fPeers = std::make_unique<zu::test::TSocksPeers>();
    }
    static void TearDownTestSuite() {
        fPeers.reset();
        TWindowOnDovecot::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(fPeers->Running()) << fPeers->Output();
        TWindowOnDovecot::SetUp();
    }
    // The proxy is microsocks unless `port` names another.
    void NameProxy(const std::string& password, int port = 0) {
        QSettings ini(fSettings.Path(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Proxy/Type"), QStringLiteral("SOCKS5"));
        ini.setValue(QStringLiteral("Proxy/Server"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Proxy/Port"), port != 0 ? port : fPeers->MicrosocksPort());
        ini.setValue(QStringLiteral("Proxy/UserName"), QString::fromStdString(fPeers->User()));
        ini.setValue(QStringLiteral("Proxy/Password"), QString::fromStdString(password));
    }
    // Everything the window has put in front of the user.
    std::string Shown() const {
        std::string all =
            fWindow->lblStatus->text().toStdString() + "\n" + fWindow->windowTitle().toStdString();
        for (const auto& r : fDialogs.Requests) all += "\n" + r.Text + "\n" + r.Details;
        return all;
    }

    static inline std::unique_ptr<zu::test::TSocksPeers> fPeers;
};

}  // namespace

TEST_F(AppSocks, WithoutAProxyInTheFileTheReaderGoesStraightToTheServer) {
    LoginAsReader();
    EXPECT_TRUE(fWindow->zuImap->FirewallSettings().Server().empty());
    EXPECT_EQ(fWindow->zuImap->GetConnection().PeerPort(), fDovecot->PlainPort());
    // Nothing of a proxy is written for the user to find.
    const QSettings ini(fSettings.Path(), QSettings::IniFormat);
    for (const QString& key : ini.allKeys())
        EXPECT_FALSE(key.startsWith(QStringLiteral("Proxy/"))) << key.toStdString();
}

TEST_F(AppSocks, AProxyInTheFileCarriesTheSession) {
    NameProxy(fPeers->Password());
    LoginAsReader();
    auto& c = fWindow->zuImap->GetConnection();
    EXPECT_EQ(c.PeerPort(), fPeers->MicrosocksPort());
    auto* socks = dynamic_cast<TzuSocks5NetworkStream*>(&c.NetworkStream());
    ASSERT_NE(socks, nullptr);
    EXPECT_EQ(socks->State(), TzuSocksNetworkStream::ssTunnel);
    EXPECT_NE(Folder(QStringLiteral("INBOX")), nullptr);
    EXPECT_EQ(Shown().find(fPeers->Password()), std::string::npos) << Shown();
}

TEST_F(AppSocks, ARefusedProxyLoginIsToldWithoutThePassword) {
    const std::string password = "not-the-proxy-password";
    NameProxy(password);
    Panel(fDovecot->PlainPort(), kUser, kPassword);
    Click(fWindow->btnLogin);
    Settle();
    EXPECT_FALSE(fWindow->zuImap->Active());
    ASSERT_EQ(fDialogs.Requests.size(), 1u);
    EXPECT_EQ(fDialogs.Requests[0].Text,
              "The SOCKS proxy did not open the way to the server: SOCKS error: authentication "
              "failed.");
    EXPECT_EQ(Shown().find(password), std::string::npos) << Shown();
}

TEST_F(AppSocks, AProxyThatTakesNoConnectionIsNamedRatherThanTheServer) {
    const int closed = zu::test::ClosedPort();
    NameProxy(fPeers->Password(), closed);
    Panel(fDovecot->PlainPort(), kUser, kPassword);
    Click(fWindow->btnLogin);
    Settle();
    EXPECT_FALSE(fWindow->zuImap->Active());
    ASSERT_EQ(fDialogs.Requests.size(), 1u);
    EXPECT_EQ(fDialogs.Requests[0].Text,
              "The SOCKS proxy \"127.0.0.1\" does not accept "
              "connections on port " +
                  std::to_string(closed) + ".");
}
