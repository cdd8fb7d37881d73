#include "formats/DbfNumber.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "platform/vcl/CLocale.h"

namespace {

// 10^0 to 10^19.
constexpr uint64_t kPow10[20] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u, 10000000000u,
    100000000000u, 1000000000000u, 10000000000000u, 100000000000000u, 1000000000000000u, 10000000000000000u,
    100000000000000000u, 1000000000000000000u, 10000000000000000000u};

// The finite value times 10^decimals, rounded half to even from its exact
// binary value, into *scaled; false when that does not fit 64 bits.
bool ScaleExact(double v, uint32_t decimals, uint64_t* scaled)
{
    if (decimals >= std::size(kPow10))
        return false;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = int(bits >> 52 & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int exponent = -1074;  // v = mantissa * 2^exponent
    if (biased != 0) {
        mantissa |= uint64_t(1) << 52;
        exponent = biased - 1075;
    }
    if (decimals <= 3) {
        // Below 2^53 * 10^3 < 2^63: 64 bits are enough (the usual fields).
        const uint64_t n = mantissa * kPow10[decimals];
        uint64_t q;
        if (exponent >= 0) {
            if (exponent > 63 || (n >> (63 - exponent)) != 0)
                return false;
            q = n << exponent;
        } else if (exponent <= -64) {
            q = 0;  // below half of the last digit
        } else {
            const int shift = -exponent;
            q = n >> shift;
            const uint64_t rest = n - (q << shift);
            const uint64_t half = uint64_t(1) << (shift - 1);
            if (rest > half || (rest == half && (q & 1)))
                ++q;
        }
        *scaled = q;
        return true;
    }
    // Below 2^53 * 10^19 < 2^117.
    const unsigned __int128 n = static_cast<unsigned __int128>(mantissa) * kPow10[decimals];
    unsigned __int128 q;
    if (exponent >= 0) {
        if (exponent > 10)
            return false;
        q = n << exponent;
    } else if (exponent <= -118) {
        q = 0;  // below half of the last digit
    } else {
        const int shift = -exponent;
        q = n >> shift;
        const unsigned __int128 rest = n - (q << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1)))
            ++q;
    }
    if (q >> 64)
        return false;
    *scaled = uint64_t(q);
    return true;
}

// Writes the fixed notation of q / 10^decimals (with "-" when negative) so
// that it ends at end and starts no earlier than begin; answers its first
// byte, or null when it does not fit.
uint8_t* WriteFixed(uint8_t* begin, uint8_t* end, uint64_t q, uint32_t decimals, bool negative)
{
    if (size_t(end - begin) < size_t(decimals) + (decimals > 0) + 1)
        return nullptr;
    uint8_t* p = end;
    for (uint32_t i = 0; i < decimals; ++i, q /= 10)
        *--p = uint8_t('0' + q % 10);
    if (decimals > 0)
        *--p = '.';
    do {
        if (p == begin)
            return nullptr;
        *--p = uint8_t('0' + q % 10);
        q /= 10;
    } while (q != 0);
    if (negative) {
        if (p == begin)
            return nullptr;
        *--p = '-';
    }
    return p;
}

// Places the text (n bytes) in a field of the given width; asterisks across
// the field when it is wider.
void PlaceText(uint8_t* out, uint32_t width, const uint8_t* text, size_t n, bool leftAlign)
{
    if (n > width) {
        std::memset(out, '*', width);
    } else if (leftAlign) {
        std::memcpy(out, text, n);
        std::memset(out + n, ' ', width - n);
    } else {
        std::memset(out, ' ', width - n);
        std::memcpy(out + (width - n), text, n);
    }
}

} // namespace

namespace dbf {

void FormatNumberGeneral(uint8_t* out, uint32_t width, uint32_t decimals, double v, bool leftAlign)
{
    if (!std::isfinite(v)) {
        std::memset(out, '*', width);
        return;
    }
    uint64_t q;
    if (ScaleExact(v, decimals, &q)) {
        if (!leftAlign) {
            // Straight into the field, digits from the right.
            uint8_t* p = WriteFixed(out, out + width, q, decimals, std::signbit(v));
            if (p)
                for (uint8_t* b = out; b < p; ++b)
                    *b = ' ';
            else
                std::memset(out, '*', width);
            return;
        }
        // At most a sign, 20 digits, a point and 19 decimals.
        uint8_t buf[48];
        uint8_t* const end = buf + sizeof buf;
        const uint8_t* p = WriteFixed(buf, end, q, decimals, std::signbit(v));
        if (p)
            PlaceText(out, width, p, size_t(end - p), true);
        else
            std::memset(out, '*', width);
        return;
    }
    // Huge values and many decimals: the digits of DBL_MAX with 255 decimals
    // fit.
    char buf[700];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, int(decimals));
    if (r.ec != std::errc()) {
        std::memset(out, '*', width);
        return;
    }
    PlaceText(out, width, reinterpret_cast<const uint8_t*>(buf), size_t(r.ptr - buf), leftAlign);
}

double DecodeNumber(const uint8_t* p, uint32_t length)
{
    uint32_t i = 0;
    while (i < length && p[i] == ' ')
        ++i;
    char text[40];
    size_t n = 0;
    while (i < length && n < 39 && p[i] != 0) {
        text[n++] = p[i] == ',' ? '.' : char(p[i]);
        ++i;
    }
    text[n] = 0;
    return StrToDoubleC(text, nullptr);
}

} // namespace dbf
