// Field bytes written in place in a record: the text of C fields and short
// copies of records. Inline: the row writer calls them for every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbf {

// A C field's bytes: the text up to its NUL or the field's length, then
// blanks. Fields are short: one pass copies and fills, four bytes a step
// with one test per byte (for the NUL).
inline void PutText(uint8_t* p, uint32_t length, const char* t)
{
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        if (!t[i])
            break;
        p[i] = uint8_t(t[i]);
        if (!t[i + 1]) {
            i += 1;
            break;
        }
        p[i + 1] = uint8_t(t[i + 1]);
        if (!t[i + 2]) {
            i += 2;
            break;
        }
        p[i + 2] = uint8_t(t[i + 2]);
        if (!t[i + 3]) {
            i += 3;
            break;
        }
        p[i + 3] = uint8_t(t[i + 3]);
    }
    for (; i < length && t[i]; ++i)
        p[i] = uint8_t(t[i]);
    for (; i < length; ++i)
        p[i] = ' ';
}

// Copies n bytes, n known only at run time but mostly short (a record of a
// few fields), with two overlapping moves instead of a library call.
inline void CopyShort(uint8_t* to, const uint8_t* from, size_t n)
{
    if (n >= 16 && n <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8 && n < 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace dbf
