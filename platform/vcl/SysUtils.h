// Dates, times and the text forms of numbers. A TDateTime is a day number
// (day 0 = 30 December 1899) plus the fraction of the day. Numbers are
// written and read in the C locale.
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"

using TDateTime = double;

constexpr int32_t kMinDateDay = -693593; // 1 January 0001
constexpr int32_t kMaxDateDay = 2958465; // 31 December 9999

bool IsLeapYear(int year);
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Never raise: false, and out untouched, for an invalid date or time.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
// Day number of a valid date (years 1..9999); false otherwise.
bool TryEncodeDayNumber(int year, int month, int day, int32_t& out);

// Split a value into its parts. False (outputs untouched) for NaN, infinity
// or a value outside years 1..9999. A negative value counts its whole days
// back from day 0 and its fraction forward within the day.
bool DecodeDate(TDateTime value, int& year, int& month, int& day);
bool DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday ... 7 = Saturday; 0 when the value cannot be decoded.
int DayOfWeek(TDateTime value);

// Formats with the tokens yyyy, yy, m, mm (minutes right after h/hh),
// d, dd, h, hh, n, nn, s, ss and zzz; text in quotes is copied as it stands,
// every other character too ("/" and ":" stay as written). An empty text when
// the value cannot be decoded.
AnsiString FormatDateTime(const AnsiString& format, TDateTime value);
// "hh:mm:ss" of seconds since midnight (any count, taken modulo one day).
AnsiString TimeText(int32_t secondsOfDay);
// "dd/mm/yyyy" of a day number; empty when invalid.
AnsiString DateText(int32_t dayNumber);

// Numbers in text, C locale.
AnsiString IntToStr(int64_t v);
AnsiString IntToHex(uint64_t v, int digits);
// The shortest text that reads back as the same double ("%.17g" at most).
AnsiString FloatToStr(double v);
// A fixed number of decimals ("%.*f").
AnsiString FloatToStrF(double v, int decimals);
bool TryStrToInt(const AnsiString& s, int& out);
int StrToIntDef(const AnsiString& s, int def);
bool TryStrToFloat(const AnsiString& s, double& out);
double StrToFloatDef(const AnsiString& s, double def);

// A double converted to an int, saturating at the limits (NaN gives 0);
// inline, as screen conversions call it for every point.
inline int32_t SaturateToInt32(double v)
{
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}
