// The certificate prompt of the window against the private Dovecot's TLS port,
// whose certificate is self-signed: asked once per login, bound to the
// certificate that was accepted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/zuCertificatePrompt.h"
#include "app/zuWindowFixture.h"
#include "net/zuCertificate.h"
#include "net/zuSspi.h"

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
    // What the user needs to decide: the problem and the certificate itself.
    auto cert = TzuCertificate::LoadFromFile((fDovecot->Dir() / "cert.pem").string());
    ASSERT_TRUE(cert);
    std::string colons;
    for (std::size_t i = 0; i < cert->FingerprintSha256().size(); i += 2)
        colons += (i ? ":" : "") + cert->FingerprintSha256().substr(i, 2);
    for (const std::string& part :
         {std::string("not issued by an authority this computer trusts"),
          "\r\nSubject: " + cert->IssuedTo(), "\r\nIssuer: " + cert->IssuedBy(),
          std::string("\r\nValid from "), "\r\nSHA-256 fingerprint: " + colons})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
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
    EXPECT_TRUE(
        fDialogs.Requests[1].Text.starts_with("The server's certificate was not accepted: "))
        << fDialogs.Requests[1].Text;
    EXPECT_FALSE(fDialogs.Requests[1].Details.empty());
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

TEST_F(AppTls, ClosingTheWindowDuringThePromptAnswersNo) {
    // The user closes the window while the question is on screen, then the
    // question goes away (with Yes, had it stayed).
    fDialogs.Answer = mrYes;
    auto previous = SetMessageDlgHook([&](const TzuMessageDlgRequest& r) {
        fDialogs.Requests.push_back(r);
        fWindow->close();
        return mrYes;
    });
    QTest::mouseClick(fWindow->btnLogin, Qt::LeftButton);
    SetMessageDlgHook(std::move(previous));
    EXPECT_EQ(fDialogs.Requests.size(), 1u);  // the prompt, and no error after it
    EXPECT_FALSE(fWindow->zuImap->Active());
    EXPECT_FALSE(fWindow->CertificateAccepted);
    EXPECT_TRUE(zu::test::WaitFor([&] { return !fWindow->isVisible(); }));
}

TEST_F(AppTls, EveryProblemOfTheCertificateIsListed) {
    // Self-signed and made out to another name: both are told, not the first
    // only.
    const std::string other =
        (fDovecot->Dir() / ("other-" + std::to_string(getpid()) + ".pem")).string();
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other.test -keyout " + other +
        ".key -out " + other + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto cert = TzuCertificate::LoadFromFile(other);
    ASSERT_TRUE(cert);
    TzuCertificateCheck check;
    check.TargetName = "localhost";
    const auto problems =
        CertificateProblems(*cert, zuCERT_E_UNTRUSTEDROOT, "self-signed certificate", check);
    ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
    EXPECT_EQ(problems[0],
              "- It is not issued by an authority this computer trusts (self-signed certificate)");
    EXPECT_EQ(problems[1],
              "- It is made out to another name than \"localhost\" (hostname mismatch)");
    // A name that matches leaves the issuer alone.
    check.TargetName = "other.test";
    EXPECT_EQ(
        CertificateProblems(*cert, zuCERT_E_UNTRUSTEDROOT, "self-signed certificate", check).size(),
        1u);
}

TEST_F(AppTls, TlsAgainstThePlainPortSaysSo) {
    Connect(fDovecot->PlainPort(), true);
    QTest::mouseClick(fWindow->btnLogin, Qt::LeftButton);
    ASSERT_EQ(fDialogs.Requests.size(), 1u);
    EXPECT_EQ(fDialogs.Requests[0].Text,
              "This port speaks plain text; untick Use SSL / TLS or use port 993");
    EXPECT_FALSE(fDialogs.Requests[0].Details.empty());
    EXPECT_FALSE(fWindow->zuImap->Active());
}
