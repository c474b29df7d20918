// Where the lines of a text begin, found in one vector pass. Lines are split as
// the line loader splits them: CR, LF and CR LF each end a line, so LF CR ends
// one line and begins an empty one. Offsets are 32 bits, which bounds a text
// indexed at once to 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zu {

// Appends `base` plus the offset of every line start of `text` after its first
// line: each position right after a line break, the end of the text excepted.
// The text is at most 4 GiB - 1 - `base` bytes long. Returns the number added.
std::size_t AppendLineStarts(std::string_view text, std::vector<std::uint32_t>& starts,
                             std::uint32_t base = 0);

// The lines of one text: their starts, and views of them without their breaks.
// The index keeps no reference to the text; the caller passes the same text back.
class TzuLineIndex {
  public:
    TzuLineIndex() = default;
    explicit TzuLineIndex(std::string_view text) { Build(text); }

    // Indexes `text`; EzuRangeError when it is 4 GiB or longer.
    void Build(std::string_view text);

    std::size_t Count() const { return fStarts.size(); }
    // The offset at which line `i` begins.
    std::uint32_t Start(std::size_t i) const { return fStarts[i]; }
    std::span<const std::uint32_t> Starts() const { return fStarts; }
    // Line `i` of `text` (the text indexed), without its line break.
    std::string_view Line(std::string_view text, std::size_t i) const;
    // True when the text ended with a line break.
    bool EndsWithBreak() const { return fEndsWithBreak; }

  private:
    std::vector<std::uint32_t> fStarts;
    std::uint32_t fSize = 0;
    bool fEndsWithBreak = false;
};

}  // namespace zu
