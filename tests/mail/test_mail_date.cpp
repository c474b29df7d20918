#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "mail/zuMailDate.h"

using namespace zu;

namespace {

// Runs the test body in a fixed local time zone, given as a POSIX TZ rule so that
// no zone database is needed.
class InZone {
  public:
    explicit InZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) fOld = old, fHadOld = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~InZone() {
        if (fHadOld)
            setenv("TZ", fOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string fOld;
    bool fHadOld = false;
};

constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}

::testing::AssertionResult SameTime(TDateTime a, TDateTime b) {
    if (std::fabs(a - b) * 86400.0 < 0.001) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b << " (" << (a - b) * 86400 << " s)";
}

}  // namespace

TEST(MailDate, ParsesToLocalTimeWithBias) {
    InZone utc("UTC0");
    struct Case {
        const char* text;
        TDateTime utc;
        double biasHours;
    } cases[] = {
        {"Tue, 15 Nov 1994 08:12:31 +0200", At(1994, 11, 15, 6, 12, 31), 2},
        {"Tue,15 Nov 1994 08:12:31 +0200", At(1994, 11, 15, 6, 12, 31), 2},
        {"  15 nov 1994   08:12:31   -0530 (comment) ", At(1994, 11, 15, 13, 42, 31), -5.5},
        {"15 Nov 94 8:12:31PM GMT", At(1994, 11, 15, 20, 12, 31), 0},
        {"15 Nov 94 8:12:31 PM GMT", At(1994, 11, 15, 8, 12, 31), 0},  // PM read as the zone
        {"1 Jan 49 00:00:00 +0000", At(2049, 1, 1, 0, 0, 0), 0},
        {"1 Jan 50 00:00:00 +0000", At(1950, 1, 1, 0, 0, 0), 0},
        {"1 Jan 00 00:00:00 +0000", At(2000, 1, 1, 0, 0, 0), 0},
        {"1 Jan 99 00:00:00 +0000", At(1999, 1, 1, 0, 0, 0), 0},
        {"1 Jan 101 00:00:00 +0000", At(2001, 1, 1, 0, 0, 0), 0},
        {"15 Nov 1994 08:12:31 EST", At(1994, 11, 15, 13, 12, 31), -5},
        {"15 Nov 1994 08:12:31 edt", At(1994, 11, 15, 12, 12, 31), -4},
        {"15 Nov 1994 08:12:31 CST", At(1994, 11, 15, 14, 12, 31), -6},
        {"15 Nov 1994 08:12:31 PDT", At(1994, 11, 15, 15, 12, 31), -7},
        {"15 Nov 1994 08:12:31 UT", At(1994, 11, 15, 8, 12, 31), 0},
        {"15 Nov 1994 08:12:31 Z", At(1994, 11, 15, 8, 12, 31), 0},  // military: 0
        {"15 Nov 1994 08:12:31 A", At(1994, 11, 15, 8, 12, 31), 0},
        // Without a zone the time is kept (as UTC); without a time, midnight.
        {"15 Nov 1994 08:12:31", At(1994, 11, 15, 8, 12, 31), 0},
        {"15 Nov 1994", At(1994, 11, 15, 0, 0, 0), 0},
        {"Tue,\t15\tNov 1994 08:12:31 +0100", At(1994, 11, 15, 7, 12, 31), 1},
        // A day name without its comma (RFC 5322 obsolete forms), abbreviated or not.
        {"Fri 21 Nov 1997 09:55:06 -0600", At(1997, 11, 21, 15, 55, 6), -6},
        {"Mon 1 Jan 2024 10:00:00 +0000", At(2024, 1, 1, 10, 0, 0), 0},
        {"Friday 21 Nov 1997 09:55:06 -0600", At(1997, 11, 21, 15, 55, 6), -6},
        {"fri. 21 Nov 1997 09:55:06 -0600", At(1997, 11, 21, 15, 55, 6), -6},
        // A comma after the day number is no day name's.
        {"21 Nov 1997 09:55:06 -0600 (CST, USA)", At(1997, 11, 21, 15, 55, 6), -6},
        // Forms that desktop clients read as well: full month names, the IMAP
        // and RFC 850 forms, asctime (zone before or after the year, or none:
        // UTC) and ISO 8601.
        {"5 March 2024 09:15:00 +0000", At(2024, 3, 5, 9, 15, 0), 0},
        {"Tue, 5 september 2024 09:15:00 +0100", At(2024, 9, 5, 8, 15, 0), 1},
        {"5 Sept. 2024 09:15:00 +0000", At(2024, 9, 5, 9, 15, 0), 0},
        {"05-Mar-2024 09:15:00 +0000", At(2024, 3, 5, 9, 15, 0), 0},
        {"05-Oct-2024 09:15:00 -0000", At(2024, 10, 5, 9, 15, 0), 0},
        {"Tuesday, 05-Mar-24 09:15:00 GMT", At(2024, 3, 5, 9, 15, 0), 0},
        {"Tue Mar  5 09:15:00 2024", At(2024, 3, 5, 9, 15, 0), 0},
        {"Tue Mar 5 09:15:00 EST 2024", At(2024, 3, 5, 14, 15, 0), -5},
        {"Tue Mar 5 09:15:00 2024 +0200", At(2024, 3, 5, 7, 15, 0), 2},
        {"2024-03-05 09:15:00 +0000", At(2024, 3, 5, 9, 15, 0), 0},
        {"2024-03-05T09:15:00Z", At(2024, 3, 5, 9, 15, 0), 0},
        {"2024-03-05T09:15:00+05:30", At(2024, 3, 5, 3, 45, 0), 5.5},
        {"2024-03-05", At(2024, 3, 5, 0, 0, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TDateTime date = -1, bias = -1;
        ParseMailDate(c.text, date, bias);
        EXPECT_TRUE(SameTime(date, c.utc));
        EXPECT_TRUE(SameTime(bias, c.biasHours / 24));
    }
}

TEST(MailDate, ConvertsToTheLocalZone) {
    InZone berlin(kBerlin);
    TDateTime date, bias;
    ParseMailDate("Tue, 15 Nov 1994 08:12:31 +0200", date, bias);
    EXPECT_TRUE(SameTime(date, At(1994, 11, 15, 7, 12, 31)));  // winter: UTC+1
    ParseMailDate("Wed, 15 Jun 2022 08:12:31 +0000", date, bias);
    EXPECT_TRUE(SameTime(date, At(2022, 6, 15, 10, 12, 31)));  // summer: UTC+2
}

TEST(MailDate, MissingMonthTakesTheCurrentOne) {
    InZone utc("UTC0");
    TDateTime date, bias;
    ParseMailDate("15 1994 08:12:31 +0000", date, bias);
    int y, m, d;
    DecodeDate(date, y, m, d);
    EXPECT_EQ(y, 1994);
    EXPECT_EQ(m, CurrentMonth());
    EXPECT_EQ(d, 15);
}

TEST(MailDate, IncompleteOrBadDates) {
    InZone utc("UTC0");
    for (const char* text : {"", "   ", "Tue,", "0 Nov 1994 10:00:00 +0000"}) {
        TDateTime date = -1, bias = -1;
        ParseMailDate(text, date, bias);
        EXPECT_EQ(date, 0) << text;
        EXPECT_EQ(bias, 0) << text;
    }
    for (const char* text :
         {"xx Nov 1994 10:00:00 +0000", "15 Nov year 10:00:00 +0000", "31 Feb 1994 10:00:00 +0000",
          "2024-13-05 09:15:00 +0000", "05-Mar 09:15:00 +0000", "Mar x 09:15:00 2024", "1T15-1",
          "2024-T09:15:00", "5--2024", "15 Nov 1994 25:00:00 +0000", "15 Nov 99999 10:00:00 +0000",
          "99999999999 Nov 1994", "-3 Nov 1994 10:00:00 +0000"}) {
        TDateTime date, bias;
        EXPECT_THROW(ParseMailDate(text, date, bias), EzuConvertError) << text;
    }
}

TEST(MailDate, ZoneBias) {
    EXPECT_TRUE(SameTime(ParseTimeZoneBias("+0530"), 5.5 / 24));
    EXPECT_TRUE(SameTime(ParseTimeZoneBias("-0800"), -8.0 / 24));
    EXPECT_EQ(ParseTimeZoneBias("+2500"), 0);
    EXPECT_EQ(ParseTimeZoneBias("+0099"), 0);
    EXPECT_EQ(ParseTimeZoneBias("+ab30"), 0.5 / 24);
    EXPECT_EQ(ParseTimeZoneBias("+05"), 0);
    EXPECT_EQ(ParseTimeZoneBias("GMT"), 0);
    EXPECT_EQ(FormatTimeZoneBias(-120), "+0200");
    EXPECT_EQ(FormatTimeZoneBias(300), "-0500");
    EXPECT_EQ(FormatTimeZoneBias(0), "+0000");
    EXPECT_EQ(FormatTimeZoneBias(-330), "+0530");
    {
        InZone est("EST5");
        EXPECT_EQ(TimeZoneBiasString(), "-0500");
    }
    {
        InZone india("IST-5:30");
        EXPECT_EQ(TimeZoneBiasString(), "+0530");
    }
}

TEST(MailDate, TimeText) {
    EXPECT_TRUE(SameTime(ParseTimeText("8:12:31PM"), EncodeTime(20, 12, 31, 0)));
    EXPECT_TRUE(SameTime(ParseTimeText("12:00:00 am"), 0));
    EXPECT_TRUE(SameTime(ParseTimeText("12:30 PM"), EncodeTime(12, 30, 0, 0)));
    EXPECT_TRUE(SameTime(ParseTimeText("07:05"), EncodeTime(7, 5, 0, 0)));
    EXPECT_TRUE(SameTime(ParseTimeText("x:05:01"), EncodeTime(0, 5, 1, 0)));
    EXPECT_THROW(ParseTimeText("25:00:00"), EzuConvertError);
    EXPECT_THROW(ParseTimeText("10:61"), EzuConvertError);
}

TEST(MailDate, LocalAndGlobalTime) {
    InZone berlin(kBerlin);
    const TDateTime winter = At(2022, 1, 10, 12, 0, 0), summer = At(2022, 7, 10, 12, 0, 0);
    EXPECT_TRUE(SameTime(GlobalTimeToLocalTime(winter), At(2022, 1, 10, 13, 0, 0)));
    EXPECT_TRUE(SameTime(GlobalTimeToLocalTime(summer), At(2022, 7, 10, 14, 0, 0)));
    EXPECT_TRUE(SameTime(LocalTimeToGlobalTime(At(2022, 7, 10, 14, 0, 0)), summer));
    EXPECT_TRUE(
        SameTime(LocalTimeToGlobalTime(GlobalTimeToLocalTime(winter + 0.123)), winter + 0.123));
    // 1970-01-01 00:00 UTC as a file time.
    EXPECT_TRUE(SameTime(FileTimeToLocalDateTime(116444736000000000LL), At(1970, 1, 1, 1, 0, 0)));
    EXPECT_EQ(FileTimeToLocalDateTime(-1), 0);
    EXPECT_EQ(FileTimeToLocalDateTime(INT64_MAX), 0);
    const int m = CurrentMonth();
    EXPECT_GE(m, 1);
    EXPECT_LE(m, 12);
}
