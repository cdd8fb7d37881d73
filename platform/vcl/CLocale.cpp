/*
 * Formats and parses numbers under one shared "C" locale object, so that the process locale cannot
 * change the decimal point.
 */
#include "platform/vcl/CLocale.h"

#include <cstdio>
#include <cstdlib>

locale_t CLocaleHandle()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::string VFormatC(const char* format, va_list ap)
{
    if (!format) return std::string();
    CLocaleScope c;
    char small[256];
    va_list ap2;
    // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
    // second pass. That pass runs from 256 characters on, as 255 still fit beside the terminator.
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, format, ap2);
    va_end(ap2);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FormatC(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string s = VFormatC(format, ap);
    va_end(ap);
    return s;
}

double StrToDoubleC(const char* s, char** end)
{
    return strtod_l(s, end, CLocaleHandle());
}
