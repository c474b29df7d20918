// What an application and a derived message see while a message loads: the
// raw data of the part being decoded, the body a single-part message gets,
// and the name an attached message is saved under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/zuException.h"
#include "base/zuStringList.h"
#include "mail/zuMailHeader.h"
#include "mail/zuMailMessage.h"
#include "mail/zuMailTestUtil.h"

using namespace zu;
using zu::test::LinesOf;
using zu::test::Load;

namespace {

std::string ReadAll(TzuStream& stream) {
    std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
}

// From where the stream stands to its end.
std::string ReadRest(TzuStream& stream) {
    std::string bytes;
    char buffer[5];
    for (std::int64_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace

// An application that keeps each part's data as received beside what it
// decodes to (to hash or store it) reads it in OnDataAdded.
TEST(MessageDataStream, HoldsThePartBeingDecoded) {
    struct Case {
        std::string name;
        std::string text;
        // Per part decoded, in order: the data as received, then as decoded.
        std::vector<std::pair<std::string, std::string>> parts;
    };
    const std::vector<Case> cases = {
        {"multipart",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "preamble\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Caf=C3=A9\r\nau lait\r\n"
         "--b\r\n"
         "Content-Type: application/octet-stream; name=a.bin\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
         "aGVs\r\nbG8=\r\n"
         "--b--\r\nepilogue\r\n",
         {{"Caf=C3=A9\r\nau lait", "Café\r\nau lait"}, {"aGVs\r\nbG8=", "hello"}}},
        {"plain text",
         "Subject: s\r\n\r\nline 1\r\nline 2\r\n",
         {{"line 1\r\nline 2", "line 1\r\nline 2"}}},
        {"uuencoded block",
         "Subject: s\r\n\r\nbefore\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\nafter\r\n",
         {{"before", "before"}, {"#86)C\r\n`", "abc"}, {"after", "after"}}},
    };
    for (bool fromBytes : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (fromBytes ? " (bytes)" : " (lines)"));
            TzuMailMessage msg;
            std::vector<std::pair<std::string, std::string>> seen;
            std::vector<std::string> atSave;
            msg.OnSaveAttachment = [&](TzuObject*, TzuAttachmentBody*, std::string&,
                                       std::unique_ptr<TzuStream>& data, bool& handled) {
                atSave.push_back(ReadAll(msg.DataStream()));
                data = std::make_unique<TzuMemoryStream>();
                handled = true;
            };
            msg.OnDataAdded = [&](TzuObject*, TzuMessageBody*, TzuStream& data) {
                // Read first, so the decoded data is seen after the raw data was.
                std::string raw = ReadAll(msg.DataStream());
                seen.emplace_back(std::move(raw), ReadAll(data));
            };
            Load(msg, c.text, fromBytes);
            EXPECT_EQ(seen, c.parts);
            for (const auto& raw : atSave) EXPECT_NE(raw, "");
            // Between parts, and after the load, it is empty; it is never written.
            TzuStream& stream = msg.DataStream();
            EXPECT_EQ(stream.Size(), 0);
            char byte = 'x';
            EXPECT_EQ(stream.Read(&byte, 1), 0);
            EXPECT_THROW(stream.Write(&byte, 1), EzuStreamError);
            EXPECT_THROW(stream.SetSize(0), EzuStreamError);
        }
    }
}

// Reading the raw data of a part in its handler leaves the decoding alone, each
// part's data is read from its start, and a nested message hands the outermost
// message's stream out.
TEST(MessageDataStream, ReadingItLeavesTheDecodingAlone) {
    const std::string text =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
        "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
        "--i\r\nContent-Type: text/plain\r\n\r\nplain text\r\n"
        "--i\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "PGI+aGk8L2I+\r\n--i--\r\n--o--\r\n";
    TzuMailMessage msg;
    std::vector<std::string> raw;
    msg.OnDataAdded = [&](TzuObject*, TzuMessageBody* body, TzuStream&) {
        TzuStream& stream = msg.DataStream();
        raw.push_back(ReadRest(stream));
        stream.Seek(-3, TzuSeekOrigin::soEnd);  // and leaves it anywhere
        EXPECT_EQ(&body->GetMessage()->DataStream(), &stream);
    };
    Load(msg, text, false);
    EXPECT_EQ(raw, (std::vector<std::string>{"plain text", "PGI+aGk8L2I+"}));
    EXPECT_EQ(msg.GetBodyText().Text(), "<b>hi</b>\r\n");
    auto& alternative = dynamic_cast<TzuMultipartBody&>(msg.Bodies()[0]);
    EXPECT_EQ(&alternative.NestedMessage().DataStream(), &msg.DataStream());

    // A part that fails to decode leaves it empty too.
    msg.SetErrorProcessing(TzuMessageErrorProcessing::meStop);
    EXPECT_THROW(msg.LoadMessageLines(
                     LinesOf("MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                             "aGVs!!bG8=\r\n")),
                 EzuEncoderError);
    EXPECT_EQ(msg.DataStream().Size(), 0);
}

namespace {

// Reads a single-part image as an inline image (the base reads it as an
// attachment), with the Content-ID its header gives.
class ImageMessage : public TzuMailMessage {
  public:
    std::vector<std::string> headerSeen;

  protected:
    TzuMessageBody& CreateSingleBody(const TzuStringList& lines,
                                     TzuMessageBodies& bodies) override {
        headerSeen = lines.Lines();
        if (!ContentType().starts_with("image/"))
            return TzuMailMessage::CreateSingleBody(lines, bodies);
        auto& image = bodies.AddBody<TzuImageBody>();
        TzuStringList header;
        header.Assign(lines);
        TzuMailHeaderFieldList L(CharSet(), CharsPerLine(), GetEffectiveHeaderEncoding());
        L.Parse(0, header);
        image.ParseHeader(L);
        image.RawHeader().Assign(lines);
        return image;
    }
};

}  // namespace

TEST(MessageSingleBody, ADerivedMessageChoosesTheBody) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> header;
        std::string kind;
        std::string decoded;
    };
    const std::vector<Case> cases = {
        {"image",
         "MIME-Version: 1.0\r\nContent-Type: image/png; name=dot.png\r\n"
         "Content-ID: <dot@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n",
         {"MIME-Version: 1.0", "Content-Type: image/png; name=dot.png", "Content-ID: <dot@x>",
          "Content-Transfer-Encoding: base64"},
         "image",
         "\x89PNG"},
        {"text, from the base",
         "Subject: hi\r\nContent-Type: text/plain;\r\n charset=us-ascii\r\n\r\nHello\r\n",
         {"Subject: hi", "Content-Type: text/plain;", " charset=us-ascii"},
         "text",
         "Hello"},
        {"attachment, from the base",
         "MIME-Version: 1.0\r\nContent-Type: application/pdf; name=r.pdf\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n",
         {"MIME-Version: 1.0", "Content-Type: application/pdf; name=r.pdf",
          "Content-Transfer-Encoding: base64"},
         "attachment",
         "%PDF"},
    };
    for (bool fromBytes : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (fromBytes ? " (bytes)" : " (lines)"));
            ImageMessage msg;
            std::string decoded;
            msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                                      std::unique_ptr<TzuStream>& data, bool& handled) {
                data = std::make_unique<TzuMemoryStream>();
                handled = true;
            };
            msg.OnDataAdded = [&](TzuObject*, TzuMessageBody*, TzuStream& data) {
                decoded = ReadAll(data);
            };
            Load(msg, c.text, fromBytes);
            EXPECT_EQ(msg.headerSeen, c.header);
            EXPECT_EQ(msg.RawHeader().Lines(), c.header);
            ASSERT_EQ(msg.Bodies().Count(), 1);
            TzuMessageBody& body = msg.Bodies()[0];
            const std::string kind = dynamic_cast<TzuImageBody*>(&body)        ? "image"
                                     : dynamic_cast<TzuAttachmentBody*>(&body) ? "attachment"
                                                                               : "text";
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(decoded, c.decoded);
            EXPECT_EQ(body.RawHeader().Lines(), c.header);
            EXPECT_EQ(msg.GetImageList().Count(), c.kind == "image" ? 1 : 0);
            if (c.kind == "image") {
                EXPECT_EQ(msg.GetImageList().FindContentID("cid:dot@x"), &body);
                EXPECT_EQ(dynamic_cast<TzuImageBody&>(body).FileName(), "dot.png");
            }
        }
    }
}

TEST(MessageAttachedMessage, FileNameFromItsSubject) {
    // An attached message's header starts at line 5 of the outer lines,
    // after the empty line that ends the part's header.
    const std::string outer =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: message/rfc822\r\n";
    struct Case {
        std::string inner;
        int startIndex;
        std::string fileName;
    };
    const std::vector<Case> cases = {
        {"\r\nSubject: Re: what? now\r\n\r\nbody\r\n", 5, "Re_ what_ now.eml"},
        {"\r\nSubject: =?utf-8?Q?Caf=C3=A9?= / bar\r\n\r\nbody\r\n", 5, "Café _ bar.eml"},
        {"\r\nSubject: ../../etc/passwd\r\n\r\nbody\r\n", 5, ".._.._etc_passwd.eml"},
        {"\r\nFrom: a@example.org\r\n\r\nbody\r\n", 5, ".eml"},
        // A header that starts elsewhere: the outer one (no Subject), and none.
        {"\r\nSubject: inner\r\n\r\nbody\r\n", -5, ".eml"},
        {"\r\nSubject: inner\r\n\r\nbody\r\n", 99, ".eml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner);
        TzuMailMessage msg;
        const TzuStringList lines = LinesOf(outer + c.inner + "--b--\r\n");
        msg.LoadMessageLines(lines);
        ASSERT_EQ(msg.Bodies().Count(), 1);
        auto& attachment = dynamic_cast<TzuAttachmentBody&>(msg.Bodies()[0]);
        EXPECT_EQ(attachment.GetMessageFileName(c.startIndex, lines), c.fileName);
        if (c.startIndex == 5) {
            EXPECT_EQ(attachment.FileName(), c.fileName);
        }
    }
}
