// Text forms of numbers in the C locale, whatever the process locale.
#pragma once

#include <cstdarg>
#include <locale.h>
#include <string>

// The "C" locale object (created once, never freed).
locale_t CLocaleHandle();

// Switches the calling thread to the C locale for its lifetime.
class CLocaleScope {
public:
    CLocaleScope() : old_(uselocale(CLocaleHandle())) {}
    ~CLocaleScope() { uselocale(old_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t old_;
};

// printf rules in the C locale, measured first (no length limit).
std::string VFormatC(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// strtod in the C locale. Answers the value and sets *end like strtod.
double StrToDoubleC(const char* s, char** end);
