// LoadMessageLines (and LoadMessageBytes) on arbitrary messages: loading never
// fails with anything but the system's exceptions, every text the model returns
// is valid UTF-8, and a file name read from a message is a plain base name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/zuException.h"
#include "base/zuStringList.h"
#include "mail/zuMailMessage.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {

void Check(const TzuMessageBodies& bodies) {
    for (const auto& body : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(body.get())) Check(mp->GetBodies());
        if (auto* t = dynamic_cast<const TzuTextBody*>(body.get()))
            for (const auto& line : t->Strings())
                if (!IsValidUtf8(line)) std::abort();
        if (auto* a = dynamic_cast<const TzuAttachmentBody*>(body.get())) {
            const std::string& name = a->FileName();
            if (name.find('/') != std::string::npos || name == "." || name == ".." ||
                name.size() > kMaxFileNameBytes || !IsValidUtf8(name))
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    TzuMailMessage msg;
    msg.SetMaxNestingDepth(1 + data[0] % 8);
    msg.SetCharSet((data[0] & 0x80) ? "utf-8" : "iso-8859-1");
    msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                              std::unique_ptr<TzuStream>& out, bool& handled) {
        out = std::make_unique<TzuMemoryStream>();
        handled = true;
    };
    try {
        if (data[0] & 0x40) {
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
    Check(msg.Bodies());
    for (const auto& line : msg.GetBodyText())
        if (!IsValidUtf8(line)) std::abort();
    return 0;
}
