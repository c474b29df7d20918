#include "mimedump.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "base/zuAscii.h"
#include "base/zuDateTime.h"
#include "base/zuStream.h"
#include "mail/zuMailDate.h"

namespace zu {

namespace {

// A sink that only counts: the tool reports sizes, not data.
class TzuCountingStream final : public TzuStream {
  public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        fSize += count;
        return count;
    }
    std::int64_t Seek(std::int64_t, TzuSeekOrigin) override { return fSize; }
    std::int64_t Size() override { return fSize; }
    void SetSize(std::int64_t newSize) override { fSize = newSize; }

  private:
    std::int64_t fSize = 0;
};

std::string UtcText(TzuMailMessage& msg) {
    // Without a Date (or Received) field the model reads the time of loading.
    const TzuStringList& header = msg.RawHeader();
    bool dated = false;
    for (const auto& line : header)
        if (line.size() > 5 && (AsciiEqualsIgnoreCase(line.substr(0, 5), "date:") ||
                                AsciiEqualsIgnoreCase(line.substr(0, 9), "received:")))
            dated = true;
    if (msg.Date() == 0 || !dated) return "null";
    const double unix = DateTimeToUnix(LocalTimeToGlobalTime(msg.Date()));
    const std::time_t t = static_cast<std::time_t>(std::llround(unix));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
    return buf;
}

std::string Addresses(const TzuEmailAddressList& list) {
    std::string out = "[";
    for (int i = 0; i < list.Count(); ++i) {
        if (list[i].Email().empty()) continue;
        if (out.size() > 1) out += ", ";
        out += JsonString(list[i].Email());
    }
    return out + "]";
}

void DumpParts(const TzuMailMessage& msg, const TzuMessageBodies& bodies, std::string& out) {
    for (const auto& item : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(item.get())) {
            DumpParts(msg, mp->GetBodies(), out);
            continue;
        }
        if (out.back() != '[') out += ",";
        out += "\n    {\"content_type\": " + JsonString(item->ContentType());
        std::string charSet, fileName;
        const std::string* text = nullptr;
        std::string joined;
        if (auto* t = dynamic_cast<const TzuTextBody*>(item.get())) {
            charSet = t->GetCharSet();
            for (int i = 0; i < t->Strings().Count(); ++i) {
                if (i) joined += "\n";
                joined += t->Strings()[i];
            }
            text = &joined;
        } else if (auto* a = dynamic_cast<const TzuAttachmentBody*>(item.get())) {
            fileName = a->FileName();
        }
        out += ", \"charset\": " + JsonString(charSet);
        out += ", \"filename\": " + JsonString(fileName);
        out += ", \"size\": " + std::to_string(item->DecodedSize());
        if (text) out += ", \"text\": " + JsonString(*text);
        out += "}";
    }
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string DumpMessage(TzuMailMessage& msg, std::string_view bytes, bool asLines) {
    msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                              std::unique_ptr<TzuStream>& data, bool& handled) {
        data = std::make_unique<TzuCountingStream>();
        handled = true;
    };
    if (asLines) {
        TzuStringList lines;
        lines.SetText(bytes);
        msg.LoadMessageLines(lines);
    } else {
        msg.LoadMessageBytes(bytes);
    }
    std::string out = "{\n  \"subject\": " + JsonString(msg.Subject());
    out += ",\n  \"from\": " + JsonString(msg.From().Email());
    out += ",\n  \"from_name\": " + JsonString(msg.From().Name());
    out += ",\n  \"to\": " + Addresses(msg.ToList());
    out += ",\n  \"cc\": " + Addresses(msg.CCList());
    out += ",\n  \"date\": " + UtcText(msg);
    out += ",\n  \"parts\": [";
    DumpParts(msg, msg.Bodies(), out);
    out += "\n  ]\n}";
    return out;
}

}  // namespace zu
