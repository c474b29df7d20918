// The header field list of a mail message or body part: it reads RFC 2047
// encoded words, RFC 2231 parameters and address fields into UTF-8 text, and
// writes parameter values in those forms for the headers the program builds.
//
// Reading never fails: a malformed encoded word or escape stays as text, an
// encoded word in an unknown charset takes its bytes one to one, and every
// decoded text is valid UTF-8 (what is not becomes U+FFFD in an encoded word,
// windows-1252 in raw text). Raw 8-bit header text is read as UTF-8
// where it is valid UTF-8 (RFC 6532), and in CharSet where it is not (see
// ReadHeaderText).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/zuStringList.h"
#include "mail/zuEmailAddress.h"
#include "mail/zuEncoder.h"
#include "mail/zuHeaderFieldList.h"

namespace zu {

// The charset to read raw header bytes in as a whole: "utf-8" for 8-bit text
// that is valid UTF-8, `charSet` for any other (Latin-1 text is hardly ever
// valid UTF-8, and 7-bit text, escape sequences included, stays in its own
// charset).
std::string_view HeaderTextCharSet(std::string_view bytes, std::string_view charSet);
// Raw header bytes as UTF-8 text. Valid UTF-8 is UTF-8 (RFC 6532), and so is
// every run of 8-bit bytes that is valid UTF-8 on its own; the text between
// such runs is read in `charSet` (windows-1252 where it is not valid there), so
// that a Latin-1 word costs only itself in a UTF-8 field. Text with escape
// sequences is wholly `charSet`'s.
std::string ReadHeaderText(std::string_view bytes, std::string_view charSet);

class TzuMailHeaderFieldList : public TzuHeaderFieldList {
  public:
    TzuMailHeaderFieldList(std::string charSet = {}, int charsPerLine = 0,
                           TzuEncodeMethod encoding = TzuEncodeMethod::cmNone);

    // The charset of raw 8-bit header text, and the one values are encoded in.
    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value) { fCharSet = std::move(value); }
    // How AddEncodedFieldItem encodes a value: cmQuotedPrintable ("Q" words),
    // cmBase64 ("B" words), cmNone (the shorter of the two, or plain text when
    // the value needs no encoding), cm8Bit (raw bytes in CharSet), cmUUEncode
    // (the value as it is).
    TzuEncodeMethod Encoding() const { return fEncoding; }
    void SetEncoding(TzuEncodeMethod value) { fEncoding = value; }
    // True only while GetDecodedFieldItem reads an RFC 2231 item.
    bool ExtendedValueMode() const { return fExtendedValueMode; }

    // "Subject" keeps the white space around its value; every other field is
    // trimmed.
    using TzuHeaderFieldList::GetFieldValue;
    std::string GetFieldValue(int fieldIndex) const override;

    // The value with its encoded words decoded (Subject, Content-Description).
    std::string GetDecodedFieldValue(int fieldIndex) const;
    std::string GetDecodedFieldValue(std::string_view name) const;
    // A single-address field (From, Reply-To) as a full address with its display
    // name decoded: the field's first mailbox.
    std::string GetDecodedEmail(int fieldIndex) const;
    std::string GetDecodedEmail(std::string_view name) const;
    // Clears `list` and adds the addresses of an address-list field (To, Cc),
    // display names decoded; groups are flattened and blank entries skipped.
    void GetEmailList(int fieldIndex, TzuEmailAddressList& list) const;
    void GetEmailList(std::string_view name, TzuEmailAddressList& list) const;

    // The decoded item of a field value. A name ending with "*" reads the RFC
    // 2231 forms (name*=charset'lang'text, or the sections name*0, name*1*, ...
    // joined in number order); any other name reads the item and decodes its
    // encoded words. Empty when absent.
    std::string GetDecodedFieldItem(std::string_view fieldValue, std::string_view itemName) const;
    // A MIME parameter (boundary, charset) of a field value: its plain form,
    // or when there is none its RFC 2231 form (boundary*=''XYZ, sections).
    std::string GetParameter(std::string_view fieldValue, std::string_view name) const;
    // Appends the item to the field on lines of its own, encoded so that its
    // lines fit CharsPerLine where they can: an RFC 2231 value (sections when
    // long) for a name ending with "*", otherwise a quoted string of encoded
    // words. Nothing happens for an absent field or a blank value.
    void AddEncodedFieldItem(std::string_view fieldName, std::string_view itemName,
                             std::string_view value);

    // --- class-level services ---------------------------------------------------

    static std::string DecodeEncodedWords(std::string_view text, std::string_view charSet);
    // The text as encoded words (or plain text) of at most about maxLength
    // characters each, separated by CR LF.
    static std::string EncodeHeaderValue(std::string_view text, std::string_view charSet,
                                         int maxLength, TzuEncodeMethod encoding);
    // One encoded word; cmNone picks the method, and `encoding` tells the one
    // used. A method without a letter (cmNone when plain text does, cm8Bit,
    // cmUUEncode) gives the text's bytes, not an encoded word.
    static std::string EncodeWord(std::string_view text, std::string_view charSet,
                                  TzuEncodeMethod& encoding);
    // Cuts `text` into runs of equal character count, as many as it takes for
    // `encodedLength` characters of encoded text to fit `maxLength` each. Cuts
    // fall between characters; a run holds at least one. maxLength < 1: one run.
    static void SplitToPieces(std::string_view text, int encodedLength, TzuStringList& pieces,
                              int maxLength);
    // The encoded text of one word in `encoding`, read in `charSet`. Raises
    // EzuEncoderError for base64 text with characters outside its alphabet.
    static std::string DecodeText(std::string_view text, std::string_view charSet,
                                  TzuEncodeMethod encoding);
    // "B" cmBase64, "Q" cmQuotedPrintable (either case), anything else cmNone.
    static TzuEncodeMethod GetEncodingByLetter(std::string_view letter);
    static bool IsExtendedItemName(std::string_view name);
    // The address with its display name's encoded words decoded; text without
    // an address comes back as it is (read in `charSet`).
    static std::string DecodeEmailAddress(std::string_view text, std::string_view charSet);
    // itemName=charset''escaped, or sections itemName0*=..., itemName1*=...
    // joined with ";" CR LF when the value is longer than maxLength.
    static std::string EncodeExtendedItem(std::string_view itemName, std::string_view value,
                                          int maxLength, std::string_view charSet);

  protected:
    // The double quote only.
    TzuCharSet GetQuoteChars() const override;

  private:
    // The value of an address field, with a "," put in where a fold follows a
    // closing ">", so that addresses written one per line separate.
    std::string GetAddressFieldValue(int fieldIndex) const;
    std::string DecodeExtendedItem(std::string_view fieldValue, std::string_view itemName) const;

    std::string fCharSet;
    TzuEncodeMethod fEncoding = TzuEncodeMethod::cmNone;
    mutable bool fExtendedValueMode = false;
};

}  // namespace zu
