/*
 * Walks one pointer through a text and converts pieces of it on request, latching the first
 * failure so that a chain of reads can be checked once at the end.
 */
#include "gis/NumText.h"

#include <climits>
#include <cstdlib>

#include "platform/vcl/CLocale.h"

namespace {

bool IsBlank(char c)
{
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed,
    // which with the space is the C locale's isspace set.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

bool CNumScan::Int(int& out)
{
    if (!ok_) return false;
    while (IsBlank(*p_)) ++p_;
    char* end = nullptr;
    long long v = strtoll_l(p_, &end, 10, CLocaleHandle());
    if (end == p_) return ok_ = false;
    p_ = end;
    // Out-of-range values are clamped and still count as read, so 3000000000 yields INT_MAX.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    out = static_cast<int>(v);
    return true;
}

bool CNumScan::Real(double& out)
{
    if (!ok_) return false;
    while (IsBlank(*p_)) ++p_;
    char* end = nullptr;
    double v = StrToDoubleC(p_, &end);
    if (end == p_) return ok_ = false;
    p_ = end;
    out = v;
    return true;
}

bool CNumScan::Lit(char c)
{
    if (!ok_) return false;
    if (c == '\0' || *p_ != c) return ok_ = false;
    ++p_;
    return true;
}

bool CNumScan::Char(char& out)
{
    if (!ok_) return false;
    if (!*p_) return ok_ = false;
    out = *p_++;
    return true;
}

void CNumScan::Blanks()
{
    if (!ok_) return;
    while (IsBlank(*p_)) ++p_;
}

bool CNumScan::Word(char* out, int max)
{
    if (!ok_) return false;
    while (IsBlank(*p_)) ++p_;
    int n = 0;
    while (n < max && *p_ && !IsBlank(*p_)) out[n++] = *p_++;
    out[n] = 0;
    if (n == 0) return ok_ = false;
    return true;
}
