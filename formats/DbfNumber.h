// The text of dBase number fields (kinds N and F): fixed notation in the C
// locale, written into and read from the field's bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace dbf {

// The number with the given decimals in the C locale, right-aligned
// (left-aligned with leftAlign) in width characters: the fixed notation of
// the exact binary value rounded half to even, with "-" on any negative value
// and on -0. A text wider than the field, or a value that is not finite,
// fills the field with asterisks.
inline void FormatNumber(uint8_t* out, uint32_t width, uint32_t decimals, double v, bool leftAlign);

// The same bytes the general way, for every value and alignment (the
// reference the shortcut of FormatNumber is tested against).
void FormatNumberGeneral(uint8_t* out, uint32_t width, uint32_t decimals, double v, bool leftAlign);

// The value of a number field of length bytes: leading blanks skipped, a
// decimal comma taken for a point, read in the C locale (0 when unreadable).
double DecodeNumber(const uint8_t* p, uint32_t length);

namespace detail {

// "00" to "99".
struct TwoDigits {
    char text[200];
    constexpr TwoDigits() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = char('0' + i / 10);
            text[2 * i + 1] = char('0' + i % 10);
        }
    }
};
inline constexpr TwoDigits kTwoDigits;

// Writes the n decimal digits of q (q below 10^n) so that they end at end.
inline void WriteDigits(uint8_t* end, uint32_t q, uint32_t n)
{
    for (; n >= 2; n -= 2, q /= 100)
        std::memcpy(end -= 2, kTwoDigits.text + 2 * (q % 100), 2);
    if (n)
        end[-1] = uint8_t('0' + q);
}

inline uint32_t DigitCount(uint32_t q)
{
    uint32_t n = 1;
    for (uint32_t limit = 10; n < 10 && q >= limit; limit *= 10)
        ++n;
    return n;
}

// Blanks across a field: a few overlapping moves for the usual widths.
inline void FillBlanks(uint8_t* out, uint32_t width)
{
    static constexpr uint8_t kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    uint8_t* const end = out + width;
    if (width > 32) {
        std::memset(out, ' ', width);
    } else if (width >= 16) {
        std::memcpy(out, kBlanks, 16);
        std::memcpy(end - 16, kBlanks, 16);
    } else if (width >= 8) {
        std::memcpy(out, kBlanks, 8);
        std::memcpy(end - 8, kBlanks, 8);
    } else if (width >= 4) {
        std::memcpy(out, kBlanks, 4);
        std::memcpy(end - 4, kBlanks, 4);
    } else if (width >= 2) {
        std::memcpy(out, kBlanks, 2);
        std::memcpy(end - 2, kBlanks, 2);
    } else if (width == 1) {
        out[0] = ' ';
    }
}

// The usual field: right-aligned, at most 3 decimals, a value whose scaled
// magnitude is below 2^32. The scaled value is the product rounded to a
// double; rounding is monotonic and the halves are doubles, so where the
// product is not a half the exact value lies on the same side of every half.
// It is rounded to the nearest integer by adding 1.5 * 2^52 (the integer then
// lies in the low bits), and taken only when that integer is less than a half
// away. False for everything else (halves, more decimals, large values, NaN
// and the infinities), which goes the general way.
template <uint32_t kDecimals>
inline bool FormatShortWith(uint8_t* out, uint32_t width, double v)
{
    constexpr uint32_t kUnit = kDecimals == 0 ? 1 : kDecimals == 1 ? 10 : kDecimals == 2 ? 100 : 1000;
    const double scaled = std::fabs(v) * double(kUnit);
    if (!(scaled < 4294967295.0))  // also NaN and the infinities
        return false;
    constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
    const double shifted = scaled + kShift;
    if (!(std::fabs(scaled - (shifted - kShift)) < 0.5))
        return false;
    uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    const uint32_t q = uint32_t(bits);
    const uint32_t whole = q / kUnit;
    const bool negative = std::signbit(v);
    const uint32_t wholeDigits = DigitCount(whole);
    const uint32_t n = wholeDigits + (kDecimals ? kDecimals + 1 : 0) + (negative ? 1 : 0);
    if (n > width) {
        std::memset(out, '*', width);
        return true;
    }
    FillBlanks(out, width);
    uint8_t* p = out + width;
    if (kDecimals) {
        WriteDigits(p, q - whole * kUnit, kDecimals);
        p -= kDecimals;
        *--p = '.';
    }
    WriteDigits(p, whole, wholeDigits);
    p -= wholeDigits;
    if (negative)
        p[-1] = '-';
    return true;
}

inline bool FormatShort(uint8_t* out, uint32_t width, uint32_t decimals, double v)
{
    // Constant scales and divisors for each count of decimals.
    switch (decimals) {
    case 0: return FormatShortWith<0>(out, width, v);
    case 1: return FormatShortWith<1>(out, width, v);
    case 2: return FormatShortWith<2>(out, width, v);
    case 3: return FormatShortWith<3>(out, width, v);
    default: return false;
    }
}

}  // namespace detail

inline void FormatNumber(uint8_t* out, uint32_t width, uint32_t decimals, double v, bool leftAlign)
{
    if (!leftAlign && detail::FormatShort(out, width, decimals, v))
        return;
    FormatNumberGeneral(out, width, decimals, v, leftAlign);
}

} // namespace dbf
