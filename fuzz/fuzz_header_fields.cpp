// The header indexer on any message text: indexes stay inside the header, item
// look-ups stay inside their value, and what the editing operations write keeps
// the header whole and reads back as it was written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/zuAscii.h"
#include "base/zuStringList.h"
#include "fuzz_check.h"
#include "mail/zuHeaderFieldList.h"

using namespace zu;
using zu::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int width = data[0] % 4 == 0 ? 0 : 8 + data[0] % 90;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first line, if any, is a value to write; the rest is the message.
    const std::size_t cut = text.find('\x01');
    std::string_view value;
    if (cut != std::string_view::npos) {
        value = text.substr(0, cut);
        text = text.substr(cut + 1);
    }

    TzuStringList lines;
    lines.SetText(text);
    TzuHeaderFieldList list;
    list.SetCharsPerLine(width);
    const int end = list.Parse(0, lines);
    Check(end >= 0 && end <= lines.Count());
    for (int i = 0; i < list.FieldCount(); ++i) {
        const int first = list.GetFieldLineIndex(i), last = list.GetFieldEndLine(i);
        Check(first >= 0 && first <= last && last < end);
        Check(AsciiEqualsIgnoreCase(list.GetFieldName(i), list.FieldNames()[i].Name));
        const std::string v = list.GetFieldValue(i);
        for (const char* name : {"", "charset", "boundary", "b", "filename*"}) {
            int length = 0, pos = 0;
            std::string item;
            list.ParseItem(v, name, length, pos, item);
            Check(pos == 0 || (pos >= 1 && length >= 0 &&
                               static_cast<std::size_t>(pos - 1 + length) <= v.size()));
            list.GetFieldItem(v, name);
        }
        list.GetFieldItems(v);
    }
    if (list.FieldCount() > 0) {
        list.RemoveFieldItem(0, "b");
        list.ClearFieldItemValue(list.FieldCount() - 1, "bh");
    }
    list.AddQuotedFieldItem("content-type", "boundary", value);
    list.AddFieldItem("dkim-signature", "b", value);

    // A written value reads back, whatever the width; line breaks in it read as
    // a blank, as after unfolding.
    std::string flat;
    for (char c : value) flat += (c == '\r' || c == '\n') ? ' ' : c;
    const int fields = list.FieldCount();
    list.AddField("X-Fuzz", flat);
    if (!flat.empty()) {
        Check(list.FieldCount() == fields + 1);
        Check(list.GetFieldValue(fields) == std::string(Trim(flat)));
    }
    list.AddEndOfHeader();
    // Nothing written can end the header early or smuggle in a line break.
    Check(list.Parse(list.HeaderStart(), lines) >= list.GetFieldEndLine(list.FieldCount() - 1));
    for (int i = 0; i < list.HeaderEnd(); ++i)
        Check(lines[i].find_first_of("\r\n") == std::string::npos);
    return 0;
}
