// One literal of an IMAP reply: the line that announced it and its bytes. The
// bytes are received where they are kept: the storage is set aside from the
// announced length and is not cleared first, so a large message is written
// once, by the receive itself.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace zu {

class TzuImapLiteralBytes {
  public:
    std::string_view View() const { return {fData.get(), fSize}; }
    std::size_t Size() const { return fSize; }
    bool Empty() const { return fSize == 0; }
    std::size_t Capacity() const { return fCapacity; }

    // Makes room for at least `count` more bytes (and no more than `count`
    // beyond what the storage grows by).
    void Reserve(std::size_t capacity);
    // The unfilled room, at least `count` bytes when count is not 0 (the
    // storage doubles, but never beyond `total` bytes in all).
    std::span<char> Room(std::size_t count, std::size_t total);
    // `count` bytes of the room now hold data.
    void Commit(std::size_t count) { fSize += count; }
    void Append(std::string_view bytes, std::size_t total);

    friend bool operator==(const TzuImapLiteralBytes& a, std::string_view b) {
        return a.View() == b;
    }
    friend std::ostream& operator<<(std::ostream& os, const TzuImapLiteralBytes& b) {
        return os << b.View();
    }

  private:
    std::unique_ptr<char[]> fData;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
};

struct TzuImapLiteral {
    int LineIndex;             // the line that announced it
    TzuImapLiteralBytes Data;  // its bytes, undecoded
};

}  // namespace zu
