// The DKIM line of the message view: what a reader can act on, on one line.
#include <gtest/gtest.h>

#include <QString>

#include "app/zuMessageText.h"
#include "dkim/zuDkimSignature.h"

using namespace zu;

namespace {

// One signature given by the outcome of its check. The cases fill it by position, so the field
// order is part of the table: {"bank.example", "rsa-sha256", true, 120} sets UnsignedBody to 120.
// A domain alone means a verified rsa-sha256 signature that covers the whole body. Failure and
// Result are read only when Verified is false.
struct TSigned {
    std::string Domain;
    std::string Algorithm = "rsa-sha256";
    bool Verified = true;
    std::int64_t UnsignedBody = 0;
    std::string Failure = "Body hash values differ";
    TzuDkimAuthResult Result = TzuDkimAuthResult::darFail;
};

// Sets the status of each signature directly, with no message, key or cryptography, so the test
// depends on the wording alone. The list keeps the order of the cases, which matters where two
// signatures compete for the line.
TzuDkimSignatureList Signatures(const std::vector<TSigned>& list) {
    TzuDkimSignatureList out;
    for (const TSigned& s : list) {
        auto signature = std::make_unique<TzuDkimSignature>();
        signature->SetDomain(s.Domain);
        signature->SetSignatureAlgorithm(s.Algorithm);
        if (s.Verified)
            signature->VerifyStatus().SetVerified();
        else
            signature->VerifyStatus().SetFailed(s.Failure, -13, s.Result);
        signature->VerifyStatus().SetUnsignedBodyLength(s.UnsignedBody);
        out.Add(std::move(signature));
    }
    return out;
}

}  // namespace

// A verified signature wins over a failed one even when the failed one is the sender's own:
// bank.example failed plus mailer.example verified reports mailer.example. Among verified ones the
// sender's domain wins.
TEST(DkimVerdictLine, SaysWhatAReaderCanActOn) {
    struct Case {
        std::vector<TSigned> signatures;
        std::string from;
        const char* line;
    };
    // Domains match without regard to case or a final dot, and a parent covers its subdomains:
    // "Example.Test." covers mail.EXAMPLE.test, yet is printed as it was written. With an empty
    // sender the line makes no claim about the sender's domain. CR and LF become one space each,
    // hence the two spaces after "two", and the bytes of a direction-changing character are
    // printed as escapes. Markup stays as plain text.
    const Case cases[] = {
        {{}, "joe@example.test", ""},
        {{{"example.test"}},
         "joe@example.test",
         "DKIM: verified (example.test), the sender's domain"},
        {{{"Example.Test."}},
         "joe@mail.EXAMPLE.test",
         "DKIM: verified (Example.Test.), the sender's domain"},
        {{{"mailer.example"}},
         "joe@bank.example",
         "DKIM: verified (mailer.example), not the sender's domain bank.example"},
        // A parent of one label is no one's own domain; a look-alike is not a parent.
        {{{"example"}},
         "joe@bank.example",
         "DKIM: verified (example), not the sender's domain bank.example"},
        {{{"ank.example"}},
         "joe@bank.example",
         "DKIM: verified (ank.example), not the sender's domain bank.example"},
        // The sender's signature is the one reported, whichever comes first.
        {{{"mailer.example"}, {"bank.example"}},
         "joe@bank.example",
         "DKIM: verified (bank.example), the sender's domain"},
        {{{"bank.example", "rsa-sha1"}},
         "joe@bank.example",
         "DKIM: verified (bank.example), the sender's domain; rsa-sha1 is outdated"},
        {{{"bank.example", "rsa-sha256", true, 120}},
         "joe@bank.example",
         "DKIM: verified (bank.example), the sender's domain; the last 120 characters of the body "
         "are not signed"},
        {{{"bank.example", "rsa-sha256", false}, {"mailer.example"}},
         "joe@bank.example",
         "DKIM: verified (mailer.example), not the sender's domain bank.example"},
        {{{"bank.example", "rsa-sha256", false}},
         "joe@bank.example",
         "DKIM: failed (bank.example): Body hash values differ"},
        // No key to be had for now says nothing against the message.
        {{{"bank.example", "rsa-sha256", false, 0,
           "The signer's name server did not answer in time", TzuDkimAuthResult::darTempError}},
         "joe@bank.example",
         "DKIM: not checked (bank.example): The signer's name server did not answer in time"},
        // The message's words cannot break the line or pose as another verdict.
        {{{"bank.example", "rsa-sha256", false, 0, "two\r\nDKIM: verified"}},
         "",
         "DKIM: failed (bank.example): two  DKIM: verified"},
        {{{"b\xE2\x80\xAEknab.example"}}, "", "DKIM: verified (b\\xe2\\x80\\xaeknab.example)"},
        {{{"<b>bank.example</b>"}}, "", "DKIM: verified (<b>bank.example</b>)"},
    };
    for (const Case& c : cases) {
        const TzuDkimSignatureList list = Signatures(c.signatures);
        EXPECT_EQ(DkimVerdictLine(list, c.from).toStdString(), c.line) << c.line;
    }
}
