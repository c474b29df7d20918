// LoadMessageLines (and LoadMessageBytes) on arbitrary messages: loading never
// fails with anything but the system's exceptions, every text the model returns
// is valid UTF-8, a text body's lines as views are its string list's lines, a
// file name read from a message is a plain base name without controls or
// direction marks, and the parts stay within the part-count cap. The lists of
// attachments and images hold every such body once, each image is found by its
// own Content-ID, and DataStream reads each part's data whole while it is
// decoded and is empty after the load.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/zuException.h"
#include "base/zuStringList.h"
#include "mail/zuMailMessage.h"
#include "text/zuStringsUtils.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {

bool HasHiddenMarks(const std::string& name) {
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t cp = DecodeUtf8Char(name, pos);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
            cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
            cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
            return true;
    }
    return false;
}

// The lines as views, read before the list is built from the text, are the
// list's lines, and so are the lines of the text itself.
void CheckText(const TzuTextBody& text) {
    std::vector<std::string> views;
    for (int i = 0; i < text.LineCount(); ++i) views.emplace_back(text.Line(i));
    TzuStringList ofText;
    AddTextToStrings(ofText, text.Text(), false);
    const TzuStringList& strings = text.Strings();
    if (views != strings.Lines() || ofText.Lines() != strings.Lines()) std::abort();
    for (const auto& line : strings)
        if (!IsValidUtf8(line)) std::abort();
}

struct Found {
    int parts = 0;
    int attachments = 0;
    int images = 0;
};

// The parts, nested ones included, and their attachments and images.
void Check(const TzuMessageBodies& bodies, Found& found) {
    for (const auto& body : bodies) {
        ++found.parts;
        if (dynamic_cast<const TzuImageBody*>(body.get()))
            ++found.images;
        else if (dynamic_cast<const TzuAttachmentBody*>(body.get()))
            ++found.attachments;
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(body.get()))
            Check(mp->GetBodies(), found);
        if (auto* t = dynamic_cast<const TzuTextBody*>(body.get())) CheckText(*t);
        if (auto* a = dynamic_cast<const TzuAttachmentBody*>(body.get())) {
            const std::string& name = a->FileName();
            if (name.find('/') != std::string::npos || name == "." || name == ".." ||
                name.size() > kMaxFileNameBytes || !IsValidUtf8(name) || HasHiddenMarks(name))
                std::abort();
        }
    }
}

std::string ReadAll(TzuStream& stream) {
    std::string bytes;
    char buffer[4096];
    stream.SetPosition(0);
    for (std::int64_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    TzuMailMessage msg;
    msg.SetMaxNestingDepth(1 + data[0] % 8);
    msg.SetMaxPartCount(1 + (data[0] >> 3 & 7) * 3);
    msg.SetCharSet((data[0] & 0x80) ? "utf-8" : "iso-8859-1");
    msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                              std::unique_ptr<TzuStream>& out, bool& handled) {
        out = std::make_unique<TzuMemoryStream>();
        handled = true;
    };
    msg.OnDataAdded = [&msg](TzuObject*, TzuMessageBody*, TzuStream&) {
        TzuStream& raw = msg.DataStream();
        const std::int64_t size = raw.Size();
        if (size <= 0 || static_cast<std::int64_t>(ReadAll(raw).size()) != size) std::abort();
    };
    try {
        if (data[0] & 0x40) {
            if (data[0] & 0x20)
                msg.LoadMessageBytes(std::string(text));
            else
                msg.LoadMessageBytes(text);
        } else {
            TzuStringList lines;
            lines.SetText(text);
            msg.LoadMessageLines(lines);
        }
    } catch (const EzuException&) {
        return 0;
    }
    if (!IsValidUtf8(msg.Subject())) std::abort();
    Found found;
    Check(msg.Bodies(), found);
    // Each level may add the one part that keeps the rest of its multipart.
    if (found.parts > msg.MaxPartCount() + msg.MaxNestingDepth()) std::abort();
    if (msg.GetAttachmentList().Count() != found.attachments ||
        msg.GetImageList().Count() != found.images || msg.DataStream().Size() != 0)
        std::abort();
    for (const TzuImageBody* image : msg.GetImageList()) {
        const TzuImageBody* byID = msg.GetImageList().FindContentID("<" + image->ContentID() + ">");
        if (!image->ContentID().empty() && (!byID || byID->ContentID() != image->ContentID()))
            std::abort();
    }
    for (const auto& line : msg.GetBodyText())
        if (!IsValidUtf8(line)) std::abort();
    return 0;
}
