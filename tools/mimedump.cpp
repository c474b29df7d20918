#include "mimedump.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "base/zuAscii.h"
#include "base/zuDateTime.h"
#include "base/zuStream.h"
#include "mail/zuHeaderFieldList.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailHeader.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {

// The SHA-256 and the size of the bytes a body decoded to, however many pieces
// they came in.
class TzuDigest {
  public:
    TzuDigest() : fContext(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(fContext.get(), EVP_sha256(), nullptr);
    }
    void Add(TzuStream& data) {
        char buffer[65536];
        data.SetPosition(0);
        for (;;) {
            const std::int64_t n = data.Read(buffer, sizeof buffer);
            if (n <= 0) break;
            EVP_DigestUpdate(fContext.get(), buffer, static_cast<std::size_t>(n));
            fSize += n;
        }
        data.SetPosition(0);
    }
    std::int64_t Size() const { return fSize; }
    std::string Hex() const {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
        EVP_MD_CTX_copy_ex(copy.get(), fContext.get());
        EVP_DigestFinal_ex(copy.get(), md, &len);
        static const char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < len; ++i) {
            out += kHex[md[i] >> 4];
            out += kHex[md[i] & 15];
        }
        return out;
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> fContext;
    std::int64_t fSize = 0;
};

using TzuDigests = std::map<const TzuMessageBody*, TzuDigest>;

std::string UtcText(TzuMailMessage& msg) {
    // Without a Date (or Received) field the model reads the time of loading.
    // The fields are found as the model finds them ("Date : x" is a Date).
    TzuStringList header;
    header.Assign(msg.RawHeader());
    TzuHeaderFieldList fields;
    fields.Parse(0, header);
    const bool dated = fields.IndexOfField("Date") >= 0 || fields.IndexOfField("Received") >= 0;
    if (msg.Date() == 0 || !dated) return "null";
    const double unix = DateTimeToUnix(LocalTimeToGlobalTime(msg.Date()));
    const std::time_t t = static_cast<std::time_t>(std::llround(unix));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
    return buf;
}

// The addresses of a list, or with `names` their display names, of the
// entries that have an address.
std::string Addresses(const TzuEmailAddressList& list, bool names = false) {
    std::string out = "[";
    for (int i = 0; i < list.Count(); ++i) {
        if (list[i].Email().empty()) continue;
        if (out.size() > 1) out += ", ";
        out += JsonString(names ? list[i].Name() : list[i].Email());
    }
    return out + "]";
}

// The charset a text part's own Content-Type names ("" when it names none).
std::string LabelledCharSet(const TzuMessageBody& body) {
    TzuStringList header;
    header.Assign(body.RawHeader());
    TzuMailHeaderFieldList fields("", 76, TzuEncodeMethod::cmNone);
    fields.Parse(0, header);
    return AsciiLowerCase(
        Trim(fields.GetParameter(fields.GetFieldValue("Content-Type"), "charset")));
}

void DumpParts(const TzuMailMessage& msg, const TzuMessageBodies& bodies, const TzuDigests& digests,
               std::string& out) {
    for (const auto& item : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(item.get())) {
            DumpParts(msg, mp->GetBodies(), digests, out);
            continue;
        }
        if (out.back() != '[') out += ",";
        out += "\n    {\"content_type\": " + JsonString(item->ContentType());
        std::string charSet, fileName;
        const std::string* text = nullptr;
        std::string joined;
        charSet = LabelledCharSet(*item);
        if (auto* t = dynamic_cast<const TzuTextBody*>(item.get())) {
            for (int i = 0; i < t->Strings().Count(); ++i) {
                if (i) joined += "\n";
                joined += t->Strings()[i];
            }
            text = &joined;
        } else if (auto* a = dynamic_cast<const TzuAttachmentBody*>(item.get())) {
            fileName = a->FileName();
        }
        const auto digest = digests.find(item.get());
        static const TzuDigest kNothing;
        const TzuDigest& data = digest != digests.end() ? digest->second : kNothing;
        out += ", \"charset\": " + JsonString(charSet);
        out += ", \"disposition\": " + JsonString(item->ContentDisposition());
        out += ", \"filename\": " + JsonString(fileName);
        out += ", \"data\": " +
               JsonString("size " + std::to_string(data.Size()) + " sha256 " + data.Hex());
        if (text) out += ", \"text\": " + JsonString(*text);
        out += "}";
    }
}

}  // namespace

std::string JsonString(std::string_view text) {
    // JSON is UTF-8: bytes that are not (a raw header value) become U+FFFD.
    std::string valid;
    if (!IsValidUtf8(text)) {
        valid = SanitizeUtf8(text);
        text = valid;
    }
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
    TzuDigests digests;
    msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                              std::unique_ptr<TzuStream>& data, bool& handled) {
        data = std::make_unique<TzuMemoryStream>();
        handled = true;
    };
    msg.OnDataAdded = [&digests](TzuObject*, TzuMessageBody* body, TzuStream& data) {
        digests[body].Add(data);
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
    out += ",\n  \"to_names\": " + Addresses(msg.ToList(), true);
    out += ",\n  \"cc\": " + Addresses(msg.CCList());
    out += ",\n  \"cc_names\": " + Addresses(msg.CCList(), true);
    out += ",\n  \"date\": " + UtcText(msg);
    out += ",\n  \"parts\": [";
    DumpParts(msg, msg.Bodies(), digests, out);
    out += "\n  ]\n}";
    return out;
}

}  // namespace zu
