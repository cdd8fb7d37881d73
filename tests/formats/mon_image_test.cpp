#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "formats/MonImage.h"
#include "foundation/Memory.h"
#include "platform/vcl/Classes.h"

namespace {

TColor RGB3(unsigned r, unsigned g, unsigned b)
{
    return TColor(r | g << 8 | b << 16);
}

TColor PaletteEntry(const uint8_t* pal, int i)
{
    return RGB3(pal[4 * i + 2], pal[4 * i + 1], pal[4 * i]);
}

// The palette choice worked out the long way from the level lists: nearest
// level per channel by linear search (the lower level on a tie), then the
// grey chosen by red alone when it is strictly nearer.
int ModelNearest(TColor c, TColor* out)
{
    static const int rb[6] = {0, 48, 96, 144, 192, 240};
    static const int g7[7] = {0, 32, 80, 112, 160, 208, 240};
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    auto nearest = [](const int* levels, int n, int v) {
        int best = 0;
        for (int i = 0; i < n; ++i)
            if (std::abs(v - levels[i]) < std::abs(v - levels[best])) best = i;
        return best;
    };
    const int ri = nearest(rb, 6, r), gi = nearest(g7, 7, g), bi = nearest(rb, 6, b);
    const TColor cube = RGB3(rb[ri], g7[gi], rb[bi]);
    const int k = r / 64;
    if (k > 0) {
        const TColor grey = RGB3(64 * k, 64 * k, 64 * k);
        if (RGBDistanceSq(c, grey) < RGBDistanceSq(c, cube)) {
            *out = grey;
            return 251 + k;
        }
    }
    *out = cube;
    return ri + 6 * gi + 42 * bi;
}

DIBHEADER Header(const CGBM& img)
{
    DIBHEADER h;
    std::memcpy(&h, img.GetDIB(), sizeof h);
    return h;
}

// A colour that survives a round trip through a pixel of the depth (the
// palettes of blank images are greys 0..255).
TColor PatternColor(int bits, int x, int y)
{
    const unsigned v = unsigned(x * 7 + y * 13 + 1);
    switch (bits) {
    case 1: return (v & 1) ? RGB3(1, 1, 1) : 0;
    case 4: return RGB3(v % 16, v % 16, v % 16);
    case 8: return RGB3(v % 256, v % 256, v % 256);
    case 16: return RGB3((v * 8) % 256, (v * 16) % 256, (v * 24) % 256);
    default: return RGB3(v % 256, (v * 3) % 256, (v * 5) % 256);
    }
}

CGBM PatternImage(int w, int h, int bits)
{
    CGBM img(w, h, bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.SetPixel(x, y, PatternColor(bits, x, y));
    return img;
}

} // namespace

TEST(MonPalette, FixedEntries)
{
    uint8_t pal[1024];
    std::memset(pal, 0xAA, sizeof pal);
    SetImagePalette(pal, true);
    struct { int index; TColor color; } cases[] = {
        {0, RGB3(0, 0, 0)},          {1, RGB3(48, 0, 0)},        {5, RGB3(240, 0, 0)},
        {6, RGB3(0, 32, 0)},         {7, RGB3(48, 32, 0)},       {42, RGB3(0, 0, 48)},
        {251, RGB3(240, 240, 240)},  {252, RGB3(64, 64, 64)},    {253, RGB3(128, 128, 128)},
        {254, RGB3(192, 192, 192)},  {255, RGB3(240, 0, 240)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PaletteEntry(pal, c.index), c.color) << "entry " << c.index;
        EXPECT_EQ(MonPaletteColor(c.index), c.color) << "entry " << c.index;
    }
    for (int i = 0; i < 256; ++i) EXPECT_EQ(pal[4 * i + 3], 0) << "entry " << i;

    uint8_t two[8 + 4];
    std::memset(two, 0xAA, sizeof two);
    SetImagePalette(two, false);
    EXPECT_EQ(PaletteEntry(two, 0), 0);
    EXPECT_EQ(PaletteEntry(two, 1), 0xFFFFFF);
    EXPECT_EQ(two[8], 0xAA);  // only two entries written
}

TEST(MonPalette, NearestColorCases)
{
    struct { TColor in; bool eight; int index; TColor out; } cases[] = {
        {RGB3(70, 70, 70), true, 252, RGB3(64, 64, 64)},        // the grey is nearer than (48, 80, 48)
        {RGB3(200, 200, 200), true, 202, RGB3(192, 208, 192)},  // equal distance: the cube wins
        {RGB3(24, 0, 0), true, 0, 0},                           // tie between levels: the lower one
        {RGB3(240, 0, 240), true, 215, RGB3(240, 0, 240)},      // the key colour itself maps into the cube
        {RGB3(255, 255, 255), true, 251, RGB3(240, 240, 240)},
        {RGB3(63, 63, 63), true, 55, RGB3(48, 80, 48)},         // red below 64: no grey candidate
        {RGB3(128, 128, 128), false, 1, 0xFFFFFF},              // 128 to black, 127 to white
        {RGB3(127, 127, 127), false, 0, 0},
    };
    for (const auto& c : cases) {
        TColor out = -1;
        EXPECT_EQ(NearestColorIndex(c.in, &out, c.eight), c.index) << std::hex << c.in;
        EXPECT_EQ(out, c.out) << std::hex << c.in;
        EXPECT_EQ(NearestColorIndex(c.in, c.eight), c.index);
    }
    EXPECT_EQ(LumaDistance(RGB3(128, 128, 128), 0), 128u);
    EXPECT_EQ(LumaDistance(RGB3(128, 128, 128), 0xFFFFFF), 127u);
    EXPECT_EQ(RGBDistanceSq(RGB3(1, 2, 3), RGB3(4, 6, 3)), 25u);
}

TEST(MonPalette, NearestColorAgreesWithModelOnRandomColours)
{
    uint8_t pal[1024];
    SetImagePalette(pal, true);
    std::mt19937 rng(20261217);
    for (int i = 0; i < 100000; ++i) {
        const TColor c = TColor(rng() & 0xFFFFFF);
        TColor want = 0, got = 0;
        const int wantIndex = ModelNearest(c, &want);
        const int gotIndex = NearestColorIndex(c, &got, true);
        ASSERT_EQ(gotIndex, wantIndex) << std::hex << c;
        ASSERT_EQ(got, want) << std::hex << c;
        ASSERT_EQ(PaletteEntry(pal, gotIndex), got) << "palette entry " << gotIndex;
    }
}

TEST(MonImage, BlankDibLayout)
{
    uint8_t* dib = CreateBlankDIB(5, 3, 24);
    ASSERT_NE(dib, nullptr);
    DIBHEADER h;
    std::memcpy(&h, dib, sizeof h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biHeight, 3);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 16u * 3);
    EXPECT_EQ(h.biXPelsPerMeter, 2834);
    EXPECT_EQ(h.biClrUsed, 256u);
    EXPECT_EQ(h.biClrImportant, 0u);
    EXPECT_EQ(DibTotalSize(dib), 1064u + 48);
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = dib + 40 + 4 * i;
        ASSERT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << i;
    }
    for (int i = 1064; i < 1064 + 48; ++i) ASSERT_EQ(dib[i], 0xFF);
    DibFree(dib);

    EXPECT_EQ(DibStride(13, 1), 4u);
    EXPECT_EQ(DibStride(9, 4), 8u);
    EXPECT_EQ(DibStride(3, 8), 4u);
    EXPECT_EQ(DibStride(3, 16), 8u);
    EXPECT_EQ(DibStride(3, 32), 12u);

    // Sizes past the cap (some past 32 bits) and unknown depths give null.
    struct { int w, h, bits; } refused[] = {
        {-1, 4, 8}, {4, -1, 8}, {4, 4, 7}, {4, 4, 0}, {4, 4, 64},
        {0x7FFFFFFF, 1, 32}, {65536, 65536, 32}, {0x7FFFFFFF, 0x7FFFFFFF, 24}, {40000, 40000, 8},
    };
    for (const auto& c : refused)
        EXPECT_EQ(CreateBlankDIB(c.w, c.h, c.bits), nullptr) << c.w << "x" << c.h << "x" << c.bits;
    try {
        CGBM img(65536, 65536, 32);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.Message.c_str(), "Could not create image!");
    }
}

TEST(MonImage, PixelsOfEveryDepth)
{
    // 16 bits, 5-5-5: reading, writing, and the neighbour left alone.
    CGBM img(2, 1, 16);
    uint8_t* px = img.EditPixels();
    px[0] = 0xFF; px[1] = 0x7F; px[2] = 0x34; px[3] = 0x12;
    EXPECT_EQ(img.GetPixel(0, 0), RGB3(248, 248, 248));
    img.SetPixel(0, 0, RGB3(255, 0, 0));
    EXPECT_EQ(img.GetPixels()[0] | img.GetPixels()[1] << 8, 0x7C00);
    EXPECT_EQ(img.GetPixels()[2] | img.GetPixels()[3] << 8, 0x1234);

    // 16 bits with other masks: 5-6-5.
    uint8_t* dib = CreateBlankDIB(1, 1, 16);
    ASSERT_NE(dib, nullptr);
    DIBHEADER h;
    std::memcpy(&h, dib, sizeof h);
    h.biCompression = 3;
    std::memcpy(dib, &h, sizeof h);
    const uint32_t masks[3] = {0xF800, 0x7E0, 0x1F};
    std::memcpy(dib + 40, masks, sizeof masks);
    CGBM b565(dib);
    b565.SetPixel(0, 0, RGB3(255, 255, 0));
    EXPECT_EQ(b565.GetPixels()[0] | b565.GetPixels()[1] << 8, 0xFFE0);
    EXPECT_EQ(b565.GetPixel(0, 0), RGB3(248, 252, 0));

    // 1 and 4 bits change only the pixel's own bits; y counts from the top.
    CGBM one(10, 2, 1);
    one.SetPixel(3, 0, 0);  // the blank palette's entry 0 is black
    const uint8_t* top = one.RowFromTop(0);
    EXPECT_EQ(top[0], 0xEF);
    EXPECT_EQ(top[1], 0xFF);
    EXPECT_EQ(one.RowFromTop(1)[0], 0xFF);
    EXPECT_EQ(one.GetPixel(3, 0), 0);
    EXPECT_EQ(one.GetPixel(4, 0), RGB3(1, 1, 1));
    CGBM four(3, 1, 4);
    four.SetPixel(1, 0, RGB3(5, 5, 5));
    EXPECT_EQ(four.GetPixels()[0], 0xF5);
    EXPECT_EQ(four.GetPixels()[1], 0xFF);
    EXPECT_EQ(four.GetPixel(1, 0), RGB3(5, 5, 5));

    // 24 and 32 bits: blue, green, red bytes; the fourth byte is 0 on write.
    CGBM c32(1, 1, 32);
    c32.SetPixel(0, 0, RGB3(1, 2, 3));
    EXPECT_EQ(std::vector<uint8_t>(c32.GetPixels(), c32.GetPixels() + 4), (std::vector<uint8_t>{3, 2, 1, 0}));
    EXPECT_EQ(c32.GetPixel(0, 0), RGB3(1, 2, 3));

    // Outside the image nothing is read or written.
    CGBM small(3, 2, 24);
    const std::vector<uint8_t> before(small.GetDIB(), small.GetDIB() + DibTotalSize(small.GetDIB()));
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {1 << 30, 1 << 30}}) {
        EXPECT_EQ(uint32_t(small.GetPixel(x, y)), 0xFFFFFFFFu);
        small.SetPixel(x, y, 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(small.GetDIB(), small.GetDIB() + before.size()), before);
    EXPECT_EQ(uint32_t(CGBM().GetPixel(0, 0)), 0xFFFFFFFFu);
}

// A shared image that cannot get memory for a copy of its own is left as
// it is: no write, and no handle loses its picture.
TEST(MonImage, WriteWithoutMemoryForTheCopyChangesNothing)
{
    CGBM a(64, 64, 24);  // above the allocator's cached sizes
    CGBM b(a);
    MemSetHeapFailureForTest(true);
    b.SetPixel(1, 1, 0);
    EXPECT_EQ(b.EditPixels(), nullptr);
    MemSetHeapFailureForTest(false);
    EXPECT_FALSE(b.IsEmpty());
    EXPECT_EQ(a.GetDIB(), b.GetDIB());
    EXPECT_EQ(a.ShareCount(), 2);
    EXPECT_EQ(b.GetPixel(1, 1), 0xFFFFFF);
    b.SetPixel(1, 1, 0);
    EXPECT_EQ(b.GetPixel(1, 1), 0);
    EXPECT_EQ(a.GetPixel(1, 1), 0xFFFFFF);
}

TEST(MonImage, CopiesSharePixelsUntilWritten)
{
    CGBM a(4, 4, 24);
    CGBM b(a);
    EXPECT_EQ(a.ShareCount(), 2);
    EXPECT_EQ(a.GetDIB(), b.GetDIB());
    b.SetPixel(1, 1, 0);
    EXPECT_NE(a.GetDIB(), b.GetDIB());
    EXPECT_EQ(a.ShareCount(), 1);
    EXPECT_EQ(a.GetPixel(1, 1), 0xFFFFFF);
    EXPECT_EQ(b.GetPixel(1, 1), 0);
    CGBM c;
    c = b;
    EXPECT_EQ(b.ShareCount(), 2);
    EXPECT_TRUE(CGBM().IsEmpty());
}

// Quarter turns on every depth: clockwise (x, y) goes to (h-1-y, x), the
// half turn to (w-1-x, h-1-y), counter-clockwise to (y, w-1-x).
TEST(MonImage, RotateEveryDepth)
{
    const int w = 11, h = 5;  // odd sizes exercise the row padding
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const CGBM src = PatternImage(w, h, bits);
        const CGBM cw = CImg::Rotate(src, 1);
        const CGBM half = CImg::Rotate(src, 2);
        const CGBM ccw = CImg::Rotate(src, 3);
        ASSERT_EQ(cw.GetWidth(), h);
        ASSERT_EQ(cw.GetHeight(), w);
        EXPECT_EQ(Header(cw).biSizeImage, DibStride(h, bits) * w);
        ASSERT_EQ(half.GetWidth(), w);
        ASSERT_EQ(ccw.GetWidth(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TColor c = src.GetPixel(x, y);
                ASSERT_EQ(c, PatternColor(bits, x, y));
                ASSERT_EQ(cw.GetPixel(h - 1 - y, x), c) << x << "," << y;
                ASSERT_EQ(half.GetPixel(w - 1 - x, h - 1 - y), c) << x << "," << y;
                ASSERT_EQ(ccw.GetPixel(y, w - 1 - x), c) << x << "," << y;
            }
        const CGBM same = CImg::Rotate(src, 0);
        EXPECT_EQ(same.GetDIB(), src.GetDIB());
        EXPECT_EQ(CImg::Rotate(src, 4).GetDIB(), src.GetDIB());
    }
}

TEST(MonImage, QuantizeKeyAndEmpty)
{
    CImg empty;
    EXPECT_TRUE(empty.Quantize(0, 0, false, true).IsEmpty());
    EXPECT_TRUE(empty.Quantize(1, 1, false, false).IsEmpty());

    CImg key;
    key.m_KeyColor = RGB3(240, 0, 240);
    CGBM src(5, 3, 24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) src.SetPixel(x, y, key.m_KeyColor);
    key.Assign(src);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const CGBM kept = key.Quantize(0, mode, false, true);
        const CGBM converted = key.Quantize(0, mode, true, true);
        ASSERT_EQ(kept.GetBitsPerPixel(), 8);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(kept.RowFromTop(y)[x], 255);
                EXPECT_EQ(converted.RowFromTop(y)[x], 215);
            }
        EXPECT_EQ(kept.GetPixel(0, 0), RGB3(240, 0, 240));
    }
    // In black and white plain conversion ignores the key; diffusion makes
    // key pixels white.
    const CGBM bwPlain = key.Quantize(0, 0, false, false);
    const CGBM bwDiffused = key.Quantize(0, 1, false, false);
    ASSERT_EQ(bwPlain.GetBitsPerPixel(), 1);
    EXPECT_EQ(bwPlain.GetPixel(2, 1), 0);  // (240, 0, 240) is nearer black in luma
    EXPECT_EQ(bwDiffused.GetPixel(2, 1), 0xFFFFFF);

    // A zero-sized image comes back unconverted.
    CImg flat;
    flat.Assign(CGBM(0, 4, 24));
    EXPECT_EQ(flat.Quantize(0, 0, false, true).GetBitsPerPixel(), 24);
}

TEST(MonImage, PlainConversionMatchesNearestColour)
{
    std::mt19937 rng(7);
    const int w = 37, h = 23;
    for (int bits : {24, 32, 16}) {
        SCOPED_TRACE(bits);
        CImg img;
        img.m_KeyColor = RGB3(10, 20, 30);
        CGBM src(w, h, bits);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                src.SetPixel(x, y, (x + y) % 9 == 0 ? img.m_KeyColor : TColor(rng() & 0xFFFFFF));
        img.Assign(src);
        const CGBM q8 = img.Quantize(0, 0, false, true);
        const CGBM q1 = img.Quantize(0, 0, false, false);
        ASSERT_EQ(q8.GetWidth(), w);
        ASSERT_EQ(q1.GetBitsPerPixel(), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TColor c = src.GetPixel(x, y);
                const int want = (c == img.m_KeyColor) ? 255 : NearestColorIndex(c, true);
                ASSERT_EQ(q8.RowFromTop(y)[x], want) << x << "," << y;
                ASSERT_EQ(q1.GetPixel(x, y), NearestColorIndex(c, false) ? 0xFFFFFF : 0) << x << "," << y;
            }
    }
    // With a turn the result has the turned size.
    CImg t;
    t.Assign(CGBM(7, 3, 24));
    const CGBM turned = t.Quantize(1, 0, false, true);
    EXPECT_EQ(turned.GetWidth(), 3);
    EXPECT_EQ(turned.GetHeight(), 7);
}

TEST(MonImage, DiffusionIsReproducible)
{
    std::mt19937 rng(3);
    const int w = 40, h = 6;
    CGBM src(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.SetPixel(x, y, TColor(rng() & 0xFFFFFF));
    CImg img;
    img.Assign(src);
    const CGBM a = img.Quantize(0, 1, false, true);
    const CGBM b = img.Quantize(0, 1, false, true);
    ASSERT_EQ(DibTotalSize(a.GetDIB()), DibTotalSize(b.GetDIB()));
    EXPECT_EQ(std::memcmp(a.GetDIB(), b.GetDIB(), size_t(DibTotalSize(a.GetDIB()))), 0);

    // The error moves: a mid grey between palette levels does not map every
    // pixel to the same entry, as plain conversion does.
    CGBM grey(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) grey.SetPixel(x, y, RGB3(100, 100, 100));
    CImg g;
    g.Assign(grey);
    const CGBM d = g.Quantize(0, 1, false, true);
    bool varied = false;
    for (int x = 1; x < w; ++x) varied |= d.RowFromTop(2)[x] != d.RowFromTop(2)[0];
    EXPECT_TRUE(varied);

    // The first row gets no error from above: it is the same as the
    // diffusion of that row alone.
    CGBM firstRow(w, 1, 24);
    for (int x = 0; x < w; ++x) firstRow.SetPixel(x, 0, src.GetPixel(x, 0));
    CImg one;
    one.Assign(firstRow);
    const CGBM r = one.Quantize(0, 1, false, true);
    for (int x = 0; x < w; ++x) EXPECT_EQ(r.RowFromTop(0)[x], a.RowFromTop(0)[x]) << x;

    // A single pixel: the same index as plain conversion.
    for (TColor c : {RGB3(70, 70, 70), RGB3(200, 200, 200), RGB3(13, 250, 99)}) {
        CImg p;
        CGBM px(1, 1, 24);
        px.SetPixel(0, 0, c);
        p.Assign(px);
        EXPECT_EQ(p.Quantize(0, 1, false, true).GetPixels()[0], p.Quantize(0, 0, false, true).GetPixels()[0]);
    }
}

TEST(MonImage, AssignClearsNameAndWordsKeepsKey)
{
    CImg img;
    img.m_Name = "mapa";
    img.m_nParam[2] = 9;
    img.m_KeyColor = 0x123456;
    img.Assign(CGBM(2, 2, 8));
    EXPECT_TRUE(img.m_Name.IsEmpty());
    EXPECT_EQ(img.m_nParam[2], 0);
    EXPECT_EQ(img.m_KeyColor, 0x123456);
    EXPECT_EQ(img.GetWidth(), 2);
}

