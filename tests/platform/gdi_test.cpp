// Device contexts on DIBs: raster operations, pen modes, stretching and
// text placement; TBitmap file loading.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/QtTestApp.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/Graphics.h"
#include "platform/gdi/Raster.h"

// platform_tests defines its leak-checker suppressions here, and only here.
TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

using test_common::EnsureQtApp;

namespace {

// A 32-bit bottom-up DIB selected into a memory DC.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int w, h;
    Dib(int w_, int h_) : w(w_), h(h_)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bmp);
    }
    ~Dib()
    {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    // Pixel (x, y) with y = 0 the top row: bottom-up memory.
    uint32_t& At(int x, int y) { return bits[(h - 1 - y) * w + x]; }
    void Fill(uint32_t v) { std::fill(bits, bits + w * h, v); }
};

TEST(Gdi, DibSectionIsBottomUpAndGetObjectDescribesIt)
{
    Dib d(4, 3);
    d.Fill(0);
    SetPixel(d.dc, 1, 0, RGB(0x30, 0x20, 0x10));
    // Top row lies last in memory; bytes are blue, green, red.
    EXPECT_EQ(d.bits[2 * 4 + 1], 0x00302010u);
    EXPECT_EQ(GetPixel(d.dc, 1, 0), RGB(0x30, 0x20, 0x10));
    EXPECT_EQ(GetPixel(d.dc, 4, 0), CLR_INVALID);
    BITMAP bm{};
    ASSERT_EQ(GetObject(d.bmp, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmHeight, 3);
    EXPECT_EQ(bm.bmWidthBytes, 16);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmBits, d.bits);
}

TEST(Gdi, BlitRasterOperations)
{
    struct Case {
        DWORD rop;
        uint32_t expect;
    } cases[] = {
        {SRCCOPY, 0x00F0F00F},
        {SRCAND, 0x00F0F00F & 0x00CC33AA},
        {SRCINVERT, 0x00F0F00F ^ 0x00CC33AA},
        {SRCPAINT, 0x00F0F00F | 0x00CC33AA},
    };
    for (const Case& c : cases) {
        Dib src(3, 2), dst(3, 2);
        src.Fill(0x00F0F00F);
        dst.Fill(0x00CC33AA);
        ASSERT_TRUE(BitBlt(dst.dc, 1, 0, 2, 2, src.dc, 0, 0, c.rop));
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(dst.At(0, y), 0x00CC33AAu) << std::hex << c.rop;   // outside the blit
            EXPECT_EQ(dst.At(1, y), c.expect) << std::hex << c.rop;
            EXPECT_EQ(dst.At(2, y), c.expect) << std::hex << c.rop;
        }
    }
}

TEST(Gdi, BlitHonoursViewportAndClip)
{
    Dib src(4, 4), dst(6, 6);
    src.Fill(0x00112233);
    dst.Fill(0);
    SetViewportOrgEx(dst.dc, 1, 1, nullptr);
    IntersectClipRect(dst.dc, 0, 0, 2, 2);   // device 1..2
    BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, SRCCOPY);
    int painted = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) painted += dst.At(x, y) != 0;
    EXPECT_EQ(painted, 4);
    EXPECT_EQ(dst.At(1, 1), 0x00112233u);
    EXPECT_EQ(dst.At(2, 2), 0x00112233u);
    RECT box;
    EXPECT_EQ(GetClipBox(dst.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box, RECT(0, 0, 2, 2));
    SelectClipRgn(dst.dc, nullptr);
    GetClipBox(dst.dc, &box);
    EXPECT_EQ(box, RECT(-1, -1, 5, 5));
}

// SRCCOPY between 32-bit blocks of either row order, large and small, whole
// and offset, and within one block in both directions: every target pixel
// holds the source pixel it maps to, every other keeps its value.
TEST(Gdi, CopiesBetweenBlocksOfEitherRowOrder)
{
    struct Block {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bmp = nullptr;
        HGDIOBJ old = nullptr;
        uint32_t* bits = nullptr;
        int w, h;
        bool topDown;
        Block(int w_, int h_, bool topDown_) : w(w_), h(h_), topDown(topDown_)
        {
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = w;
            bi.bmiHeader.biHeight = topDown ? -h : h;
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            void* p = nullptr;
            bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
            bits = static_cast<uint32_t*>(p);
            old = SelectObject(dc, bmp);
        }
        ~Block()
        {
            SelectObject(dc, old);
            DeleteObject(bmp);
            DeleteDC(dc);
        }
        uint32_t& At(int x, int y) { return bits[size_t(topDown ? y : h - 1 - y) * size_t(w) + size_t(x)]; }
    };
    struct Case {
        int w, h;
        bool srcTop, dstTop, self;
        int x, y, cw, ch, sx, sy;
    };
    const Case cases[] = {
        {1200, 1000, true, true, false, 0, 0, 1200, 1000, 0, 0},      // one move
        {1200, 1000, false, false, false, 0, 0, 1200, 1000, 0, 0},
        {1200, 1000, false, true, false, 0, 0, 1200, 1000, 0, 0},     // rows reversed, large
        {1200, 1000, true, true, false, 3, -2, 1200, 1000, 0, 0},     // offset, large
        {1200, 1000, true, false, false, 0, 5, 1200, 990, 0, 7},
        {40, 30, true, true, false, 0, 0, 40, 30, 0, 0},
        {40, 30, false, true, false, 2, 1, 30, 20, 5, 4},
        {300, 200, true, true, true, 0, 7, 300, 200, 0, 0},           // within one block: down
        {300, 200, false, false, true, 0, 7, 300, 200, 0, 0},
        {300, 200, true, true, true, 0, 0, 300, 190, 0, 9},           // up
        {300, 200, false, false, true, 4, 3, 250, 150, 1, 0},
    };
    std::mt19937 rng(0xB17u);
    int n = 0;
    for (const Case& c : cases) {
        Block src(c.w, c.h, c.srcTop), own(c.w, c.h, c.dstTop);
        Block& dst = c.self ? src : own;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                src.At(x, y) = uint32_t(rng()) & 0x00FFFFFFu;
                if (!c.self) own.At(x, y) = 0x00ABCDEFu;
            }
        std::vector<uint32_t> before(size_t(c.w) * size_t(c.h)), was(before.size());
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                before[size_t(y) * size_t(c.w) + size_t(x)] = src.At(x, y);
                was[size_t(y) * size_t(c.w) + size_t(x)] = dst.At(x, y);
            }
        ASSERT_TRUE(BitBlt(dst.dc, c.x, c.y, c.cw, c.ch, src.dc, c.sx, c.sy, SRCCOPY)) << n;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int fx = x - c.x + c.sx, fy = y - c.y + c.sy;
                const bool copied = x >= c.x && x < c.x + c.cw && y >= c.y && y < c.y + c.ch && fx >= 0 &&
                                    fx < c.w && fy >= 0 && fy < c.h;
                const uint32_t want = copied ? before[size_t(fy) * size_t(c.w) + size_t(fx)]
                                             : was[size_t(y) * size_t(c.w) + size_t(x)];
                ASSERT_EQ(dst.At(x, y) & 0x00FFFFFFu, want) << "case " << n << " pixel " << x << ", " << y;
            }
        ++n;
    }
}

TEST(Gdi, PenModesXorAndNotDrawTwiceToRestore)
{
    for (int mode : {R2_XORPEN, R2_NOT}) {
        Dib d(10, 5);
        d.Fill(0x00336699);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0xFF, 0x00, 0x0F));
        HGDIOBJ old = SelectObject(d.dc, pen);
        SetROP2(d.dc, mode);
        MoveToEx(d.dc, 1, 2, nullptr);
        LineTo(d.dc, 8, 2);
        uint32_t expect = mode == R2_XORPEN ? (0x00336699u ^ 0x00FF000Fu) & 0xFFFFFFFFu : ~0x00336699u;
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(d.At(x, 2), x >= 1 && x < 8 ? expect : 0x00336699u) << "mode " << mode << " x " << x;
        MoveToEx(d.dc, 1, 2, nullptr);
        LineTo(d.dc, 8, 2);
        for (int x = 0; x < 10; ++x) EXPECT_EQ(d.At(x, 2), 0x00336699u);
        SelectObject(d.dc, old);
        DeleteObject(pen);
    }
}

TEST(Gdi, DiagonalLineExcludesEndPointAndRectangleCoversLeftTopOnly)
{
    Dib d(8, 8);
    d.Fill(0xFFFFFF);
    MoveToEx(d.dc, 0, 0, nullptr);
    LineTo(d.dc, 4, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.At(i, i), 0u);
    EXPECT_EQ(d.At(4, 4), 0xFFFFFFu);

    d.Fill(0xFFFFFF);
    HBRUSH br = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ old = SelectObject(d.dc, br);
    Rectangle(d.dc, 1, 1, 5, 4);   // outline 1..4 x 1..3, interior blue
    EXPECT_EQ(d.At(1, 1), 0u);
    EXPECT_EQ(d.At(4, 3), 0u);
    EXPECT_EQ(d.At(2, 2), 0x000000FFu);
    EXPECT_EQ(d.At(5, 1), 0xFFFFFFu);
    EXPECT_EQ(d.At(1, 4), 0xFFFFFFu);
    SelectObject(d.dc, old);
    DeleteObject(br);
}

// An 8-bit DIB of 4 x 6 whose pixel at column x of memory row r (the first
// row in memory first) is the grey 10 r + x, with its header and table.
struct GreyDib {
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } bi{};
    std::vector<uint8_t> bits = std::vector<uint8_t>(4 * 6);
    explicit GreyDib(bool topDown)
    {
        bi.h.biSize = sizeof(BITMAPINFOHEADER);
        bi.h.biWidth = 4;
        bi.h.biHeight = topDown ? -6 : 6;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = 8;
        for (int i = 0; i < 256; ++i) bi.colors[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        for (int r = 0; r < 6; ++r)
            for (int x = 0; x < 4; ++x) bits[size_t(r * 4 + x)] = uint8_t(10 * r + x);
    }
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(&bi); }
};

// SetDIBitsToDevice with bits that hold only some scan lines: drawn band by
// band, any source rectangle gives the picture of one call with all of them
// (and of StretchDIBits one to one), for bottom-up and top-down sources; no
// row beyond the band's bits is read.
TEST(Gdi, SetDIBitsToDeviceDrawsBandsOfScanLines)
{
    struct Case {
        const char* name;
        int sx, sy, w, h;
    } cases[] = {
        {"whole", 0, 0, 4, 6},
        {"inner rectangle", 1, 1, 2, 3},
        {"top rows", 0, 4, 4, 2},
        {"beyond the image", 2, 3, 4, 5},
    };
    for (bool topDown : {false, true}) {
        for (const Case& c : cases) {
            const GreyDib src(topDown);
            Dib whole(8, 8), bands(8, 8), stretched(8, 8);
            for (Dib* d : {&whole, &bands, &stretched}) d->Fill(0x00FF00FF);
            EXPECT_EQ(SetDIBitsToDevice(whole.dc, 1, 1, DWORD(c.w), DWORD(c.h), c.sx, c.sy, 0, 6, src.bits.data(),
                                        src.Info(), DIB_RGB_COLORS),
                      6);
            for (UINT start = 0; start < 6; start += 2) {
                // Only this band's two rows, in a block of their size.
                const std::vector<uint8_t> band(src.bits.begin() + start * 4, src.bits.begin() + start * 4 + 8);
                EXPECT_EQ(gdi::SetDibToDevice(bands.dc, 1, 1, c.w, c.h, c.sx, c.sy, start, 2, src.Info(),
                                              sizeof src.bi, band.data(), band.size()),
                          2);
            }
            StretchDIBits(stretched.dc, 1, 1, c.w, c.h, c.sx, c.sy, c.w, c.h, src.bits.data(), src.Info(),
                          DIB_RGB_COLORS, SRCCOPY);
            EXPECT_TRUE(std::equal(whole.bits, whole.bits + 64, bands.bits)) << c.name << (topDown ? " top-down" : "");
            if (c.sy + c.h <= 6) {
                EXPECT_TRUE(std::equal(whole.bits, whole.bits + 64, stretched.bits))
                    << c.name << (topDown ? " top-down" : "");
            }
        }
    }
    // Bottom-up, whole image: the first row in memory is the bottom one.
    const GreyDib src(false);
    Dib d(4, 6);
    SetDIBitsToDevice(d.dc, 0, 0, 4, 6, 0, 0, 0, 6, src.bits.data(), src.Info(), DIB_RGB_COLORS);
    EXPECT_EQ(d.At(3, 5), 0x00030303u);
    EXPECT_EQ(d.At(1, 0), 0x00333333u);
}

// Headers asking for more than there is: a colour table longer than the
// format holds is refused by every call; the forms that know the byte
// lengths also refuse a table or bits beyond them.
TEST(Gdi, DibCallsRefuseTablesAndBitsBeyondTheirBytes)
{
    Dib d(4, 4);
    GreyDib src(false);
    const size_t info = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    EXPECT_EQ(gdi::StretchDib(d.dc, 0, 0, 4, 4, 0, 0, 4, 4, src.Info(), info, src.bits.data(), 24, SRCCOPY), 4);
    EXPECT_EQ(gdi::StretchDib(d.dc, 0, 0, 4, 4, 0, 0, 4, 4, src.Info(), info - 1, src.bits.data(), 24, SRCCOPY), 0);
    EXPECT_EQ(gdi::StretchDib(d.dc, 0, 0, 4, 4, 0, 0, 4, 4, src.Info(), info, src.bits.data(), 23, SRCCOPY), 0);
    EXPECT_EQ(gdi::SetDibToDevice(d.dc, 0, 0, 4, 4, 0, 0, 2, 3, src.Info(), info, src.bits.data(), 11), 0);
    EXPECT_EQ(gdi::SetDibToDevice(d.dc, 0, 0, 4, 4, 0, 0, 2, 3, src.Info(), info, src.bits.data(), 12), 3);
    src.bi.h.biClrUsed = 16;   // a shorter table fits fewer bytes
    EXPECT_EQ(gdi::StretchDib(d.dc, 0, 0, 4, 4, 0, 0, 4, 4, src.Info(), sizeof(BITMAPINFOHEADER) + 64,
                              src.bits.data(), 24, SRCCOPY),
              4);
    src.bi.h.biClrUsed = 257;
    EXPECT_EQ(StretchDIBits(d.dc, 0, 0, 4, 4, 0, 0, 4, 4, src.bits.data(), src.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(SetDIBitsToDevice(d.dc, 0, 0, 4, 4, 0, 0, 0, 6, src.bits.data(), src.Info(), DIB_RGB_COLORS), 0);
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(d.dc, src.Info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    src.bi.h.biClrUsed = 0;
    EXPECT_EQ(gdi::CreateDibSection(d.dc, src.Info(), sizeof(BITMAPINFOHEADER) + 1020, &bits), nullptr);
    HBITMAP ok = gdi::CreateDibSection(d.dc, src.Info(), info, &bits);
    EXPECT_NE(ok, nullptr);
    DeleteObject(ok);
}

TEST(Gdi, StretchDIBitsOnBottomUpSourceKeepsImageUpright)
{
    // 2 x 2 source, bottom row first in memory: bottom = red, blue; top = green, white.
    uint32_t src[4] = {0x00FF0000u, 0x000000FFu, 0x0000FF00u, 0x00FFFFFFu};
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 2;
    bi.bmiHeader.biHeight = 2;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    for (int mode : {COLORONCOLOR, HALFTONE}) {
        Dib d(4, 4);
        d.Fill(0);
        SetStretchBltMode(d.dc, mode);
        EXPECT_EQ(StretchDIBits(d.dc, 0, 0, 4, 4, 0, 0, 2, 2, src, &bi, DIB_RGB_COLORS, SRCCOPY), 2);
        EXPECT_EQ(d.At(0, 0), 0x0000FF00u);
        EXPECT_EQ(d.At(3, 0), 0x00FFFFFFu);
        EXPECT_EQ(d.At(1, 3), 0x00FF0000u);
        EXPECT_EQ(d.At(2, 2), 0x000000FFu);
    }
    // The lower half of the source (rows counted from the bottom) into one row.
    Dib d(2, 1);
    StretchDIBits(d.dc, 0, 0, 2, 1, 0, 0, 2, 1, src, &bi, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(d.At(0, 0), 0x00FF0000u);
    EXPECT_EQ(d.At(1, 0), 0x000000FFu);
}

TEST(Gdi, HalftoneShrinkAveragesColorOnColorPicks)
{
    Dib src(2, 1), dst(1, 1);
    src.At(0, 0) = 0x00000000;
    src.At(1, 0) = 0x00C8C8C8;
    SetStretchBltMode(dst.dc, HALFTONE);
    StretchBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(dst.At(0, 0), 0x00646464u);
    SetStretchBltMode(dst.dc, COLORONCOLOR);
    StretchBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 2, 1, SRCCOPY);
    EXPECT_TRUE(dst.At(0, 0) == 0u || dst.At(0, 0) == 0x00C8C8C8u);
}

// ExtTextOut with spacing: each character at the sum of the advances before
// it (the same pixels as drawing it alone there), the opaque cell as wide as
// all the advances.
TEST(Gdi, ExtTextOutPlacesCharactersByTheirAdvances)
{
    EnsureQtApp();
    HFONT font = CreateFont(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    Dib spaced(200, 40), apart(200, 40), opaque(200, 40);
    for (Dib* d : {&spaced, &apart, &opaque}) {
        d->Fill(0);
        SelectObject(d->dc, font);
        SetTextColor(d->dc, RGB(255, 255, 255));
        SetBkMode(d->dc, d == &opaque ? OPAQUE : TRANSPARENT);
        SetBkColor(d->dc, RGB(0, 0, 255));
    }
    const int dx[] = {30, 25, 40};
    EXPECT_TRUE(ExtTextOut(spaced.dc, 5, 8, 0, nullptr, "WiÑ", 3, dx));
    TextOut(apart.dc, 5, 8, "W", 1);
    TextOut(apart.dc, 35, 8, "i", 1);
    TextOut(apart.dc, 60, 8, "Ñ", 1);
    EXPECT_TRUE(std::equal(spaced.bits, spaced.bits + 200 * 40, apart.bits));
    ExtTextOut(opaque.dc, 5, 8, 0, nullptr, "WiÑ", 3, dx);
    SIZE sz{};
    GetTextExtentPoint32(opaque.dc, "W", 1, &sz);
    for (int x = 0; x < 200; ++x) {
        const uint32_t v = opaque.At(x, 8 + sz.cy / 2);
        if (x < 5 || x >= 100)
            EXPECT_EQ(v, 0u) << x;
        else
            EXPECT_NE(v, 0u) << x;   // background or ink
    }
    for (Dib* d : {&spaced, &apart, &opaque}) SelectObject(d->dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(Gdi, TextIsPlacedByItsTopLeftWithOpaqueOrTransparentBackground)
{
    EnsureQtApp();
    Dib d(200, 60);
    HFONT font = CreateFont(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(d.dc, font);
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint32(d.dc, "Año", 3, &sz));
    EXPECT_GT(sz.cx, 20);
    TEXTMETRIC tm{};
    GetTextMetrics(d.dc, &tm);
    EXPECT_EQ(sz.cy, tm.tmHeight);
    EXPECT_GE(tm.tmHeight, 22);   // cell = character height + leading
    EXPECT_LE(tm.tmHeight, 24);

    struct Case {
        int mode;
        bool cellFilled;
    } cases[] = {{OPAQUE, true}, {TRANSPARENT, false}};
    for (const Case& c : cases) {
        d.Fill(0x00FFFFFF);
        SetBkMode(d.dc, c.mode);
        SetBkColor(d.dc, RGB(0, 255, 0));
        SetTextColor(d.dc, RGB(255, 0, 0));
        TextOut(d.dc, 10, 20, "Año", 3);
        int minX = 1000, minY = 1000, maxX = -1, maxY = -1, green = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x) {
                uint32_t v = d.At(x, y);
                if (v == 0x00FF0000u) {
                    minX = std::min(minX, x); minY = std::min(minY, y);
                    maxX = std::max(maxX, x); maxY = std::max(maxY, y);
                }
                if (v == 0x0000FF00u) {
                    ++green;
                    EXPECT_TRUE(x >= 10 && x < 10 + sz.cx && y >= 20 && y < 20 + sz.cy);
                }
            }
        // Glyph ink lies inside the cell whose top-left is (10, 20).
        EXPECT_GE(minX, 10);
        EXPECT_GE(minY, 20);
        EXPECT_LT(minY, 20 + tm.tmInternalLeading + 4);   // the tilde and capital reach the top
        EXPECT_LE(maxY, 20 + tm.tmAscent);                 // no descenders in "Año"
        EXPECT_GE(maxY, 20 + tm.tmAscent - 2);
        EXPECT_LE(maxX, 10 + sz.cx);
        EXPECT_EQ(green > 0, c.cellFilled);
    }
    SelectObject(d.dc, old);
    DeleteObject(font);
}

TEST(Gdi, DrawTextWordBreakAndCalcRect)
{
    EnsureQtApp();
    Dib d(120, 100);
    d.Fill(0xFFFFFF);
    SetBkMode(d.dc, TRANSPARENT);
    HFONT font = CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    SelectObject(d.dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(d.dc, &tm);
    const char* text = "densidad de siembra por hectárea";
    RECT calc{0, 0, 70, 0};
    int h = DrawText(d.dc, text, -1, &calc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_EQ(h % tm.tmHeight, 0);
    EXPECT_GE(h / tm.tmHeight, 3);
    EXPECT_LE(calc.right, 70);
    EXPECT_EQ(calc.bottom, h);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x) ASSERT_EQ(d.At(x, y), 0xFFFFFFu);   // nothing drawn
    RECT r{0, 0, 70, 100};
    EXPECT_EQ(DrawText(d.dc, text, -1, &r, DT_WORDBREAK), h);
    int inkRight = 0, inkBottom = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x)
            if (d.At(x, y) != 0xFFFFFFu) {
                inkRight = std::max(inkRight, x);
                inkBottom = std::max(inkBottom, y);
            }
    EXPECT_LT(inkRight, 70);
    EXPECT_GT(inkBottom, 2 * tm.tmHeight);
    EXPECT_LT(inkBottom, h);
    SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(Gdi, DeletingASelectedObjectWaitsForItsRelease)
{
    Dib d(2, 2);
    HBRUSH br = CreateSolidBrush(RGB(1, 2, 3));
    HGDIOBJ old = SelectObject(d.dc, br);
    EXPECT_TRUE(DeleteObject(br));
    RECT r{0, 0, 2, 2};
    FillRect(d.dc, &r, static_cast<HBRUSH>(GetCurrentObject(d.dc, OBJ_BRUSH)));   // still usable
    EXPECT_EQ(d.At(1, 1), 0x00010203u);
    SelectObject(d.dc, old);   // now freed (ASan would catch a double free or leak)
}

// ---- TBitmap and TCanvas ----

// A BMP file in memory.
std::vector<uint8_t> Bmp(int w, int h, int bpp, const std::vector<uint8_t>& pixels,
                         const std::vector<RGBQUAD>& table = {})
{
    int stride = ((w * bpp + 31) / 32) * 4;
    uint32_t off = 14 + 40 + uint32_t(table.size() * 4);
    std::vector<uint8_t> f(off + size_t(stride) * std::abs(h));
    BITMAPFILEHEADER fh{0x4D42, uint32_t(f.size()), 0, 0, off};
    BITMAPINFOHEADER ih{40, w, h, 1, uint16_t(bpp), BI_RGB, uint32_t(stride * std::abs(h)), 0, 0,
                        uint32_t(table.size()), 0};
    std::memcpy(f.data(), &fh, 14);
    std::memcpy(f.data() + 14, &ih, 40);
    if (!table.empty()) std::memcpy(f.data() + 54, table.data(), table.size() * 4);
    std::memcpy(f.data() + off, pixels.data(), std::min(pixels.size(), f.size() - off));
    return f;
}

void Into(TMemoryStream& ms, const std::vector<uint8_t>& bytes)
{
    ms.Clear();
    ms.Write(bytes.data(), int64_t(bytes.size()));
    ms.SetPosition(0);
}

TEST(TBitmapTest, LoadsBottomUpTopDownAndPalettedFiles)
{
    // 2 x 2, 24 bits, rows padded to 8 bytes; bottom row first.
    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    TMemoryStream ms;
    Into(ms, Bmp(2, 2, 24, px));
    TBitmap b;
    b.LoadFromStream(&ms);
    EXPECT_EQ(ms.Position(), ms.Size());
    EXPECT_EQ(int(b.Width), 2);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    EXPECT_EQ(b.HandleType(), bmDIB);
    auto* top = static_cast<uint8_t*>(b.ScanLine[0]);
    auto* bottom = static_cast<uint8_t*>(b.ScanLine[1]);
    EXPECT_EQ(top[0], 7);
    EXPECT_EQ(bottom[0], 1);
    EXPECT_EQ(top - bottom, 8);   // the top row lies last in memory
    EXPECT_EQ(b.Canvas->Pixels[1][0], TColor(RGB(12, 11, 10)));

    Into(ms, Bmp(2, -2, 24, px));   // top-down file
    b.LoadFromStream(&ms);
    EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine[0])[0], 1);

    std::vector<RGBQUAD> table = {{0, 0, 0, 0}, {0x10, 0x20, 0x30, 0}};
    Into(ms, Bmp(3, 1, 8, {1, 0, 1, 0}, table));
    b.LoadFromStream(&ms);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.Canvas->Pixels[0][0], TColor(RGB(0x30, 0x20, 0x10)));
    EXPECT_EQ(b.Canvas->Pixels[1][0], TColor(0));

    // Round trip through SaveToStream.
    TMemoryStream out;
    b.SaveToStream(&out);
    out.SetPosition(0);
    TBitmap c;
    c.LoadFromStream(&out);
    EXPECT_EQ(int(c.Width), 3);
    EXPECT_EQ(c.Canvas->Pixels[2][0], TColor(RGB(0x30, 0x20, 0x10)));
}

TEST(TBitmapTest, MalformedFilesFailWithoutChangingTheBitmap)
{
    std::vector<uint8_t> good = Bmp(2, 2, 24, std::vector<uint8_t>(16, 0x55));
    auto patch32 = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
        std::memcpy(f.data() + at, &v, 4);
        return f;
    };
    auto patch16 = [](std::vector<uint8_t> f, size_t at, uint16_t v) {
        std::memcpy(f.data() + at, &v, 2);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"not BM", patch16(good, 0, 0x4D43)},
        {"width 0", patch32(good, 18, 0)},
        {"negative width", patch32(good, 18, 0xFFFFFFFE)},
        {"height 0", patch32(good, 22, 0)},
        {"height min", patch32(good, 22, 0x80000000u)},
        {"huge", patch32(patch32(good, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF)},
        {"pixels past the end", patch32(good, 22, 3)},
        {"offset past the end", patch32(good, 10, 0xFFFFFFF0u)},
        {"bit count 7", patch16(good, 28, 7)},
        {"RLE", patch32(good, 30, BI_RLE8)},
        {"header size", patch32(good, 14, 0xFFFFFFFFu)},
        {"palette count", patch32(patch16(good, 28, 8), 46, 1000)},
    };
    for (const Case& c : cases) {
        TBitmap b;
        b.SetSize(5, 4);
        TMemoryStream ms;
        Into(ms, c.bytes);
        EXPECT_THROW(b.LoadFromStream(&ms), Exception) << c.name;
        EXPECT_EQ(int(b.Width), 5) << c.name;
        EXPECT_EQ(int(b.Height), 4) << c.name;
    }
}

TEST(TCanvasTest, DrawsThroughPenBrushAndModes)
{
    TBitmap b;
    b.PixelFormat = pf32bit;
    b.SetSize(10, 10);
    TCanvas* c = b.Canvas;
    EXPECT_EQ(c->Pixels[3][3], TColor(clWhite));   // new pixels are white
    c->Brush->Color = clRed;
    c->FillRect(TRect(0, 0, 10, 10));
    EXPECT_EQ(c->Pixels[9][9], TColor(clRed));
    c->Pen->Color = clWhite;
    c->Pen->Mode = pmXor;
    c->MoveTo(0, 5);
    c->LineTo(10, 5);
    EXPECT_EQ(c->Pixels[4][5], TColor(clAqua));   // red ^ white
    c->Pen->Mode = pmNot;
    c->MoveTo(0, 5);
    c->LineTo(10, 5);
    EXPECT_EQ(c->Pixels[4][5], TColor(clRed));    // ~aqua = red
    EXPECT_EQ(*static_cast<uint32_t*>(b.ScanLine[5]) & 0xFFFFFF, 0x00FF0000u);

    // Draw of a transparent bitmap keeps the background under its key colour.
    TBitmap icon;
    icon.SetSize(2, 1);
    icon.Canvas->Pixels[0][0] = clBlue;
    icon.Canvas->Pixels[1][0] = clLime;
    icon.Transparent = true;
    icon.TransparentColor = clLime;
    c->Draw(3, 0, &icon);
    EXPECT_EQ(c->Pixels[3][0], TColor(clBlue));
    EXPECT_EQ(c->Pixels[4][0], TColor(clRed));
}

// ---- one-pixel solid lines along a row or a column ----

// A DIB of 32, 24, 16, 8 or 1 bits selected into a memory DC; the paletted
// ones get a grey ramp (entry i = grey level i for 8 bits).
struct FormatDib {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    uint8_t* bits = nullptr;
    int w, h, bpp, stride;
    FormatDib(int w_, int h_, int bpp_) : w(w_), h(h_), bpp(bpp_), stride(((w_ * bpp_ + 31) / 32) * 4)
    {
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colors[256];
        } bi{};
        bi.h.biSize = sizeof(BITMAPINFOHEADER);
        bi.h.biWidth = w;
        bi.h.biHeight = h;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = WORD(bpp);
        bi.h.biCompression = BI_RGB;
        const int entries = bpp <= 8 ? 1 << bpp : 0;
        for (int i = 0; i < entries; ++i) {
            const uint8_t g = uint8_t(i * 255 / (entries - 1));
            bi.colors[i] = RGBQUAD{g, g, g, 0};
        }
        bi.h.biClrUsed = DWORD(entries);
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bmp = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint8_t*>(p);
        old = SelectObject(dc, bmp);
    }
    ~FormatDib()
    {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    FormatDib(const FormatDib&) = delete;
    FormatDib& operator=(const FormatDib&) = delete;
    // Row y (0 = top) in bottom-up memory.
    uint8_t* Row(int y) const { return bits + size_t(h - 1 - y) * size_t(stride); }
    uint32_t Get(int x, int y) const
    {
        const uint8_t* r = Row(y);
        switch (bpp) {
        case 32: {
            uint32_t v;
            std::memcpy(&v, r + 4 * x, 4);
            return v;
        }
        case 24: return uint32_t(r[3 * x]) | uint32_t(r[3 * x + 1]) << 8 | uint32_t(r[3 * x + 2]) << 16;
        case 16: return uint32_t(r[2 * x]) | uint32_t(r[2 * x + 1]) << 8;
        case 8: return r[x];
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
        }
        return 0;
    }
    void Set(int x, int y, uint32_t v)
    {
        uint8_t* r = Row(y);
        switch (bpp) {
        case 32: std::memcpy(r + 4 * x, &v, 4); break;
        case 24: r[3 * x] = uint8_t(v); r[3 * x + 1] = uint8_t(v >> 8); r[3 * x + 2] = uint8_t(v >> 16); break;
        case 16: r[2 * x] = uint8_t(v); r[2 * x + 1] = uint8_t(v >> 8); break;
        case 8: r[x] = uint8_t(v); break;
        case 1: r[x / 8] = uint8_t((r[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8))); break;
        }
    }
    // '#' where a pixel differs from value 0, '.' elsewhere; one line per row.
    std::string Picture() const
    {
        std::string s;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) s += Get(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }
};

// A white one-pixel pen of the given style on a black image: which pixels a
// line from a to b sets, with the viewport origin and the clip (logical
// coordinates) applied, in every pixel format.
TEST(GdiLines, RowAndColumnLinesCoverTheirPixelsWithinTheClip)
{
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        const char* name;
        POINT a, b;
        POINT viewport;
        bool clip;
        RECT clipRect;
        const char* picture;   // 8 x 4
    } cases[] = {
        {"left to right, end excluded", {1, 1}, {5, 1}, {0, 0}, false, {},
         "........\n.####...\n........\n........\n"},
        {"right to left", {5, 1}, {1, 1}, {0, 0}, false, {},
         "........\n..####..\n........\n........\n"},
        {"down", {2, 0}, {2, 3}, {0, 0}, false, {},
         "..#.....\n..#.....\n..#.....\n........\n"},
        {"up", {2, 3}, {2, 0}, {0, 0}, false, {},
         "........\n..#.....\n..#.....\n..#.....\n"},
        {"zero length", {3, 2}, {3, 2}, {0, 0}, false, {},
         "........\n........\n........\n........\n"},
        {"one pixel", {3, 2}, {4, 2}, {0, 0}, false, {},
         "........\n........\n...#....\n........\n"},
        {"across both side edges", {-3, 2}, {11, 2}, {0, 0}, false, {},
         "........\n........\n########\n........\n"},
        {"across both side edges, reversed", {11, 0}, {-3, 0}, {0, 0}, false, {},
         "########\n........\n........\n........\n"},
        {"ends on the right edge", {4, 3}, {8, 3}, {0, 0}, false, {},
         "........\n........\n........\n....####\n"},
        {"starts past the right edge", {8, 3}, {4, 3}, {0, 0}, false, {},
         "........\n........\n........\n.....###\n"},
        {"across top and bottom, reversed", {7, 9}, {7, -9}, {0, 0}, false, {},
         ".......#\n.......#\n.......#\n.......#\n"},
        {"huge row", {kMin, 3}, {kMax, 3}, {0, 0}, false, {},
         "........\n........\n........\n########\n"},
        {"huge column, reversed", {6, kMax}, {6, kMin}, {0, 0}, false, {},
         "......#.\n......#.\n......#.\n......#.\n"},
        {"row above the image", {0, -1}, {8, -1}, {0, 0}, false, {},
         "........\n........\n........\n........\n"},
        {"column right of the image", {8, 0}, {8, 4}, {0, 0}, false, {},
         "........\n........\n........\n........\n"},
        {"clipped row", {0, 1}, {8, 1}, {0, 0}, true, {2, 1, 5, 3},
         "........\n..###...\n........\n........\n"},
        {"clipped column", {3, 0}, {3, 4}, {0, 0}, true, {2, 1, 5, 3},
         "........\n...#....\n...#....\n........\n"},
        {"row outside the clip", {0, 0}, {8, 0}, {0, 0}, true, {2, 1, 5, 3},
         "........\n........\n........\n........\n"},
        {"viewport origin", {0, 0}, {3, 0}, {2, 1}, false, {},
         "........\n..###...\n........\n........\n"},
        {"viewport origin and clip", {-5, 1}, {20, 1}, {-1, 1}, true, {0, 0, 4, 2},
         "........\n........\n###.....\n........\n"},
        {"viewport origin, column", {4, 5}, {4, -5}, {-3, -1}, false, {},
         ".#......\n.#......\n.#......\n.#......\n"},
        {"saturated by the viewport origin", {kMax - 2, 1}, {kMin, 1}, {5, 0}, false, {},
         "........\n########\n........\n........\n"},
    };
    for (int bpp : {32, 24, 16, 8, 1}) {
        for (const Case& c : cases) {
            FormatDib d(8, 4, bpp);
            std::memset(d.bits, 0, size_t(d.stride) * 4);
            HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
            HGDIOBJ old = SelectObject(d.dc, pen);
            SetViewportOrgEx(d.dc, c.viewport.x, c.viewport.y, nullptr);
            if (c.clip) IntersectClipRect(d.dc, c.clipRect.left, c.clipRect.top, c.clipRect.right, c.clipRect.bottom);
            MoveToEx(d.dc, c.a.x, c.a.y, nullptr);
            EXPECT_TRUE(LineTo(d.dc, c.b.x, c.b.y));
            EXPECT_EQ(d.Picture(), c.picture) << c.name << ", " << bpp << " bits";
            POINT pos{};
            GetCurrentPositionEx(d.dc, &pos);
            EXPECT_EQ(pos.x, c.b.x) << c.name;
            EXPECT_EQ(pos.y, c.b.y) << c.name;
            // The same segment as a polyline, and a zero-width pen, draw alike.
            std::memset(d.bits, 0, size_t(d.stride) * 4);
            const POINT pts[2] = {c.a, c.b};
            EXPECT_TRUE(Polyline(d.dc, pts, 2));
            EXPECT_EQ(d.Picture(), c.picture) << c.name << ", polyline, " << bpp << " bits";
            std::memset(d.bits, 0, size_t(d.stride) * 4);
            HPEN thin = CreatePen(PS_SOLID, 0, RGB(255, 255, 255));
            SelectObject(d.dc, thin);
            MoveToEx(d.dc, c.a.x, c.a.y, nullptr);
            LineTo(d.dc, c.b.x, c.b.y);
            EXPECT_EQ(d.Picture(), c.picture) << c.name << ", width 0, " << bpp << " bits";
            SelectObject(d.dc, old);
            DeleteObject(pen);
            DeleteObject(thin);
        }
    }
}

// Every pen mode on a row and a column in 32, 24 and 8 bits: the pixels of the
// lines become mode(pen, old) in the format's bits (all 32 bits of a 32-bit
// pixel), every other byte of the image, row padding included, stays as it was.
TEST(GdiLines, EveryPenModeCombinesPenAndDestinationBits)
{
    struct Mode {
        int rop;
        uint32_t (*f)(uint32_t p, uint32_t d);
    } modes[] = {
        {R2_BLACK, [](uint32_t, uint32_t) { return 0u; }},
        {R2_NOTMERGEPEN, [](uint32_t p, uint32_t d) { return ~(p | d); }},
        {R2_MASKNOTPEN, [](uint32_t p, uint32_t d) { return ~p & d; }},
        {R2_NOTCOPYPEN, [](uint32_t p, uint32_t) { return ~p; }},
        {R2_MASKPENNOT, [](uint32_t p, uint32_t d) { return p & ~d; }},
        {R2_NOT, [](uint32_t, uint32_t d) { return ~d; }},
        {R2_XORPEN, [](uint32_t p, uint32_t d) { return p ^ d; }},
        {R2_NOTMASKPEN, [](uint32_t p, uint32_t d) { return ~(p & d); }},
        {R2_MASKPEN, [](uint32_t p, uint32_t d) { return p & d; }},
        {R2_NOTXORPEN, [](uint32_t p, uint32_t d) { return ~(p ^ d); }},
        {R2_NOP, [](uint32_t, uint32_t d) { return d; }},
        {R2_MERGENOTPEN, [](uint32_t p, uint32_t d) { return ~p | d; }},
        {R2_COPYPEN, [](uint32_t p, uint32_t) { return p; }},
        {R2_MERGEPENNOT, [](uint32_t p, uint32_t d) { return p | ~d; }},
        {R2_MERGEPEN, [](uint32_t p, uint32_t d) { return p | d; }},
        {R2_WHITE, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }},
    };
    struct Format {
        int bpp;
        COLORREF pen;
        uint32_t penValue, background, mask;
    } formats[] = {
        {32, RGB(0x12, 0x34, 0x56), 0x00123456u, 0x00A5C3F0u, 0xFFFFFFFFu},
        {24, RGB(0x12, 0x34, 0x56), 0x00123456u, 0x00A5C3F0u, 0x00FFFFFFu},
        {8, RGB(0x5A, 0x5A, 0x5A), 0x5Au, 0xC3u, 0xFFu},   // grey ramp: entry = level
    };
    for (const Format& f : formats) {
        for (const Mode& m : modes) {
            FormatDib d(7, 5, f.bpp);   // 24 bits: 21 bytes and 3 of padding per row
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) d.Set(x, y, f.background);
            for (int y = 0; y < 5; ++y)
                for (int i = (7 * f.bpp) / 8; i < d.stride; ++i) d.Row(y)[i] = uint8_t(0xE0 + i);
            const std::vector<uint8_t> before(d.bits, d.bits + size_t(d.stride) * 5);
            HPEN pen = CreatePen(PS_SOLID, 1, f.pen);
            HGDIOBJ old = SelectObject(d.dc, pen);
            EXPECT_EQ(SetROP2(d.dc, m.rop), R2_COPYPEN);
            MoveToEx(d.dc, 4, 1, nullptr);
            LineTo(d.dc, 0, 1);   // x 4..1 of row 1
            MoveToEx(d.dc, 5, 4, nullptr);
            LineTo(d.dc, 5, 0);   // y 4..1 of column 5
            const uint32_t expect = m.f(f.penValue, f.background) & f.mask;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) {
                    const bool on = (y == 1 && x >= 1 && x <= 4) || (x == 5 && y >= 1);
                    EXPECT_EQ(d.Get(x, y), on ? expect : f.background)
                        << "mode " << m.rop << ", " << f.bpp << " bits, pixel " << x << "," << y;
                }
            for (int y = 0; y < 5; ++y)
                for (int i = (7 * f.bpp) / 8; i < d.stride; ++i)
                    EXPECT_EQ(d.Row(y)[i], before[size_t(d.Row(y) - d.bits) + size_t(i)]) << "padding, " << f.bpp;
            SelectObject(d.dc, old);
            DeleteObject(pen);
        }
    }
}

// A polyline of row and column segments leaves out each segment's end, so a
// corner is drawn once: with R2_XORPEN it is inverted once, not twice.
TEST(GdiLines, PolylineCornersAreDrawnOnceAndTheLastPointIsLeftOut)
{
    FormatDib d(6, 5, 32);
    std::memset(d.bits, 0, size_t(d.stride) * 5);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(d.dc, pen);
    SetROP2(d.dc, R2_XORPEN);
    const POINT pts[] = {{1, 0}, {1, 3}, {4, 3}, {4, 1}, {2, 1}};
    EXPECT_TRUE(Polyline(d.dc, pts, 5));
    EXPECT_EQ(d.Picture(),
              ".#....\n"
              ".#.##.\n"
              ".#..#.\n"
              ".####.\n"
              "......\n");
    SelectObject(d.dc, old);
    DeleteObject(pen);
}

// Colour-table sources stretched onto 32-bit bitmaps take a table-driven row
// loop; onto 24-bit bitmaps the general loop. Random sources (1, 4 and 8
// bits, short colour tables, both row orders), rectangles (mirrored, beyond
// the source), clips and viewport origins: both give the same colours.
TEST(Gdi, TableStretchMatchesTheGeneralLoop)
{
    std::mt19937 rng(0xB1A7u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    for (int trial = 0; trial < 400; ++trial) {
        const int bpp = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 4 : 8;
        const int sw = uni(1, 12), sh = uni(1, 12);
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colors[256];
        } bi{};
        bi.h.biSize = sizeof(BITMAPINFOHEADER);
        bi.h.biWidth = sw;
        bi.h.biHeight = uni(0, 1) ? sh : -sh;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = WORD(bpp);
        bi.h.biClrUsed = DWORD(uni(0, 1) ? 0 : uni(1, 1 << bpp));
        for (auto& c : bi.colors) c = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        const int stride = ((sw * bpp + 31) / 32) * 4;
        std::vector<uint8_t> bits(size_t(stride) * size_t(sh));
        for (auto& b : bits) b = uint8_t(rng());
        FormatDib fast(16, 14, 32), general(16, 14, 24);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 16; ++x) {
                const COLORREF c = RGB(x * 16, y * 18, 77);
                SetPixel(fast.dc, x, y, c);
                SetPixel(general.dc, x, y, c);
            }
        const int dx = uni(-4, 10), dy = uni(-4, 10), dw = uni(-20, 20), dh = uni(-20, 20);
        const int sx = uni(-2, sw), sy = uni(-2, sh), ssw = uni(-sw - 2, sw + 2), ssh = uni(-sh - 2, sh + 2);
        const bool clip = uni(0, 1);
        const RECT cr{uni(0, 8), uni(0, 7), uni(8, 16), uni(7, 14)};
        const POINT vp{uni(-3, 3), uni(-3, 3)};
        int results[2];
        int k = 0;
        for (FormatDib* d : {&fast, &general}) {
            SetViewportOrgEx(d->dc, vp.x, vp.y, nullptr);
            if (clip) IntersectClipRect(d->dc, cr.left, cr.top, cr.right, cr.bottom);
            results[k++] = StretchDIBits(d->dc, dx, dy, dw, dh, sx, sy, ssw, ssh, bits.data(),
                                         reinterpret_cast<const BITMAPINFO*>(&bi), DIB_RGB_COLORS, SRCCOPY);
            SelectClipRgn(d->dc, nullptr);
            SetViewportOrgEx(d->dc, 0, 0, nullptr);
        }
        EXPECT_EQ(results[0], results[1]);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(GetPixel(fast.dc, x, y), GetPixel(general.dc, x, y))
                    << "trial " << trial << " at (" << x << ", " << y << "), " << bpp << " bits";
    }
}

// 24-bit sources copied onto 32-bit bitmaps take a row loop; onto 24-bit
// bitmaps the same-format copy or the general loop. Random sources,
// rectangles (stretched, mirrored, beyond the source), clips and origins:
// the same pixels are written with the same colours, each with a zero
// fourth byte, and every other pixel is left as it was.
TEST(Gdi, RgbCopyOntoThirtyTwoBitsMatchesTheGeneralLoop)
{
    std::mt19937 rng(0x24C0u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    for (int trial = 0; trial < 300; ++trial) {
        const int sw = uni(1, 12), sh = uni(1, 12);
        FormatDib src(sw, sh, 24);
        for (int i = 0; i < src.stride * sh; ++i) src.bits[i] = uint8_t(rng());
        // The general loop twice, on two backgrounds: a pixel is written
        // where both agree.
        FormatDib fast(16, 14, 32), onWhite(16, 14, 24), onBlack(16, 14, 24);
        std::memset(fast.bits, 0x5A, size_t(fast.stride) * 14);
        std::memset(onWhite.bits, 0xFF, size_t(onWhite.stride) * 14);
        std::memset(onBlack.bits, 0x00, size_t(onBlack.stride) * 14);
        const int dx = uni(-4, 10), dy = uni(-4, 10), dw = uni(-20, 20), dh = uni(-20, 20);
        const int sx = uni(-2, sw), sy = uni(-2, sh), ssw = uni(-sw - 2, sw + 2), ssh = uni(-sh - 2, sh + 2);
        const bool unscaled = uni(0, 1), clip = uni(0, 1);
        const RECT cr{uni(0, 8), uni(0, 7), uni(8, 16), uni(7, 14)};
        const POINT vp{uni(-3, 3), uni(-3, 3)};
        for (FormatDib* d : {&fast, &onWhite, &onBlack}) {
            SetViewportOrgEx(d->dc, vp.x, vp.y, nullptr);
            if (clip) IntersectClipRect(d->dc, cr.left, cr.top, cr.right, cr.bottom);
            if (unscaled)
                BitBlt(d->dc, dx, dy, std::abs(dw), std::abs(dh), src.dc, sx, sy, SRCCOPY);
            else
                StretchBlt(d->dc, dx, dy, dw, dh, src.dc, sx, sy, ssw, ssh, SRCCOPY);
            SelectClipRgn(d->dc, nullptr);
            SetViewportOrgEx(d->dc, 0, 0, nullptr);
        }
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 16; ++x) {
                const COLORREF a = GetPixel(onWhite.dc, x, y), b = GetPixel(onBlack.dc, x, y);
                const uint8_t fourth = fast.Row(y)[x * 4 + 3];
                if (a == b) {
                    ASSERT_EQ(GetPixel(fast.dc, x, y), a) << "trial " << trial << " at (" << x << ", " << y << ")";
                    ASSERT_EQ(fourth, 0) << "trial " << trial << " at (" << x << ", " << y << ")";
                } else {
                    ASSERT_EQ(GetPixel(fast.dc, x, y), RGB(0x5A, 0x5A, 0x5A)) << "trial " << trial;
                    ASSERT_EQ(fourth, 0x5A) << "trial " << trial;
                }
            }
    }
}

// ---- slanted one-pixel lines ----

// The exact reference for thin lines: pixel i of a segment lies at
// (x0 + floor((2 i dx + n) / 2n), y0 + floor((2 i dy + n) / 2n)), n the longer
// side, worked out for every pixel by exact division. Draws the polyline pts
// (end point of each segment left out) with the pen and the state of the DC,
// as LineTo and Polyline do with a pen of width 0 or 1.
int64_t ExactFloorDiv(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return int64_t(q);
}

void ReferencePolyline(HDC dc, const std::vector<POINT>& pts)
{
    static const int kDashes[][7] = {{18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
    LOGPEN lp{};
    ASSERT_EQ(GetObject(GetCurrentObject(dc, OBJ_PEN), sizeof lp, &lp), int(sizeof lp));
    ASSERT_LE(lp.lopnWidth.x, 1);
    const int* pattern = nullptr;
    switch (lp.lopnStyle) {
    case PS_DASH: pattern = kDashes[0]; break;
    case PS_DOT: pattern = kDashes[1]; break;
    case PS_DASHDOT: pattern = kDashes[2]; break;
    case PS_DASHDOTDOT: pattern = kDashes[3]; break;
    case PS_NULL: return;
    }
    int period = 0;
    for (int k = 0; pattern && pattern[k]; ++k) period += pattern[k];
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    GdiBitmap* s = dc->surface;
    const uint32_t fg = gdi::ColorToPixel(s, lp.lopnColor), bg = gdi::ColorToPixel(s, dc->bkColor);
    const uint32_t mask = gdi::PixelMask(s);
    auto sat = [](int64_t v) {
        return int64_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    };
    for (size_t k = 1; k < pts.size(); ++k) {
        const int64_t x0 = sat(int64_t(pts[k - 1].x) + dc->viewport.x), y0 = sat(int64_t(pts[k - 1].y) + dc->viewport.y);
        const int64_t x1 = sat(int64_t(pts[k].x) + dc->viewport.x), y1 = sat(int64_t(pts[k].y) + dc->viewport.y);
        const int64_t dx = x1 - x0, dy = y1 - y0;
        const int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        // Only the steps near the clip are visited (the lines may span the int range).
        int64_t lo = 0, hi = n - 1;
        auto limit = [&](int64_t c0, int64_t d, int64_t cmin, int64_t cmax) {
            if (n == 0 || d == 0) {
                if (c0 < cmin || c0 >= cmax) hi = -1;
                return;
            }
            double a = (double(cmin) - 1 - double(c0)) * double(n) / double(d);
            double b = (double(cmax) + 1 - double(c0)) * double(n) / double(d);
            if (a > b) std::swap(a, b);
            lo = std::max<int64_t>(lo, int64_t(std::floor(std::max(a, -1e18))));
            hi = std::min<int64_t>(hi, int64_t(std::ceil(std::min(b, 1e18))));
        };
        limit(x0, dx, clip.left, clip.right);
        limit(y0, dy, clip.top, clip.bottom);
        for (int64_t i = lo; i <= hi; ++i) {
            const int64_t x = x0 + ExactFloorDiv(__int128(2) * i * dx + n, __int128(2) * n);
            const int64_t y = y0 + ExactFloorDiv(__int128(2) * i * dy + n, __int128(2) * n);
            if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) continue;
            uint32_t v = fg;
            if (pattern) {
                int64_t p = i % period;
                int j = 0;
                while (p >= pattern[j]) p -= pattern[j++];
                if (j & 1) {
                    if (dc->bkMode != OPAQUE) continue;
                    v = bg;
                }
            }
            const uint32_t d = gdi::ReadPixel(s, int(x), int(y));
            gdi::WritePixel(s, int(x), int(y), gdi::Rop2(dc->rop2, v, d) & mask);
        }
    }
}

// The picture of a FormatDib as one line, rows separated by '/'.
std::string OneLine(const FormatDib& d)
{
    std::string s = d.Picture();
    s.pop_back();
    for (char& c : s)
        if (c == '\n') c = '/';
    return s;
}

// Pixel i of a slanted line lies at the start plus i * (dx, dy) / n rounded
// half up on each axis, n the longer side; the end point is left out. Every
// octant, slopes 1, 1/2 and 2, steep and shallow lines, the clip edges and the
// int limits, in every format, drawn by LineTo and by Polyline, through the
// error term and through the exact reference.
TEST(GdiLines, SlantedLinesRoundHalfUpInEveryOctantAndClip)
{
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        const char* name;
        int w, h;
        POINT a, b;
        POINT viewport;
        bool clip;
        RECT clipRect;
        int style;
        const char* picture;
    } cases[] = {
        {"slope 1/2, right and down", 9, 9, {4, 4}, {8, 6}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./........./....#..../.....##../.......#./........./........."},
        {"slope 2, right and down", 9, 9, {4, 4}, {6, 8}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./........./....#..../.....#.../.....#.../......#../........."},
        {"slope -2, left and down", 9, 9, {4, 4}, {2, 8}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./........./....#..../....#..../...#...../...#...../........."},
        {"slope -1/2, left and down", 9, 9, {4, 4}, {0, 6}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./........./....#..../..##...../.#......./........./........."},
        {"slope 1/2, left and up", 9, 9, {4, 4}, {0, 2}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./.##....../...##..../........./........./........./........."},
        {"slope 2, left and up", 9, 9, {4, 4}, {2, 0}, {0, 0}, false, {}, PS_SOLID,
         "........./...#...../...#...../....#..../....#..../........./........./........./........."},
        {"slope -2, right and up", 9, 9, {4, 4}, {6, 0}, {0, 0}, false, {}, PS_SOLID,
         "........./......#../.....#.../.....#.../....#..../........./........./........./........."},
        {"slope -1/2, right and up", 9, 9, {4, 4}, {8, 2}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./......##./....##.../........./........./........./........."},
        {"slope 1, right and down", 9, 9, {4, 4}, {8, 8}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./........./....#..../.....#.../......#../.......#./........."},
        {"slope -1, left and down", 9, 9, {4, 4}, {0, 8}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./........./....#..../...#...../..#....../.#......./........."},
        {"slope 1, left and up", 9, 9, {4, 4}, {0, 0}, {0, 0}, false, {}, PS_SOLID,
         "........./.#......./..#....../...#...../....#..../........./........./........./........."},
        {"slope -1, right and up", 9, 9, {4, 4}, {8, 0}, {0, 0}, false, {}, PS_SOLID,
         "........./.......#./......#../.....#.../....#..../........./........./........./........."},
        {"shallow", 9, 9, {4, 4}, {8, 5}, {0, 0}, false, {}, PS_SOLID,
         "........./........./........./........./....##.../......##./........./........./........."},
        {"steep", 9, 9, {4, 4}, {3, 0}, {0, 0}, false, {}, PS_SOLID,
         "........./...#...../....#..../....#..../....#..../........./........./........./........."},
        {"through the clip", 8, 4, {0, 0}, {8, 4}, {0, 0}, true, {2, 1, 6, 3}, PS_SOLID,
         "......../..#...../...##.../........"},
        {"last pixel on the clip's last column", 8, 4, {0, 0}, {6, 3}, {0, 0}, true, {0, 0, 6, 4}, PS_SOLID,
         "#......./.##...../...##.../.....#.."},
        {"leaves through the clip's right edge", 8, 4, {0, 0}, {7, 3}, {0, 0}, true, {0, 0, 6, 4}, PS_SOLID,
         "##....../..##..../....##../........"},
        {"starts on the clip's left edge", 8, 4, {2, 0}, {8, 3}, {0, 0}, true, {2, 0, 8, 4}, PS_SOLID,
         "..#...../...##.../.....##./.......#"},
        {"leaves through the clip's bottom edge", 8, 4, {1, 0}, {4, 6}, {0, 0}, true, {0, 0, 8, 3}, PS_SOLID,
         ".#....../..#...../..#...../........"},
        {"viewport origin and clip", 8, 4, {-3, -2}, {9, 4}, {1, 1}, true, {0, 0, 5, 3}, PS_SOLID,
         "......../.##...../...##.../.....#.."},
        {"slope 1 between the int limits", 8, 4, {kMin, kMin}, {kMax, kMax}, {0, 0}, false, {}, PS_SOLID,
         "#......./.#....../..#...../...#...."},
        // The one step down falls exactly on x = 0 (y = 1/2 rounds up there).
        {"one row down between the int limits", 8, 4, {kMin, 0}, {kMax, 1}, {0, 0}, false, {}, PS_SOLID,
         "......../########/......../........"},
        {"one row up between the int limits", 8, 4, {kMax, 1}, {kMin, 0}, {0, 0}, false, {}, PS_SOLID,
         "......../########/......../........"},
        {"one column across between the int limits", 8, 4, {0, kMin}, {1, kMax}, {0, 0}, false, {}, PS_SOLID,
         ".#....../.#....../.#....../.#......"},
        {"saturated by the viewport origin", 8, 4, {kMax - 2, 0}, {kMin, 3}, {5, 0}, false, {}, PS_SOLID,
         "......../...#####/###...../........"},
        // Styled pens keep their pattern from the line's start, not the clip's.
        {"dots", 12, 4, {0, 0}, {12, 3}, {0, 0}, false, {}, PS_DOT,
         "##........../..#........./......###.../............"},
        {"dots from outside the image", 12, 4, {-2, 0}, {12, 3}, {0, 0}, false, {}, PS_DOT,
         "#.........../....#......./.....##...../..........##"},
        {"steep dash and dot", 4, 12, {0, 0}, {3, 12}, {0, 0}, false, {}, PS_DASHDOT,
         "#.../#.../.#../.#../.#../.#../..#./..#./..#./..../..../...."},
    };
    for (int bpp : {32, 24, 16, 8, 1}) {
        for (const Case& c : cases) {
            for (int reference = 0; reference < 2; ++reference) {
                for (int polyline = 0; polyline < 2; ++polyline) {
                    FormatDib d(c.w, c.h, bpp);
                    std::memset(d.bits, 0, size_t(d.stride) * size_t(c.h));
                    HPEN pen = CreatePen(c.style, 1, RGB(255, 255, 255));
                    HGDIOBJ old = SelectObject(d.dc, pen);
                    SetBkMode(d.dc, TRANSPARENT);
                    SetViewportOrgEx(d.dc, c.viewport.x, c.viewport.y, nullptr);
                    if (c.clip)
                        IntersectClipRect(d.dc, c.clipRect.left, c.clipRect.top, c.clipRect.right, c.clipRect.bottom);
                    if (reference) {
                        ReferencePolyline(d.dc, {c.a, c.b});
                    } else {
                        if (polyline) {
                            const POINT pts[2] = {c.a, c.b};
                            EXPECT_TRUE(Polyline(d.dc, pts, 2));
                        } else {
                            MoveToEx(d.dc, c.a.x, c.a.y, nullptr);
                            EXPECT_TRUE(LineTo(d.dc, c.b.x, c.b.y));
                        }
                    }
                    EXPECT_EQ(OneLine(d), c.picture) << c.name << ", " << bpp << " bits"
                                                     << (reference ? ", reference" : "")
                                                     << (polyline ? ", polyline" : "");
                    SelectObject(d.dc, old);
                    DeleteObject(pen);
                }
            }
        }
    }
}

// One random drawing of the differential test below.
struct LineTrial {
    int bpp = 32, w = 1, h = 1;
    std::vector<POINT> pts;   // MoveTo/LineTo for two points, else Polyline
    bool polyline = false;
    POINT viewport{};
    bool clip = false;
    RECT clipRect{};
    int rop = R2_COPYPEN, style = PS_SOLID, width = 1, bkMode = OPAQUE;
    COLORREF color = 0, bk = 0;
};

std::ostream& operator<<(std::ostream& os, const LineTrial& t)
{
    os << t.bpp << " bits " << t.w << "x" << t.h << (t.polyline ? ", polyline" : ", line");
    for (const POINT& p : t.pts) os << " (" << p.x << "," << p.y << ")";
    os << ", viewport (" << t.viewport.x << "," << t.viewport.y << ")";
    if (t.clip)
        os << ", clip " << t.clipRect.left << "," << t.clipRect.top << "," << t.clipRect.right << ","
           << t.clipRect.bottom;
    return os << ", mode " << t.rop << ", style " << t.style << ", width " << t.width << ", colour " << t.color
              << ", background " << t.bk << (t.bkMode == OPAQUE ? " opaque" : " transparent");
}

// Draws a trial through the layer, or through the exact reference when
// reference is set.
void DrawTrial(FormatDib& d, const LineTrial& t, bool reference)
{
    HPEN pen = CreatePen(t.style, t.width, t.color);
    HGDIOBJ old = SelectObject(d.dc, pen);
    SelectClipRgn(d.dc, nullptr);
    SetViewportOrgEx(d.dc, t.viewport.x, t.viewport.y, nullptr);
    if (t.clip) IntersectClipRect(d.dc, t.clipRect.left, t.clipRect.top, t.clipRect.right, t.clipRect.bottom);
    SetROP2(d.dc, t.rop);
    SetBkMode(d.dc, t.bkMode);
    SetBkColor(d.dc, t.bk);
    if (reference) {
        ReferencePolyline(d.dc, t.pts);
    } else if (t.polyline) {
        Polyline(d.dc, t.pts.data(), int(t.pts.size()));
    } else {
        MoveToEx(d.dc, t.pts[0].x, t.pts[0].y, nullptr);
        LineTo(d.dc, t.pts[1].x, t.pts[1].y);
    }
    SelectObject(d.dc, old);
    DeleteObject(pen);
}

// 100,000 random lines and polylines in every format, with random clips,
// viewport origins, pen modes, styles and backgrounds, coordinates near the
// image and near the int limits: the error term leaves exactly the bytes the
// exact reference leaves.
TEST(GdiLines, SlantedLinesMatchTheExactReference)
{
    std::mt19937_64 rng(0x7E11u);
    auto uni = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); };
    auto limitish = [&](int64_t nearLo, int64_t nearHi) -> int {
        switch (uni(0, 4)) {
        case 0: return int(std::numeric_limits<int>::min() + uni(0, 40));
        case 1: return int(std::numeric_limits<int>::max() - uni(0, 40));
        case 2: return int(uni(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        case 3: return int(uni(-100000, 100000));
        }
        return int(uni(nearLo, nearHi));
    };
    const int formats[] = {32, 24, 16, 8, 4, 1};
    const int styles[] = {PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_INSIDEFRAME};
    int trials = 0, changed = 0;
    for (int batch = 0; batch < 2000; ++batch) {
        LineTrial t;
        t.bpp = formats[batch % 6];
        t.w = int(uni(1, 40));
        t.h = int(uni(1, 40));
        FormatDib ref(t.w, t.h, t.bpp), fast(t.w, t.h, t.bpp);
        const size_t bytes = size_t(ref.stride) * size_t(t.h);
        for (size_t i = 0; i < bytes; ++i) ref.bits[i] = uint8_t(rng());
        std::memcpy(fast.bits, ref.bits, bytes);
        for (int k = 0; k < 50; ++k, ++trials) {
            const int kind = int(uni(0, 9));   // 0-6 near the image, 7 near the limits, 8-9 one end far
            t.polyline = uni(0, 2) == 0;
            t.pts.resize(t.polyline ? size_t(uni(2, 6)) : 2);
            for (size_t i = 0; i < t.pts.size(); ++i) {
                if (kind <= 6 || (kind >= 8 && i % 2 == 0))
                    t.pts[i] = POINT{int(uni(-3 - t.w / 2, t.w + t.w / 2 + 3)), int(uni(-3 - t.h / 2, t.h + t.h / 2 + 3))};
                else
                    t.pts[i] = POINT{limitish(-12, t.w + 12), limitish(-12, t.h + 12)};
            }
            const int vp = int(uni(0, 9));
            t.viewport = vp < 6 ? POINT{0, 0}
                         : vp < 9 ? POINT{int(uni(-20, 20)), int(uni(-20, 20))}
                                  : POINT{limitish(-20, 20), limitish(-20, 20)};
            t.clip = uni(0, 1) == 1;
            const int cx0 = int(uni(-5, t.w + 5)), cx1 = int(uni(-5, t.w + 5));
            const int cy0 = int(uni(-5, t.h + 5)), cy1 = int(uni(-5, t.h + 5));
            t.clipRect = RECT{std::min(cx0, cx1), std::min(cy0, cy1), std::max(cx0, cx1), std::max(cy0, cy1)};
            t.rop = int(uni(R2_BLACK, R2_WHITE));
            t.style = uni(0, 2) ? PS_SOLID : styles[uni(0, 4)];
            t.width = int(uni(0, 1));
            t.bkMode = uni(0, 1) ? OPAQUE : TRANSPARENT;
            t.color = COLORREF(uni(0, 0xFFFFFF));
            t.bk = COLORREF(uni(0, 0xFFFFFF));
            const std::vector<uint8_t> before(fast.bits, fast.bits + bytes);
            DrawTrial(ref, t, true);
            DrawTrial(fast, t, false);
            if (std::memcmp(ref.bits, fast.bits, bytes) != 0) {
                size_t at = 0;
                while (ref.bits[at] == fast.bits[at]) ++at;
                ADD_FAILURE() << "trial " << trials << ": " << t << "; first different byte " << at
                              << " (row " << at / size_t(ref.stride) << " from the block's start)";
                return;
            }
            if (std::memcmp(before.data(), fast.bits, bytes) != 0) ++changed;
        }
    }
    EXPECT_EQ(trials, 100000);
    EXPECT_GT(changed, trials / 5);   // many trials touch the image
}

// A polygon's one-pixel outline is the closed polyline of its corners, in
// every pen style and mode (dashes included), and is drawn over the fill.
TEST(GdiLines, PolygonOutlineIsTheClosedPolyline)
{
    const POINT star[] = {{20, 2}, {25, 15}, {38, 16}, {27, 24}, {31, 37}, {20, 29}, {8, 37}, {12, 24}, {2, 16}, {15, 15}};
    const POINT closed[] = {{20, 2}, {25, 15}, {38, 16}, {27, 24}, {31, 37}, {20, 29}, {8, 37},
                            {12, 24}, {2, 16},  {15, 15}, {20, 2}};
    for (int style : {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT}) {
        for (int rop : {R2_COPYPEN, R2_XORPEN}) {
            FormatDib poly(40, 40, 32), line(40, 40, 32);
            std::memset(poly.bits, 0, size_t(poly.stride) * 40);
            std::memset(line.bits, 0, size_t(line.stride) * 40);
            for (FormatDib* d : {&poly, &line}) {
                HPEN pen = CreatePen(style, 1, RGB(255, 255, 255));
                HGDIOBJ oldPen = SelectObject(d->dc, pen), oldBrush = SelectObject(d->dc, GetStockObject(NULL_BRUSH));
                SetROP2(d->dc, rop);
                SetBkMode(d->dc, TRANSPARENT);
                if (d == &poly)
                    EXPECT_TRUE(Polygon(d->dc, star, 10));
                else
                    EXPECT_TRUE(Polyline(d->dc, closed, 11));
                SelectObject(d->dc, oldPen);
                SelectObject(d->dc, oldBrush);
                DeleteObject(pen);
            }
            EXPECT_EQ(poly.Picture(), line.Picture()) << "style " << style << ", mode " << rop;
        }
    }
    // Filled: the outline's pixels carry the pen over the brush.
    FormatDib filled(40, 40, 32), outline(40, 40, 32);
    std::memset(filled.bits, 0, size_t(filled.stride) * 40);
    std::memset(outline.bits, 0, size_t(outline.stride) * 40);
    HPEN pen = CreatePen(PS_DOT, 1, RGB(255, 255, 255));
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ op = SelectObject(filled.dc, pen), ob = SelectObject(filled.dc, brush);
    SetBkMode(filled.dc, TRANSPARENT);
    Polygon(filled.dc, star, 10);
    SelectObject(filled.dc, op);
    SelectObject(filled.dc, ob);
    op = SelectObject(outline.dc, pen);
    SetBkMode(outline.dc, TRANSPARENT);
    Polyline(outline.dc, closed, 11);
    SelectObject(outline.dc, op);
    DeleteObject(pen);
    DeleteObject(brush);
    int penPixels = 0, bluePixels = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const COLORREF o = GetPixel(outline.dc, x, y), f = GetPixel(filled.dc, x, y);
            if (o == RGB(255, 255, 255)) {
                EXPECT_EQ(f, RGB(255, 255, 255)) << x << ", " << y;
                ++penPixels;
            } else if (f == RGB(0, 0, 255)) {
                ++bluePixels;
            }
        }
    EXPECT_GT(penPixels, 20);
    EXPECT_GT(bluePixels, 200);

    // Random outlines of a solid pen, partly outside the clip or the image,
    // in 32-bit pixels and others, with and without a viewport origin.
    std::mt19937 rng(0x07u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    for (int trial = 0; trial < 200; ++trial) {
        const int bpp = trial % 4 == 3 ? 24 : 32, n = uni(3, 25);
        std::vector<POINT> ring(static_cast<size_t>(n));
        for (POINT& q : ring) q = POINT{uni(-8, 48), uni(-8, 48)};
        std::vector<POINT> closedRing = ring;
        closedRing.push_back(ring[0]);
        const int rop = trial % 5 == 4 ? R2_XORPEN : R2_COPYPEN;
        const bool clipped = trial % 3 == 0;
        const POINT org{uni(-4, 4), uni(-4, 4)};
        FormatDib poly(40, 40, bpp), line(40, 40, bpp);
        std::memset(poly.bits, 0x35, size_t(poly.stride) * 40);
        std::memset(line.bits, 0x35, size_t(line.stride) * 40);
        HPEN solid = CreatePen(PS_SOLID, uni(0, 1), RGB(uni(0, 255), 200, 9));
        for (FormatDib* d : {&poly, &line}) {
            HGDIOBJ oldPen = SelectObject(d->dc, solid), oldBrush = SelectObject(d->dc, GetStockObject(NULL_BRUSH));
            SetROP2(d->dc, rop);
            SetViewportOrgEx(d->dc, org.x, org.y, nullptr);
            if (clipped) IntersectClipRect(d->dc, 5, 3, 33, 36);
            if (d == &poly)
                EXPECT_TRUE(Polygon(d->dc, ring.data(), n));
            else
                EXPECT_TRUE(Polyline(d->dc, closedRing.data(), n + 1));
            SelectObject(d->dc, oldPen);
            SelectObject(d->dc, oldBrush);
        }
        DeleteObject(solid);
        ASSERT_EQ(poly.Picture(), line.Picture()) << "trial " << trial;
    }
}

// Where the centre of pixel (x, y) lies against the closed polygon pts, by
// exact integers: inside when the edges crossing its row strictly left of
// the centre wind around it (ALTERNATE: an odd count); on an edge when one
// of them passes through the centre.
struct CentreTest {
    bool inside;
    bool onEdge;
};

CentreTest PixelCentre(const std::vector<POINT>& pts, int x, int y, bool winding)
{
    int64_t count = 0, wind = 0;
    bool onEdge = false;
    for (size_t i = 0; i < pts.size(); ++i) {
        POINT a = pts[i], b = pts[(i + 1) % pts.size()];
        int dir = 1;
        if (a.y > b.y) {
            std::swap(a, b);
            dir = -1;
        }
        if (!(a.y <= y && y < b.y)) continue;   // the centre's row y + 1/2 within [a.y, b.y)
        const int64_t side = (2 * int64_t(x) + 1 - 2 * int64_t(a.x)) * (int64_t(b.y) - a.y) -
                             (2 * int64_t(y) + 1 - 2 * int64_t(a.y)) * (int64_t(b.x) - a.x);
        if (side == 0) onEdge = true;
        if (side > 0) {
            ++count;
            wind += dir;
        }
    }
    return CentreTest{winding ? wind != 0 : (count & 1) != 0, onEdge};
}

// The brush of Polygon (one-pixel or no pen) covers the pixels whose centres
// lie inside, a centre on an edge counting as inside on the polygon's right
// side only, in both fill modes, with corners outside the image, viewport
// origins and clips; hatched brushes keep their pattern inside the same
// pixels. The toolkit's aliased fill, which drew these brushes before, covers
// the same pixels except some whose centres lie exactly on an edge.
TEST(GdiShapes, PolygonFillCoversThePixelCentresInside)
{
    EnsureQtApp();
    std::mt19937 rng(0xF111u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    int filled = 0, ties = 0, toolkitTies = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const int w = uni(1, 70), h = uni(1, 70), count = uni(3, trial % 5 == 0 ? 40 : 9);
        const int spread = trial % 11 == 0 ? 30000 : trial % 3 == 0 ? 400 : 90;
        std::vector<POINT> pts(static_cast<size_t>(count));
        for (POINT& p : pts) p = POINT{uni(-spread / 4, spread), uni(-spread / 4, spread)};
        const bool winding = trial & 1;
        const POINT org{uni(-10, 10), uni(-10, 10)};
        const bool clipped = trial % 4 == 0;
        RECT clip{uni(-5, w), uni(-5, h), 0, 0};
        clip.right = clip.left + uni(0, w + 5);
        clip.bottom = clip.top + uni(0, h + 5);
        const bool hatched = trial % 7 == 0;

        FormatDib d(w, h, 32);
        std::memset(d.bits, 0, size_t(d.stride) * size_t(h));
        HBRUSH brush = hatched ? CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 255)) : CreateSolidBrush(RGB(0, 0, 255));
        HGDIOBJ ob = SelectObject(d.dc, brush), op = SelectObject(d.dc, GetStockObject(NULL_PEN));
        SetPolyFillMode(d.dc, winding ? WINDING : ALTERNATE);
        SetBkMode(d.dc, TRANSPARENT);
        SetViewportOrgEx(d.dc, org.x, org.y, nullptr);
        if (clipped) IntersectClipRect(d.dc, clip.left, clip.top, clip.right, clip.bottom);
        ASSERT_TRUE(Polygon(d.dc, pts.data(), count));
        SelectObject(d.dc, ob);
        SelectObject(d.dc, op);
        DeleteObject(brush);

        std::vector<POINT> dev;
        QPolygon poly;
        for (const POINT& q : pts) {
            dev.push_back(POINT{q.x + org.x, q.y + org.y});
            poly << QPoint(q.x + org.x, q.y + org.y);
        }
        QImage ref(w, h, QImage::Format_RGB32);
        ref.fill(0xFF000000);
        {
            QPainter p(&ref);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 255));
            p.drawPolygon(poly, winding ? Qt::WindingFill : Qt::OddEvenFill);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const CentreTest c = PixelCentre(dev, x, y, winding);
                const bool inClip = !clipped || (x >= clip.left + org.x && x < clip.right + org.x &&
                                                 y >= clip.top + org.y && y < clip.bottom + org.y);
                const bool hatch = ((x - y) & 7) == 0 || ((x + y) & 7) == 0;
                const uint32_t want = c.inside && inClip && (!hatched || hatch) ? 0x000000FFu : 0u;
                filled += c.inside;
                ties += c.onEdge;
                ASSERT_EQ(d.Get(x, y), want) << "trial " << trial << " pixel " << x << ", " << y;
                const bool toolkit = (ref.pixel(x, y) & 0xFFFFFF) != 0;
                if (toolkit != c.inside) {
                    ASSERT_TRUE(c.onEdge) << "trial " << trial << " pixel " << x << ", " << y;
                    ++toolkitTies;
                }
            }
    }
    EXPECT_GT(filled, 100000);
    EXPECT_GT(ties, 1000);
    EXPECT_LT(toolkitTies, ties / 3);
}

// Polygons with more crossings than one band of rows holds (about 65,000)
// are filled band by band; every pixel still follows its centre, in both
// fill modes, under a clip that cuts rows and columns.
TEST(GdiShapes, PolygonsOfManyCrossingsFillTheirCentresBandByBand)
{
    std::mt19937 rng(0xBA2Du);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    constexpr int w = 48, h = 300;
    for (int trial = 0; trial < 4; ++trial) {
        const bool winding = trial & 1, clipped = trial >= 2;
        std::vector<POINT> pts(size_t(trial == 3 ? 1500 : 1200));
        for (POINT& p : pts) p = POINT{uni(-10, w + 10), uni(-30, h + 30)};
        int64_t crossings = 0;
        for (size_t i = 0; i < pts.size(); ++i)
            crossings += std::abs(int64_t(pts[(i + 1) % pts.size()].y) - pts[i].y);
        ASSERT_GT(crossings, 2 * 65536);
        const RECT clip{7, 23, 41, 287};
        FormatDib d(w, h, 32);
        std::memset(d.bits, 0, size_t(d.stride) * size_t(h));
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
        HGDIOBJ ob = SelectObject(d.dc, brush), op = SelectObject(d.dc, GetStockObject(NULL_PEN));
        SetPolyFillMode(d.dc, winding ? WINDING : ALTERNATE);
        if (clipped) IntersectClipRect(d.dc, clip.left, clip.top, clip.right, clip.bottom);
        ASSERT_TRUE(Polygon(d.dc, pts.data(), int(pts.size())));
        SelectObject(d.dc, ob);
        SelectObject(d.dc, op);
        DeleteObject(brush);
        int inside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inClip = !clipped || (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom);
                const bool in = PixelCentre(pts, x, y, winding).inside && inClip;
                inside += in;
                ASSERT_EQ(d.Get(x, y), in ? 0x000000FFu : 0u) << "trial " << trial << " pixel " << x << ", " << y;
            }
        EXPECT_GT(inside, 2000) << "trial " << trial;
    }
}

// Polygon with a pen of one pixel (or none) against its parts drawn apart:
// the brush over the pixels whose centres lie inside (through the pen mode,
// within the clip), then the outline as the closed Polyline draws it. Pixels
// of 32 or 24 bits.
struct OutlinedPolygonCase {
    int w, h, bpp;
    std::vector<POINT> pts;
    bool winding = false, hatched = false, nullBrush = false, opaque = false;
    int penStyle = PS_SOLID;   // PS_NULL: no outline
    int rop = R2_COPYPEN;
    POINT org{};
    bool clipped = false;
    RECT clip{};
};

void ExpectPolygonIsFillThenOutline(const OutlinedPolygonCase& c, const std::string& what)
{
    FormatDib poly(c.w, c.h, c.bpp), ref(c.w, c.h, c.bpp);
    std::memset(poly.bits, 0x35, size_t(poly.stride) * size_t(c.h));
    std::memset(ref.bits, 0x35, size_t(ref.stride) * size_t(c.h));
    const COLORREF brushColor = RGB(10, 120, 230);
    HBRUSH brush = c.nullBrush ? nullptr
                   : c.hatched ? CreateHatchBrush(HS_DIAGCROSS, brushColor)
                               : CreateSolidBrush(brushColor);
    HPEN pen = CreatePen(c.penStyle, 1, RGB(250, 20, 90));
    for (FormatDib* d : {&poly, &ref}) {
        HGDIOBJ ob = SelectObject(d->dc, brush ? static_cast<HGDIOBJ>(brush) : GetStockObject(NULL_BRUSH));
        HGDIOBJ op = SelectObject(d->dc, pen);
        SetROP2(d->dc, c.rop);
        SetPolyFillMode(d->dc, c.winding ? WINDING : ALTERNATE);
        SetBkMode(d->dc, c.opaque ? OPAQUE : TRANSPARENT);
        SetBkColor(d->dc, RGB(0, 200, 0));
        SetViewportOrgEx(d->dc, c.org.x, c.org.y, nullptr);
        if (c.clipped) IntersectClipRect(d->dc, c.clip.left, c.clip.top, c.clip.right, c.clip.bottom);
        if (d == &poly) {
            ASSERT_TRUE(Polygon(d->dc, c.pts.data(), int(c.pts.size()))) << what;
        } else {
            // The brush by the centre test; then the closed Polyline.
            std::vector<POINT> dev;
            for (const POINT& q : c.pts) dev.push_back(POINT{q.x + c.org.x, q.y + c.org.y});
            // A hatched brush leaves the background colour between its lines
            // when the background mode is OPAQUE.
            const uint32_t fg = 0x0A78E6u, bg = 0x00C800u;
            for (int y = 0; brush && y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const bool inClip = !c.clipped || (x >= c.clip.left + c.org.x && x < c.clip.right + c.org.x &&
                                                       y >= c.clip.top + c.org.y && y < c.clip.bottom + c.org.y);
                    const bool hatch = ((x - y) & 7) == 0 || ((x + y) & 7) == 0;
                    if (!PixelCentre(dev, x, y, c.winding).inside || !inClip || (c.hatched && !hatch && !c.opaque))
                        continue;
                    const uint32_t v = c.hatched && !hatch ? bg : fg;
                    d->Set(x, y, c.rop == R2_XORPEN ? d->Get(x, y) ^ v : v);
                }
            std::vector<POINT> closed = c.pts;
            closed.push_back(c.pts[0]);
            ASSERT_TRUE(Polyline(d->dc, closed.data(), int(closed.size()))) << what;
        }
        SelectObject(d->dc, ob);
        SelectObject(d->dc, op);
    }
    if (brush) DeleteObject(brush);
    DeleteObject(pen);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            ASSERT_EQ(poly.Get(x, y), ref.Get(x, y)) << what << " pixel " << x << ", " << y;
}

// Small outlined polygons, most of them wholly inside the clip (the common
// case of a map's areas), some touching its edges or crossing them, in both
// fill modes, solid, hatched and no brushes, solid, dashed and no pens, copy
// and XOR modes, 32- and 24-bit pixels.
TEST(GdiShapes, SmallOutlinedPolygonsAreTheirFillThenTheClosedPolyline)
{
    std::mt19937 rng(0x5A11u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    for (int trial = 0; trial < 700; ++trial) {
        OutlinedPolygonCase c;
        c.w = uni(4, trial % 3 == 0 ? 120 : 64);
        c.h = uni(4, 64);
        c.bpp = trial % 4 == 3 ? 24 : 32;
        const int margin = trial % 5 == 0 ? 3 : 0;
        c.pts.resize(size_t(uni(3, trial % 6 == 0 ? 40 : 20)));
        for (POINT& q : c.pts) q = POINT{uni(-margin, c.w - 1 + margin), uni(-margin, c.h - 1 + margin)};
        c.winding = trial & 1;
        c.hatched = trial % 7 == 0;
        c.nullBrush = trial % 11 == 5;
        c.penStyle = trial % 9 == 0 ? PS_NULL : trial % 8 == 1 ? PS_DASH : trial % 8 == 3 ? PS_DOT : PS_SOLID;
        c.opaque = trial % 3 == 0;
        c.rop = trial % 5 == 4 ? R2_XORPEN : R2_COPYPEN;
        if (trial % 4 == 1) c.org = POINT{uni(-3, 3), uni(-3, 3)};
        c.clipped = trial % 10 == 2;
        c.clip.left = uni(0, 6);
        c.clip.top = uni(0, 6);
        c.clip.right = std::max(c.clip.left, c.w - uni(0, 6));
        c.clip.bottom = std::max(c.clip.top, c.h - uni(0, 6));
        ExpectPolygonIsFillThenOutline(c, "trial " + std::to_string(trial));
    }
    // Polygons inside the image at the bounds of the small polygons' ways:
    // 63 and 64 columns wide; taller than 1,024 rows, or of more than 16,384
    // crossings (edges running from top to bottom and back), and one just
    // within both bounds.
    struct Tall {
        const char* what;
        int w, h;
        std::vector<POINT> pts;
    };
    std::vector<POINT> zigzag, within;
    for (int i = 0; i < 40; ++i) zigzag.push_back(POINT{1 + i * 37 % 38, i % 2 ? 1000 : 1});
    for (int i = 0; i < 16; ++i) within.push_back(POINT{1 + i * 11 % 38, i % 2 ? 1025 : 1});
    const Tall tall[] = {
        {"63 columns", 70, 40, {{1, 1}, {64, 3}, {64, 30}, {5, 38}, {30, 17}}},
        {"64 columns", 70, 40, {{1, 1}, {65, 3}, {65, 30}, {5, 38}, {30, 17}}},
        {"tall triangle", 40, 1100, {{2, 1}, {37, 540}, {5, 1090}}},
        {"many crossings", 40, 1010, zigzag},
        {"1,024 rows, 16,384 crossings", 40, 1030, within},
    };
    for (const Tall& t : tall)
        for (bool winding : {false, true}) {
            OutlinedPolygonCase c;
            c.w = t.w;
            c.h = t.h;
            c.bpp = 32;
            c.pts = t.pts;
            c.winding = winding;
            ExpectPolygonIsFillThenOutline(c, t.what);
        }
}

// Rows of every length a small polygon's fill writes in place, from one
// pixel to past the narrow polygons' width, at every alignment of four
// pixels: a rectangle's rows cover exactly their columns, and the pixels
// around it (a marker value) stay as they were.
TEST(GdiShapes, PolygonRowsOfEveryLengthCoverExactlyTheirColumns)
{
    constexpr uint32_t kMarker = 0x00A5A5A5u, kFill = 0x000000FFu;
    for (int width = 1; width <= 70; ++width)
        for (int x0 = 1; x0 <= 4; ++x0) {
            FormatDib d(80, 6, 32);
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) d.Set(x, y, kMarker);
            HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
            HGDIOBJ ob = SelectObject(d.dc, brush), op = SelectObject(d.dc, GetStockObject(NULL_PEN));
            const POINT box[] = {{x0, 1}, {x0 + width, 1}, {x0 + width, 4}, {x0, 4}};
            ASSERT_TRUE(Polygon(d.dc, box, 4));
            SelectObject(d.dc, ob);
            SelectObject(d.dc, op);
            DeleteObject(brush);
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) {
                    const bool inside = y >= 1 && y < 4 && x >= x0 && x < x0 + width;
                    ASSERT_EQ(d.Get(x, y), inside ? kFill : kMarker)
                        << "width " << width << " from " << x0 << ", pixel " << x << ", " << y;
                }
        }
}

// A one-pixel styled pen draws an ellipse's outline dashed: over the pixels
// a solid pen draws, dashes in the pen colour and gaps in the background
// colour (OPAQUE) or left alone (TRANSPARENT); the brush fill is the same as
// under a solid pen everywhere off the outline.
TEST(GdiShapes, EllipseOutlinesOfStyledPensAreDashed)
{
    const COLORREF pen = RGB(255, 255, 255), gap = RGB(255, 0, 0), fill = RGB(0, 0, 255);
    struct Case {
        int style;
        double minShare, maxShare;   // of the outline in the pen colour
    };
    for (const Case& c : {Case{PS_DOT, 0.4, 0.6}, Case{PS_DASH, 0.65, 0.85}, Case{PS_DASHDOT, 0.4, 0.65}}) {
        for (bool opaque : {true, false}) {
            FormatDib solid(60, 50, 32), dashed(60, 50, 32);
            for (FormatDib* d : {&solid, &dashed}) {
                std::memset(d->bits, 0, size_t(d->stride) * 50);
                HPEN hp = CreatePen(d == &solid ? PS_SOLID : c.style, 1, pen);
                HBRUSH hb = CreateSolidBrush(fill);
                HGDIOBJ op = SelectObject(d->dc, hp), ob = SelectObject(d->dc, hb);
                SetBkMode(d->dc, opaque ? OPAQUE : TRANSPARENT);
                SetBkColor(d->dc, gap);
                EXPECT_TRUE(Ellipse(d->dc, 3, 4, 57, 47));
                SelectObject(d->dc, op);
                SelectObject(d->dc, ob);
                DeleteObject(hp);
                DeleteObject(hb);
            }
            int outline = 0, inPen = 0;
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 60; ++x) {
                    const COLORREF s = GetPixel(solid.dc, x, y), d = GetPixel(dashed.dc, x, y);
                    if (s != pen) {
                        EXPECT_EQ(d, s) << x << ", " << y;
                        continue;
                    }
                    ++outline;
                    inPen += d == pen;
                    if (d != pen) {
                        if (opaque)
                            EXPECT_EQ(d, gap) << x << ", " << y;
                        else
                            EXPECT_TRUE(d == fill || d == 0) << x << ", " << y;
                    }
                }
            EXPECT_GT(outline, 100);
            EXPECT_GE(inPen, c.minShare * outline) << "style " << c.style;
            EXPECT_LE(inPen, c.maxShare * outline) << "style " << c.style;
        }
    }
}

// Draws the segments through one pen run on `runs` and by MoveTo/LineTo on
// `lines`, both with the pen, mix mode, viewport origin and clip given
// (segments with top == bottom go through PenRuns::Row when rows is set).
// Both must leave the same pixels and the same current position.
::testing::AssertionResult RunsDrawAsLines(FormatDib& runs, FormatDib& lines, HPEN pen, int rop, POINT org,
                                           const RECT* clip, const std::vector<RECT>& segs, bool rows)
{
    HGDIOBJ old[2];
    int k = 0;
    for (FormatDib* d : {&runs, &lines}) {
        old[k++] = SelectObject(d->dc, pen);
        SetROP2(d->dc, rop);
        SetViewportOrgEx(d->dc, org.x, org.y, nullptr);
        if (clip) IntersectClipRect(d->dc, clip->left, clip->top, clip->right, clip->bottom);
    }
    {
        gdi::PenRuns r(runs.dc);
        for (const RECT& sg : segs) {
            if (rows && sg.bottom == sg.top)
                r.Row(sg.top, sg.left, sg.right);
            else
                r.Segment(sg.left, sg.top, sg.right, sg.bottom);
        }
    }
    for (const RECT& sg : segs) {
        MoveToEx(lines.dc, sg.left, sg.top, nullptr);
        LineTo(lines.dc, sg.right, sg.bottom);
    }
    POINT a{}, b{};
    GetCurrentPositionEx(runs.dc, &a);
    GetCurrentPositionEx(lines.dc, &b);
    k = 0;
    for (FormatDib* d : {&runs, &lines}) SelectObject(d->dc, old[k++]);
    if (std::memcmp(runs.bits, lines.bits, size_t(runs.stride) * size_t(runs.h)) != 0)
        return ::testing::AssertionFailure() << "pixels differ";
    if (a.x != b.x || a.y != b.y)
        return ::testing::AssertionFailure() << "position (" << a.x << "," << a.y << ") against (" << b.x << "," << b.y << ")";
    return ::testing::AssertionSuccess();
}

// A run of segments leaves the bytes MoveToEx and LineTo leave for the same
// segments, in every format, pen style, width and mode, with clips and
// viewport origins, and ends on the last end point.
TEST(GdiLines, PenRunsDrawAsMoveToAndLineTo)
{
    std::mt19937 rng(0x5E6u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    const int formats[] = {32, 24, 16, 8, 4, 1};
    const int styles[] = {PS_SOLID, PS_SOLID, PS_DASH, PS_DOT, PS_NULL, PS_INSIDEFRAME};
    for (int trial = 0; trial < 300; ++trial) {
        const int bpp = formats[trial % 6], w = uni(1, 30), h = uni(1, 30);
        FormatDib runs(w, h, bpp), lines(w, h, bpp);
        const size_t bytes = size_t(runs.stride) * size_t(h);
        for (size_t i = 0; i < bytes; ++i) runs.bits[i] = uint8_t(rng());
        std::memcpy(lines.bits, runs.bits, bytes);
        HPEN pen = CreatePen(styles[uni(0, 5)], uni(0, 3) == 0 ? 3 : uni(0, 1), COLORREF(uni(0, 0xFFFFFF)));
        const int rop = uni(R2_BLACK, R2_WHITE), vx = uni(-5, 5), vy = uni(-5, 5);
        const bool clip = uni(0, 1);
        const RECT cr{uni(-2, w), uni(-2, h), uni(0, w + 2), uni(0, h + 2)};
        std::vector<RECT> segs(size_t(uni(1, 20)));
        for (RECT& sg : segs) {
            sg = RECT{uni(-10, w + 10), uni(-10, h + 10), uni(-10, w + 10), uni(-10, h + 10)};
            if (uni(0, 3) == 0) sg.bottom = sg.top;   // rows, as fills hand over
        }
        ASSERT_TRUE(RunsDrawAsLines(runs, lines, pen, rop, POINT{vx, vy}, clip ? &cr : nullptr, segs, true))
            << "trial " << trial << ", " << bpp << " bits";
        DeleteObject(pen);
    }
}

// A solid one-pixel pen copied onto 32-bit pixels: runs step segments that
// lie in the clip on their own, the rest as lines do; both must leave the
// pixels and the current position of MoveTo/LineTo. Segments of every
// direction and length, short ones of every octant among them, inside, across
// and outside the clip, under viewport offsets.
TEST(GdiLines, SolidPenRunsOn32BitPixelsDrawAsMoveToAndLineTo)
{
    std::mt19937 rng(0x3271u);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    for (int trial = 0; trial < 200; ++trial) {
        const int w = uni(1, 70), h = uni(1, 70);
        FormatDib runs(w, h, 32), lines(w, h, 32);
        const size_t bytes = size_t(runs.stride) * size_t(h);
        for (size_t i = 0; i < bytes; ++i) runs.bits[i] = uint8_t(rng());
        std::memcpy(lines.bits, runs.bits, bytes);
        HPEN pen = CreatePen(trial % 2 ? PS_SOLID : PS_INSIDEFRAME, uni(0, 1), COLORREF(uni(0, 0xFFFFFF)));
        const int vx = uni(-4, 4), vy = uni(-4, 4);
        const bool clip = trial % 3 == 0;
        const RECT cr{uni(-2, w / 2), uni(-2, h / 2), uni(w / 2, w + 2), uni(h / 2, h + 2)};
        std::vector<RECT> segs(size_t(uni(1, 40)));
        for (RECT& sg : segs) {
            if (uni(0, 1)) {
                sg.left = uni(0, w - 1) - vx;
                sg.top = uni(0, h - 1) - vy;
                sg.right = sg.left + uni(-9, 9);
                sg.bottom = sg.top + uni(-9, 9);
            } else {
                sg = RECT{uni(-10, w + 10), uni(-10, h + 10), uni(-10, w + 10), uni(-10, h + 10)};
            }
        }
        ASSERT_TRUE(RunsDrawAsLines(runs, lines, pen, R2_COPYPEN, POINT{vx, vy}, clip ? &cr : nullptr, segs, false))
            << "trial " << trial;
        DeleteObject(pen);
    }
}

// Rectangles, frames and ellipses whose sides lie at the int limits: the
// corner arithmetic must not overflow, and what lies in the image is drawn.
TEST(GdiLines, ShapesAcrossTheWholeIntRange)
{
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    FormatDib d(8, 4, 32);
    auto clear = [&] { std::memset(d.bits, 0, size_t(d.stride) * 4); };
    clear();
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
    HGDIOBJ oldPen = SelectObject(d.dc, pen);
    HGDIOBJ oldBrush = SelectObject(d.dc, brush);
    EXPECT_TRUE(Rectangle(d.dc, kMin, 0, kMax, 3));   // top and bottom edges, interior row 1
    EXPECT_EQ(OneLine(d), "########/########/########/........");
    clear();
    EXPECT_TRUE(Rectangle(d.dc, kMin, kMin, kMin, kMin));
    EXPECT_TRUE(Rectangle(d.dc, kMax, kMax, kMax, kMax));
    EXPECT_EQ(OneLine(d), "......../......../......../........");
    SelectObject(d.dc, GetStockObject(NULL_PEN));
    EXPECT_TRUE(Rectangle(d.dc, kMin, kMin, kMin, kMin));
    EXPECT_TRUE(Rectangle(d.dc, kMin, 0, kMax, 3));   // without a pen: rows 0 and 1
    EXPECT_EQ(OneLine(d), "########/########/......../........");
    clear();
    const RECT whole{kMin, 0, kMax, 3};
    EXPECT_EQ(FrameRect(d.dc, &whole, brush), 1);
    EXPECT_EQ(OneLine(d), "########/......../########/........");
    SelectObject(d.dc, pen);
    EXPECT_TRUE(Ellipse(d.dc, kMin, kMin, kMax, kMax));
    SelectObject(d.dc, oldPen);
    SelectObject(d.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

// A canvas keeps one GDI pen and follows every change of colour, width and
// style between lines, also when its pen was replaced in the DC behind it.
TEST(TCanvasTest, PenChangesBetweenLinesTakeEffect)
{
    TBitmap b;
    b.PixelFormat = pf32bit;
    b.SetSize(12, 12);
    TCanvas* c = b.Canvas;
    HDC dc = c->Handle;
    HGDIOBJ original = GetCurrentObject(dc, OBJ_PEN);
    const TColor colors[] = {clRed, clBlue, clLime, clRed};
    for (int i = 0; i < 4; ++i) {
        c->Pen->Color = colors[i];
        c->Pen->Mode = i % 2 ? pmCopy : pmMerge;   // on white: merge leaves white
        c->MoveTo(0, i);
        c->LineTo(12, i);
        EXPECT_EQ(c->Pixels[5][i], TColor(i % 2 ? colors[i] : clWhite)) << i;
    }
    c->Pen->Mode = pmCopy;
    LOGPEN lp{};
    ASSERT_EQ(GetObject(GetCurrentObject(dc, OBJ_PEN), sizeof lp, &lp), int(sizeof lp));
    EXPECT_EQ(lp.lopnColor, COLORREF(clRed));
    c->Pen->Width = 3;
    c->MoveTo(0, 6);
    c->LineTo(12, 6);
    EXPECT_EQ(c->Pixels[5][5], TColor(clRed));   // three rows thick
    EXPECT_EQ(c->Pixels[5][7], TColor(clRed));
    c->Pen->Width = 1;
    c->Pen->Style = psDot;
    c->Pen->Color = clBlue;
    c->MoveTo(0, 9);
    c->LineTo(12, 9);
    EXPECT_EQ(c->Pixels[0][9], TColor(clBlue));
    EXPECT_EQ(c->Pixels[4][9], TColor(clWhite));   // the first gap of the dots
    c->Pen->Style = psSolid;
    // A pen selected into the DC directly is replaced at the next change.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    c->Pen->Color = clLime;
    c->MoveTo(0, 10);
    c->LineTo(12, 10);
    EXPECT_EQ(c->Pixels[5][10], TColor(clLime));
    // Releasing the DC gives it its first pen back.
    c->Handle = nullptr;
    EXPECT_EQ(GetCurrentObject(b.Dc(), OBJ_PEN), original);
}

} // namespace
