/*
 * Changes case, formats and parses numbers for Windows-1252 text held in a std::string. Case
 * mapping works byte by byte through two small functions, so the length never changes. Formatting
 * and floating-point parsing go through the C-locale helpers, which keeps '.' as the decimal
 * point. The parsers share one core per type: the Try form leaves its output alone on failure, and
 * the throwing and default forms are built on it.
 */
#include "platform/vcl/AnsiString.h"

namespace {
// Windows-1252 case mapping: ASCII plus the accented Latin letters.
unsigned char upper1252(unsigned char c)
{
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // Accented letters lie 32 apart like ASCII, so 0xE9 becomes 0xC9. 0xF7 is the division sign
    // and has no capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
    // The capital of 0xFF sits apart at 0x9F, because 32 below it is 0xDF, the sharp s.
    if (c == 0xFF) return 0x9F;
    return c;
}
unsigned char lower1252(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 16);
    if (c == 0x9F) return 0xFF;
    return c;
}
} // namespace

AnsiString AnsiString::UpperCase() const
{
    std::string r = s_;
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // miss the ranges.
    for (char& c : r) c = static_cast<char>(upper1252(static_cast<unsigned char>(c)));
    return AnsiString(std::move(r));
}

AnsiString AnsiString::LowerCase() const
{
    std::string r = s_;
    for (char& c : r) c = static_cast<char>(lower1252(static_cast<unsigned char>(c)));
    return AnsiString(std::move(r));
}

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>

#include "platform/vcl/CLocale.h"
#include "platform/vcl/Classes.h"

AnsiString& AnsiString::sprintf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The new text is complete before s_ is replaced, so an argument may point into this string's
    // own text.
    s_ = VFormatC(format, ap);
    va_end(ap);
    return *this;
}

int AnsiString::printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    s_ = VFormatC(format, ap);
    va_end(ap);
    return Length();
}

AnsiString& AnsiString::cat_sprintf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    s_ += VFormatC(format, ap);
    va_end(ap);
    return *this;
}

bool AnsiString::TryToInt(int& out) const
{
    const char* p = s_.c_str();
    const char* end = p + s_.size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    int base = 10;
    if (p < end && *p == '$') {
        base = 16;
        ++p;
    } else if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Refuses an empty number and a second sign, as in "+-5".
    if (p == end || *p == '+' || *p == '-') return false;
    unsigned long long v = 0;
    auto r = std::from_chars(p, end, v, base);
    // The whole rest must be digits: "12 " stops at the blank and fails.
    if (r.ec != std::errc() || r.ptr != end) return false;
    long long sv;
    if (base == 16 && !neg) {
        // "$FFFFFFFF" is -1, as a 32-bit pattern.
        if (v > 0xFFFFFFFFull) return false;
        out = static_cast<int>(static_cast<uint32_t>(v));
        return true;
    }
    // Lets 2147483648 through for the negative case, where it is the lowest int. Without a minus
    // sign the check on sv refuses it.
    if (v > 0x80000000ull) return false;
    sv = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
    if (sv > 0x7FFFFFFFll) return false;
    out = static_cast<int>(sv);
    return true;
}

bool AnsiString::TryToDouble(double& out) const
{
    size_t b = 0, e = s_.size();
    while (b < e && static_cast<unsigned char>(s_[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s_[e - 1]) <= ' ') --e;
    if (b == e) return false;
    // Only a plain decimal number: no hexadecimal, infinity or NaN forms.
    for (size_t i = b; i < e; ++i) {
        char c = s_[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return false;
    }
    std::string t = s_.substr(b, e - b);
    char* endp = nullptr;
    errno = 0;
    double v = StrToDoubleC(t.c_str(), &endp);
    // "1.2.3" stops at the second point, and "1e999" overflows to infinity; both are refused.
    if (endp != t.c_str() + t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

int AnsiString::ToInt() const
{
    int v = 0;
    if (!TryToInt(v)) throw EConvertError("'" + *this + "' is not a valid integer value");
    return v;
}

int AnsiString::ToIntDef(int def) const
{
    int v = 0;
    return TryToInt(v) ? v : def;
}

double AnsiString::ToDouble() const
{
    double v = 0;
    if (!TryToDouble(v)) throw EConvertError("'" + *this + "' is not a valid floating point value");
    return v;
}

double AnsiString::ToDoubleDef(double def) const
{
    double v = 0;
    return TryToDouble(v) ? v : def;
}
