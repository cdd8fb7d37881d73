/*
 * Checks the two blocks of a printed report, the seeding form and the map summary: how they fit a
 * box, how the seeding texts are stored, and how both are painted. Draw takes its box by reference
 * and writes back the rectangle it used, so the same call serves for measuring with a null canvas
 * and for painting on a bitmap. Write appends a tagged record with its length to a stream, and
 * Read takes it from the stream's ReadPos, which has to be rewound first. The bad records are
 * built by altering the bytes of a good one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/QtTestApp.h"
#include "foundation/MemStream.h"
#include "map/ReportBlocks.h"
#include "map/TestPictures.h"
#include "platform/ui/UiHost.h"

namespace {

using map_test::Blank;

TEST(ReportBlocks, FitIntoTheOfferedBox)
{
    // The seeding block keeps its proportions: a low box narrows it and
    // centres it, never reaching below the box.
    CSeedInfo seed;
    // The form is 555 x 362 at full size. A height of 100 allows a width of 100 x 555 / 362 =
    // 153.3, expected as 154. Because of such rounding the bottom may be 99 or 100.
    TRect box(0, 0, 1000, 100);
    ASSERT_TRUE(seed.Draw(nullptr, box));
    EXPECT_EQ(box.right - box.left, 154);
    EXPECT_EQ(box.left, (1000 - 154) / 2);
    EXPECT_LE(box.bottom, 100);
    EXPECT_GE(box.bottom, 99);

    // 565 - 10 is exactly the full width of 555, so the height is 362 and the spare room stays
    // below the block.
    TRect tall(10, 20, 565, 1000);
    ASSERT_TRUE(seed.Draw(nullptr, tall));
    EXPECT_EQ(tall, TRect(10, 20, 565, 20 + 362));

    // The map block fits the width or draws nothing.
    CMapInfo info;
    // The map block is 48 high for a width of 560. At 280 it needs 24, so from a top of 5 it fits
    // a bottom of 29 but not 28. When it does not fit, the box keeps its bottom.
    const struct {
        TRect box;
        bool fits;
        int bottom;
    } cases[] = {{TRect(0, 0, 560, 40), false, 40}, {TRect(0, 0, 560, 60), true, 48}, {TRect(0, 5, 280, 29), true, 29},
                 {TRect(0, 5, 280, 28), false, 28}};
    for (const auto& c : cases) {
        TRect b = c.box;
        EXPECT_EQ(info.Draw(nullptr, b), c.fits) << c.box.bottom;
        EXPECT_EQ(b.bottom, c.bottom);
    }
}

// A record is 5 bytes of tag, a 4-byte length and the body. The length counts its own 4 bytes but
// not the tag, so an empty form with a 13-byte body stores 17.
TEST(ReportBlocks, SeedingRecordRoundTrips)
{
    CSeedInfo empty;
    CMemoryStream ms;
    ASSERT_TRUE(empty.Write(ms));
    ASSERT_EQ(ms.GetSize(), 5u + 4u + 13u);
    uint32_t length = 0;
    // Copied out bytewise because offset 5 is not aligned for a 32-bit read.
    std::memcpy(&length, ms.GetData() + 5, 4);
    EXPECT_EQ(length, 4u + 13u);

    CSeedInfo a;
    // Every text gets a different letter, so two fields swapped between Write and Read would be
    // noticed.
    for (int i = 0; i < CSeedInfo::kTextCount; ++i) *a.TextAt(i) = AnsiString("campo ") + char('A' + i);
    // The literal is split because a hex escape takes all the hex digits that follow it, and "ada"
    // consists of nothing else.
    a.PlaceName = "La Ca\xF1" "ada";
    a.Comment.Add("primera l\xEDnea");
    a.Comment.Add("segunda");
    CMemoryStream out;
    a.Write(out);
    out.WriteStr("NEXT");
    CSeedInfo b;
    out.ReadPos = 0;
    ASSERT_TRUE(b.Read(out));
    EXPECT_FALSE(a.Differs(b));
    EXPECT_EQ(b.Comment.GetCount(), 2);
    EXPECT_EQ(out.Compare("NEXT", 4), 0) << "reading goes on after the record";
    b.Comment.Add("tercera");
    EXPECT_TRUE(a.Differs(b));
    b.Copy(a);
    EXPECT_FALSE(a.Differs(b));
    b.Clear();
    EXPECT_TRUE(b.PlaceName.IsEmpty());
    EXPECT_EQ(b.Comment.GetCount(), 0);
}

// Bad records: another tag, a length below 4, a length past the stream,
// and a length that cuts the texts short. The texts stay as they were and
// a record whose length is sound is skipped whole.
TEST(ReportBlocks, BadSeedingRecordsLeaveTheTexts)
{
    CSeedInfo source;
    source.PlaceName = "nuevo";
    CMemoryStream good;
    source.Write(good);
    // The body size without tag and length; the length stored in the good record is L + 4.
    const uint32_t L = good.GetSize() - 9;
    // Joins the good tag, a length of choice and the first keep bytes of the body. With keep = L -
    // 4, exactly L bytes remain from the length field on, so a length of L + 1 is one past the
    // end.
    auto withLength = [&](uint32_t len, uint32_t keep) {
        CMemoryStream s;
        s.Write(good.GetData(), 5);
        s.WriteDWord(len);
        s.Write(good.GetData() + 9, keep);
        return s;
    };
    const struct {
        const char* what;
        CMemoryStream stream;
        int32_t readPosAfter;
    } cases[] = {
        {"other tag", [] { CMemoryStream s; s.WriteStr("CSDX"); s.WriteDWord(4); return s; }(), 0},
        {"length below 4", withLength(3, L - 4), 0},
        {"length past the end", withLength(L + 1, L - 4), 0},
        {"cut inside the tag", [&] { CMemoryStream s; s.Write(good.GetData(), 7); return s; }(), 0},
        {"texts cut short", withLength(8, L - 4), 5 + 8},
    };
    for (const auto& c : cases) {
        CSeedInfo target;
        target.PlaceName = "viejo";
        // Read moves ReadPos, and the table is const, so each case reads from a copy.
        CMemoryStream s = c.stream;
        s.ReadPos = 0;
        EXPECT_FALSE(target.Read(s)) << c.what;
        EXPECT_EQ(target.PlaceName, AnsiString("viejo")) << c.what;
        EXPECT_EQ(s.ReadPos, c.readPosAfter) << c.what;
    }
}

TEST(ReportBlocks, DrawBothBlocksWithTheirTexts)
{
    test_common::EnsureQtApp();
    CMapInfo info;
    info.SeedArea = "125,4";
    info.SeedTime = "12:30";
    info.SeedStart = "12/10/2024 08:15";
    info.AppInfo = "Tellurion 4.11";
    info.MonitorInfo = "Monitor de siembra: 24 surcos";
    CBitMap bmp(pf32bit, bmDIB);
    // Twice the block's 560 x 48, hence the factor 2 in the pixel position below.
    Blank(bmp, 1120, 96);
    TRect box(0, 0, 1120, 96);
    ASSERT_TRUE(info.Draw(bmp.GetCanvas(), box));
    EXPECT_EQ(box.bottom, 96);
    // The edit fill shows around the area text at scale 2.
    EXPECT_EQ(bmp.GetPixel(2 * 112 + 6, 2 * 4 + 6) & 0xFFFFFF, 0xD0FF90u);
    map_test::SavePng(bmp, "mapinfo");

    CSeedInfo seed;
    seed.PlaceName = "La Ca\xF1" "ada";
    seed.LotName = "Lote 7";
    seed.SeedName = "Soja";
    seed.Comment.Add("Primera l\xEDnea de observaciones");
    seed.Comment.Add("Segunda l\xEDnea");
    CBitMap page(pf32bit, bmDIB);
    Blank(page, 555, 362);
    TRect seedBox(0, 0, 555, 362);
    ASSERT_TRUE(seed.Draw(page.GetCanvas(), seedBox));
    const TRect memo = seed.FindByName("mComment")->Rect;
    // At full size the page and the form share the same coordinates, so the field's rectangle can
    // be given in plain form units.
    EXPECT_EQ(memo, TRect(8, 16, 533, 66));
    map_test::SavePng(page, "seedinfo");

    CBitMap half(pf32bit, bmDIB);
    // Half of 555 x 362, with the odd width rounded up.
    Blank(half, 278, 181);
    TRect halfBox(0, 0, 278, 181);
    ASSERT_TRUE(seed.Draw(half.GetCanvas(), halfBox));
    map_test::SavePng(half, "seedinfo_half");
}

} // namespace
