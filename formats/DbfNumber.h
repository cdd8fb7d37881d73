// The text of dBase number fields (kinds N and F): fixed notation in the C
// locale, written into and read from the field's bytes.
#pragma once

#include <cstdint>

namespace dbf {

// The number with the given decimals in the C locale, right-aligned
// (left-aligned with leftAlign) in width characters: the fixed notation of
// the exact binary value rounded half to even, with "-" on any negative value
// and on -0. A text wider than the field, or a value that is not finite,
// fills the field with asterisks.
void FormatNumber(uint8_t* out, uint32_t width, uint32_t decimals, double v, bool leftAlign);

// The value of a number field of length bytes: leading blanks skipped, a
// decimal comma taken for a point, read in the C locale (0 when unreadable).
double DecodeNumber(const uint8_t* p, uint32_t length);

} // namespace dbf
