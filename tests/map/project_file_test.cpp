/*
 * Builds a project in memory, writes it to a stream and reads it back, then feeds the header
 * reader hand-made headers. The round trip writes the project a second time after reading and
 * compares the two streams, so one byte check covers everything stored. The header cases share one
 * builder that varies the version word, the number of colour scales and the view. Streams are
 * rewound by setting ReadPos to 0 between writing and reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/QtTestApp.h"
#include "foundation/MemStream.h"
#include "map/GBDPjt.h"

namespace {

// Sizes are compared first, so memcmp cannot run past the end of the shorter stream.
bool SameBytes(const CMemoryStream& a, const CMemoryStream& b)
{
    return a.GetSize() == b.GetSize() && std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0;
}

// A project with seeding information, title, layout, eight colour sets, a
// view and a prescription map of two products.
void Fill(CGBDPjt& pjt)
{
    // The literal is split because a hex escape takes in all hex digits that follow it, and a and
    // d are hex digits. Joined up, the escape would read as \xF1ada.
    pjt.SeedInfo.PlaceName = "La Ca\xF1" "ada";
    pjt.SeedInfo.Comment.Add("dos");
    pjt.SeedInfo.Comment.Add("l\xEDneas");
    pjt.Title.Text = "Lote #00042";
    pjt.Legend.MarginX = 33;
    pjt.Scale.Visible = 0;
    pjt.MapType = 4;
    pjt.LineStyle = 1;
    pjt.SetWhiteBackground(true);
    // Each type gets its own class count, 3 for type 0 up to 10 for type 7, so scales stored in
    // the wrong order would show. Type 5 has the 8 checked in the round trip.
    for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t) pjt.SetColorScale(t, 3 + t, 10.0 * t, 15.0 * t, 20.0 * t + 5);
    DPoints a, b;
    a.Add(0, 0), a.Add(100, 0), a.Add(100, 100);
    b.Add(50, 50), b.Add(150, 50), b.Add(150, 150), b.Add(50, 150);
    pjt.SeedRateMap.AddArea(0, 650, &a);
    pjt.SeedRateMap.AddArea(1, 120, &b);
}

TEST(ProjectFile, RecordStreamRoundTrips)
{
    test_common::EnsureQtApp();
    CGBDPjt pjt;
    Fill(pjt);
    CMemoryStream first;
    ASSERT_TRUE(pjt.WriteRecords(first));
    first.ReadPos = 0;
    CGBDPjt back;
    ASSERT_TRUE(back.ReadRecords(first));
    CMemoryStream second;
    ASSERT_TRUE(back.WriteRecords(second));
    // Equal bytes would also result if both writes left the same field out, so the lines below
    // look at values in the project that was read.
    EXPECT_TRUE(SameBytes(first, second));
    EXPECT_EQ(back.SeedInfo.Comment.GetCount(), 2);
    EXPECT_EQ(back.Title.Text, AnsiString("Lote #00042"));
    EXPECT_EQ(back.MapType, 4);
    EXPECT_EQ(back.SeedRateMap.Layers[1]->GetCount(), 1u);
    EXPECT_EQ(back.ColorScales[5].GetCount(), 8u);
}

// One "DGMT" record: an optional version word, line style 2, a map type,
// white background, the given class counts, then a view.
CMemoryStream Header(bool withVersion, uint32_t version, int32_t mapType, std::vector<unsigned> classCounts,
                     const double view[4])
{
    CMemoryStream ms;
    ms.WriteStr("DGMT");
    // Without a version word the line style follows the tag directly, and the reader has to tell
    // the two layouts apart.
    if (withVersion) ms.WriteDWord(version);
    ms.WriteInt(2);
    ms.WriteInt(mapType);
    ms.WriteByte(1);
    for (unsigned n : classCounts) {
        CGBDPColor c;
        // Only the class count differs between scales, which makes it the mark by which the tests
        // find where each one ended up.
        c.SetRamp(int(n), 1, 2, 3);
        c.Write(ms);
    }
    for (int i = 0; i < 4; ++i) ms.WriteDouble(view[i]);
    ms.ReadPos = 0;
    return ms;
}

TEST(ProjectFile, HeaderLayoutsOfEveryVersion)
{
    test_common::EnsureQtApp();
    const double view[4] = {1000, 2000, 300, 200};
    // No list contains 8, so an 8 among the expected counts can only be the default of a type that
    // was not stored.
    const std::vector<unsigned> six = {2, 3, 4, 5, 6, 7}, seven = {2, 3, 4, 5, 6, 7, 9},
                                eight = {2, 3, 4, 5, 6, 7, 9, 10};
    const struct {
        const char* what;
        bool withVersion;
        uint32_t version;
        std::vector<unsigned> counts;
        // The version the reader settles on can differ from the stored word: no word gives 3.0.0,
        // and 4.6.2 followed by seven scales gives 4.9.0, while with six scales it stays 4.6.2.
        uint32_t versionTaken;
        std::vector<unsigned> expected;  // classes of map types 0..7 (8: the default of a type not stored)
    } cases[] = {
        {"3.0.0", false, 0, six, MakeVersion(3, 0, 0), {2, 3, 4, 5, 8, 8, 6, 7}},
        {"4.6.1", true, MakeVersion(4, 6, 1), six, MakeVersion(4, 6, 1), {2, 3, 4, 5, 8, 8, 6, 7}},
        {"4.6.2, six", true, MakeVersion(4, 6, 2), six, MakeVersion(4, 6, 2), {2, 3, 4, 5, 8, 8, 6, 7}},
        {"4.6.2, seven", true, MakeVersion(4, 6, 2), seven, MakeVersion(4, 9, 0), {2, 3, 4, 5, 6, 8, 7, 9}},
        {"4.9.0", true, MakeVersion(4, 9, 0), seven, MakeVersion(4, 9, 0), {2, 3, 4, 5, 6, 8, 7, 9}},
        {"4.10.0", true, MakeVersion(4, 10, 0), eight, MakeVersion(4, 10, 0), {2, 3, 4, 5, 6, 7, 9, 10}},
        {"4.11.0", true, MakeVersion(4, 11, 0), eight, MakeVersion(4, 11, 0), {2, 3, 4, 5, 6, 7, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CGBDPjt pjt;
        pjt.ExtendLimits(0, 0, 5000, 5000);
        CMemoryStream ms = Header(c.withVersion, c.version, 3, c.counts, view);
        ASSERT_TRUE(pjt.ReadHeader(ms));
        EXPECT_EQ(pjt.FileVersion, c.versionTaken);
        EXPECT_EQ(pjt.LineStyle, 2);
        EXPECT_EQ(pjt.MapType, 3);
        EXPECT_EQ(pjt.WhiteBackground, 1);
        for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t)
            EXPECT_EQ(pjt.ColorScales[t].GetCount(), c.expected[size_t(t)]) << "map type " << t;
        EXPECT_EQ(pjt.GetCenterX(), 1000);
        EXPECT_EQ(pjt.GetShownWidth(), 300);
        // The whole header must be consumed. Assuming six scales where seven are stored would stop
        // short of the end.
        EXPECT_EQ(ms.ReadPos, int32_t(ms.GetSize()));
    }
}

TEST(ProjectFile, BadHeaderValuesAreNotTaken)
{
    test_common::EnsureQtApp();
    const double good[4] = {1000, 2000, 300, 200};
    const std::vector<unsigned> eight = {2, 3, 4, 5, 6, 7, 9, 10};
    const struct {
        const char* what;
        int32_t mapType;
        double view[4];
        // A map type out of range becomes 0, not the 1 set by the first header, and the view
        // beside it is still taken.
        int32_t mapTypeTaken;
        bool viewTaken;
    } cases[] = {
        {"map type 9", 9, {1000, 2000, 300, 200}, 0, true},
        {"map type -1", -1, {1000, 2000, 300, 200}, 0, true},
        {"NaN centre", 2, {NAN, 2000, 300, 200}, 2, false},
        {"infinite height", 2, {1000, 2000, 300, INFINITY}, 2, false},
        {"negative width", 2, {1000, 2000, -300, 200}, 2, false},
        {"zero height", 2, {1000, 2000, 300, 0}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CGBDPjt pjt;
        pjt.ExtendLimits(0, 0, 5000, 5000);
        // A good header goes in first, so that a rejected view can be recognised by the 300 by 200
        // it leaves in place.
        CMemoryStream prime = Header(true, GBDPJT_VERSION, 1, eight, good);
        ASSERT_TRUE(pjt.ReadHeader(prime));
        CMemoryStream ms = Header(true, GBDPJT_VERSION, c.mapType, eight, c.view);
        ASSERT_TRUE(pjt.ReadHeader(ms));
        EXPECT_EQ(pjt.MapType, c.mapTypeTaken);
        EXPECT_EQ(pjt.GetShownWidth(), c.viewTaken ? c.view[2] : 300);
        EXPECT_EQ(pjt.GetShownHeight(), c.viewTaken ? c.view[3] : 200);
    }
    CGBDPjt pjt;
    CMemoryStream other;
    other.WriteStr("DGMX");
    other.ReadPos = 0;
    EXPECT_FALSE(pjt.ReadHeader(other));
    // A foreign tag leaves the read position where it was, so the stream can still be read from
    // its start.
    EXPECT_EQ(other.ReadPos, 0);
}

} // namespace
