// Percent coding of bytes ("%" and two hex digits), and the RFC 2231 form of a
// header parameter value built on it: charset'language'percent-text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/zuTypes.h"
#include "text/zuTextUtils.h"

namespace zu {

class TzuPercentEncoder : public TzuObject {
  public:
    TzuPercentEncoder() = default;

    // When encoding, a "%" already followed by two hex digits is copied as it is
    // (text that is partly escaped already).
    bool KeepEscapes() const { return fKeepEscapes; }
    void SetKeepEscapes(bool value) { fKeepEscapes = value; }
    // Characters escaped besides "%", the control characters and the 8-bit bytes.
    const std::string& UnsafeChars() const { return fUnsafeChars; }
    void SetUnsafeChars(std::string value);

    virtual bool IsUnsafeChar(std::uint8_t c) const;
    // Hooks for a derived coding: an ordinary character read, a safe one written.
    virtual std::uint8_t DecodeChar(std::uint8_t c) const { return c; }
    virtual std::uint8_t EncodeChar(std::uint8_t c) const { return c; }

    // Never fails: an escape that is cut or holds a non-hex character is text.
    virtual TzuByteArray DecodeToBytes(std::string_view text) const;
    virtual std::string EncodeBytes(std::span<const std::uint8_t> bytes) const;
    // The text's bytes in `charSet`, escaped.
    virtual std::string Encode(std::string_view text, std::string_view charSet) const;
    // The unescaped bytes read in `charSet`; always valid UTF-8.
    virtual std::string Decode(std::string_view text, std::string_view charSet) const;

  private:
    bool fKeepEscapes = false;
    std::string fUnsafeChars;
    TzuCharSet fUnsafeSet;
};

class TzuRfc2231HeaderEncoder : public TzuPercentEncoder {
  public:
    // Both set by the last EncodeExtendedValue or successful DecodeExtendedValue.
    const std::string& Language() const { return fLanguage; }
    void SetLanguage(std::string value) { fLanguage = std::move(value); }
    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value) { fCharSet = std::move(value); }

    // Everything but RFC 2231's attribute-char is escaped.
    bool IsUnsafeChar(std::uint8_t c) const override;

    // Splits charset'language'value at the first two single quotes; false (value
    // = text, the others empty) when there are fewer than two.
    virtual bool ParseExtendedValue(std::string_view text, std::string& charSet, std::string& value,
                                    std::string& language) const;
    virtual std::string BuildExtendedValue(std::string_view encoded, std::string_view charSet,
                                           std::string_view language) const;

    // charset'language'escaped-bytes; with an empty charset the text unchanged.
    std::string EncodeExtendedValue(std::string_view text, std::string_view charSet,
                                    std::string_view language);
    // The text of charset'language'escaped-bytes; a value without the two quotes
    // is returned unchanged.
    std::string DecodeExtendedValue(std::string_view text);

  private:
    std::string fLanguage;
    std::string fCharSet;
};

}  // namespace zu
