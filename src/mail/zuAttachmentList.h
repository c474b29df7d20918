// The attachments and the inline images of a message, nested parts included:
// what a reader lists under a message and what the "cid:" references of its
// HTML part name.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/zuException.h"

namespace zu {

class TzuAttachmentBody;
class TzuImageBody;
class TzuMailMessage;

// Bodies of one class in the order they stand in the message. The message owns
// the bodies; the list only points at them. Once bodies have been added to or
// removed from the message (anywhere in it, nested parts included) the list
// reads as empty until the message builds it again, so it never points at a
// body that is gone.
template <class T>
class TzuBodyList {
  public:
    TzuBodyList() = default;
    TzuBodyList(const TzuBodyList&) = delete;
    TzuBodyList& operator=(const TzuBodyList&) = delete;

    int Count() const { return IsCurrent() ? static_cast<int>(fItems.size()) : 0; }
    bool Empty() const { return Count() == 0; }
    // Bounds-checked; an index outside 0..Count()-1 raises EzuRangeError.
    T& operator[](int index) const {
        if (index < 0 || index >= Count()) throw EzuRangeError("List index out of bounds");
        return *fItems[static_cast<std::size_t>(index)];
    }
    T* const* begin() const { return fItems.data(); }
    T* const* end() const { return fItems.data() + Count(); }

  private:
    friend class TzuMailMessage;
    bool IsCurrent() const { return fGeneration && *fGeneration == fBuiltAt; }
    void Reset() {
        fItems.clear();
        fGeneration = nullptr;
    }
    // The bodies found, as of the message's bodies generation `*generation`.
    void Build(std::vector<T*> items, const std::uint64_t* generation) {
        fItems = std::move(items);
        fGeneration = generation;
        fBuiltAt = *generation;
    }

    std::vector<T*> fItems;
    const std::uint64_t* fGeneration = nullptr;
    std::uint64_t fBuiltAt = 0;
};

// The attachment bodies, without the inline images (see TzuImageList).
class TzuAttachmentList : public TzuBodyList<TzuAttachmentBody> {};

// The inline image bodies.
class TzuImageList : public TzuBodyList<TzuImageBody> {
  public:
    // The image a reference names: a Content-ID as the header writes it, with
    // or without its angle brackets, or a "cid:" URL (RFC 2392: the same ID,
    // percent-escaped). IDs compare exactly. nullptr when none has it.
    TzuImageBody* FindContentID(std::string_view reference) const;
};

}  // namespace zu
