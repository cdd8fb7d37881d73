// Layout helpers of bitmap files shared by the bitmap classes' sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bmp {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;

// Bytes of one row of a width-pixel image at the bit count, in 64 bits.
inline uint64_t RowStride(int64_t width, int64_t bitCount)
{
    if (width <= 0 || bitCount <= 0) return 0;
    return static_cast<uint64_t>((width * bitCount + 31) / 32) * 4;
}

inline uint64_t AbsHeight(int32_t h)
{
    return h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);
}

template <class T>
inline T ReadAt(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void WriteAt(uint8_t* p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace bmp
