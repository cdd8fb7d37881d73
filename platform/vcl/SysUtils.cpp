/*
 * Converts between calendar dates, clock times and a double that counts days from 30 December 1899
 * with the time of day as its fraction, and writes dates and numbers as text. Encoding a date goes
 * through daysFromCivil; decoding goes through split and civilFromDays, with kEpoch linking the
 * 1899 and 1970 day counts. Formatting and the smaller decoders rest on DecodeDateTime and so
 * share its range check. A date value out of range is answered with false, 0 or an empty text.
 */
#include "platform/vcl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/vcl/CLocale.h"

namespace {
constexpr int64_t kMsPerDay = 86400000;

// Days from 1 January 1970 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is taken to start in March, so January and February count to the year before and a
    // leap day comes last.
    y -= m <= 2;
    // Integer division truncates towards zero; taking 399 off a negative year makes it round down,
    // which keeps yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. For 1 May the month index is 2 and (153 * 2 + 2) / 5 = 61, the 31 + 30
    // days of March and April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days; 719468 is the distance from 1 March of year 0 to 1
    // January 1970.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil. For z = 0 it finds era 4, year 369 of that era, day 306 and month
// index 10, which is 1 January 1970.
void civilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take the leap days out before dividing by 365; without them late days of an
    // era would land in the wrong year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Day 0 of the calendar, in days from 1970.
const int64_t kEpoch = daysFromCivil(1899, 12, 30);

// The whole days and the milliseconds within the day of a value.
bool split(TDateTime v, int64_t& day, int64_t& ms)
{
    // Refuses NaN, infinities and far values before the cast to an integer. The margin of a day
    // lets border values through to the exact test at the end, made after rounding may have moved
    // the day.
    if (!std::isfinite(v) || v < kMinDateDay - 1.0 || v >= kMaxDateDay + 1.0) return false;
    double whole = std::trunc(v);
    // The fraction counts forwards before day 0 as well: -1.25 is day -1 at 06:00, not day -2 at
    // 18:00.
    double frac = std::fabs(v - whole);
    day = static_cast<int64_t>(whole);
    ms = std::llround(frac * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {
        // A time that rounds to midnight belongs to the next day; before
        // day 0 the time stays the last millisecond of its own day.
        if (v >= 0) {
            ms = 0;
            ++day;
        } else {
            ms = kMsPerDay - 1;
        }
    }
    return day >= kMinDateDay && day <= kMaxDateDay;
}

// width is a minimum: 7 with width 2 gives 07, while 1234 keeps its four digits.
void pad(std::string& out, int64_t v, int width)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    int len = static_cast<int>(r.ptr - buf);
    for (int i = len; i < width; ++i) out += '0';
    out.append(buf, r.ptr);
}
} // namespace

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Answering 0 for a bad month also keeps the table index within 0..11.
    if (m < 1 || m > 12) return 0;
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool TryEncodeDayNumber(int year, int month, int day, int32_t& out)
{
    // The month is tested before DaysInMonth is asked, and out stays untouched on failure. 1
    // January 1900 encodes as 2.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    out = static_cast<int32_t>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch);
    return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    int32_t n = 0;
    if (!TryEncodeDayNumber(year, month, day, n)) return false;
    out = n;
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
    // The sum is made in whole milliseconds and divided once, so 18:00 is 64800000 / 86400000 =
    // 0.75. The result stays below 1.
    out = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(kMsPerDay);
    return true;
}

bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec)
{
    int64_t d = 0, ms = 0;
    if (!split(value, d, ms)) return false;
    civilFromDays(d + kEpoch, year, month, day);
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
    return true;
}

bool DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    // The time is decoded too and then dropped. From day 0 on, a value within half a millisecond
    // of the next midnight therefore gives the next day's date, in step with DecodeTime answering
    // 00:00:00.000.
    int h, mi, s, ms, y, m, d;
    if (!DecodeDateTime(value, y, m, d, h, mi, s, ms)) return false;
    year = y;
    month = m;
    day = d;
    return true;
}

bool DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    int h, mi, s, ms, y, m, d;
    if (!DecodeDateTime(value, y, m, d, h, mi, s, ms)) return false;
    hour = h;
    min = mi;
    sec = s;
    msec = ms;
    return true;
}

// Answers 1 for Sunday up to 7 for Saturday, and 0 when the value is out of range.
int DayOfWeek(TDateTime value)
{
    int64_t d = 0, ms = 0;
    if (!split(value, d, ms)) return 0;
    // Day 0 was a Saturday.
    int64_t w = (d + 6) % 7;
    // % keeps the sign of the dividend: day -7 gives -1, which becomes 6 and is answered as 7, a
    // Saturday like day 0.
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

AnsiString FormatDateTime(const AnsiString& format, TDateTime value)
{
    int y, mo, d, h, mi, s, ms;
    if (!DecodeDateTime(value, y, mo, d, h, mi, s, ms)) return AnsiString();
    const std::string& f = format.str();
    std::string out;
    // Set by an hour field and cleared by the next field of another kind; while set, 'm' means
    // minutes, not months. Separators and quoted text leave it alone, so hh:mm works, and 'n'
    // means minutes anywhere.
    bool afterHour = false;
    size_t i = 0;
    // Length of the run of one letter from i on; | 0x20 folds capitals, so "Yy" counts as two.
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < f.size()) {
        char c = f[i];
        char lc = static_cast<char>(c | 0x20);
        if (c == '"' || c == '\'') {
            size_t j = f.find(c, i + 1);
            // Without a closing quote the rest of the format is taken as literal text.
            if (j == std::string::npos) j = f.size();
            out.append(f, i + 1, j - i - 1);
            i = j < f.size() ? j + 1 : j;
            continue;
        }
        if (lc == 'y') {
            size_t n = run('y');
            // Three or more letters print the full year, fewer only its last two digits: 2005
            // becomes 05.
            if (n >= 3) pad(out, y, 4);
            else pad(out, y % 100, 2);
            i += n;
            afterHour = false;
        } else if (lc == 'm') {
            size_t n = run('m');
            int v = afterHour ? mi : mo;
            pad(out, v, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
        } else if (lc == 'd') {
            size_t n = run('d');
            pad(out, d, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
        } else if (lc == 'h') {
            size_t n = run('h');
            pad(out, h, n >= 2 ? 2 : 1);
            i += n;
            afterHour = true;
        } else if (lc == 'n') {
            size_t n = run('n');
            pad(out, mi, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
        } else if (lc == 's') {
            size_t n = run('s');
            pad(out, s, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
        } else if (lc == 'z') {
            size_t n = run('z');
            // One or two letters print the milliseconds unpadded, three or more pad them: 7
            // becomes 007.
            pad(out, ms, n >= 3 ? 3 : 1);
            i += n;
            afterHour = false;
        } else {
            out += c;
            ++i;
        }
    }
    return AnsiString(std::move(out));
}

AnsiString TimeText(int32_t secondsOfDay)
{
    // Wraps into a single day: 86400 prints as 00:00:00, and -1 becomes 86399, printed as
    // 23:59:59.
    int64_t s = secondsOfDay % 86400;
    if (s < 0) s += 86400;
    std::string out;
    pad(out, s / 3600, 2);
    out += ':';
    pad(out, s / 60 % 60, 2);
    out += ':';
    pad(out, s % 60, 2);
    return AnsiString(std::move(out));
}

AnsiString DateText(int32_t dayNumber)
{
    return FormatDateTime("dd/mm/yyyy", static_cast<double>(dayNumber));
}

AnsiString IntToStr(int64_t v)
{
    // A 64-bit value needs at most 20 characters, so to_chars cannot run out of room. It writes no
    // terminator, hence the explicit length.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return AnsiString(buf, static_cast<size_t>(r.ptr - buf));
}

AnsiString IntToHex(uint64_t v, int digits)
{
    // digits is a minimum width, held to the 16 digits a 64-bit value can fill: 255 with 4 gives
    // 00FF.
    if (digits < 0) digits = 0;
    if (digits > 16) digits = 16;
    return AnsiString(FormatC("%0*llX", digits, static_cast<unsigned long long>(v)));
}

AnsiString FloatToStr(double v)
{
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // with '.' as the decimal point in every locale.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return AnsiString(buf, static_cast<size_t>(r.ptr - buf));
}

AnsiString FloatToStrF(double v, int decimals)
{
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    return AnsiString(FormatC("%.*f", decimals, v));
}

bool TryStrToInt(const AnsiString& s, int& out) { return s.TryToInt(out); }
int StrToIntDef(const AnsiString& s, int def) { return s.ToIntDef(def); }
bool TryStrToFloat(const AnsiString& s, double& out) { return s.TryToDouble(out); }
double StrToFloatDef(const AnsiString& s, double def) { return s.ToDoubleDef(def); }

