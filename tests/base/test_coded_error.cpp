#include <gtest/gtest.h>

#include "base/zuCodedError.h"
#include "base/zuException.h"

namespace zu {
namespace {

class EzuOuterError : public TzuCodedError<EzuOuterError, EzuException> {
  public:
    using TzuCodedError::TzuCodedError;
    static constexpr TzuErrorText kTexts[] = {{-1, "outer one"}, {-2, "outer two"}};
    static constexpr TzuErrorTexts kCodeTexts{kTexts};
};

// One coded error derived from another, as the IMAP client's is from the TCP
// client's: each raises itself with its own texts.
class EzuInnerError : public TzuCodedError<EzuInnerError, EzuOuterError> {
  public:
    using TzuCodedError::TzuCodedError;
    static constexpr TzuErrorText kTexts[] = {{-1, "inner one"}};
    static constexpr TzuErrorTexts kCodeTexts{kTexts, "inner error"};
};

TEST(CodedError, RaisesItsOwnClassWithTheTextOfTheCode) {
    const struct {
        void (*raise)(std::int32_t);
        std::int32_t code;
        const char* text;
        bool inner;
    } cases[] = {
        {EzuOuterError::Raise, -1, "outer one", false},
        {EzuOuterError::Raise, -2, "outer two", false},
        {EzuOuterError::Raise, 7, "", false},
        {EzuInnerError::Raise, -1, "inner one", true},
        {EzuInnerError::Raise, -2, "inner error", true},
    };
    for (const auto& c : cases) {
        try {
            c.raise(c.code);
            ADD_FAILURE() << "nothing raised for " << c.code;
        } catch (const EzuOuterError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(dynamic_cast<const EzuInnerError*>(&e) != nullptr, c.inner) << c.code;
        }
    }
}

TEST(CodedError, KeepsTheBaseConstructorsForTextsThatAreNotFixed) {
    const EzuInnerError e("as the server said", -1);
    EXPECT_EQ(e.Message(), "as the server said");
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(EzuInnerError(-1).Message(), "inner one");
}

}  // namespace
}  // namespace zu
