/*
 * Paints a small map, captures part of it into a CImg, reduces that to an 8-bit CGBM and checks
 * pixels, file bytes and refused saves. The prescription test goes furthest: CSRMFile writes the
 * grid first, then CGBMFile adds the map image to the same file. The message test forces a failed
 * save and reads what reached a scripted UI host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "MonTestUtil.h"
#include "formats/GbmFile.h"
#include "formats/MonImage.h"
#include "formats/SrmFile.h"
#include "formats/draw/MonDraw.h"
#include "foundation/draw/Bitmap.h"
#include "platform/ui/UiHost.h"

using namespace fmt_test;
using namespace mon_test;

namespace {

// Red sits in the low byte, so RGB3(200, 30, 30) gives 0x1E1EC8. A part above 255 would spill into
// the next one.
TColor RGB3(unsigned r, unsigned g, unsigned b)
{
    return TColor(r | g << 8 | b << 16);
}

// A 60 x 40 map: four coloured quarters and a key-coloured band.
void PaintMap(CBitMap& bmp, TColor key)
{
    ASSERT_TRUE(bmp.Create(60, 40, 24));
    ASSERT_TRUE(bmp.FillRect(TRect(0, 0, 30, 20), RGB3(200, 30, 30)));
    ASSERT_TRUE(bmp.FillRect(TRect(30, 0, 60, 20), RGB3(20, 180, 40)));
    ASSERT_TRUE(bmp.FillRect(TRect(0, 20, 30, 40), RGB3(70, 70, 70)));
    ASSERT_TRUE(bmp.FillRect(TRect(30, 20, 60, 40), RGB3(250, 250, 250)));
    // The band goes last because it overwrites rows 18 to 21 of the quarters painted above.
    ASSERT_TRUE(bmp.FillRect(TRect(0, 18, 60, 22), key));
}

} // namespace

TEST(MonDraw, CaptureCopiesTheRectangle)
{
    CBitMap bmp(pf24bit, bmDIB);
    const TColor key = RGB3(240, 0, 240);
    PaintMap(bmp, key);
    CImg img;
    img.m_Name = "viejo";
    // The last two numbers are the right and bottom edges, not sizes: 50 - 10 = 40 columns and 37
    // - 5 = 32 rows.
    EXPECT_EQ(img.Capture(bmp.GetDC(), 10, 5, 50, 37), 1);
    EXPECT_TRUE(img.m_Name.IsEmpty());
    ASSERT_EQ(img.GetWidth(), 40);
    ASSERT_EQ(img.GetHeight(), 32);
    ASSERT_EQ(img.GetBitsPerPixel(), 24);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(img.GetPixel(x, y), bmp.GetPixel(x + 10, y + 5)) << x << "," << y;

    // The export's road: nearest colour, key kept, 8 bits.
    img.m_KeyColor = key;
    const CGBM q = img.Quantize(0, 0, false, true);
    ASSERT_EQ(q.GetBitsPerPixel(), 8);
    // Add the capture's origin (10, 5) to find the map pixel: row 14, column 5 below is map row
    // 19, column 15, inside the key band.
    EXPECT_EQ(q.RowFromTop(0)[0], NearestColorIndex(RGB3(200, 30, 30), true));
    EXPECT_EQ(q.RowFromTop(14)[5], 255);                   // the key band
    EXPECT_EQ(q.RowFromTop(20)[5], 252);                   // (70, 70, 70): the dark grey
    EXPECT_EQ(q.RowFromTop(31)[39], 251);                  // near white
}

TEST(MonDraw, PrescriptionFromABitmap)
{
    const std::string dir = ScratchDir("draw_srm");
    CBitMap raster(pf24bit, bmDIB);
    ASSERT_TRUE(raster.Create(13, 5, 24));
    ASSERT_TRUE(raster.Fill(RGB3(3, 2, 1)));  // products 1..3 get blue, green, red: 1, 2, 3
    SRMPARAMS p = Params();

    EXPECT_FALSE(CSRMFile().SaveFile(raster, p, "a.sr"));  // four characters
    EXPECT_TRUE(ListDir(dir).empty());

    ASSERT_TRUE(CSRMFile().SaveFile(raster, p, (dir + "/campo.txt").c_str()));
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"campo.srm"});
    const std::string f = ReadFile(dir + "/campo.srm");
    ASSERT_EQ(f.size(), 1536u);
    // The length is given because the expected bytes hold zeros; a string built from the literal
    // alone would end at the first one.
    EXPECT_EQ(f.substr(512, 8), std::string("\x01\x02\x03\x00\x00\x00\x01\x01", 8));

    // A depth the monitor does not take and a device-dependent bitmap are
    // refused and write nothing.
    CBitMap b16(pf16bit, bmDIB);
    ASSERT_TRUE(b16.Create(8, 8, 16));
    EXPECT_FALSE(CSRMFile().SaveFile(b16, p, (dir + "/b16.srm").c_str()));
    CBitMap ddb(pf24bit, bmDDB);
    ASSERT_TRUE(ddb.Create(8, 8, 24));
    // The handle type is set by hand after Create, so the refusal below is tried on a bitmap that
    // reports itself as device-dependent.
    ddb.GetBitmap()->HandleType = bmDDB;
    ASSERT_EQ(ddb.GetBitmap()->GetHandleType(), bmDDB);
    EXPECT_FALSE(CSRMFile().SaveFile(ddb, p, (dir + "/ddb.srm").c_str()));
    CBitMap none;
    EXPECT_FALSE(CSRMFile().SaveFile(none, p, (dir + "/none.srm").c_str()));
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"campo.srm"});

    // Then the map image goes behind the grid in the same file.
    CBitMap map(pf24bit, bmDIB);
    PaintMap(map, RGB3(240, 0, 240));
    CImg img;
    img.Capture(map.GetDC(), 0, 0, 60, 40);
    CGBM q = img.Quantize(0, 0, false, true);
    GBMPARAMS gp{};
    gp.x = -2160000;
    gp.y = -1260000;
    gp.pixelSize = 1;
    ASSERT_TRUE(CGBMFile().SaveFile(q, gp, (dir + "/campo.srm").c_str()));
    // The grid's 1536 bytes stay and the image adds 1536 more, 3072 in all.
    EXPECT_EQ(ReadFile(dir + "/campo.srm").size(), 1536u + 512 + 1024);
}

TEST(MonDraw, MessagesGoToTheUiHost)
{
    ScriptedUiHost host;
    SetUiHost(&host);
    InstallMonMessageBoxes();
    const std::string path = ScratchDir("draw_msg") + "/no/such/folder.gbm";
    GBMPARAMS gp{};
    gp.pixelSize = 1;
    EXPECT_FALSE(CGBMFile().SaveFile(CGBM(32, 32, 8), gp, path.c_str()));
    // Both hooks come off before host, a local, is destroyed. The save above is checked with
    // EXPECT, which does not leave the test early and skip this.
    SetMonMessageHook(nullptr);
    SetUiHost(nullptr);
    const auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(std::string(boxes[0].text.c_str()), "No se pudo crear el archivo:\r\n\r\n" + path);
    EXPECT_STREQ(boxes[0].caption.c_str(), "ERROR");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
}
