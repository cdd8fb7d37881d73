// Colours: default colour tables, colour and pixel value conversion, system
// colours, DIB colour tables.
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <limits>

#include "platform/gdi/GdiCore.h"

using namespace gdi;

namespace {

// Converts between COLORREF values and the pixel values a bitmap stores, and builds, reads and
// changes the colour tables behind them. ColorToPixel packs the channels at 16 bits and above; at
// lower depths it searches the bitmap's table through NearestColor, and PixelToColor goes the
// other way. SetDIBColorTable writes the same table those two read, so a change there alters how
// later conversions come out. RGBQUAD lists blue first, so the initialisers here run blue, green,
// red.
const RGBQUAD kVga16[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};

} // namespace

namespace gdi {

// Other depths get an empty table.
std::vector<RGBQUAD> DefaultColors(int bpp)
{
    std::vector<RGBQUAD> c;
    if (bpp == 1) c = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (bpp == 4) c.assign(kVga16, kVga16 + 16);
    if (bpp == 8) {
        // 16 VGA colours, a 6 x 6 x 6 cube, then greys.
        c.assign(kVga16, kVga16 + 16);
        // Blue varies fastest, so a cube colour sits at 16 + 36r + 6g + b: pure red (5, 0, 0) is
        // entry 196.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    c.push_back(RGBQUAD{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
        // The 232 entries so far leave room for 24 greys, from 8 to 238, so v never overflows its
        // byte.
        for (int i = 0; c.size() < 256; ++i) {
            uint8_t v = uint8_t(8 + i * 10);
            c.push_back(RGBQUAD{v, v, v, 0});
        }
    }
    return c;
}

// On a tie the lowest index wins. An empty table also yields 0, so the caller must rule that out.
int NearestColor(const RGBQUAD* table, int count, COLORREF c)
{
    int best = 0;
    int64_t bestD = std::numeric_limits<int64_t>::max();
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    for (int i = 0; i < count; ++i) {
        int dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
        int64_t dist = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (dist < bestD) {
            bestD = dist;
            best = i;
            if (dist == 0) break;
        }
    }
    return best;
}

uint32_t ColorToPixel(const GdiBitmap* b, COLORREF c)
{
    uint32_t r = GetRValue(c), g = GetGValue(c), bl = GetBValue(c);
    switch (b->bpp) {
    case 32:
    case 24:
        return (r << 16) | (g << 8) | bl;
    case 16:
        // With rgb565, RGB(255, 128, 0) packs to 0xFC00; without it, to 0x7E00.
        return b->rgb565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3)
                         : ((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3);
    }
    if (b->colors.empty()) return 0;
    return uint32_t(NearestColor(b->colors.data(), int(b->colors.size()), c));
}

COLORREF PixelToColor(const GdiBitmap* b, uint32_t v)
{
    switch (b->bpp) {
    case 32:
    case 24:
        return RGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    case 16: {
        uint32_t r, g, bl;
        if (b->rgb565) {
            r = (v >> 11) & 31; g = (v >> 5) & 63; bl = v & 31;
            // The top bits are repeated in the low ones so that full intensity survives: 31
            // becomes 248 | 7 = 255, and 0 stays 0.
            return RGB(uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((bl << 3) | (bl >> 2)));
        }
        r = (v >> 10) & 31; g = (v >> 5) & 31; bl = v & 31;
        return RGB(uint8_t((r << 3) | (r >> 2)), uint8_t((g << 3) | (g >> 2)), uint8_t((bl << 3) | (bl >> 2)));
    }
    }
    // Also covers an empty table.
    if (v >= b->colors.size()) return 0;
    const RGBQUAD& q = b->colors[v];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

} // namespace gdi

// ===== colours =====

COLORREF ColorToColorRef(TColor c)
{
    uint32_t u = uint32_t(c);
    if (u & 0x80000000u) {
        // The layer's fixed theme of system colours.
        static const COLORREF sys[31] = {
            0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x000000, 0x000000,
            0x000000, 0xFFFFFF, 0xD4D0C8, 0xD4D0C8, 0x808080, 0x6A240A, 0xFFFFFF, 0xF0F0F0,
            0x808080, 0x808080, 0x000000, 0x808080, 0xFFFFFF, 0x404040, 0xD4D0C8, 0x000000,
            0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF9933, 0xF0F0F0};
        // The low byte picks the entry: 0x80000005 gives sys[5], white.
        unsigned i = u & 0xFF;
        return i < 31 ? sys[i] : 0;
    }
    if (u & 0xFF000000u) return 0;   // clNone, clDefault and other special values
    return u;
}

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors)
{
    // Stock surfaces refuse changes, though GetDIBColorTable still reads them.
    if (!hdc || !hdc->surface || !colors || hdc->surface->stock) return 0;
    auto& t = hdc->surface->colors;
    // Must precede the subtraction below, which would otherwise wrap. With 256 entries, start 250
    // and count 10, 6 are copied.
    if (start >= t.size()) return 0;
    count = std::min<UINT>(count, UINT(t.size()) - start);
    std::copy(colors, colors + count, t.begin() + start);
    return count;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors)
{
    if (!hdc || !hdc->surface || !colors) return 0;
    const auto& t = hdc->surface->colors;
    if (start >= t.size()) return 0;
    count = std::min<UINT>(count, UINT(t.size()) - start);
    std::copy(t.begin() + start, t.begin() + start + count, colors);
    return count;
}

