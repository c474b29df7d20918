#include "dkim/zuDkimKey.h"

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "dkim/zuDkimUtils.h"
#include "text/zuTextUtils.h"

namespace zu {

namespace {

template <class E, std::size_t N>
TzuDkimSet<E> ParseSet(std::string_view value, const std::string_view (&names)[N]) {
    TzuDkimSet<E> set;
    TzuStringList items;
    SplitText(Trim(value), items, ':');
    for (const std::string& item : items)
        for (std::size_t i = 0; i < N; ++i)
            if (Trim(item) == names[i]) set.Include(static_cast<E>(i));
    return set;
}

template <class E, std::size_t N>
std::string BuildSet(TzuDkimSet<E> set, const std::string_view (&names)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (!set.Contains(static_cast<E>(i))) continue;
        if (!out.empty()) out += ':';
        out += names[i];
    }
    return out;
}

}  // namespace

void TzuDkimKey::Clear() {
    fVersion.clear();
    fHashAlgorithms.Clear();
    fKeyType.clear();
    fNotes.clear();
    fPublicKey.clear();
    fServiceType = {};
    fServiceTypeGiven = false;
    fFlags = {};
}

void TzuDkimKey::Parse(std::string_view value) {
    const TzuDkimTagList tags(value);
    fVersion = std::string(tags.Value("v"));
    fHashAlgorithms.Clear();
    const std::string_view hashes = tags.Value("h");
    if (!hashes.empty()) SplitText(hashes, fHashAlgorithms, ':');
    fKeyType = std::string(tags.Value("k"));
    fNotes = TzuDkimQuotedPrintableEncoder::Decode(tags.Value("n"));
    // Folding white space may stand inside the base64 of p= (RFC 6376 3.6.1).
    fPublicKey.clear();
    for (char c : tags.Value("p"))
        if (!IsTrimmable(c)) fPublicKey += c;
    fServiceType = ParseSet<TzuDkimKeyServiceType>(tags.Value("s"), kDkimServiceTypeNames);
    fServiceTypeGiven = tags.Has("s");
    fFlags = ParseSet<TzuDkimKeyFlag>(tags.Value("t"), kDkimKeyFlagNames);
}

std::string TzuDkimKey::Build() const {
    std::string out;
    auto add = [&](std::string_view name, std::string_view value) {
        if (Trim(value).empty()) return;
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += Trim(value);
    };
    add("v", fVersion);
    std::string hashes;
    for (const std::string& h : fHashAlgorithms) {
        if (!hashes.empty()) hashes += ':';
        hashes += h;
    }
    add("h", hashes);
    add("k", fKeyType);
    add("n", TzuDkimQuotedPrintableEncoder::Encode(fNotes));
    add("s", BuildSet(fServiceType, kDkimServiceTypeNames));
    add("t", BuildSet(fFlags, kDkimKeyFlagNames));
    if (Trim(fPublicKey).empty()) {
        if (!out.empty()) out += "; ";
        out += "p=";
    } else {
        add("p", fPublicKey);
    }
    return out;
}

TzuDkimKey& TzuDkimKeyList::Add(std::unique_ptr<TzuDkimKey> key) {
    fItems.push_back(std::move(key));
    return *fItems.back();
}

TzuDkimKey& TzuDkimKeyList::Items(int index) const {
    if (index < 0 || index >= Count()) throw EzuRangeError("List index out of bounds");
    return *fItems[static_cast<std::size_t>(index)];
}

}  // namespace zu
