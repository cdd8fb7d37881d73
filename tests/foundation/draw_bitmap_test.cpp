/*
 * Checks bitmap creation, pixel access, file loading, icon masks and drawing by comparing exact
 * pixel values. A Python script writes the fixture files, which are loaded as byte vectors,
 * damaged with Put where a test needs it, and passed on through a memory stream or as a packed
 * bitmap. Coordinates in GetPixel count from the top row, while the stored rows normally start at
 * the bottom. Colours are TColor values with red in the lowest byte, the reverse of the blue,
 * green, red order in the files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/RunTool.h"
#include "foundation/draw/Bitmap.h"
#include "platform/ui/UiHost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixtures are written once per process by the Python script beside
// this test.
const std::string& FixtureDir()
{
    // The function-local static runs the script on first use. The process id in the folder name
    // keeps test processes running side by side apart. A failed script is recorded as a test
    // failure, but the path is still returned, so opening a fixture can fail as well.
    static const std::string dir = [] {
        const std::string d = std::string(TELLURION_TEST_TMP) + "/draw_bmp_" + std::to_string(getpid());
        const test_common::ToolResult r = test_common::RunTool(
            {"python3", std::string(TELLURION_SOURCE_DIR) + "/tests/foundation/draw_bmp_fixtures.py", d});
        EXPECT_TRUE(r.Ok()) << r.Text();
        return d;
    }();
    return dir;
}

Bytes Fixture(const char* name)
{
    std::ifstream f(FixtureDir() + "/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Rewinds after writing because the loader reads from the current position. The empty check avoids
// a write from a data pointer that may be null.
void LoadInto(TMemoryStream& s, const Bytes& b)
{
    s.Clear();
    if (!b.empty()) s.Write(b.data(), int64_t(b.size()));
    s.SetPosition(0);
}

// Copies the value in the byte order of the machine, which has to be little-endian to match the
// file format. memcpy allows odd offsets. The caller must keep off plus the size of T inside the
// vector, as nothing here checks it.
template <class T>
void Put(Bytes& b, size_t off, T v)
{
    std::memcpy(b.data() + off, &v, sizeof v);
}

// Red goes to the lowest byte: Rgb(99, 20, 20) is 0x141463. The parts must lie in 0 to 255, or
// they spill into their neighbours.
TColor Rgb(int r, int g, int b)
{
    return TColor(r | (g << 8) | (b << 16));
}

TEST(BitMap, GetPixelReadsTheDibBytes)
{
    // The stored bytes 10 20 30 40 are blue, green, red and a fourth byte. The 32-bit result keeps
    // that fourth byte on top, 0x40102030, and the 24-bit one has 0 there.
    struct Case {
        TPixelFormat pf;
        int bpp;
        TColor expect;
    } cases[] = {{pf32bit, 4, TColor(0x40102030)}, {pf24bit, 3, TColor(0x00102030)}};
    for (const Case& c : cases) {
        CBitMap b(c.pf, bmDIB);
        ASSERT_TRUE(b.Create(4, 3));
        uint8_t* row = static_cast<uint8_t*>(b.GetBitmap()->GetScanLine(1));
        const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40};
        std::memcpy(row + 2 * c.bpp, bytes, size_t(c.bpp));
        EXPECT_EQ(b.GetPixel(2, 1), c.expect) << c.bpp;
        // Column 4 is the first beyond a width of 4; positions outside yield 0 instead of reading
        // foreign memory.
        EXPECT_EQ(b.GetPixel(4, 0), 0);
        EXPECT_EQ(b.GetPixel(-1, 0), 0);
        // The block starts at the bottom row; rows are a stride apart.
        EXPECT_EQ(b.GetBits(), b.GetBitmap()->GetScanLine(2));
        // Four pixels take 16 or 12 bytes, both already multiples of 4, so neither row needs
        // padding.
        EXPECT_EQ(b.GetStride(), c.bpp == 4 ? 16 : 12);
    }
}

TEST(BitMap, FillBlend)
{
    for (TPixelFormat pf : {pf24bit, pf32bit}) {
        CBitMap b(pf, bmDIB);
        ASSERT_TRUE(b.Create(3, 2));
        ASSERT_TRUE(b.Fill(clBlack));
        // 255 * 128 / 256 is 127.5, cut to 127; a division by 255 would give 128. The mask leaves
        // out the fourth byte, which is not under test here.
        ASSERT_TRUE(b.FillBlend(TColor(0x000000FF), 128));
        EXPECT_EQ(b.GetPixel(2, 1) & 0xFFFFFF, 127);
        // Full strength must give the exact colour with no rounding loss, and in a 32-bit bitmap
        // the fourth byte 0x7F is stored too.
        ASSERT_TRUE(b.FillBlend(TColor(0x7F112233), 255));
        const TColor expect = pf == pf32bit ? TColor(0x7F112233) : TColor(0x00112233);
        EXPECT_EQ(b.GetPixel(0, 0), expect);
        EXPECT_EQ(b.GetPixel(2, 1), expect);
    }
    // Other formats take the plain fill.
    CBitMap b8(pf8bit, bmDIB);
    ASSERT_TRUE(b8.Create(2, 2));
    // The strength of 10 has no effect here: black would only become a dark grey if it were
    // blended, yet the result is pure white.
    EXPECT_TRUE(b8.FillBlend(clWhite, 10));
    EXPECT_EQ(b8.GetPixel(1, 1) & 0xFFFFFF, clWhite);
    EXPECT_FALSE(CBitMap().FillBlend(clWhite, 10));
}

TEST(BitMap, CreateKeepsAMatchingBitmapAndRefusesEmptySizes)
{
    CBitMap b(pf32bit, bmDIB);
    ASSERT_TRUE(b.Create(5, 4));
    // The colour serves as a marker: if Create replaced the bitmap, the marker would be gone.
    ASSERT_TRUE(b.FillBlend(TColor(0x01020304), 255));
    // A depth of 0 accepts whatever depth the bitmap has, and 32 equals the present one, so both
    // calls keep it. The later 24 differs and forces a new bitmap.
    EXPECT_TRUE(b.Create(5, 4, 0));
    EXPECT_TRUE(b.Create(5, 4, 32));
    EXPECT_EQ(b.GetPixel(4, 3), TColor(0x01020304));
    EXPECT_TRUE(b.Create(5, 4, 24));
    EXPECT_EQ(b.GetBitsPerPixel(), 24u);

    // The refusal also drops the bitmap held before, so the getters must cope with having none and
    // report zero or null.
    EXPECT_FALSE(b.Create(0, 10, 0));
    EXPECT_EQ(b.GetWidth(), 0);
    EXPECT_EQ(b.GetHeight(), 0);
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(b.GetBits(), nullptr);
    EXPECT_EQ(b.GetStride(), 0);
    EXPECT_EQ(b.GetBitsPerPixel(), 0u);
}

TEST(BitMap, CreateReportsExhaustedMemoryThroughTheUiHost)
{
    ScriptedUiHost host;
    SetUiHost(&host);
    CBitMap b(pf32bit, bmDIB);
    // 20000 * 20000 * 4 bytes is 1.6 billion, which the creation is expected to refuse.
    EXPECT_FALSE(b.Create(20000, 20000, 32));
    // The host is a local object, so it is unhooked before anything else can call it after its
    // end.
    SetUiHost(nullptr);
    const auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_STREQ(boxes[0].text.c_str(), "No hay memoria suficiente para completar la operación");
    EXPECT_STREQ(boxes[0].caption.c_str(), "ERROR");
    // The type also carries button flags; the mask keeps just the icon bits for the comparison.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(b.GetWidth() * b.GetHeight(), 0);
}

TEST(BitMap, LoadRepairsAnInconsistentHeaderInACopy)
{
    const Bytes file = Fixture("rgb24_sizeimage0.bmp");
    TMemoryStream s;
    LoadInto(s, file);
    CBitMap b(pf24bit, bmDIB);
    ASSERT_TRUE(b.LoadFromStream(&s, 0, 0, 0, clDefault));
    EXPECT_EQ(b.GetWidth(), 7);
    EXPECT_EQ(b.GetHeight(), 3);
    EXPECT_EQ(b.GetPixel(2, 1), Rgb(99, 20, 20));
    // The repair must go to a copy, so the caller's stream still matches the file byte for byte.
    EXPECT_EQ(std::memcmp(s.Memory(), file.data(), file.size()), 0);
    // A row of 7 pixels takes 21 bytes, padded to 24. Three rows behind 54 header bytes put the
    // stream at 126, just after the picture.
    EXPECT_EQ(s.Position(), int64_t(54 + 3 * 24));
}

TEST(BitMap, LoadModesCentreStretchOrKeepTheFileSize)
{
    const Bytes file = Fixture("rgb24_100x50.bmp");
    TMemoryStream s;
    // Centre 100 x 50 in 80 x 80: 10 columns cropped on each side, rows at 15.
    for (TColor bg : {clLime, clDefault}) {
        LoadInto(s, file);
        CBitMap b(pf24bit, bmDIB);
        ASSERT_TRUE(b.LoadFromStream(&s, 1, 80, 80, bg));
        ASSERT_EQ(b.GetWidth(), 80);
        ASSERT_EQ(b.GetHeight(), 80);
        // With clDefault the bands take the colour of the picture's top left pixel. The picture
        // stores 7 as red, its row as green and its column as blue, so that pixel is Rgb(7, 0, 0).
        const TColor band = bg == clDefault ? Rgb(7, 0, 0) : clLime;
        EXPECT_EQ(b.GetPixel(0, 0), band);
        EXPECT_EQ(b.GetPixel(79, 14), band);
        EXPECT_EQ(b.GetPixel(0, 15), Rgb(7, 0, 10));
        // Column 79 plus the 10 cropped ones is 89, and row 64 minus the band of 15 is 49, the
        // last row of the picture. Row 65 is therefore band again.
        EXPECT_EQ(b.GetPixel(79, 64), Rgb(7, 49, 89));
        EXPECT_EQ(b.GetPixel(40, 65), band);
    }
    // Stretch into 50 x 25.
    LoadInto(s, file);
    CBitMap st(pf24bit, bmDIB);
    ASSERT_TRUE(st.LoadFromStream(&s, 2, 50, 25, clLime));
    EXPECT_EQ(st.GetWidth(), 50);
    EXPECT_EQ(st.GetHeight(), 25);
    EXPECT_EQ(st.GetPixel(0, 0) & 0xFF, 7);
    // Halving the width lets target column 0 come from source column 0 or 1, and either is
    // accepted. The far corner has a similar margin.
    EXPECT_LE((st.GetPixel(0, 0) >> 16) & 0xFF, 1);
    EXPECT_EQ(st.GetPixel(49, 24) & 0xFF, 7);
    EXPECT_GE((st.GetPixel(49, 24) >> 16) & 0xFF, 96);
    // Any other mode, or a zero size, takes the file's own size.
    for (int mode : {0, 3}) {
        LoadInto(s, file);
        CBitMap k(pf24bit, bmDIB);
        // The 30 x 30 passed here must be ignored for both modes.
        ASSERT_TRUE(k.LoadFromStream(&s, mode, 30, 30, clLime));
        EXPECT_EQ(k.GetWidth(), 100);
        EXPECT_EQ(k.GetHeight(), 50);
    }
    LoadInto(s, file);
    CBitMap z(pf24bit, bmDIB);
    // The mode asks for centring, but the zero width cancels it, so the height is 50 from the file
    // and not the 80 given.
    ASSERT_TRUE(z.LoadFromStream(&s, 1, 0, 80, clLime));
    EXPECT_EQ(z.GetHeight(), 50);
}

TEST(BitMap, AlphaBytesOf32BitFiles)
{
    TMemoryStream s;
    {
        // All zero: loads as 24 bits; the caller's header is rewritten.
        LoadInto(s, Fixture("argb32_alpha0.bmp"));
        CBitMap b(pf32bit, bmDIB);
        ASSERT_TRUE(b.LoadFromStream(&s, 0, 0, 0, clDefault));
        EXPECT_EQ(b.GetBitsPerPixel(), 24u);
        EXPECT_EQ(b.GetPixel(0, 0), TColor(0x102030));
        EXPECT_EQ(b.GetPixel(2, 1), TColor(0x010203));
        // Byte 28 is the low byte of the bit count: 14 bytes of file header plus 14 into the info
        // header.
        EXPECT_EQ(static_cast<const uint8_t*>(s.Memory())[28], 24);
    }
    {
        // All at least 16: unchanged.
        const Bytes file = Fixture("argb32_alpha_high.bmp");
        LoadInto(s, file);
        CBitMap b(pf32bit, bmDIB);
        ASSERT_TRUE(b.LoadFromStream(&s, 0, 0, 0, clDefault));
        EXPECT_EQ(b.GetBitsPerPixel(), 32u);
        // The fourth byte here is 0x10, which is 16, the lowest value that still counts as large
        // enough.
        EXPECT_EQ(b.GetPixel(0, 0), TColor(0x10102030));
        EXPECT_EQ(b.GetPixel(2, 0), TColor(0x60708090));
        EXPECT_EQ(std::memcmp(s.Memory(), file.data(), file.size()), 0);
    }
    {
        // Mixed: the pixels with a small fourth byte are cleared.
        LoadInto(s, Fixture("argb32_alpha_mixed.bmp"));
        CBitMap b(pf32bit, bmDIB);
        ASSERT_TRUE(b.LoadFromStream(&s, 0, 0, 0, clDefault));
        EXPECT_EQ(b.GetPixel(0, 0), TColor(0xC8102030));
        // The whole pixel becomes 0, its colour bytes included, not just the fourth byte.
        EXPECT_EQ(b.GetPixel(1, 0), 0);
        EXPECT_EQ(b.GetPixel(1, 1), 0);
    }
}

TEST(BitMap, FixBmpAlphaStaysInsideItsBuffer)
{
    Bytes file = Fixture("argb32_alpha_mixed.bmp");
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    // The headers are copied out because the info header starts at byte 14, which is not aligned
    // for its 4-byte fields.
    std::memcpy(&fh, file.data(), sizeof fh);
    std::memcpy(&ih, file.data() + 14, sizeof ih);
    const Bytes before = file;
    // One byte short of the 3 x 2 pixels.
    EXPECT_FALSE(FixBmpAlpha(&fh, &ih, file.data() + 54, 23));
    // 3 * 2 * 4 = 24 bytes are needed and 23 were offered. The refusal has to come before the
    // first write, so headers and pixels stay as they were.
    EXPECT_EQ(file, before);
    // Turned positive this is 2147483647 rows of 12 bytes, more than 32 bits can count, so the
    // size check needs wider arithmetic.
    ih.biHeight = -0x7FFFFFFF;
    EXPECT_FALSE(FixBmpAlpha(&fh, &ih, file.data() + 54, 24));
    EXPECT_EQ(file, before);
}

// Damaged headers fail cleanly, in the loader and in the in-memory file.
TEST(BitMap, MalformedHeadersFailCleanly)
{
    const Bytes good = Fixture("rgb24_100x50.bmp");
    struct Case {
        const char* name;
        size_t offset;
        // 64 bits hold both the large unsigned values and INT32_MIN; the value is cut to the
        // field's width when it is written.
        int64_t value;
        int width; // bytes of the field: 2 or 4
        size_t keep; // bytes kept of the file, 0 for all
        bool memToo; // the in-memory file refuses it as well
    };
    // The 100 x 50 picture has 300 bytes a row and 15000 in all. Offset 74 starts 20 bytes late
    // and runs past the end. A width of 101 needs 303 bytes, padded to 304, or 15200 in all, and
    // 51 rows need 15300.
    const Case cases[] = {
        {"no BM", 0, 'B' | ('N' << 8), 2, 0, false},
        {"width 0", 18, 0, 4, 0, true},
        {"negative width", 18, -5, 4, 0, true},
        {"height 0", 22, 0, 4, 0, true},
        {"huge height", 22, 0x7FFFFFFF, 4, 0, true},
        {"lowest height", 22, INT32_MIN, 4, 0, true},
        {"huge negative height", 22, -0x7FFFFFFF, 4, 0, true},
        {"bit count 0", 28, 0, 2, 0, true},
        {"bit count 64", 28, 64, 2, 0, true},
        {"offset far beyond", 10, 0xFFFFFFF0, 4, 0, false},
        {"offset pushes rows out", 10, 74, 4, 0, false},
        {"offset inside the headers", 10, 20, 4, 0, false},
        {"file size beyond", 2, 0xFFFFFFFF, 4, 0, true},
        {"wider than the bytes", 18, 101, 4, 0, true},
        {"image size 0, taller than the bytes", 22, 51, 4, 0, true},
        {"truncated to 61 bytes", 0, 'B' | ('M' << 8), 2, 61, true},
        {"truncated rows", 0, 'B' | ('M' << 8), 2, 2000, true},
    };
    // The 32-bit file has its fourth bytes examined before the loader sees it.
    for (const Bytes& base : {good, Fixture("argb32_alpha_mixed.bmp")})
    for (const Case& c : cases) {
        // A cut is skipped when the file is no longer than what would be kept: the small 32-bit
        // file has 54 + 24 = 78 bytes, so the cut to 61 applies and the one to 2000 does not.
        if (c.keep >= base.size()) continue;
        Bytes bad = base;
        if (c.width == 2)
            Put(bad, c.offset, uint16_t(c.value));
        else
            Put(bad, c.offset, uint32_t(c.value));
        // Offset 34 holds the image size. With 0 there, the loader has to work out the bytes from
        // the width and height, which is what this case is for.
        if (std::string(c.name).rfind("image size 0", 0) == 0) Put(bad, 34, uint32_t(0));
        if (c.keep) bad.resize(c.keep);
        // Mode 1 has its own centring path, so the damaged file must be refused there too, not
        // just when the file size is kept.
        for (int mode : {0, 1}) {
            TMemoryStream s;
            LoadInto(s, bad);
            CBitMap b(pf24bit, bmDIB);
            EXPECT_FALSE(b.LoadFromStream(&s, mode, 40, 40, clLime)) << c.name << " mode " << mode;
        }
        if (!c.memToo) continue;
        CMemoryStream ms;
        ms.Write(bad.data(), bad.size());
        CMemBmp mem;
        EXPECT_FALSE(mem.Assign(ms)) << c.name;
        // A failed Assign leaves the object empty, with no pointer into the rejected bytes.
        EXPECT_EQ(mem.GetSize(), 0u) << c.name;
        EXPECT_EQ(mem.GetBits(), nullptr) << c.name;
    }

    // A top-down file is sound.
    Bytes topDown = good;
    // A negative height means that the top row is stored first. The loader accepts it and reports
    // the height as positive 50.
    Put(topDown, 22, int32_t(-50));
    TMemoryStream s;
    LoadInto(s, topDown);
    CBitMap b(pf24bit, bmDIB);
    EXPECT_TRUE(b.LoadFromStream(&s, 0, 0, 0, clDefault));
    EXPECT_EQ(b.GetHeight(), 50);
}

// Skips the 14-byte file header, because a packed bitmap starts at the info header. The checks are
// non-fatal since fatal ones need a void function, so a caller may receive a half-prepared icon
// along with the recorded failure.
CBmpIcon IconFrom(const char* name, TColor transparent, TColor inverting)
{
    const Bytes file = Fixture(name);
    CBmpIcon icon;
    EXPECT_TRUE(icon.m_Image.SetPackedDib(file.data() + 14, uint32_t(file.size() - 14))) << name;
    EXPECT_TRUE(icon.MakeMask(transparent, inverting)) << name;
    return icon;
}

// Draws the icon 1:1 over a background and returns the pixels, top row first.
std::vector<TColor> DrawOver(const CBmpIcon& icon, TColor background)
{
    CBitMap b(pf32bit, bmDIB);
    EXPECT_TRUE(b.Create(icon.GetWidth(), icon.GetHeight()));
    b.FillBlend(background, 255);
    // The size passed equals the icon's own, so no scaling blurs the one-to-one comparison of
    // pixels. The fourth byte is masked away because drawing need not keep it.
    EXPECT_NE(icon.Draw(b.GetDC(), 0, 0, icon.GetWidth(), icon.GetHeight()), 0);
    std::vector<TColor> px;
    for (int y = 0; y < icon.GetHeight(); ++y)
        for (int x = 0; x < icon.GetWidth(); ++x) px.push_back(b.GetPixel(x, y) & 0xFFFFFF);
    return px;
}

// The factors keep 32 entries distinct and within a byte: entry 31 gives 62, 124 and 248.
TColor PaletteColor(int i)
{
    return Rgb(2 * i, 4 * i, 8 * i);
}

TEST(BmpIcon, EightBitMaskFromThePalette)
{
    const TColor bg = TColor(0x00123456);
    struct Case {
        const char* file;
        int transparentEntry;
    } cases[] = {{"pal8_white.bmp", 5}, {"pal8_nowhite.bmp", 30}};
    for (const Case& c : cases) {
        CBmpIcon icon = IconFrom(c.file, clWhite, clBlack);
        ASSERT_EQ(icon.m_Image.GetColorCount(), 32u);
        const uint8_t* mask = icon.m_Mask.GetColorTable();
        const uint8_t* image = icon.m_Image.GetColorTable();
        for (int i = 0; i < 32; ++i) {
            // The AND of three colour bytes is 0xFF only if all three are, and their OR is 0 only
            // if all three are. Together the two checks pin the mask entry to pure white or pure
            // black.
            const uint8_t m = i == c.transparentEntry ? 0xFF : 0;
            EXPECT_EQ(mask[4 * i] & mask[4 * i + 1] & mask[4 * i + 2], m) << c.file << " " << i;
            EXPECT_EQ(mask[4 * i] | mask[4 * i + 1] | mask[4 * i + 2], m) << c.file << " " << i;
        }
        // The transparent entry must be black in the image: the mask keeps the background there,
        // and combining it with black by exclusive or changes nothing.
        EXPECT_EQ(image[4 * c.transparentEntry] | image[4 * c.transparentEntry + 1] | image[4 * c.transparentEntry + 2],
                  0);

        // Entries of the picture: {1, 5, 30, 5}, {30, 1, 5, 1}.
        const int entries[] = {1, 5, 30, 5, 30, 1, 5, 1};
        const std::vector<TColor> px = DrawOver(icon, bg);
        ASSERT_EQ(px.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            const int e = entries[i];
            // Entry 5 is the transparent one in the first file, so Rgb(3, 2, 1) is reached only
            // for the second, where that entry is an ordinary colour outside the PaletteColor
            // rule.
            const TColor expect = e == c.transparentEntry ? bg : e == 5 ? Rgb(3, 2, 1) : PaletteColor(e);
            EXPECT_EQ(px[i], expect) << c.file << " pixel " << i;
        }
    }
}

TEST(BmpIcon, TrueColourMaskInvertsAndKeeps)
{
    const TColor bg = TColor(0x00123456);
    CBmpIcon icon = IconFrom("rgb24_icon.bmp", clWhite, clBlack);
    const TColor c1 = Rgb(0x10, 0x20, 0x30), c2 = Rgb(0xFE, 0x80, 0x01);
    // A pixel in the inverting colour flips the background: 0x123456 becomes 0xEDCBA9.
    const TColor inv = ~bg & 0xFFFFFF;
    // Pixels: {white, c1, black, c2}, {c2, white, c1, black}.
    const std::vector<TColor> expect{bg, c1, inv, c2, c2, bg, c1, inv};
    EXPECT_EQ(DrawOver(icon, bg), expect);

    CBmpIcon copy;
    EXPECT_TRUE(copy.Assign(icon));
    // The same pixels from the copy show that the mask was assigned along with the image.
    EXPECT_EQ(DrawOver(copy, bg), expect);
    EXPECT_EQ(CBmpIcon().GetWidth(), 0);
}

TEST(MemBmp, ParsesThePartsOfAnEightBitFile)
{
    const Bytes file = Fixture("pal8_white.bmp");
    CMemoryStream ms;
    ms.Write(file.data(), file.size());
    CMemBmp mem;
    ASSERT_TRUE(mem.Assign(ms));
    // 54 header bytes and 32 table entries of 4 bytes put the pixels at 182.
    EXPECT_EQ(mem.GetBits() - mem.GetData(), 54 + 32 * 4);
    EXPECT_EQ(mem.GetColorCount(), 32u);
    EXPECT_EQ(mem.GetStride(), 4);
    EXPECT_EQ(mem.GetBits()[0], 30); // bottom row first
    CMemBmp copy(mem);
    // The copy must compute its pixel pointer from its own data; one still pointing into mem would
    // not give this distance.
    EXPECT_EQ(copy.GetBits() - copy.GetData(), 54 + 32 * 4);
}

TEST(BitMap, DrawModes)
{
    CBitMap src(pf32bit, bmDIB), dst(pf32bit, bmDIB);
    ASSERT_TRUE(src.Create(4, 4));
    ASSERT_TRUE(src.Fill(clRed));
    ASSERT_TRUE(dst.Create(10, 10));
    ASSERT_TRUE(dst.Fill(clWhite));
    // Mode 2 reports success but leaves the middle of the target white.
    EXPECT_TRUE(src.Draw(dst.GetCanvas(), TRect(0, 0, 10, 10), 2));
    EXPECT_EQ(dst.GetPixel(5, 5) & 0xFFFFFF, clWhite);
    // Mode 1 centres the picture unscaled: (10 - 4) / 2 = 3, so it covers 3 to 6, and the pixels
    // checked lie on both sides of each edge.
    EXPECT_TRUE(src.Draw(dst.GetCanvas(), TRect(0, 0, 10, 10), 1));
    EXPECT_EQ(dst.GetPixel(2, 2) & 0xFFFFFF, clWhite);
    EXPECT_EQ(dst.GetPixel(3, 3) & 0xFFFFFF, clRed);
    EXPECT_EQ(dst.GetPixel(6, 6) & 0xFFFFFF, clRed);
    EXPECT_EQ(dst.GetPixel(7, 7) & 0xFFFFFF, clWhite);
    // Mode 0 stretches over the whole rectangle, so even the far corner (9, 9) turns red.
    EXPECT_TRUE(src.Draw(dst.GetCanvas(), TRect(0, 0, 10, 10), 0));
    EXPECT_EQ(dst.GetPixel(9, 9) & 0xFFFFFF, clRed);
    EXPECT_FALSE(src.Draw(nullptr, TRect(0, 0, 10, 10), 0));

    ASSERT_TRUE(dst.Fill(clWhite));
    // The 2 x 2 area starts at 5 and ends at 6, although the source is 4 x 4, so (7, 7) has to
    // stay white.
    EXPECT_TRUE(src.Blt(dst.GetDC(), 5, 5, 2, 2, SRCCOPY));
    EXPECT_EQ(dst.GetPixel(6, 6) & 0xFFFFFF, clRed);
    EXPECT_EQ(dst.GetPixel(7, 7) & 0xFFFFFF, clWhite);
}

} // namespace

TEST(BmpIcon, DrawsAnEightBitImageWithoutAColourTable)
{
    // An 8-bit packed bitmap that names no colours (biClrUsed 0) and whose
    // pixels follow the info header at once: it holds no colour table, yet
    // the blit reads a full one. Drawing must stay inside its own memory.
    Bytes dib(40 + 8, 0);
    // The fields written are header size 40, width 4, height 2, one plane and 8 bits. A row of 4
    // bytes needs no padding, so two rows fill the 8 bytes behind the header exactly.
    Put(dib, 0, uint32_t(40));
    Put(dib, 4, int32_t(4));
    Put(dib, 8, int32_t(2));
    Put(dib, 12, uint16_t(1));
    Put(dib, 14, uint16_t(8));
    Put(dib, 20, uint32_t(8)); // biSizeImage
    // The pixels use the indices 0 to 7, none of which has an entry in the empty table.
    for (int i = 0; i < 8; ++i) dib[40 + i] = uint8_t(i);
    CBmpIcon icon;
    ASSERT_TRUE(icon.m_Image.SetPackedDib(dib.data(), uint32_t(dib.size())));
    ASSERT_EQ(icon.m_Image.GetColorCount(), 0u);
    // Without a table there are no entries to build a mask from, so this fails, yet the icon must
    // still be drawable afterwards.
    EXPECT_FALSE(icon.MakeMask(clWhite, clBlack));

    const TColor bg = TColor(0x00123456);
    CBitMap b(pf32bit, bmDIB);
    ASSERT_TRUE(b.Create(4, 2));
    b.FillBlend(bg, 255);
    EXPECT_NE(icon.Draw(b.GetDC(), 0, 0, 4, 2), 0);
    // The missing entries are black: exclusive or with black keeps the
    // background.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixel(x, y) & 0xFFFFFF, bg) << x << "," << y;
}
