// Reading and writing the parts of a DNS message: numbers, domain names and
// character-strings. The reader never goes past the end of the datagram nor,
// inside a record, past the end of the record's data; the writer never past
// the capacity of its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zu {

// A domain name has at most 255 bytes on the wire, a label at most 63.
inline constexpr std::size_t zuDnsMaxNameLength = 255;
inline constexpr std::size_t zuDnsMaxLabelLength = 63;
// Compression pointers followed for one name at most.
inline constexpr int zuDnsMaxNamePointers = 128;

class TzuDnsReader {
  public:
    explicit TzuDnsReader(std::span<const std::uint8_t> message)
        : fMessage(message), fLimit(message.size()) {}

    std::span<const std::uint8_t> Message() const { return fMessage; }
    std::size_t Position() const { return fPosition; }
    // Moving beyond the limit raises the datagram size error.
    void SetPosition(std::size_t position);
    // Where reading in place ends: the end of the datagram, or of the record
    // whose data is being read.
    std::size_t Limit() const { return fLimit; }
    void SetLimit(std::size_t limit);
    std::size_t Remaining() const { return fLimit - fPosition; }

    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    std::uint32_t ReadDWord();
    std::span<const std::uint8_t> ReadBytes(std::size_t count);

    // The dotted name without its trailing dot, labels in their text form:
    // "\." for a dot inside a label, "\\" for a backslash and "\DDD" for a
    // byte outside printable ASCII, so that two different names never read
    // the same. Compression pointers are followed backwards only.
    std::string ReadName();
    // Moves past a name with the checks of ReadName, without its text.
    void SkipName();
    // One character-string: a length byte and that many bytes.
    std::string ReadCharString();

  private:
    // Calls label for each label of the name at the position, in order, and
    // moves past the name.
    template <typename TLabel>
    void WalkName(TLabel&& label);

    std::span<const std::uint8_t> fMessage;
    std::size_t fPosition = 0;
    std::size_t fLimit;
};

class TzuDnsWriter {
  public:
    explicit TzuDnsWriter(std::size_t capacity) : fCapacity(capacity) { fBuffer.reserve(capacity); }

    std::size_t Position() const { return fBuffer.size(); }
    std::span<const std::uint8_t> Bytes() const { return fBuffer; }
    // The bytes written, handed over: the writer is done.
    std::vector<std::uint8_t> TakeBytes() && { return std::move(fBuffer); }

    // Writing more than the capacity raises EzuDnsError (-4) and leaves the
    // buffer as it was.
    void WriteByte(std::uint8_t value);
    void WriteWord(std::uint16_t value);
    void WriteDWord(std::uint32_t value);
    void WriteBytes(std::span<const std::uint8_t> bytes);
    // Overwrites a 16-bit number written before.
    void PatchWord(std::size_t position, std::uint16_t value);

    // The name in uncompressed wire form. Labels are cut at each "." that is
    // not escaped; "\." and "\DDD" write a dot and a byte, as ReadName gives
    // them. An empty name and "." are the root; one trailing dot adds nothing.
    // A label over 63 bytes, an empty label, or a name over 255 bytes raises
    // EzuDnsError (-2) before anything is written.
    void WriteName(std::string_view name);
    // The text after its length byte; an empty text and one of 256 bytes or
    // more are the single byte 0.
    void WriteCharString(std::string_view text);

    // The wire form of a name (as WriteName writes it), checked.
    static std::vector<std::uint8_t> EncodeName(std::string_view name);

  private:
    void Reserve(std::size_t count) const;

    std::vector<std::uint8_t> fBuffer;
    std::size_t fCapacity;
};

}  // namespace zu
