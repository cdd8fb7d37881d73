// Pixel access and raster operations on the surfaces of the drawing layer.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/gdi/GdiInternal.h"

namespace gdi {

// A pixel value in the bitmap's own format: 0xXXRRGGBB for 24 and 32 bits,
// 5-5-5 or 5-6-5 for 16 bits, a colour-table index for 1, 4 and 8 bits.
uint32_t ColorToPixel(const GdiBitmap* b, COLORREF c);
COLORREF PixelToColor(const GdiBitmap* b, uint32_t v);

// Ones in the low bpp bits: 4 bpp gives 0x0F, 24 bpp gives 0xFFFFFF. 32 bpp is handled apart
// because shifting a 32-bit value by 32 is undefined.
inline uint32_t PixelMask(const GdiBitmap* b)
{
    return b->bpp >= 32 ? 0xFFFFFFFFu : (1u << b->bpp) - 1u;
}

// Neither this nor WritePixel checks x against the width, so callers must clip first.
inline uint32_t ReadPixel(const GdiBitmap* b, int x, int y)
{
    const uint8_t* row = b->Row(y);
    switch (b->bpp) {
    case 32: {
        uint32_t v;
        // memcpy because the row pointer is only a byte pointer; a direct uint32_t access could
        // break alignment or aliasing rules.
        std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
        return v;
    }
    case 24: {
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }
    case 16: {
        const uint8_t* p = row + static_cast<size_t>(x) * 2;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    }
    case 8:
        return row[x];
    case 4:
        // The left pixel of a pair sits in the high nibble: x = 5 reads the low nibble of byte 2.
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    case 1:
        // The leftmost pixel is bit 7: x = 10 reads byte 1, shifted right by 5.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    // A depth not listed reads as 0, and WritePixel leaves the row untouched for it.
    return 0;
}

// Bits of v above the pixel depth are dropped, so an unmasked raster result can be passed in
// directly.
inline void WritePixel(GdiBitmap* b, int x, int y, uint32_t v)
{
    uint8_t* row = b->Row(y);
    switch (b->bpp) {
    case 32:
        std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
        break;
    case 24: {
        uint8_t* p = row + static_cast<size_t>(x) * 3;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        break;
    }
    case 16: {
        uint8_t* p = row + static_cast<size_t>(x) * 2;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        break;
    }
    case 8:
        row[x] = uint8_t(v);
        break;
    case 4: {
        // Two pixels share this byte, so the neighbour's nibble is kept and merged back.
        uint8_t& byte = row[x >> 1];
        if (x & 1)
            byte = uint8_t((byte & 0xF0) | (v & 0x0F));
        else
            byte = uint8_t((byte & 0x0F) | ((v & 0x0F) << 4));
        break;
    }
    case 1: {
        uint8_t& byte = row[x >> 3];
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        byte = (v & 1) ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
        break;
    }
    }
}

// Binary raster operation (pen modes R2_*) of pen value p on destination d.
inline uint32_t Rop2(int mode, uint32_t p, uint32_t d)
{
    // The complements also set bits above the pixel depth: R2_NOT on a 4-bit 0x3 gives 0xFFFFFFFC.
    // Apply PixelMask before comparing the result or using it as an index.
    switch (mode) {
    case R2_BLACK: return 0;
    case R2_NOTMERGEPEN: return ~(p | d);
    case R2_MASKNOTPEN: return ~p & d;
    case R2_NOTCOPYPEN: return ~p;
    case R2_MASKPENNOT: return p & ~d;
    case R2_NOT: return ~d;
    case R2_XORPEN: return p ^ d;
    case R2_NOTMASKPEN: return ~(p & d);
    case R2_MASKPEN: return p & d;
    case R2_NOTXORPEN: return ~(p ^ d);
    case R2_NOP: return d;
    case R2_MERGENOTPEN: return ~p | d;
    case R2_COPYPEN: return p;
    case R2_MERGEPENNOT: return p | ~d;
    case R2_MERGEPEN: return p | d;
    case R2_WHITE: return 0xFFFFFFFFu;
    }
    // An unknown mode acts like R2_COPYPEN.
    return p;
}

// Ternary raster operation: code is the truth table (bits 16..23 of the
// Windows value), indexed by pattern * 4 + source * 2 + destination.
inline uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d)
{
    // Shortcuts for single codes; each gives what the loop below would compute.
    switch (code) {
    case 0xCC: return s;
    case 0x88: return s & d;
    case 0x66: return s ^ d;
    case 0xEE: return s | d;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFFu;
    case 0x55: return ~d;
    case 0xF0: return p;
    case 0x5A: return p ^ d;
    case 0x33: return ~s;
    case 0x44: return s & ~d;
    case 0x11: return ~(s | d);
    case 0xBB: return ~s | d;
    case 0xC0: return p & s;
    case 0xAA: return d;
    }
    uint32_t r = 0;
    // Each set bit i of the code adds the bit positions where p, s and d spell i. Code 0xCA has
    // bits 1, 3, 6 and 7 set, which amounts to (p & s) | (~p & d).
    for (int i = 0; i < 8; ++i) {
        if (!((code >> i) & 1)) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

inline uint8_t RopCode(DWORD rop) { return uint8_t((rop >> 16) & 0xFF); }
// Shifting by 2 lines up the table entries with source 1 against those with source 0; any
// difference means the source matters. 0xCC compares 0x33 with 0x00 (used), 0x5A compares 0x12
// with 0x12 (not used).
inline bool RopUsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }

} // namespace gdi
