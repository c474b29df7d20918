// What a reader lists under a message: its attachments and inline images, the
// lists' life across changes and loads, and the recipient lists set from the
// application's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/zuException.h"
#include "base/zuStringList.h"
#include "mail/zuMailMessage.h"
#include "mail/zuMailTestUtil.h"

using namespace zu;
using zu::test::LinesOf;
using zu::test::Load;

namespace {

std::vector<std::string> FileNames(const TzuAttachmentList& list) {
    std::vector<std::string> names;
    for (const TzuAttachmentBody* body : list) names.push_back(body->FileName());
    return names;
}

std::vector<std::string> ContentIDs(const TzuImageList& list) {
    std::vector<std::string> ids;
    for (const TzuImageBody* body : list) ids.push_back(body->ContentID());
    return ids;
}

// An HTML message with its images, inside a mixed message with a document, a
// photo sent as an attachment and a forwarded message.
const std::string kNewsletter =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=outer\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/related; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<img src=\"cid:logo@x\"><img src=\"cid:chart%2B1@x\">\r\n"
    "--inner\r\n"
    "Content-Type: image/png; name=logo.png\r\n"
    "Content-ID: <logo@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw==\r\n"
    "--inner\r\n"
    "Content-Type: image/gif; name=chart.gif\r\n"
    "Content-ID: <chart+1@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "R0lGOA==\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=report.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERg==\r\n"
    "--outer\r\n"
    "Content-Type: image/jpeg\r\n"
    "Content-Disposition: attachment; filename=photo.jpg\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "/9j/4A==\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: Minutes\r\n"
    "\r\n"
    "text\r\n"
    "--outer--\r\n";

}  // namespace

TEST(MessageLists, AttachmentsAndImagesInMessageOrder) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> attachments;
        std::vector<std::string> images;
    };
    const std::vector<Case> cases = {
        {"nested",
         kNewsletter,
         {"report.pdf", "photo.jpg", "Minutes.eml"},
         {"logo@x", "chart+1@x"}},
        {"plain text", "Subject: hi\r\n\r\nHello\r\n", {}, {}},
        {"single-part attachment",
         "MIME-Version: 1.0\r\nContent-Type: application/zip; name=a.zip\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n",
         {"a.zip"},
         {}},
        {"uuencoded blocks",
         "Subject: files\r\n\r\nHere:\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n"
         "begin 644 b.txt\r\n#86)C\r\n`\r\nend\r\n",
         {"a.txt", "b.txt"},
         {}},
    };
    for (bool fromBytes : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (fromBytes ? " (bytes)" : " (lines)"));
            TzuMailMessage msg;
            Load(msg, c.text, fromBytes);
            EXPECT_EQ(FileNames(msg.GetAttachmentList()), c.attachments);
            EXPECT_EQ(ContentIDs(msg.GetImageList()), c.images);
            EXPECT_EQ(msg.GetAttachmentList().Count(), static_cast<int>(c.attachments.size()));
            EXPECT_THROW(msg.GetImageList()[static_cast<int>(c.images.size())], EzuRangeError);
        }
    }
}

TEST(MessageLists, ImagesFoundByTheirReferences) {
    TzuMailMessage msg;
    Load(msg, kNewsletter, false);
    const TzuImageList& images = msg.GetImageList();
    ASSERT_EQ(images.Count(), 2);
    struct Case {
        std::string reference;
        TzuImageBody* image;
    };
    const std::vector<Case> cases = {
        {"cid:logo@x", &images[0]},
        {"CID:logo@x", &images[0]},
        {"<logo@x>", &images[0]},
        {"logo@x", &images[0]},
        {" cid:chart%2B1@x ", &images[1]},  // as the HTML part writes it
        {"cid:chart+1@x", &images[1]},
        {"<chart+1@x>", &images[1]},
        {"cid:LOGO@x", nullptr},  // IDs compare exactly
        {"cid:photo@x", nullptr},
        {"cid:", nullptr},
        {"<>", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(images.FindContentID(c.reference), c.image);
    }
}

// A list kept by reference reads as empty once what it points at may be gone,
// and the message builds it anew from what it holds then.
TEST(MessageLists, EmptiedByChangesAndByTheNextMessage) {
    struct Case {
        std::string name;
        std::function<void(TzuMailMessage&)> change;
        std::vector<std::string> attachmentsThen;
    };
    const std::vector<Case> cases = {
        {"another message loaded from lines",
         [](TzuMailMessage& m) {
             m.LoadMessageLines(LinesOf(
                 "MIME-Version: 1.0\r\nContent-Type: application/zip; name=z.zip\r\n\r\nx\r\n"));
         },
         {"z.zip"}},
        {"another message loaded from bytes",
         [](TzuMailMessage& m) { m.LoadMessageBytes("Subject: none\r\n\r\ntext\r\n"); },
         {}},
        {"a header loaded",
         [](TzuMailMessage& m) { m.LoadHeaderLines(LinesOf("Subject: x\r\n")); },
         {}},
        {"a property set",
         [](TzuMailMessage& m) { m.SetSubject("changed"); },
         {"report.pdf", "photo.jpg", "Minutes.eml"}},
        {"a body deleted inside an update",
         [](TzuMailMessage& m) {
             m.BeginUpdate();
             m.Bodies().Delete(1);  // report.pdf
             m.EndUpdate();
         },
         {"photo.jpg", "Minutes.eml"}},
        {"a nested body deleted",
         [](TzuMailMessage& m) {
             dynamic_cast<TzuMultipartBody&>(m.Bodies()[0]).GetBodies().Delete(1);
         },
         {"report.pdf", "photo.jpg", "Minutes.eml"}},
        {"a body added",
         [](TzuMailMessage& m) { m.Bodies().AddAttachment("new.bin"); },
         {"report.pdf", "photo.jpg", "Minutes.eml", "new.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TzuMailMessage msg;
        Load(msg, kNewsletter, false);
        const TzuAttachmentList& attachments = msg.GetAttachmentList();
        const TzuImageList& images = msg.GetImageList();
        ASSERT_EQ(attachments.Count(), 3);
        ASSERT_EQ(images.Count(), 2);
        c.change(msg);
        EXPECT_EQ(attachments.Count(), 0);
        EXPECT_EQ(attachments.begin(), attachments.end());
        EXPECT_EQ(images.Count(), 0);
        EXPECT_EQ(images.FindContentID("logo@x"), nullptr);
        EXPECT_EQ(FileNames(msg.GetAttachmentList()), c.attachmentsThen);
    }
}

// A structural change inside an update leaves OnChanged for later, but never a
// list that points at a body gone; a nested message's list follows its parts.
TEST(MessageLists, NestedListsFollowTheirParts) {
    TzuMailMessage msg;
    Load(msg, kNewsletter, true);
    TzuMailMessage& related = dynamic_cast<TzuMultipartBody&>(msg.Bodies()[0]).NestedMessage();
    const TzuImageList& nested = related.GetImageList();
    ASSERT_EQ(ContentIDs(nested), (std::vector<std::string>{"logo@x", "chart+1@x"}));
    EXPECT_TRUE(related.GetAttachmentList().Empty());
    int changes = 0;
    msg.OnChanged = [&](TzuObject*) { ++changes; };
    msg.BeginUpdate();
    related.Bodies().Delete(1);
    EXPECT_EQ(nested.Count(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ContentIDs(related.GetImageList()), (std::vector<std::string>{"chart+1@x"}));
    EXPECT_EQ(ContentIDs(msg.GetImageList()), (std::vector<std::string>{"chart+1@x"}));
    msg.EndUpdate();
    EXPECT_EQ(changes, 1);
    // Deleting the whole multipart part takes its images with it.
    const TzuImageList& outer = msg.GetImageList();
    msg.Bodies().Delete(0);
    EXPECT_EQ(outer.Count(), 0);
    EXPECT_TRUE(msg.GetImageList().Empty());
}

TEST(MessageRecipients, SettersCopyTheAddresses) {
    using List = TzuEmailAddressList& (TzuMailMessage::*)();
    using Setter = void (TzuMailMessage::*)(const TzuEmailAddressList&);
    struct Case {
        std::string name;
        List list;
        Setter set;
    };
    const std::vector<Case> cases = {
        {"To", &TzuMailMessage::ToList, &TzuMailMessage::SetToList},
        {"Cc", &TzuMailMessage::CCList, &TzuMailMessage::SetCCList},
        {"Bcc", &TzuMailMessage::BCCList, &TzuMailMessage::SetBCCList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TzuMailMessage msg;
        msg.LoadHeaderLines(LinesOf(
            "To: old-to@example.org\r\nCc: old-cc@example.org\r\nBcc: old-bcc@example.org\r\n"));
        int changes = 0;
        msg.OnChanged = [&](TzuObject*) { ++changes; };

        TzuEmailAddressList source;
        source.AddAddresses("\"Doe, Jane\" <jane@example.org>, bob@example.net");
        (msg.*c.set)(source);
        TzuEmailAddressList& target = (msg.*c.list)();
        ASSERT_EQ(target.Count(), 2);
        EXPECT_EQ(target[0].FullAddress(), "\"Doe, Jane\" <jane@example.org>");
        EXPECT_EQ(target[1].FullAddress(), "bob@example.net");
        EXPECT_EQ(changes, 1);
        for (const auto& other : cases)
            if (&other != &c) {
                EXPECT_EQ((msg.*other.list)().Count(), 1) << other.name;
            }

        // A copy: the application's list is its own afterwards.
        source.Clear();
        EXPECT_EQ(target.Count(), 2);
        // The message's list still reports its changes.
        target[1].SetName("Bob");
        EXPECT_EQ(changes, 2);
        (msg.*c.set)(target);
        EXPECT_EQ(target.Count(), 2);
        EXPECT_EQ(target[1].FullAddress(), "Bob <bob@example.net>");
        // An empty list empties it.
        (msg.*c.set)(TzuEmailAddressList());
        EXPECT_EQ(target.Count(), 0);
        EXPECT_EQ(changes, 3);
    }
}
