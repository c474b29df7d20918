// The certificate prompt of the window against the private Dovecot's TLS port,
// whose certificate is self-signed: asked once per login, bound to the
// certificate that was accepted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/zuWindowFixture.h"
#include "net/zuCertificate.h"

using namespace zu;

namespace {

class AppTls : public zu::test::TWindowOnDovecot {
  protected:
    void SetUp() override {
        TWindowOnDovecot::SetUp();
        if (HasFatalFailure()) return;
        Connect(fDovecot->TlsPort(), true);
    }
};

}  // namespace

TEST_F(AppTls, YesAcceptsTheCertificateForThisLogin) {
    fDialogs.Answer = mrYes;
    QTest::mouseClick(fWindow->btnLogin, Qt::LeftButton);
    ASSERT_EQ(fDialogs.Requests.size(), 1u);
    const std::string& text = fDialogs.Requests[0].Text;
    EXPECT_TRUE(text.ends_with("\r\n Do you wish to proceed ?")) << text;
    EXPECT_TRUE(fWindow->zuImap->Active());
    EXPECT_EQ(fWindow->zuImap->ConnectionState(), TzuImapState::imsAuthenticated);
    EXPECT_GT(fWindow->tvFolders->topLevelItemCount(), 0);

    // The next login asks again: the answer was for that attempt only.
    QTest::mouseClick(fWindow->btnLogout, Qt::LeftButton);
    QTest::mouseClick(fWindow->btnLogin, Qt::LeftButton);
    EXPECT_EQ(fDialogs.Requests.size(), 2u);
    EXPECT_TRUE(fWindow->zuImap->Active());
}

TEST_F(AppTls, NoFailsTheLogin) {
    fDialogs.Answer = mrNo;
    QTest::mouseClick(fWindow->btnLogin, Qt::LeftButton);
    // The prompt, then the TLS layer's error in the error display.
    ASSERT_EQ(fDialogs.Requests.size(), 2u);
    EXPECT_TRUE(fDialogs.Requests[0].Text.ends_with("Do you wish to proceed ?"));
    EXPECT_FALSE(fDialogs.Requests[1].Text.empty());
    EXPECT_FALSE(fWindow->zuImap->Active());
    EXPECT_TRUE(fWindow->btnLogin->isEnabled());
}

TEST_F(AppTls, AcceptanceIsBoundToTheCertificate) {
    const std::string other = (fDovecot->Dir() / "other.pem").string();
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other -keyout " +
        (fDovecot->Dir() / "other.key").string() + " -out " + other + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto first = TzuCertificate::LoadFromFile((fDovecot->Dir() / "cert.pem").string());
    auto second = TzuCertificate::LoadFromFile(other);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(CertificateFingerprint(*first).size(), 64u);

    fDialogs.Answer = mrYes;
    fWindow->CertificateAccepted = false;
    bool verified = false;
    fWindow->zuImapVerifyServer(nullptr, *first, "untrusted", 1, verified);
    EXPECT_TRUE(verified);
    verified = false;
    fWindow->zuImapVerifyServer(nullptr, *first, "untrusted", 1, verified);
    EXPECT_TRUE(verified);
    EXPECT_EQ(fDialogs.Requests.size(), 1u);  // the same certificate: not asked again
    fDialogs.Answer = mrNo;
    verified = false;
    fWindow->zuImapVerifyServer(nullptr, *second, "untrusted", 1, verified);
    EXPECT_FALSE(verified);
    EXPECT_EQ(fDialogs.Requests.size(), 2u);  // another one is
}
