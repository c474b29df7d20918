// Exceptions whose own conditions each have a code and a fixed text: the
// class lists them once, and raising one by its code gives its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zu {

struct TzuErrorText {
    std::int32_t Code;
    const char* Text;
};

// Fixed texts by code, and the text of every code not among them.
class TzuErrorTexts {
  public:
    template <std::size_t N>
    constexpr TzuErrorTexts(const TzuErrorText (&texts)[N], const char* otherText = "")
        : fTexts(texts), fOtherText(otherText) {}

    constexpr const char* Text(std::int32_t code) const {
        for (const TzuErrorText& t : fTexts)
            if (t.Code == code) return t.Text;
        return fOtherText;
    }

  private:
    std::span<const TzuErrorText> fTexts;
    const char* fOtherText;
};

// The base of such an exception class TDerived, derived from TBase: TDerived
// keeps its texts in `static constexpr TzuErrorTexts kCodeTexts`. It takes
// every constructor of TBase (a message and a code, for a text that is not
// fixed), and one from a code alone.
template <class TDerived, class TBase>
class TzuCodedError : public TBase {
  public:
    using TBase::TBase;
    explicit TzuCodedError(std::int32_t code) : TBase(CodeText(code), code) {}

    static const char* CodeText(std::int32_t code) { return TDerived::kCodeTexts.Text(code); }
    [[noreturn]] static void Raise(std::int32_t code) { throw TDerived(code); }
};

}  // namespace zu
