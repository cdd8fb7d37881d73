/*
 * Converts between day numbers and calendar dates, and tests points against polygons. Both date
 * directions count years from March, which puts the leap day at the end of the year.
 */
#include "gis/GisUtil.h"

#include <cmath>
#include <cstdint>

namespace {

// Days from 1 March of year 0 (proleptic Gregorian) for a civil date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round the 400-year
    // era down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
}

// 30 December 1899 relative to 1 January 1970.
const int64_t kEpochShift = DaysFromCivil(1899, 12, 30);

} // namespace

void SplitDayNumber(int32_t day, int& year, int& month, int& dayOfMonth)
{
    // Rebases to days since 1 March of year 0. Day 0 gives 693899: era 4, year 299 of the era, day
    // 304 of the March-based year, hence 30 December 1899.
    int64_t z = int64_t(day) + kEpochShift + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    year = int(y);
    month = int(m);
    dayOfMonth = int(d);
}

bool DayNumberOf(int year, int month, int dayOfMonth, int32_t& day)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes kDays.
    if (month < 1 || month > 12 || dayOfMonth < 1 || year < 1 || year > 9999) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (dayOfMonth > last) return false;
    day = int32_t(DaysFromCivil(year, month, dayOfMonth) - kEpochShift);
    return true;
}


bool IsPointInPolygon(const double* points, int count, double x, double y)
{
    if (!points || count < 3) return false;
    bool inside = false;
    int prev = count - 1;
    // prev starts at the last point, so the closing edge is tested without repeating the first
    // point.
    for (int i = 0; i < count; prev = i++) {
        const double xi = points[2 * i], yi = points[2 * i + 1];
        const double xp = points[2 * prev], yp = points[2 * prev + 1];
        const double lo = yi < yp ? yi : yp, hi = yi < yp ? yp : yi;
        // The half-open range counts a vertex shared by a rising pair of edges once, and it skips
        // horizontal edges, so yp - yi is never 0 below.
        if (y > lo && y <= hi) {
            const double cross = xi + (y - yi) / (yp - yi) * (xp - xi);
            if (cross < x) inside = !inside;
        }
    }
    return inside;
}
