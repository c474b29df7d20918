// Mail dates (RFC 5322 and the looser forms found in practice) and the local
// time zone. Local time follows the system's zone rules, daylight time included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/zuTypes.h"

namespace zu {

// The local offset from UTC now, as "+HHMM" or "-HHMM".
std::string TimeZoneBiasString();
// `biasMinutes` is what UTC = local + bias gives: -120 is "+0200".
std::string FormatTimeZoneBias(int biasMinutes);

// "+HHMM" / "-HHMM", or one of the obsolete zone names, as a signed fraction of a
// day; anything else (military zones among them) is 0.
TDateTime ParseTimeZoneBias(std::string_view s);

// Reads a mail date into local time, with the sender's offset in `bias`; both are
// 0 when the text holds no complete date. Unreadable numbers and impossible dates
// raise EzuConvertError.
void ParseMailDate(std::string_view text, TDateTime& date, TDateTime& bias);

// "H:M:S" with an optional AM or PM; raises EzuConvertError for an impossible time.
TDateTime ParseTimeText(std::string_view s);

TDateTime GlobalTimeToLocalTime(TDateTime t);
TDateTime LocalTimeToGlobalTime(TDateTime t);
// A file time (100-nanosecond units since 1601-01-01 UTC) as local time; 0 when
// it is outside the calendar.
TDateTime FileTimeToLocalDateTime(std::int64_t fileTime);
int CurrentMonth();

}  // namespace zu
