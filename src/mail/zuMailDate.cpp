#include "mail/zuMailDate.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "base/zuAscii.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "text/zuTextUtils.h"

namespace zu {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct TzuZoneName {
    std::string_view name;
    int hours;
};
constexpr std::array<TzuZoneName, 10> kObsoleteZones = {{{"UT", 0},
                                                         {"GMT", 0},
                                                         {"EST", -5},
                                                         {"EDT", -4},
                                                         {"CST", -6},
                                                         {"CDT", -5},
                                                         {"MST", -7},
                                                         {"MDT", -6},
                                                         {"PST", -8},
                                                         {"PDT", -7}}};

bool TryParseInt(std::string_view s, int& value) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int ParseIntDef(std::string_view s, int def) {
    int v;
    return TryParseInt(s, v) ? v : def;
}

int ParseIntStrict(std::string_view s) {
    int v;
    if (!TryParseInt(s, v))
        throw EzuConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

// The UTC offset, in seconds, that the local zone has at UTC instant `t`.
long LocalOffsetAt(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}

std::time_t ToTimeT(TDateTime utc) {
    return static_cast<std::time_t>(std::floor(DateTimeToUnix(utc)));
}

// Takes the text up to the next blank (or the end) off the front of `rest`.
std::string_view NextToken(std::string_view& rest) {
    rest = Trim(rest);
    std::size_t i = 0;
    while (i < rest.size() && !IsWsp(rest[i])) ++i;
    const std::string_view token = rest.substr(0, i);
    return token;
}

constexpr std::array<std::string_view, 7> kDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// "Fri", "friday", "Fri.": a day name, abbreviated or in full.
bool IsDayName(std::string_view token) {
    if (token.ends_with('.')) token.remove_suffix(1);
    for (const std::string_view day : kDayNames)
        if (AsciiEqualsIgnoreCase(token, day) ||
            (token.size() == 3 && AsciiEqualsIgnoreCase(token, day.substr(0, 3))))
            return true;
    return false;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// "Mar", "March", "mar.", "Sept": the month's number, 0 when the token names none.
int MonthNumber(std::string_view token) {
    if (token.ends_with('.')) token.remove_suffix(1);
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (AsciiEqualsIgnoreCase(token, kMonths[i]) ||
            AsciiEqualsIgnoreCase(token, kMonthNames[i]))
            return static_cast<int>(i) + 1;
    if (AsciiEqualsIgnoreCase(token, "Sept")) return 9;
    return 0;
}

// Two-digit years: up to 49 this century, from 50 the last (RFC 5322 4.3);
// three digits are years since 1900.
int FullYear(int year) {
    if (year >= 0 && year < 50) return year + 2000;
    if (year >= 50 && year < 1000) return year + 1900;
    return year;
}

// "09:15:00Z", "09:15:00+01:00": the zone written onto the time goes to `zone`.
void SplitTimeAndZone(std::string_view& time, std::string_view& zone) {
    const std::size_t at = time.find_first_of("+-Zz", 1);
    if (at == std::string_view::npos) return;
    zone = time.substr(at);
    time = time.substr(0, at);
}

}  // namespace

std::string FormatTimeZoneBias(int biasMinutes) {
    const int m = biasMinutes < 0 ? -biasMinutes : biasMinutes;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%.2d%.2d", biasMinutes <= 0 ? "+" : "-", m / 60, m % 60);
    return buf;
}

std::string TimeZoneBiasString() {
    return FormatTimeZoneBias(static_cast<int>(-LocalOffsetAt(std::time(nullptr)) / 60));
}

TDateTime ParseTimeZoneBias(std::string_view s) {
    // ISO 8601 writes "+01:00".
    std::string compact;
    if (s.size() == 6 && (s[0] == '+' || s[0] == '-') && s[3] == ':') {
        compact = std::string(s.substr(0, 3)) + std::string(s.substr(4));
        s = compact;
    }
    if (s.size() >= 5 && (s[0] == '+' || s[0] == '-')) {
        const int hours = ParseIntDef(s.substr(1, 2), 0);
        const int minutes = ParseIntDef(s.substr(3, 2), 0);
        TDateTime t;
        if (!TryEncodeTime(hours, minutes, 0, 0, t)) return 0;
        return s[0] == '-' ? -t : t;
    }
    for (const auto& z : kObsoleteZones)
        if (AsciiEqualsIgnoreCase(s, z.name)) return z.hours / 24.0;
    return 0;
}

TDateTime ParseTimeText(std::string_view s) {
    std::string text = AsciiUpperCase(s);
    const std::size_t pm = text.find("PM");
    if (pm != std::string::npos) text.erase(pm);
    const std::size_t am = text.find("AM");
    if (am != std::string::npos) text.erase(am);
    const std::string_view t = Trim(text);
    const TzuCharSet colon(":");
    int hours = ParseIntDef(ExtractWord(1, t, colon), 0);
    const int minutes = ParseIntDef(ExtractWord(2, t, colon), 0);
    const int seconds = ParseIntDef(ExtractWord(3, t, colon), 0);
    if (pm != std::string::npos && hours < 12) hours += 12;
    if (am != std::string::npos && hours == 12) hours = 0;
    return EncodeTime(hours, minutes, seconds, 0);
}

void ParseMailDate(std::string_view text, TDateTime& date, TDateTime& bias) {
    date = 0;
    bias = 0;
    std::string_view rest = Trim(text);
    // The day name, if any, ends at the comma; "Tue,15 Nov" has no space after it.
    // A comma after the day number (in a trailing comment) is no day name's.
    const std::size_t comma = rest.find(',');
    if (comma != std::string_view::npos && rest.find_first_of("0123456789") > comma)
        rest.remove_prefix(comma + 1);
    else if (IsDayName(NextToken(rest)))
        rest.remove_prefix(NextToken(rest).size());  // "Fri 21 Nov 1997": obsolete, no comma

    int day = 0, month = 0, year = 0;
    TDateTime time = 0;
    std::string_view zone;
    std::string_view token = NextToken(rest);
    if (const std::size_t dash = token.find('-');
        dash != std::string_view::npos && dash > 0 && IsDigit(token[0])) {
        // "05-Mar-2024" (the IMAP form, and RFC 850's "05-Mar-24") or ISO 8601
        // "2024-03-05", the time then after a "T" or a blank.
        rest.remove_prefix(token.size());
        const bool iso = dash == 4;
        std::string_view timeText;
        if (const std::size_t t = token.find_first_of("Tt"); iso && t != std::string_view::npos) {
            timeText = token.substr(t + 1);
            token = token.substr(0, t);
        }
        // Day (or year), month and the rest; a piece that is missing is empty,
        // which no number reads as.
        std::string_view pieces[3];
        for (int i = 0; i < 3; ++i) {
            const std::size_t cut = i < 2 ? token.find('-') : std::string_view::npos;
            pieces[i] = token.substr(0, cut);
            token.remove_prefix(cut == std::string_view::npos ? token.size() : cut + 1);
        }
        const std::string_view first = pieces[0], second = pieces[1], last = pieces[2];
        if (iso) {
            year = ParseIntStrict(first);
            month = ParseIntStrict(second);
            day = ParseIntStrict(last);
        } else {
            day = ParseIntStrict(first);
            month = MonthNumber(second);
            if (month == 0) month = ParseIntStrict(second);
            year = FullYear(ParseIntStrict(last));
        }
        if (timeText.empty()) {
            timeText = NextToken(rest);
            rest.remove_prefix(timeText.size());
        }
        SplitTimeAndZone(timeText, zone);
        if (!timeText.empty()) time = ParseTimeText(timeText);
        if (zone.empty()) zone = NextToken(rest);
    } else if ((month = MonthNumber(token)) != 0) {
        // asctime: "Tue Mar  5 09:15:00 2024", a zone before the year as date(1)
        // writes it, or after it.
        rest.remove_prefix(token.size());
        token = NextToken(rest);
        day = token.empty() ? 0 : ParseIntStrict(token);
        rest.remove_prefix(token.size());
        token = NextToken(rest);
        if (token.find(':') != std::string_view::npos) {
            time = ParseTimeText(token);
            rest.remove_prefix(token.size());
            token = NextToken(rest);
        }
        if (!token.empty() && !IsDigit(token[0])) {
            zone = token;
            rest.remove_prefix(token.size());
            token = NextToken(rest);
        }
        if (!token.empty()) year = FullYear(ParseIntStrict(token));
        rest.remove_prefix(token.size());
        if (zone.empty()) zone = NextToken(rest);
    } else {
        day = token.empty() ? 0 : ParseIntStrict(token);
        rest.remove_prefix(token.size());

        token = NextToken(rest);
        if (!token.empty()) {
            month = MonthNumber(token);
            if (month != 0)
                rest.remove_prefix(token.size());
            else
                month = CurrentMonth();  // the token is read as the year next
        }

        token = NextToken(rest);
        if (!token.empty()) year = FullYear(ParseIntStrict(token));
        rest.remove_prefix(token.size());

        token = NextToken(rest);
        if (!token.empty()) time = ParseTimeText(token);
        rest.remove_prefix(token.size());
        zone = NextToken(rest);
    }

    if (year == 0 || month == 0 || day == 0) return;
    const TDateTime zoneBias = ParseTimeZoneBias(zone);
    const TDateTime utc = EncodeDate(year, month, day) + time - zoneBias;
    bias = zoneBias;
    date = GlobalTimeToLocalTime(utc);
}

TDateTime GlobalTimeToLocalTime(TDateTime t) {
    return t + static_cast<double>(LocalOffsetAt(ToTimeT(t))) / kSecsPerDay;
}

TDateTime LocalTimeToGlobalTime(TDateTime t) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(t, y, mo, d);
    DecodeTime(t, h, mi, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return t;
    return t - static_cast<double>(tm.tm_gmtoff) / kSecsPerDay;
}

TDateTime FileTimeToLocalDateTime(std::int64_t fileTime) {
    if (fileTime < 0) return 0;
    const TDateTime utc = EncodeDate(1601, 1, 1) + static_cast<double>(fileTime) / 864000000000.0;
    if (utc >= EncodeDate(9999, 12, 31) + 1) return 0;
    return GlobalTimeToLocalTime(utc);
}

int CurrentMonth() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_mon + 1;
}

}  // namespace zu
