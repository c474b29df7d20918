// DKIM canonicalization (RFC 6376 section 3.4): the text of the signed header
// fields and of the body that is hashed, in the "simple" and "relaxed" forms.
// Messages are lists of lines without their line ends; the canonical text ends
// its lines with CR LF. No operation changes the message.
#pragma once

#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "crypto/zuConfig.h"
#include "dkim/zuDkimUtils.h"

namespace zu {

class TzuDkimCanonicalizer : public TzuConfigObject {
  public:
    virtual std::string CanonicalizeBodyLine(std::string_view line) const = 0;
    // The canonical value of one field, ending with CR LF; empty for a bad index.
    virtual std::string CanonicalizeHeaderValue(const TzuDkimHeaderFieldList& fieldList,
                                                int fieldIndex) const = 0;
    virtual std::string CanonicalizeHeaderName(std::string_view name) const = 0;
    // The canonical body of a whole message (header, empty line, body).
    virtual std::string CanonicalizeBody(const TzuStringList& message) const;
    // The fields named in `fieldNames` (an h= list), in that order, repeated
    // names taking the instances from the bottom of the header upwards.
    virtual std::string CanonicalizeHeaders(const TzuStringList& message,
                                            const TzuStringList& fieldNames) const;
    std::string CanonicalizeHeader(const TzuStringList& message, std::string_view name) const;

  protected:
    // Writes the canonical line and CR LF at `out`, which has room for the
    // line, two more characters and sixteen of scratch (what is written there
    // beyond the result is overwritten by what follows), and returns the end
    // of what it wrote; the body loop calls it so that a line is not built as
    // a string of its own.
    virtual char* WriteBodyLine(char* out, std::string_view line) const;
    // What a body with no text left becomes.
    virtual std::string_view EmptyBody() const = 0;
};

class TzuDkimSimpleCanonicalizer : public TzuDkimCanonicalizer {
  public:
    std::string CanonicalizeBodyLine(std::string_view line) const override;
    std::string CanonicalizeHeaderValue(const TzuDkimHeaderFieldList& fieldList,
                                        int fieldIndex) const override;
    std::string CanonicalizeHeaderName(std::string_view name) const override;

  protected:
    char* WriteBodyLine(char* out, std::string_view line) const override;
    std::string_view EmptyBody() const override { return "\r\n"; }
};

class TzuDkimRelaxedCanonicalizer : public TzuDkimCanonicalizer {
  public:
    std::string CanonicalizeBodyLine(std::string_view line) const override;
    std::string CanonicalizeHeaderValue(const TzuDkimHeaderFieldList& fieldList,
                                        int fieldIndex) const override;
    std::string CanonicalizeHeaderName(std::string_view name) const override;

    // Every run of TAB, LF, CR and space followed by another character becomes
    // one space; a run at the end is dropped.
    static std::string ReduceWhitespace(std::string_view text);

  protected:
    char* WriteBodyLine(char* out, std::string_view line) const override;
    // RFC 6376 erratum 3192: an empty body is the empty string, as the other
    // verifiers compute it.
    std::string_view EmptyBody() const override { return ""; }
};

}  // namespace zu
