/*
 * Turns date-time values and numbers into text under a FormatSettings, and reads numbers back from
 * text. DateTimeFormatter decodes the value once, then walks a pattern token by token, appending
 * to one output string. It recurses into the named short and long formats, with a depth cap.
 * Number output pads and groups digits, and FloatToStrGeneral builds fixed or exponent notation
 * from a 15-digit rounding. The parsers trim bytes up to space, accept a strict grammar and return
 * false instead of throwing; StrToIntDef turns that false into a fallback value.
 */
#include "platform/formatsettings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/codepage.h"

namespace pw {

// A function-local static built on first call and returned by mutable reference, so changes made
// through it are seen by every later caller.
FormatSettings& DefaultFormatSettings() {
    static FormatSettings settings;
    return settings;
}

namespace {

std::string Pad(int value, int width) {
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return s;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view token) {
    // Compares the next token.size() characters ignoring case, after checking that that many
    // remain from at.
    return text.size() - at >= token.size() && AnsiSameText(text.substr(at, token.size()), token);
}

class DateTimeFormatter {
public:
    DateTimeFormatter(TDateTime value, const FormatSettings& fs)
        : value_(value), parts_(DecodeDateTime(value)), fs_(fs) {}

    void Append(std::string_view pattern, int depth = 0) {
        // A pattern that names itself (a short date format of "c") cannot recurse forever.
        if (depth > 2) return;
        size_t i = 0;
        bool lastWasHour = false;
        while (i < pattern.size()) {
            const char c = pattern[i];
            const char u = AnsiUpperChar(c);
            // Counts how many times the letter repeats, in either case, starting at i. For
            // example, "yyyy" gives 4 and "dD" gives 2.
            const size_t run = RunLength(pattern, i, c);
            if (c == '"' || c == '\'') {
                // Text between matching quotes is copied as written. An unclosed quote copies the
                // rest of the pattern.
                const size_t end = pattern.find(c, i + 1);
                const size_t stop = end == std::string_view::npos ? pattern.size() : end;
                out_.append(pattern.substr(i + 1, stop - i - 1));
                i = stop == pattern.size() ? stop : stop + 1;
                continue;
            }
            switch (u) {
                case 'C':
                    Append(fs_.ShortDateFormat, depth + 1);
                    // A whole-day value prints only the date; a nonzero time of day adds a space
                    // and the long time.
                    if (TimeOf(value_) != 0) {
                        out_ += ' ';
                        Append(fs_.LongTimeFormat, depth + 1);
                    }
                    i += 1;
                    lastWasHour = false;
                    break;
                case 'Y':
                    // "y" or "yy" prints the last two digits (2024 gives "24"); three or more y's
                    // print four.
                    out_ += run <= 2 ? Pad(parts_.year % 100, 2) : Pad(parts_.year, 4);
                    i += run;
                    lastWasHour = false;
                    break;
                case 'M':
                    // Right after an hour token, "m" or "mm" means minutes, so "hh:mm" prints
                    // minutes and not the month.
                    if (lastWasHour && run <= 2) {
                        out_ += run == 1 ? std::to_string(parts_.minute) : Pad(parts_.minute, 2);
                    } else if (run == 1) {
                        out_ += std::to_string(parts_.month);
                    } else if (run == 2) {
                        out_ += Pad(parts_.month, 2);
                    } else if (run == 3) {
                        out_ += fs_.ShortMonthNames[parts_.month - 1];
                    } else {
                        out_ += fs_.LongMonthNames[parts_.month - 1];
                    }
                    // At most four M's are used per token, so "MMMMM" prints the long month name
                    // followed by the month number.
                    i += run > 4 ? 4 : run;
                    lastWasHour = false;
                    break;
                case 'D': {
                    // DayOfWeek gives 1 for Sunday through 7, shifted here to index the day-name
                    // arrays from 0.
                    const int dow = DayOfWeek(value_) - 1;
                    if (run == 1) out_ += std::to_string(parts_.day);
                    else if (run == 2) out_ += Pad(parts_.day, 2);
                    else if (run == 3) out_ += fs_.ShortDayNames[dow];
                    else if (run == 4) out_ += fs_.LongDayNames[dow];
                    else if (run == 5) Append(fs_.ShortDateFormat, depth + 1);
                    else Append(fs_.LongDateFormat, depth + 1);
                    i += run > 6 ? 6 : run;
                    lastWasHour = false;
                    break;
                }
                case 'H':
                    // HourForClock decides between the 24-hour and 12-hour clock from the rest of
                    // the pattern.
                    out_ += run == 1 ? std::to_string(HourForClock(pattern, i)) : Pad(HourForClock(pattern, i), 2);
                    i += run > 2 ? 2 : run;
                    lastWasHour = true;
                    break;
                case 'N':
                    out_ += run == 1 ? std::to_string(parts_.minute) : Pad(parts_.minute, 2);
                    i += run > 2 ? 2 : run;
                    lastWasHour = false;
                    break;
                case 'S':
                    out_ += run == 1 ? std::to_string(parts_.second) : Pad(parts_.second, 2);
                    i += run > 2 ? 2 : run;
                    lastWasHour = false;
                    break;
                case 'Z':
                    out_ += run >= 3 ? Pad(parts_.msec, 3) : std::to_string(parts_.msec);
                    // "zzz" pads to three digits. A shorter run consumes one letter and prints the
                    // value unpadded.
                    i += run >= 3 ? 3 : 1;
                    lastWasHour = false;
                    break;
                case 'T':
                    // "t" inserts the short time format and "tt" the long one.
                    Append(run >= 2 ? fs_.LongTimeFormat : fs_.ShortTimeFormat, depth + 1);
                    i += run >= 2 ? 2 : 1;
                    lastWasHour = false;
                    break;
                case 'A':
                    if (StartsWithNoCase(pattern, i, "am/pm")) {
                        // Copies the marker in the case written in the pattern: with "AM/pm" at
                        // 15:00, the output is "pm".
                        out_ += parts_.hour < 12 ? pattern.substr(i, 2) : pattern.substr(i + 3, 2);
                        i += 5;
                    } else if (StartsWithNoCase(pattern, i, "a/p")) {
                        out_ += parts_.hour < 12 ? pattern[i] : pattern[i + 2];
                        i += 3;
                    } else if (StartsWithNoCase(pattern, i, "ampm")) {
                        // "ampm" takes its text from the settings rather than from the pattern.
                        out_ += parts_.hour < 12 ? fs_.TimeAMString : fs_.TimePMString;
                        i += 4;
                    } else {
                        out_ += c;
                        i += 1;
                    }
                    break;
                case '/':
                    // '/' and ':' stand for the locale's separators. Like other literals they
                    // leave lastWasHour unchanged, which keeps "h:m" reading m as minutes.
                    out_ += fs_.DateSeparator;
                    i += 1;
                    break;
                case ':':
                    out_ += fs_.TimeSeparator;
                    i += 1;
                    break;
                default:
                    out_ += c;
                    i += 1;
                    break;
            }
        }
    }

    std::string Take() { return std::move(out_); }

private:
    static size_t RunLength(std::string_view text, size_t at, char c) {
        const char u = AnsiUpperChar(c);
        size_t n = 0;
        while (at + n < text.size() && AnsiUpperChar(text[at + n]) == u) ++n;
        return n;
    }

    // A 12-hour clock when the rest of the pattern holds an am/pm token.
    int HourForClock(std::string_view pattern, size_t from) const {
        // The search starts at the hour token, so an am/pm marker earlier in the pattern does not
        // switch this hour to the 12-hour clock.
        const bool twelve = AnsiFindText(pattern, "am/pm", from) != std::string_view::npos ||
                            AnsiFindText(pattern, "a/p", from) != std::string_view::npos ||
                            AnsiFindText(pattern, "ampm", from) != std::string_view::npos;
        if (!twelve) return parts_.hour;
        const int h = parts_.hour % 12;
        // Maps hour 0 to 12 and 13 to 1 on the 12-hour clock.
        return h == 0 ? 12 : h;
    }

    TDateTime value_;
    DateTimeParts parts_;
    const FormatSettings& fs_;
    std::string out_;
};

std::string GroupDigits(const std::string& digits, char separator) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // A separator goes before every position that leaves a multiple of three digits to its
        // right: "1234567" becomes "1,234,567" with ','.
        if (i > 0 && (n - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value, const FormatSettings& fs) {
    DateTimeFormatter f(value, fs);
    f.Append(pattern);
    return f.Take();
}

std::string DateTimeToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime("c", value, fs);
}

std::string DateToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string FormatNumber(std::string_view pattern, std::int64_t value, const FormatSettings& fs) {
    size_t minDigits = 0;
    bool group = false;
    // Each '0' in the pattern adds one minimum digit, and any ',' turns grouping on; every other
    // pattern character is ignored. With "#,##0", 1234 becomes "1,234".
    for (char c : pattern) {
        if (c == '0') ++minDigits;
        if (c == ',') group = true;
    }
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    // Zero with no '0' in the pattern prints nothing.
    if (magnitude == 0 && minDigits == 0) digits.clear();
    while (digits.size() < minDigits) digits.insert(digits.begin(), '0');
    if (group) digits = GroupDigits(digits, fs.ThousandSeparator);
    return negative ? "-" + digits : digits;
}

std::string FloatToStrGeneral(double value, const FormatSettings& fs) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    // Round to 15 significant digits first; the notation depends on the rounded exponent.
    char buf[64];
    // Precision 14 in scientific form keeps 15 significant digits, so 0.1+0.2 rounds to
    // 3.00000000000000e-01 and prints as "0.3".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const bool negative = sci[0] == '-';
    const size_t start = negative ? 1 : 0;
    const size_t ePos = sci.find('e');
    std::string digits;
    for (size_t i = start; i < ePos; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exponent = 0;
    // from_chars does not take a leading '+', so that sign is skipped before the exponent is read.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // Fixed notation is used for exponents -4 to 14. So 0.00012 (digits "12", exponent -4) prints
    // "0.00012", while 1e15 prints "1E15".
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            out += '0';
            out += fs.DecimalSeparator;
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const size_t intDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                // For example, 123.5 has digits "1235" and exponent 2, so three integer digits
                // come first: "123", then the separator, then "5".
                out += digits.substr(0, intDigits);
                out += fs.DecimalSeparator;
                out += digits.substr(intDigits);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += fs.DecimalSeparator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return out;
}

bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& fs) {
    std::string_view t = TrimView(text);
    // Strings over 400 characters are refused before any copying.
    if (t.empty() || t.size() > 400) return false;
    std::string s;
    s.reserve(t.size());
    size_t i = 0;
    if (t[0] == '+' || t[0] == '-') {
        if (t[0] == '-') s += '-';
        i = 1;
    }
    bool digitSeen = false;
    bool pointSeen = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            digitSeen = true;
            s += c;
        } else if ((c == fs.DecimalSeparator || c == '.') && !pointSeen) {
            pointSeen = true;
            s += '.';
        } else {
            break;
        }
    }
    // At least one mantissa digit is required: ".5" and "5." parse, while "." or "e5" do not.
    if (!digitSeen) return false;
    if (i < t.size()) {
        if (t[i] != 'e' && t[i] != 'E') return false;
        s += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            if (t[i] == '-') s += '-';
            ++i;
        }
        bool expDigit = false;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            expDigit = true;
            s += t[i];
        }
        // An exponent needs digits and must end the text; no trailing characters are allowed after
        // it.
        if (!expDigit || i != t.size()) return false;
    }
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // An out-of-range result such as "1e400" makes from_chars report an error, so the parse fails.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

bool TryStrToInt(std::string_view text, std::int32_t& value) {
    std::string_view t = TrimView(text);
    if (t.empty()) return false;
    bool negative = false;
    size_t i = 0;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) return false;
    std::uint64_t magnitude = 0;
    const auto res = std::from_chars(t.data() + i, t.data() + t.size(), magnitude, base);
    // Anything after the digits, or a second sign such as "+-5", makes from_chars stop early or
    // fail, and the whole parse fails.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
    if (base == 16) {
        // Hexadecimal forms name the 32-bit pattern.
        if (magnitude > 0xFFFFFFFFull) return false;
        auto bits = static_cast<std::uint32_t>(magnitude);
        // Negating the 32-bit pattern wraps: "$FFFFFFFF" and "-$1" both give -1.
        if (negative) bits = 0u - bits;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // The negative limit is one larger, so "-2147483648" is accepted and "2147483648" is not.
    if (negative ? magnitude > 2147483648ull : magnitude > 2147483647ull) return false;
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
    std::int32_t v = 0;
    return TryStrToInt(text, v) ? v : fallback;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string_view TrimView(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return text.substr(b, e - b);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

}  // namespace pw
