#pragma once
// The user's regional settings in one value, and the text forms of numbers
// and date-times built on them. Numbers never go through the C locale.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace pw {

struct FormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongDateFormat = "dddd, d mmmm yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
};

// The process-wide settings every caller uses unless it passes its own.
// Tests set them explicitly; the program leaves the defaults.
FormatSettings& DefaultFormatSettings();

// Date-time text by pattern, with the tokens of the classic desktop runtime:
// c, d, dd, ddd, dddd, ddddd (short date), dddddd (long date), m, mm, mmm,
// mmmm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t (short time), tt (long time),
// am/pm, a/p, ampm, "/" and ":" (the separators), and quoted literals. Tokens
// are case-insensitive; "m" right after an hour token means minutes.
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const FormatSettings& fs = DefaultFormatSettings());
// The standard date-time text: short date, then the long time unless the time is midnight.
std::string DateTimeToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());
std::string DateToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());
std::string TimeToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());

// A number by an integer pattern of "0", "#" and ",": "0" places set the
// minimum digit count, "," turns on thousands grouping. "0,0" gives 1,234 and
// 05 (two "0" places: at least two digits).
std::string FormatNumber(std::string_view pattern, std::int64_t value,
                         const FormatSettings& fs = DefaultFormatSettings());

// The general float format: 15 significant digits, trailing zeros and an
// unneeded separator dropped, fixed notation for 0 and 0.0001 <= |v| < 1e15,
// otherwise scientific as 1E-5 or 1.5E20. NaN and infinities as NAN, INF, -INF.
std::string FloatToStrGeneral(double value, const FormatSettings& fs = DefaultFormatSettings());
// Reads a float written with the settings' separator (or "."), optional sign
// and exponent, surrounding spaces allowed. False for anything else.
bool TryStrToFloat(std::string_view text, double& value,
                   const FormatSettings& fs = DefaultFormatSettings());

// Decimal (or "$"-prefixed hexadecimal) signed 32-bit integer, surrounding
// spaces allowed. False for anything else or out of range.
bool TryStrToInt(std::string_view text, std::int32_t& value);
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);
std::string IntToStr(std::int64_t value);

// Leading and trailing characters with codes up to 32 removed.
std::string_view TrimView(std::string_view text);
std::string Trim(std::string_view text);

}  // namespace pw
