#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "base/zuStringList.h"
#include "mail/zuEncoder.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailMessage.h"
#include "mail/zuMailTestUtil.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

using namespace zu;
using zu::test::LinesOf;

namespace {

// A message loaded from text, with every attachment's decoded data kept by name.
struct Loaded {
    explicit Loaded(
        std::string_view text, bool fromBytes = false,
        TzuMessageErrorProcessing processing = TzuMessageErrorProcessing::meExtractMaximumData) {
        msg.SetErrorProcessing(processing);
        msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                                  std::unique_ptr<TzuStream>& data, bool& handled) {
            data = std::make_unique<TzuMemoryStream>();
            handled = true;
        };
        msg.OnAttachmentSaved = [this](TzuObject*, TzuAttachmentBody* body, const std::string&,
                                       TzuStream& data) {
            saved[body] = std::string(static_cast<TzuMemoryStream&>(data).View());
        };
        if (fromBytes) {
            msg.LoadMessageBytes(text);
        } else {
            msg.LoadMessageLines(LinesOf(text));
        }
    }
    std::string Text() { return msg.GetBodyText().Text(); }
    TzuMailMessage msg;
    std::map<const TzuAttachmentBody*, std::string> saved;
};

template <class T>
T* As(TzuMessageBody& b) {
    return dynamic_cast<T*>(&b);
}

double UnixOf(TDateTime local) {
    return DateTimeToUnix(LocalTimeToGlobalTime(local));
}

}  // namespace

TEST(MailMessage, HeaderFields) {
    Loaded m(
        "From: =?utf-8?Q?Ren=C3=A9?= <rene@example.org>\r\n"
        "To: a@example.org, \"B, C\" <b@example.org>\r\n"
        "Cc: c@example.org\r\n"
        "Subject: =?utf-8?Q?Caf=C3=A9?= au lait\r\n"
        "Date: Mon, 3 Jan 2000 10:00:00 +0000\r\n"
        "Message-ID: <id@x>\r\n"
        "References: <a@x> <b@x>\r\n"
        "List-Unsubscribe: <mailto:u@x>\r\n"
        "X-Custom: one\r\n"
        "\r\n"
        "Hello\r\n");
    EXPECT_EQ(m.msg.From().Email(), "rene@example.org");
    EXPECT_EQ(m.msg.From().Name(), "René");
    ASSERT_EQ(m.msg.ToList().Count(), 2);
    EXPECT_EQ(m.msg.ToList()[1].Name(), "B, C");
    EXPECT_EQ(m.msg.CCList().Count(), 1);
    EXPECT_EQ(m.msg.Subject(), "Café au lait");
    EXPECT_DOUBLE_EQ(std::round(UnixOf(m.msg.Date())), 946893600.0);
    EXPECT_EQ(m.msg.MessageID(), "<id@x>");
    EXPECT_EQ(m.msg.References().Count(), 2);
    EXPECT_EQ(m.msg.ExtraFields().IndexOf("X-Custom: one"), 1);      // List-Unsubscribe first
    EXPECT_EQ(m.msg.MessageFormat(), TzuMessageFormat::mfUUencode);  // no MIME fields
    EXPECT_EQ(m.Text(), "Hello\r\n");
}

TEST(MailMessage, DatesAndPriorities) {
    struct Case {
        std::string header;
        double unix;  // NAN: now; 0: the date could not be read
        TzuMessagePriority priority;
    };
    const std::vector<Case> cases = {
        {"Received: from x; Tue, 4 Jan 2000 11:00:00 +0100\r\nX-Priority: 5\r\n", 946980000.0,
         TzuMessagePriority::mpLow},
        {"Date: garbage\r\nImportance: high\r\nX-Priority: 5\r\n", 0, TzuMessagePriority::mpHigh},
        {"X-Priority: 1 (Highest)\r\nX-MSMail-Priority: Low\r\n", NAN, TzuMessagePriority::mpLow},
        {"Date: 05-Mar-2024 09:15:00 +0000\r\n", 1709630100.0, TzuMessagePriority::mpNormal},
        {"Date: Tue Mar  5 09:15:00 2024\r\n", 1709630100.0, TzuMessagePriority::mpNormal},
        {"Date : 5 March 2024 10:15:00 +0100\r\n", 1709630100.0, TzuMessagePriority::mpNormal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        TzuMailMessage msg;
        msg.LoadHeaderLines(LinesOf(c.header + "\r\n"));
        if (std::isnan(c.unix)) {
            EXPECT_GT(msg.Date(), 36000.0);
        } else if (c.unix == 0) {
            EXPECT_EQ(msg.Date(), 0.0);
        } else {
            EXPECT_DOUBLE_EQ(std::round(UnixOf(msg.Date())), c.unix);
        }
        EXPECT_EQ(msg.Priority(), c.priority);
    }
}

TEST(MailMessage, CharSetOfTheMessage) {
    TzuMailMessage msg;
    msg.LoadHeaderLines(LinesOf("Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n"));
    EXPECT_EQ(msg.CharSet(), "iso-2022-jp");
    EXPECT_TRUE(msg.AllowESC());
    // The next message without a charset is read with the configured one, not
    // with the previous message's.
    msg.LoadHeaderLines(LinesOf("Subject: x\r\n\r\n"));
    EXPECT_EQ(msg.CharSet(), "iso-8859-1");
    msg.SetCharSet("utf-8");
    msg.LoadHeaderLines(LinesOf("Content-Type: text/plain; charset=koi8-r\r\n\r\n"));
    EXPECT_EQ(msg.CharSet(), "koi8-r");
    msg.LoadHeaderLines(LinesOf("Subject: x\r\n\r\n"));
    EXPECT_EQ(msg.CharSet(), "utf-8");
}

TEST(MailMessage, UnlabelledEightBitTextIsValidUtf8) {
    // "caf\xE9" is not UTF-8: the configured charset fails, windows-1252 reads it.
    TzuMailMessage msg;
    msg.SetCharSet("utf-8");
    msg.LoadMessageBytes(
        "Subject: caf\xE9 =?utf-8?Q?=C3=A9t=C3=A9?=\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\n\r\ncaf\xE9 \x80\r\n--b\r\nContent-Type: text/plain; charset=x-unknown\r\n\r\n"
        "\xFF\xFE\r\n--b--\r\n");
    EXPECT_TRUE(IsValidUtf8(msg.Subject())) << msg.Subject();
    EXPECT_EQ(msg.Subject(), "café été");
    ASSERT_EQ(msg.Bodies().Count(), 2);
    EXPECT_EQ(As<TzuTextBody>(msg.Bodies()[0])->Strings()[0], "café €");
    EXPECT_EQ(As<TzuTextBody>(msg.Bodies()[1])->Strings()[0], "ÿþ");
}

TEST(MailMessage, UnlabelledTextReadsAsUtf8) {
    // Text that names no charset, names US-ASCII or one no converter knows is
    // read as header fields are: valid UTF-8 as UTF-8, only the bytes of a bad
    // sequence as windows-1252. A legacy charset that is named decides.
    const std::string utf8 =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln";
    const struct {
        const char* what;
        std::string fields;
        std::string body;
        std::string text;
    } cases[] = {
        {"no MIME fields", "", utf8, "Grüße aus Köln"},
        {"no charset", "Content-Type: text/plain\r\n", utf8, "Grüße aus Köln"},
        {"us-ascii", "Content-Type: text/plain; charset=us-ascii\r\n", utf8, "Grüße aus Köln"},
        {"another name of US-ASCII", "Content-Type: text/plain; charset=\"ANSI_X3.4-1968\"\r\n",
         utf8, "Grüße aus Köln"},
        {"unknown charset", "Content-Type: text/plain; charset=x-mac-unheard-of\r\n", utf8,
         "Grüße aus Köln"},
        {"Latin-1 without a label", "Content-Type: text/plain\r\n", "K\xF6ln \x93\xE9t\xE9\x94",
         "Köln “été”"},
        {"mixed without a label", "", utf8 + " \xA9 2024", "Grüße aus Köln © 2024"},
        {"a named legacy charset decides", "Content-Type: text/plain; charset=iso-8859-1\r\n", utf8,
         "GrÃ¼ÃŸe aus KÃ¶ln"},
        {"koi8-r", "Content-Type: text/plain; charset=koi8-r\r\n", "\xF0\xD2\xC9\xD7\xC5\xD4",
         "Привет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool bytes : {false, true}) {
            Loaded single("Subject: x\r\n" + c.fields + "\r\n" + c.body + "\r\n", bytes);
            EXPECT_EQ(single.Text(), c.text + "\r\n");
            Loaded part("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + c.fields +
                            "\r\n" + c.body + "\r\n--b--\r\n",
                        bytes);
            EXPECT_EQ(part.Text(), c.text + "\r\n");
        }
    }
}

TEST(MailMessage, HeaderTextFallsBackPerRun) {
    // A stray Latin-1 byte costs only its own run, in every field.
    Loaded m(
        "From: Ren\xE9 <r@example.fr>\r\n"
        "To: J\xC3\xB6rg <j@example.com>, Ren\xE9 <r@example.fr>\r\n"
        "Subject: [Liste \xE9t\xE9] Gr\xC3\xBC\xC3\x9F"
        "e\r\n"
        "\r\nx\r\n");
    EXPECT_EQ(m.msg.From().Name(), "René");
    ASSERT_EQ(m.msg.ToList().Count(), 2);
    EXPECT_EQ(m.msg.ToList()[0].Name(), "Jörg");
    EXPECT_EQ(m.msg.ToList()[1].Name(), "René");
    EXPECT_EQ(m.msg.Subject(), "[Liste été] Grüße");
}

TEST(MailMessage, SemicolonsSeparateRecipients) {
    Loaded m(
        "From: a@example.com; other@example.com\r\n"
        "To: b@example.com; c@example.com; \"D, E\" <d@example.com>\r\n\r\nx\r\n");
    EXPECT_EQ(m.msg.From().FullAddress(), "a@example.com");
    ASSERT_EQ(m.msg.ToList().Count(), 3);
    EXPECT_EQ(m.msg.ToList()[0].FullAddress(), "b@example.com");
    EXPECT_EQ(m.msg.ToList()[1].FullAddress(), "c@example.com");
    EXPECT_EQ(m.msg.ToList()[2].FullAddress(), "\"D, E\" <d@example.com>");
}

TEST(MailMessage, Base64EndsAtItsPadding) {
    // After a quantum ended by "=", only a line made of base64 characters goes
    // on with the data: a footer or a signature after the end is not data.
    const struct {
        const char* what;
        std::string type;
        std::string data;
        std::string decoded;
    } cases[] = {
        {"a list footer after a text", "text/plain; charset=utf-8",
         "R3LDvMOfZSBhdXMgS8O2bG4NCg==\r\n\r\n"
         "_______________________________________________\r\n"
         "Liste mailing list\r\nListe@lists.example.org\r\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln\r\n"},
        {"a signature after an attachment", "application/octet-stream",
         "SGVsbG8gV29ybGQ=\r\n-- \r\nJohn Doe\r\nExample Corp, Springfield\r\n", "Hello World"},
        {"text after the padding on its line", "application/octet-stream",
         "SGVsbG8gV29ybGQ= (end)\r\n", "Hello World"},
        {"pieces joined line by line", "application/octet-stream", "SGVsbG8=\r\nICBXb3JsZA==\r\n",
         "Hello  World"},
        {"pieces joined on one line", "application/octet-stream", "SGVsbG8=ICBXb3JsZA==\r\n",
         "Hello  World"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool bytes : {false, true}) {
            Loaded m(
                "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: " + c.type +
                    "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + c.data + "--b--\r\n",
                bytes);
            ASSERT_EQ(m.msg.Bodies().Count(), 1);
            EXPECT_EQ(m.msg.Bodies()[0].DecodedSize(), static_cast<std::int64_t>(c.decoded.size()));
            if (auto* a = As<TzuAttachmentBody>(m.msg.Bodies()[0]))
                EXPECT_EQ(m.saved[a], c.decoded);
            else
                EXPECT_EQ(m.Text(), c.decoded);
        }
    }
}

TEST(MailMessage, PartsFollowTheirOwnTransferEncoding) {
    // A multipart may have no encoding but 7bit, 8bit or binary (RFC 2045
    // section 6.4); one given anyway is not its parts'.
    Loaded m(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\none\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n"
        "\r\nthree\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nZm91cg==\r\n"
        "--b--\r\n");
    ASSERT_EQ(m.msg.Bodies().Count(), 4);
    EXPECT_EQ(As<TzuTextBody>(m.msg.Bodies()[0])->Text(), "one");
    EXPECT_EQ(As<TzuTextBody>(m.msg.Bodies()[1])->Text(), "two");
    EXPECT_EQ(m.saved[As<TzuAttachmentBody>(m.msg.Bodies()[2])], "three");
    EXPECT_EQ(As<TzuTextBody>(m.msg.Bodies()[3])->Text(), "four");
}

TEST(MailMessage, Rfc2231BoundaryAndCharset) {
    const struct {
        const char* what;
        std::string contentType;
    } cases[] = {
        {"whole", "multipart/mixed; boundary*=''XYZ"},
        {"with a charset and a language", "multipart/mixed; boundary*=\"us-ascii'en'XYZ\""},
        {"in sections", "multipart/mixed; boundary*0=X; boundary*1*=YZ"},
        {"the plain form first", "multipart/mixed; boundary*=''other; boundary=XYZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded m("Content-Type: " + c.contentType +
                 "\r\n\r\n--XYZ\r\nContent-Type: text/plain; charset*=koi8-r''koi8-r\r\n\r\n"
                 "\xF0\xD2\xC9\xD7\xC5\xD4\r\n--XYZ\r\nContent-Type: text/plain\r\n\r\n"
                 "second\r\n--XYZ--\r\n");
        ASSERT_EQ(m.msg.Bodies().Count(), 2);
        auto* t = As<TzuTextBody>(m.msg.Bodies()[0]);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->CharSet(), "koi8-r");
        EXPECT_EQ(t->Text(), "Привет");
    }
    // A single part names its charset so too.
    Loaded single(
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset*=us-ascii'en'koi8-r\r\n\r\n"
        "\xF0\xD2\xC9\xD7\xC5\xD4\r\n");
    EXPECT_EQ(single.msg.CharSet(), "koi8-r");
    EXPECT_EQ(single.Text(), "Привет\r\n");
}

TEST(MailMessage, MultipartStructure) {
    Loaded m(
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
        "\r\n"
        "preamble\r\n"
        "--XYZ\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "w6l0w6kK\r\n"
        "--XYZ \t\r\n"
        "\r\n"
        "no header: text\r\n"
        "--XYZ\r\n"
        "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "JVBERg==\r\n"
        "--XYZ--\r\n"
        "epilogue\r\n"
        "--XYZ\r\n"
        "\r\n"
        "hidden after the close\r\n");
    ASSERT_EQ(m.msg.Bodies().Count(), 3);
    auto* t = As<TzuTextBody>(m.msg.Bodies()[0]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Strings().Text(), "été\r\n");
    EXPECT_EQ(t->DecodedSize(), 6);
    EXPECT_EQ(t->HeaderStart(), 5);
    EXPECT_EQ(t->BodyStart(), 8);
    auto* untyped = As<TzuTextBody>(m.msg.Bodies()[1]);
    ASSERT_TRUE(untyped);
    EXPECT_EQ(untyped->Strings()[0], "no header: text");
    auto* a = As<TzuAttachmentBody>(m.msg.Bodies()[2]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FileName(), "a.pdf");
    EXPECT_EQ(m.saved[a], "%PDF");
    // As received: the CR LF of the last line counts.
    EXPECT_EQ(a->EncodedSize(), 10);
    EXPECT_EQ(a->EncodedLines(), 1);
}

TEST(MailMessage, OneBadByteCostsOnlyItself) {
    // Valid UTF-8 stays as it is around a byte that is not; only that byte is
    // read as windows-1252.
    for (bool bytes : {false, true}) {
        SCOPED_TRACE(bytes);
        Loaded m(
            "MIME-Version: 1.0\r\nSubject: Gr\xC3\xBC\xC3\x9F"
            "e \xFF\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "Gr\xC3\xBC\xC3\x9F"
            "e aus K\xF6ln \x93\xE2\x82\xAC\x94\r\n",
            bytes);
        EXPECT_EQ(m.msg.Subject(), "Grüße ÿ");
        EXPECT_EQ(m.Text(), "Grüße aus Köln “€”\r\n");
    }
}

TEST(MailMessage, BrokenMultiparts) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> texts;  // text of each body, in order
    };
    const std::string head = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    const std::vector<Case> cases = {
        {"boundary never occurs", "one\r\ntwo\r\n", {"one\r\ntwo\r\n"}},
        {"no closing boundary keeps the last part",
         "--b\r\n\r\nfirst\r\n--b\r\n\r\nlast\r\n",
         {"first\r\n", "last\r\n"}},
        {"boundary as a prefix only",
         "--b\r\n\r\nx\r\n--bb\r\ny\r\n--b--\r\n",
         {"x\r\n--bb\r\ny\r\n"}},
        {"empty parts", "--b\r\n--b\r\n\r\n \r\n--b--\r\n", {"", " \r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bytes : {false, true}) {
            Loaded m(head + c.body, bytes);
            std::vector<std::string> texts;
            for (const auto& b : m.msg.Bodies())
                if (auto* t = As<TzuTextBody>(*b)) texts.push_back(t->Strings().Text());
            EXPECT_EQ(texts, c.texts);
        }
    }
}

TEST(MailMessage, GetBodyTextChoosesThePart) {
    Loaded alt(
        "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--a\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--a--\r\n");
    EXPECT_EQ(alt.Text(), "<p>html</p>\r\n");
    Loaded blank(
        "Content-Type: multipart/mixed; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: text/plain\r\n\r\n \r\n \r\n"
        "--a\r\nContent-Type: text/enriched\r\n\r\nrich\r\n--a--\r\n");
    EXPECT_EQ(blank.Text(), " \r\n \r\n \r\n \r\nrich\r\n");
}

TEST(MailMessage, Uuencode) {
    const std::string uu = TzuEncoder::QuickEncodeBytesWrapped(TzuTranslator::AsBytes("hello uu"),
                                                               TzuEncodeMethod::cmUUEncode);
    Loaded m("Subject: uu\r\n\r\nbefore\r\nbegin 644 ../a.txt\r\n" + uu +
             "\r\nend\r\nafter\r\nend\r\n");
    EXPECT_EQ(m.msg.MessageFormat(), TzuMessageFormat::mfUUencode);
    ASSERT_EQ(m.msg.Bodies().Count(), 2);
    // "end" outside a block is text.
    EXPECT_EQ(As<TzuTextBody>(m.msg.Bodies()[0])->Strings().Text(), "before\r\nafter\r\nend\r\n");
    auto* a = As<TzuAttachmentBody>(m.msg.Bodies()[1]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FileName(), "a.txt");
    EXPECT_EQ(m.saved[a], "hello uu");
}

TEST(MailMessage, TextAroundUuencodedBlocksCountsWhole) {
    const std::string uu = TzuEncoder::QuickEncodeBytesWrapped(TzuTranslator::AsBytes("hello uu"),
                                                               TzuEncodeMethod::cmUUEncode);
    for (bool bytes : {false, true}) {
        Loaded m("Subject: uu\r\n\r\nbefore\r\nbegin 644 a.txt\r\n" + uu +
                     "\r\nend\r\nin between\r\nbegin 644 b.txt\r\n" + uu + "\r\nend\r\nafter\r\n",
                 bytes);
        ASSERT_EQ(m.msg.Bodies().Count(), 3);
        auto* t = As<TzuTextBody>(m.msg.Bodies()[0]);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Strings().Text(), "before\r\nin between\r\nafter\r\n");
        // The three pieces of text as received, the line ends between them not.
        EXPECT_EQ(t->DecodedSize(), 6 + 10 + 5);
        EXPECT_EQ(m.msg.Bodies()[1].DecodedSize(), 8);
    }
}

TEST(MailMessage, UuencodeTransferEncodings) {
    const std::string uu = TzuEncoder::QuickEncodeBytesWrapped(TzuTranslator::AsBytes("hello uu"),
                                                               TzuEncodeMethod::cmUUEncode);
    for (const char* name : {"x-uuencode", "X-UUE", "uuencode", "uue"}) {
        SCOPED_TRACE(name);
        const std::string cte = std::string("Content-Transfer-Encoding: ") + name + "\r\n";
        // The message's own data is the block: one attachment, no empty second one.
        Loaded single("MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n" + cte +
                      "\r\nbegin 644 a.bin\r\n" + uu + "\r\nend\r\n");
        ASSERT_EQ(single.msg.Bodies().Count(), 1);
        auto* a = As<TzuAttachmentBody>(single.msg.Bodies()[0]);
        ASSERT_TRUE(a);
        EXPECT_EQ(single.saved[a], "hello uu");
        EXPECT_EQ(a->FileName(), "a.bin");
        // In a part, without the closing "`" line, and with a name of its own.
        Loaded part(
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: application/octet-stream; name=own.bin\r\n" +
            cte + "\r\nbegin 644 a.bin\r\n" + uu.substr(0, uu.find('\r')) + "\r\nend\r\n--b--\r\n");
        ASSERT_EQ(part.msg.Bodies().Count(), 1);
        auto* p = As<TzuAttachmentBody>(part.msg.Bodies()[0]);
        ASSERT_TRUE(p);
        EXPECT_EQ(part.saved[p], "hello uu");
        EXPECT_EQ(p->FileName(), "own.bin");
    }
}

TEST(MailMessage, FileNames) {
    struct Case {
        std::string fields;
        std::string fileName;
    };
    const std::vector<Case> cases = {
        {"Content-Disposition: attachment; filename*=utf-8''%C3%A9t%C3%A9.pdf", "été.pdf"},
        {"Content-Type: application/octet-stream\r\nContent-Description: Scan", "Scan.dat"},
        {"Content-Type: application/octet-stream\r\nContent-Description: notes.md", "notes.md.dat"},
        {"Content-Type: application/octet-stream\r\nContent-Description: report.pdf", "report.pdf"},
        {"Content-Type: application/octet-stream\r\nContent-Description: abc", "abc"},
        {"Content-Type: application/octet-stream; name=real.bin\r\nContent-Description: Scan",
         "real.bin"},
        {"Content-Type: application/octet-stream; name=\"../../etc/passwd\"", "passwd"},
        {"Content-Disposition: attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
        {"Content-Disposition: attachment; filename=\"..\"", "_"},
        {"Content-Disposition: attachment; filename=\"a\x01:b?. . \"", "a__b_"},
        {"Content-Disposition: attachment; filename=" + std::string(300, 'x') + ".txt",
         std::string(196, 'x') + ".txt"},
        {"Content-Type: image/png\r\nContent-Disposition: inline; filename=d.png", "d.png"},
        {"Content-Type: image/png; name=n.png\r\nContent-Disposition: inline; filename=d.png",
         "n.png"},
        {"Content-Type: message/rfc822\r\n\r\nSubject: Re: what? now\r\n", "Re_ what_ now.eml"},
        // Controls and the invisible marks that make a name read other than it is.
        {"Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.exe",
         "invoice_fdp.exe"},
        {"Content-Disposition: attachment; filename*=utf-8''a%C2%85b%C2%9Fc%C2%A0d.txt",
         "a_b_c\xC2\xA0"
         "d.txt"},
        {"Content-Disposition: attachment; filename*=utf-8''"
         "%E2%80%8E%E2%80%8F%E2%80%AA%E2%80%AB%E2%80%AC%E2%80%AD%E2%81%A6%E2%81%A7%E2%81%A8"
         "%E2%81%A9%E2%80%A8%E2%80%A9%EF%BB%BFx%E2%80%8D%E2%80%AF.txt",
         "_____________x\xE2\x80\x8D\xE2\x80\xAF.txt"},
        // The Arabic letter mark is a direction control too.
        {"Content-Disposition: attachment; filename*=utf-8''invoice%D8%9Cfdp.exe",
         "invoice_fdp.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const bool rfc822 = c.fields.find("rfc822") != std::string::npos;
        Loaded m("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + c.fields +
                 (rfc822 ? "\r\n" : "\r\n\r\ndata\r\n") + "--b--\r\n");
        ASSERT_EQ(m.msg.Bodies().Count(), 1);
        auto* a = As<TzuAttachmentBody>(m.msg.Bodies()[0]);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->FileName(), c.fileName);
    }
}

TEST(MailMessage, SinglePartAttachedMessageIsNamedAfterItsSubject) {
    Loaded m(
        "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n"
        "Subject: Minutes: May\r\nFrom: a@example.org\r\n\r\ntext\r\n");
    ASSERT_EQ(m.msg.Bodies().Count(), 1);
    auto* a = As<TzuAttachmentBody>(m.msg.Bodies()[0]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FileName(), "Minutes_ May.eml");
    EXPECT_EQ(m.saved[a], "Subject: Minutes: May\r\nFrom: a@example.org\r\n\r\ntext");
    EXPECT_EQ(a->EncodedSize(), 52);
    EXPECT_EQ(a->EncodedLines(), 4);
}

TEST(MailMessage, AttachmentFromAMessageNeverOpensALocalFile) {
    TzuMailMessage msg;
    msg.LoadMessageLines(
        LinesOf("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                "Content-Type: application/octet-stream; name=hosts\r\n\r\nx\r\n--b--\r\n"));
    auto* a = As<TzuAttachmentBody>(msg.Bodies()[0]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FileName(), "hosts");
    EXPECT_EQ(a->GetEncodedData(), nullptr);  // not /etc/hosts or ./hosts
    TzuStringList out;
    msg.BuildBodies(out);  // and writing the bodies back does not try either
    // A name the application sets is its own choice.
    a->SetFileName("/nonexistent/file");
    EXPECT_THROW(a->GetEncodedData(), EzuStreamError);
}

TEST(MailMessage, ErrorProcessing) {
    const std::string text =
        "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\naGVs!!bG8=\r\n";
    EXPECT_EQ(Loaded(text).Text(), "hello\r\n");
    EXPECT_EQ(Loaded(text, false, TzuMessageErrorProcessing::meIgnore).Text(), "aGVs!!bG8=\r\n");
    TzuMailMessage msg;
    msg.SetErrorProcessing(TzuMessageErrorProcessing::meStop);
    EXPECT_THROW(msg.LoadMessageLines(LinesOf(text)), EzuEncoderError);
    EXPECT_EQ(msg.ContentType(), "text/plain");  // the header is loaded
    int changes = 0;
    msg.OnChanged = [&](TzuObject*) { ++changes; };
    msg.SetSubject("x");
    EXPECT_EQ(changes, 1);  // the update level was restored
}

TEST(MailMessage, NestingIsCappedAndDeepPartsKept) {
    std::string text = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    const int levels = 60;
    for (int i = 1; i < levels; ++i)
        text += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                std::to_string(i) + "\r\n\r\n";
    text += "--b" + std::to_string(levels - 1) + "\r\n\r\ndeep text\r\n";
    Loaded m(text);
    TzuMessageBodies* bodies = &m.msg.Bodies();
    int depth = 0;
    while (bodies->Count() == 1 && As<TzuMultipartBody>((*bodies)[0])) {
        bodies = &As<TzuMultipartBody>((*bodies)[0])->GetBodies();
        ++depth;
    }
    EXPECT_EQ(depth, m.msg.MaxNestingDepth() - 1);
    ASSERT_EQ(bodies->Count(), 1);
    auto* opaque = As<TzuAttachmentBody>((*bodies)[0]);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->ContentType(), "multipart/mixed");
    EXPECT_NE(m.saved[opaque].find("deep text"), std::string::npos);
}

TEST(MailMessage, PartCountIsCappedAndTheRestKept) {
    std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 6; ++i) text += "--b\r\n\r\npart " + std::to_string(i) + "\r\n";
    text += "--b--\r\nepilogue\r\n";
    TzuMailMessage probe;
    EXPECT_EQ(probe.MaxPartCount(), 10000);
    Loaded m(text, false);
    EXPECT_EQ(m.msg.Bodies().Count(), 6);

    TzuMailMessage msg;
    msg.SetMaxPartCount(3);
    std::string rest;
    msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                              std::unique_ptr<TzuStream>& data, bool& handled) {
        data = std::make_unique<TzuMemoryStream>();
        handled = true;
    };
    msg.OnAttachmentSaved = [&](TzuObject*, TzuAttachmentBody*, const std::string&,
                                TzuStream& data) {
        rest = std::string(static_cast<TzuMemoryStream&>(data).View());
    };
    msg.LoadMessageLines(LinesOf(text));
    ASSERT_EQ(msg.Bodies().Count(), 3);
    EXPECT_EQ(As<TzuTextBody>(msg.Bodies()[1])->Strings()[0], "part 1");
    ASSERT_TRUE(As<TzuAttachmentBody>(msg.Bodies()[2]));
    EXPECT_EQ(rest, "\r\npart 2\r\n--b\r\n\r\npart 3\r\n--b\r\n\r\npart 4\r\n--b\r\n\r\npart 5");

    // Parts nested deeper count too, and the cap holds on a flood of empty parts.
    std::string flood = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 30000; ++i) flood += "--b\r\n";
    Loaded many(flood, true);
    EXPECT_LE(many.msg.Bodies().Count(), 10000);

    // Uuencoded blocks are parts too; those beyond the cap stay in the last one.
    std::string blocks = "Subject: uu\r\n\r\ntext\r\n";
    for (int i = 0; i < 5; ++i) blocks += "begin 644 f" + std::to_string(i) + "\r\n#0V%T\r\n`\r\n";
    TzuMailMessage uu;
    uu.SetMaxPartCount(3);
    uu.LoadMessageLines(LinesOf(blocks));
    ASSERT_EQ(uu.Bodies().Count(), 3);
    EXPECT_EQ(As<TzuAttachmentBody>(uu.Bodies()[2])->FileName(), "f1");
}

TEST(MailMessage, NestingDepthLimitLeavesStackToSpare) {
    TzuMailMessage probe;
    probe.SetMaxNestingDepth(1000000);
    EXPECT_EQ(probe.MaxNestingDepth(), TzuMailMessage::kMaxNestingDepthLimit);
    probe.SetMaxNestingDepth(0);
    EXPECT_EQ(probe.MaxNestingDepth(), 1);

    // As deep as the limit allows, and deeper than that, on the default stack.
    const int levels = TzuMailMessage::kMaxNestingDepthLimit + 100;
    std::string text = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i < levels; ++i)
        text += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                std::to_string(i) + "\r\n\r\n";
    text += "--b" + std::to_string(levels - 1) + "\r\n\r\ndeep text\r\n";
    for (bool bytes : {false, true}) {
        TzuMailMessage msg;
        msg.SetMaxNestingDepth(1000000);
        if (bytes)
            msg.LoadMessageBytes(text);
        else
            msg.LoadMessageLines(LinesOf(text));
        TzuMessageBodies* bodies = &msg.Bodies();
        int depth = 0;
        while (bodies->Count() == 1 && As<TzuMultipartBody>((*bodies)[0])) {
            bodies = &As<TzuMultipartBody>((*bodies)[0])->GetBodies();
            ++depth;
        }
        EXPECT_EQ(depth, TzuMailMessage::kMaxNestingDepthLimit - 1);
        EXPECT_EQ(msg.GetBodyText().Count(), 0);
        TzuMailMessage copy;
        copy.SetBodies(msg.Bodies());
    }
}

TEST(MailMessage, ExactBytesKeepLineEnds) {
    const std::string text =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: application/octet-stream\r\n\r\na\nb\rc\r\n--b--\r\n";
    Loaded bytes(text, true), lines(text, false);
    EXPECT_EQ(bytes.saved.begin()->second, "a\nb\rc");
    EXPECT_EQ(lines.saved.begin()->second, "a\r\nb\r\nc");
}

TEST(MailMessage, BodiesWrittenAndReadBack) {
    TzuMailMessage msg;
    msg.SetContentType("multipart/mixed");
    auto& text = msg.Bodies().AddBody<TzuTextBody>();
    text.SetCharSet("utf-8");
    text.Strings().SetText("Grüße\r\nline two");
    auto& image = msg.Bodies().AddBody<TzuImageBody>();
    image.SetFileName("pic.png");
    EXPECT_EQ(image.ContentType(), "image/png");
    EXPECT_FALSE(image.ContentID().empty());
    msg.OnLoadAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                              std::unique_ptr<TzuStream>& data, bool& handled) {
        data = std::make_unique<TzuMemoryStream>(std::string_view("\x89PNG\r\n"));
        handled = true;
    };
    TzuStringList lines;
    lines.Add("MIME-Version: 1.0");
    lines.Add("Content-Type: multipart/mixed; boundary=\"" + msg.Boundary() + "\"");
    const int headerEnd = lines.Count();
    msg.BuildBodies(lines);
    lines.Delete(1);
    lines.Insert(1, "Content-Type: multipart/mixed; boundary=\"" + msg.Boundary() + "\"");
    lines.Insert(headerEnd, "");
    Loaded back(lines.Text());
    ASSERT_EQ(back.msg.Bodies().Count(), 2);
    EXPECT_EQ(As<TzuTextBody>(back.msg.Bodies()[0])->Strings().Text(), "Grüße\r\nline two\r\n");
    auto* img = As<TzuImageBody>(back.msg.Bodies()[1]);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->FileName(), "pic.png");
    EXPECT_EQ(img->ContentID(), image.ContentID());
    EXPECT_EQ(back.saved[img], "\x89PNG\r\n");
}

TEST(MailMessage, HostileMessagesLoad) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string nested = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
    for (int i = 0; i < 5000; ++i)
        nested += "--x\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n";
    const std::vector<Case> cases = {
        {"huge header line", "Subject: " + std::string(2000000, 'a') +
                                 "\r\nTo: " + std::string(100000, ',') + "\r\n\r\nbody\r\n"},
        {"same boundary at every level", nested},
        {"junk base64",
         "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             std::string(100000, '!') + "\r\n"},
        {"NULs",
         std::string("Subject: a\0b\r\nContent-Type: text/plain; charset=\0\r\n\r\nx\0y\r\n", 56)},
        {"header without end", "Subject: only a header"},
        {"empty", ""},
        {"unclosed uu", "\r\nbegin 644 x\r\n" + std::string(1000, 'M') + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bytes : {false, true}) {
            Loaded m(c.text, bytes);
            for (const auto& line : m.msg.GetBodyText()) EXPECT_TRUE(IsValidUtf8(line));
            EXPECT_TRUE(IsValidUtf8(m.msg.Subject()));
        }
    }
}
