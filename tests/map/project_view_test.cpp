// The project as a view over real logs: opening logs (title, extents, view),
// drawing onto the back bitmap where the points are, reprojecting all or
// nothing, copies that keep their own projection, perimeter imports and the
// time classes rebuilt when the time map is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "common/EncoderSample.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "map/GBDPjt.h"
#include "map/TestPictures.h"
#include "platform/vcl/Classes.h"

namespace fs = std::filesystem;

namespace {


// The encoder's sample log and the lot number its configuration holds.
struct Sample {
    // The path WriteEncoderSample returned. Several tests open this same file, so none of them may
    // alter or delete it.
    fs::path gbd;
    // Stays -1 when sample.expected is absent or has no "C 0" line. The title test asserts that it
    // is not negative before using it.
    int lot = -1;
};

// The lambda runs once, at the first call, because it initialises a function-local static. The log
// is therefore encoded once per process, and the returned reference stays valid until exit.
const Sample& GetSample()
{
    static Sample s = [] {
        Sample out;
        const fs::path dir = test_common::TestScratchDir("project_view");
        out.gbd = test_common::WriteEncoderSample(dir);
        std::ifstream f(dir / "sample.expected");
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream ls(line);
            // C index b v1 v5 ...: the lot is the value at offset 5.
            std::string kind, index, b, v1, v5;
            // Splits on blanks, so a line "C 0 3 17 42" gives a lot of 42. Missing fields leave
            // their strings empty, and only a line that matches below reaches std::stoi, which
            // would throw on an empty string.
            ls >> kind >> index >> b >> v1 >> v5;
            if (kind == "C" && index == "0") out.lot = std::stoi(v5);
        }
        return out;
    }();
    return s;
}

void UseUtm21S(CGBDPjt& pjt)
{
    pjt.GetTargetProjection()->SetType(PRJ_UTM);
    pjt.GetTargetProjection()->SetUTMZone(21, false);
}

// A project with the sample log opened, its map in UTM zone 21 south.
std::unique_ptr<CGBDPjt> Opened()
{
    // The project is held by pointer so that a test can destroy it midway, as the copy test does.
    // A failed read is reported with EXPECT and not ASSERT, since ASSERT macros only work in
    // functions returning void; the caller still gets the project.
    auto pjt = std::make_unique<CGBDPjt>();
    UseUtm21S(*pjt);
    TStringList names;
    names.Add(AnsiString(GetSample().gbd.string()));
    EXPECT_TRUE(pjt->ReadGBDFiles(&names));
    return pjt;
}

struct Box {
    // Starts inside out, so the first point replaces all four values. With no points the minimum
    // stays above the maximum, which a caller can test for.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
};

// Computes the bounds straight from the records, without asking the project for its limits, and so
// gives an independent value to check those limits against.
Box PointsBox(CGBDPjt& pjt)
{
    Box b;
    for (uint32_t a = 0; a < pjt.Areas.GetCount(); ++a) {
        const CGBDPoints& pts = pjt.Areas[a]->Points;
        for (uint32_t i = 0; i < pts.GetPointCount(); ++i) {
            // The coordinates are copied into locals first because std::min and std::max take
            // references, and a reference cannot be bound to a field of a packed record.
            const double x = pts.GetAt(i)->X, y = pts.GetAt(i)->Y;  // packed record
            b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
            b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
        }
    }
    return b;
}

class ProjectView : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so the Qt application exists by the time a test
    // creates a project or a bitmap.
    void SetUp() override { test_common::EnsureQtApp(); }
};

TEST_F(ProjectView, OpeningLogsTitlesTheMapAndShowsEveryPoint)
{
    // Stops here if no lot was found. Otherwise -1 would be formatted below as "Lote #-0001" and
    // the failure would seem to be in the title.
    ASSERT_GE(GetSample().lot, 0);
    auto pjt = Opened();
    AnsiString title;
    // Pads with zeros to five digits: lot 42 gives "Lote #00042".
    title.sprintf("Lote #%05d", GetSample().lot);
    EXPECT_EQ(pjt->Title.Text, title);
    EXPECT_EQ(pjt->FileName, AnsiString(GetSample().gbd.string()));
    EXPECT_FALSE(pjt->IsModified());
    // These two compare addresses: the project and its scale must point at the project's own
    // target projection. The seed rate map holds a projection object of its own, so that one is
    // compared by value.
    EXPECT_EQ(pjt->m_pProjection, pjt->GetTargetProjection());
    EXPECT_EQ(pjt->Scale.Projection, pjt->GetTargetProjection());
    EXPECT_TRUE(pjt->SeedRateMap.Projection.IsEqual(pjt->GetTargetProjection()));
    // The colour classes come from the data (16 speed classes, three seed
    // classes, 64 time classes of a 2024 log).
    EXPECT_EQ(pjt->ColorScales[GBDMAP_DRAW_SPEED].GetCount(), 16u);
    EXPECT_EQ(pjt->ColorScales[GBDMAP_DRAW_SEEDPM].GetCount(), 3u);
    ASSERT_EQ(pjt->ColorScales[GBDMAP_DRAW_DATETIME].GetCount(), 64u);
    // The class values are days times 86400 plus seconds. 3.8e9 is about 43,981 days and lies
    // above the signed 32-bit maximum of 2,147,483,647, so a value cut to that type would fail
    // here.
    EXPECT_GT(pjt->ColorScales[GBDMAP_DRAW_DATETIME].GetValue(0), 3.8e9);

    // The limits hold the tracks with a margin of about 5 % (tracks are a
    // little wider than their points), and the view shows all of them.
    const Box b = PointsBox(*pjt);
    ASSERT_GT(b.maxX, b.minX);
    const double w = b.maxX - b.minX, h = b.maxY - b.minY;
    // Bounds the margin from both sides. For a field 1000 m wide, the left limit must lie between
    // 40 m and 100 m (80 + 20) outside the westernmost point; the fixed 20 leaves room for the
    // width of the track.
    EXPECT_LT(pjt->GetLimitMinX(), b.minX - 0.04 * w);
    EXPECT_GT(pjt->GetLimitMinX(), b.minX - 0.08 * w - 20);
    EXPECT_GT(pjt->GetLimitMaxY(), b.maxY + 0.04 * h);
    EXPECT_LT(pjt->GetLimitMaxY(), b.maxY + 0.08 * h + 20);
    EXPECT_NEAR(pjt->GetCenterX(), (pjt->GetLimitMinX() + pjt->GetLimitMaxX()) / 2, 1e-6);
    EXPECT_NEAR(pjt->GetCenterY(), (pjt->GetLimitMinY() + pjt->GetLimitMaxY()) / 2, 1e-6);

    // The scale depends on the size of the view, so the size is set before any conversion between
    // world and screen.
    pjt->SetSize(300, 200);
    const struct {
        double x, y;
    } corners[] = {{b.minX, b.minY}, {b.maxX, b.maxY}, {b.minX, b.maxY}, {b.maxX, b.minY}};
    for (const auto& c : corners) {
        // Each corner must fall strictly inside the 300 x 200 view, not on its border pixels,
        // which shows that the margin survives the conversion to pixels.
        const int sx = pjt->WorldToScreenX(c.x), sy = pjt->WorldToScreenY(c.y);
        EXPECT_TRUE(sx > 0 && sx < 299 && sy > 0 && sy < 199) << sx << "," << sy;
        double wx = 0, wy = 0;
        ASSERT_TRUE(pjt->ScreenToWorldX(sx, wx) && pjt->ScreenToWorldY(sy, wy));
        // Screen coordinates are whole pixels, so converting there and back can lose part of a
        // pixel. The tolerance is therefore the world size of one pixel.
        EXPECT_NEAR(wx, c.x, pjt->GetUnitsPerPixelX());
        EXPECT_NEAR(wy, c.y, pjt->GetUnitsPerPixelY());
    }
}

TEST_F(ProjectView, NothingReadLeavesTheProjectReset)
{
    CGBDPjt pjt;
    // A leftover title shows that a failed read still clears the project; an import that fails
    // leaves it alone instead, as the last test checks.
    pjt.Title.Text = "viejo";
    TStringList names;
    names.Add(AnsiString((test_common::TestScratchDir("project_view") / "nada.gbd").string()));
    EXPECT_FALSE(pjt.ReadGBDFiles(&names));
    EXPECT_EQ(pjt.Title.Text, AnsiString(""));
    EXPECT_EQ(pjt.Logs.GetCount(), 0u);
    // With no data the limits stay empty.
    EXPECT_FALSE(pjt.CalcExtents());
    // A minimum above the maximum is how empty limits look, the same convention as Box above.
    EXPECT_GT(pjt.GetLimitMinX(), pjt.GetLimitMaxX());
}

TEST_F(ProjectView, BackBitmapShowsTheClassColoursWherePointsAre)
{
    auto pjt = Opened();
    pjt->SetSize(400, 300);
    const CGBDPoints& pts = pjt->Areas[0]->Points;
    const uint32_t n = pts.GetPointCount();
    // The speed map must come last: the check after the loop expects it to be the stored map type,
    // and DrawCurrent then repeats it.
    for (int mapType : {GBDMAP_DRAW_LOTS, GBDMAP_DRAW_SPEED}) {
        SCOPED_TRACE(mapType);
        ASSERT_TRUE(pjt->DrawToView(mapType, GBDMAP_STYLE_REALWIDTH, 1.0f));
        // The lot map draws every lot yellow; the others in their class colours.
        std::set<TColor> classes;
        const CGBDPColor& c = pjt->ColorScales[mapType];
        if (mapType == GBDMAP_DRAW_LOTS)
            classes.insert(TColor(0x00FFFF));
        else
            for (unsigned i = 0; i < c.GetCount(); ++i) classes.insert(c.GetColor(int(i)));
        const CBitMap& bmp = pjt->m_Bitmap;
        int hits = 0, probes = 0;
        // Samples the middle half of the log in steps of 97. With 4000 points, i runs from 1000 to
        // 2940, which is 21 probes before the position-only points are skipped.
        for (uint32_t i = n / 4; i < 3 * n / 4; i += 97) {
            const GBDPOINT* p = pts.GetAt(i);
            if (p->Kind == 2) continue;  // position-only points draw no swath
            ++probes;
            // The mask drops the top byte, leaving only the three colour bytes for the lookup
            // among the classes.
            const TColor px = TColor(bmp.GetPixel(pjt->WorldToScreenX(p->X), pjt->WorldToScreenY(p->Y)) & 0xFFFFFF);
            hits += classes.count(px) > 0;
        }
        ASSERT_GT(probes, 5);
        // One probe in ten may miss, for instance where another colour covers the pixel. Integer
        // division rounds the threshold down: 21 probes need 18 hits.
        EXPECT_GE(hits, probes * 9 / 10);
        // Far from the field only the background.
        EXPECT_EQ(bmp.GetPixel(2, 150) & 0xFFFFFF, clBlack);
        if (mapType == GBDMAP_DRAW_SPEED) map_test::SavePng(bmp, "project_view_speed");
    }
    EXPECT_EQ(pjt->MapType, GBDMAP_DRAW_SPEED);
    // DrawCurrent repeats the stored map type.
    pjt->m_Bitmap.Fill(clRed);
    EXPECT_TRUE(pjt->DrawCurrent(1.0f));
    // The bitmap was filled with red just before, so black here proves that DrawCurrent repainted
    // the background and did not merely return true.
    EXPECT_EQ(pjt->m_Bitmap.GetPixel(2, 150) & 0xFFFFFF, clBlack);
}

TEST_F(ProjectView, TimeClassesAreRebuiltWhenTheTimeMapIsDrawn)
{
    auto pjt = Opened();
    // Overwrites the time classes built when the log was opened, so the values checked below have
    // to come from the draw.
    pjt->SetColorScale(GBDMAP_DRAW_DATETIME, 64, 0, 0, 1);
    ASSERT_TRUE(pjt->DrawToView(GBDMAP_DRAW_DATETIME, GBDMAP_STYLE_LINES, 1.0f));
    CGBDRecordSel* sel = pjt->GetSelection();
    const GBDPOINT* lo = sel->Merged.GetMinPoint();
    const GBDPOINT* hi = sel->Merged.GetMaxPoint();
    // Day is widened before the multiplication: 24,856 days times 86400 already exceeds a signed
    // 32-bit integer, and this log lies beyond day 43,981.
    const double low = double(int64_t(lo->Day) * 86400 + lo->Seconds);
    const double high = double(int64_t(hi->Day) * 86400 + hi->Seconds);
    ASSERT_GT(low, 3.8e9);  // a 2024 log: far beyond 32 bits
    const CGBDPColor& c = pjt->ColorScales[GBDMAP_DRAW_DATETIME];
    ASSERT_EQ(c.GetCount(), 64u);
    // The classes must lie between the first and last record of the selection. One second of slack
    // at each end allows for rounding.
    EXPECT_GE(c.GetValue(0), low - 1);
    EXPECT_LE(c.GetValue(63), high + 1);
    EXPECT_GT(c.GetValue(63), c.GetValue(0));
    EXPECT_EQ(pjt->Legend.Visible, 1);
}

TEST_F(ProjectView, ReprojectionIsAllOrNothing)
{
    CProjection geo;
    geo.SetType(PRJ_GEOGRAPHIC);
    const struct {
        const char* name;
        // One bad coordinate, in either the records or the prescription, must make the whole
        // change fail; ok is the result expected from SetProjection.
        bool badRecordPoint, badPolygon, ok;
    } cases[] = {
        {"clean", false, false, true},
        {"record point not a number", true, false, false},
        {"prescription point not a number", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own project, since the NaN and the added polygon would otherwise
        // carry over into the next one.
        auto pjt = Opened();
        const CGBDPoints& pts = pjt->Areas[0]->Points;
        // Record 10 is spoiled and record 0 stays valid, so record 0 would show it if conversion
        // had begun before the bad point was met. The const_cast is needed because the records are
        // reached through a const reference.
        if (c.badRecordPoint) const_cast<GBDPOINT*>(pts.GetAt(10))->X = std::nan("");
        const GBDPOINT first = *pts.GetAt(0);
        DPoints ring;
        ring.Add(first.X, first.Y), ring.Add(first.X + 100, first.Y), ring.Add(first.X + 100, first.Y + 100);
        // The NaN is the fourth vertex. Vertex 0 stays a valid number and can be compared
        // afterwards.
        if (c.badPolygon) ring.Add(std::nan(""), first.Y);
        ASSERT_TRUE(pjt->SeedRateMap.AddArea(0, 50, &ring));
        const double polyX = pjt->SeedRateMap.Layers[0]->GetAt(0)->GetX(0);

        EXPECT_EQ(pjt->SetProjection(geo), c.ok);
        const double x = pts.GetAt(0)->X;
        const double px = pjt->SeedRateMap.Layers[0]->GetAt(0)->GetX(0);
        if (c.ok) {
            EXPECT_NEAR(x, -58.50, 0.05);
            EXPECT_NEAR(px, -58.50, 0.05);
            EXPECT_EQ(pjt->GetTargetProjection()->Type, PRJ_GEOGRAPHIC);
            EXPECT_TRUE(pjt->SeedRateMap.Projection.IsEqual(&geo));
            EXPECT_NEAR(pjt->GetCenterX(), -58.50, 0.05);
            // Less than 0.1 degrees proves that the view was recomputed as well; a width still in
            // metres would be far larger.
            EXPECT_LT(pjt->GetShownWidth(), 0.1);
        } else {
            // Exact equality is intended. Converting the points and then converting them back
            // would leave rounding differences, so this passes only if the stored values were
            // never changed.
            EXPECT_EQ(x, first.X);
            EXPECT_EQ(px, polyX);
            EXPECT_EQ(pjt->GetTargetProjection()->Type, PRJ_UTM);
            EXPECT_FALSE(pjt->SeedRateMap.Projection.IsEqual(&geo));
        }
        EXPECT_EQ(pjt->m_pProjection, pjt->GetTargetProjection());
    }
}

TEST_F(ProjectView, CopyKeepsItsOwnProjection)
{
    auto pjt = Opened();
    CGBDPjt copy;
    copy.Copy(*pjt);
    // The pointers must lead to the copy's own projection. Pointers copied as they are would still
    // refer to the original's projection and dangle after the reset below.
    EXPECT_EQ(copy.m_pProjection, copy.GetTargetProjection());
    EXPECT_EQ(copy.Scale.Projection, copy.GetTargetProjection());
    const double cx = pjt->GetCenterX();
    // Destroys the original before the copy computes its limits and draws, so that anything still
    // shared between them would show.
    pjt.reset();
    // The copy stands alone once the original is gone.
    copy.CalcExtents();
    copy.ShowAll();
    EXPECT_NEAR(copy.GetCenterX(), cx, 1e-6);
    copy.SetSize(200, 100);
    EXPECT_TRUE(copy.DrawCurrent(1.0f));
}

TEST_F(ProjectView, ImportedPerimetersWidenTheLimitsWhenShown)
{
    auto pjt = Opened();
    const double maxY = pjt->GetLimitMaxY();
    // A perimeter some 3 km north of the field, walked in eight hours.
    const fs::path dir = test_common::TestScratchDir("project_view");
    std::string text = "Header\tx\r\nTrack\tA\r\nh1\r\nh2\r\n";
    // Degrees and decimal minutes: S34 28.800 is -34.48. The last point repeats the first and
    // closes the ring.
    const char* points[] = {"S34 28.800 W58 30.300", "S34 28.800 W58 30.150", "S34 28.800 W58 30.000",
                            "S34 28.650 W58 30.000", "S34 28.500 W58 30.000", "S34 28.500 W58 30.150",
                            "S34 28.500 W58 30.300", "S34 28.800 W58 30.300"};
    // The digit i is appended to "1" to form the hour, so the times run from 10:20:30 to 17:20:30.
    // More than ten points would give invalid hours.
    for (int i = 0; i < 8; ++i)
        text += std::string("Trackpoint\t") + points[i] + "\t15/03/2005 1" + std::to_string(i) + ":20:30" +
                "\t25\t0\tx\ty\t7\r\n";
    test_common::WriteFileBytes(dir / "perimetro.txt", text);
    TStringList names;
    names.Add(AnsiString((dir / "perimetro.txt").string()));
    ASSERT_TRUE(pjt->ImportGarminFiles(&names));
    ASSERT_EQ(pjt->Areas.GetCount(), 2u);
    // Refreshes the selections after the import, before the perimeter selection is fetched and
    // counted.
    pjt->UpdateSelections();
    CGBDRecordSel* perimeters = pjt->GetSel(GBDSEL_OTHER);
    ASSERT_EQ(perimeters->GetCount(), 1u);
    // With the perimeter switched off, the limits must fall back to those of the field alone,
    // although its area is still in the project.
    perimeters->Enabled = 0;
    pjt->CalcExtents();
    EXPECT_NEAR(pjt->GetLimitMaxY(), maxY, 1e-6);
    perimeters->Enabled = 1;
    pjt->CalcExtents();
    perimeters->Refresh();
    EXPECT_GT(perimeters->Extent.MaxY, maxY + 2000);
    // A perimeter that is shown sets the northern limit to exactly its own extent, with no further
    // margin added on top.
    EXPECT_DOUBLE_EQ(pjt->GetLimitMaxY(), perimeters->Extent.MaxY);
}

} // namespace

namespace {

TEST_F(ProjectView, ImportedLogAloneIsShownAsAPerimeter)
{
    CGBDPjt pjt;
    UseUtm21S(pjt);
    const double limitBefore = pjt.GetLimitMaxX();
    // Nothing readable: false, the project as it was.
    TStringList missing;
    missing.Add(AnsiString((test_common::TestScratchDir("project_view") / "falta.gbd").string()));
    EXPECT_FALSE(pjt.ImportGBDFiles(&missing));
    EXPECT_EQ(pjt.Logs.GetCount(), 0u);
    EXPECT_EQ(pjt.GetLimitMaxX(), limitBefore);

    TStringList names;
    names.Add(AnsiString(GetSample().gbd.string()));
    ASSERT_TRUE(pjt.ImportGBDFiles(&names));
    ASSERT_EQ(pjt.Logs.GetCount(), 1u);
    ASSERT_EQ(pjt.Areas.GetCount(), 1u);
    // An import names nothing: no file name, no title.
    EXPECT_EQ(pjt.FileName, AnsiString(""));
    EXPECT_EQ(pjt.Title.Text, AnsiString(""));
    EXPECT_EQ(pjt.m_pProjection, pjt.GetTargetProjection());
    EXPECT_EQ(pjt.Scale.Projection, pjt.GetTargetProjection());

    // Every record became a perimeter point, drawn as one track in metres of
    // the map's projection.
    CGBDPoints& pts = pjt.Areas[0]->Points;
    ASSERT_GT(pts.GetPointCount(), 4u);
    // Kind 2 marks a position-only point. The check covers the whole log, so an import that kept
    // the working records as swaths would fail.
    for (uint32_t i = 0; i < pts.GetPointCount(); ++i) ASSERT_EQ(pts.GetAt(i)->Kind, 2) << i;
    ASSERT_EQ(pts.TrackLayer.GetCount(), 1u);
    const DTrack* track = pts.TrackLayer[0];
    EXPECT_GE(track->GetCount(), 2u);
    // The track may hold fewer vertices than there are points, but never more, and the check above
    // demands at least two.
    EXPECT_LE(track->GetCount(), pts.GetPointCount());
    const Box b = PointsBox(pjt);
    // In degrees these values would be near -58.5 and -34.5, so the two bounds prove that the
    // points were converted to UTM metres.
    EXPECT_GT(b.minX, 100000.0);
    EXPECT_GT(b.minY, 1000000.0);

    // The view holds every point and shows the whole limits; the track has
    // its screen points.
    EXPECT_LE(pjt.GetLimitMinX(), b.minX);
    EXPECT_GE(pjt.GetLimitMaxX(), b.maxX);
    EXPECT_LE(pjt.GetLimitMinY(), b.minY);
    EXPECT_GE(pjt.GetLimitMaxY(), b.maxY);
    EXPECT_NEAR(pjt.GetCenterX(), (pjt.GetLimitMinX() + pjt.GetLimitMaxX()) / 2, 1e-6);
    EXPECT_NEAR(pjt.GetShownWidth(), pjt.GetLimitMaxX() - pjt.GetLimitMinX(), 1e-6);
    // The const_cast is needed because GetScreenPoints is not a const method. More than one screen
    // point shows that the track was prepared for drawing.
    EXPECT_GT(const_cast<DTrack*>(track)->GetScreenPoints().GetCount(), 1u);
    EXPECT_EQ(pjt.ColorScales[GBDMAP_DRAW_LOTS].GetCount(), 8u);
}

} // namespace
