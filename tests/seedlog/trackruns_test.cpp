// Cutting seeded tracks into runs of one colour class, the map types' track
// conditions, the pen width of tracks drawn as wide as the implement, and
// the KML runs of a track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScaleForTests.h"
#include "formats/Kml.h"
#include "gis/Zoom.h"
#include "seedlog/GBDPoints.h"
#include "seedlog/TrackKmlStyle.h"
#include "seedlog/TrackRuns.h"

namespace {

using Runs = std::vector<std::vector<int>>;  // first, count, class

// CutTrackRuns reads points through the first callback and reports each run through the second.
// The explicit reference return type keeps the lambda from copying every point.
Runs Cut(const std::vector<GBDPOINT>& pts, const IColorScale& scale, int type)
{
    Runs out;
    CutTrackRuns(
        uint32_t(pts.size()), [&](uint32_t i) -> const GBDPOINT& { return pts[i]; }, scale, type,
        [&](uint32_t first, uint32_t count, int c) { out.push_back({int(first), int(count), c}); });
    return out;
}

// Everything except the speed and the type is zero, so only the speed can cause a cut.
std::vector<GBDPOINT> Speeds(std::vector<float> v)
{
    std::vector<GBDPOINT> pts(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        pts[i] = GBDPOINT{};
        pts[i].Speed = v[i];
        pts[i].PointType = 2;
    }
    return pts;
}

// Only the alarm bits differ between points; the type stays 0.
std::vector<GBDPOINT> Alarms(std::vector<uint32_t> v)
{
    std::vector<GBDPOINT> pts(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        pts[i] = GBDPOINT{};
        pts[i].Alarm = v[i];
    }
    return pts;
}

} // namespace

TEST(TrackRuns, CutByClassSharingEndsAndLastSegmentAlone)
{
    // Each pair is a colour and the lower threshold of its class, so class 1 covers 5 up to 8 and
    // class 2 starts at 8.
    const TestScale scale({{1, 0.0}, {2, 5.0}, {3, 8.0}});
    struct Case {
        const char* what;
        std::vector<float> speeds;
        Runs runs;
    };
    // Speeds 1, 2, 5, 6, 6, 6 show the rules together. Point 2 reaches 5, so it ends the class 0
    // run and also starts the class 1 run, which leaves no gap in the drawn line. That run stops
    // at point 4, because the final segment, points 4 and 5, is always a run of its own.
    const Case cases[] = {
        {"two points", {1, 9}, {{0, 2, 0}}},
        {"one class: the last segment alone", {1, 2, 3, 4, 1}, {{0, 4, 0}, {3, 2, 0}}},
        {"next class threshold ends the run", {1, 2, 5, 6, 6, 6}, {{0, 3, 0}, {2, 3, 1}, {4, 2, 1}}},
        {"middle class keeps values in [5, 8)", {5, 7.9f, 5, 8, 9, 9, 9}, {{0, 4, 1}, {3, 3, 2}, {5, 2, 2}}},
        // In the last class a value equal to its threshold ends the run.
        {"last class needs more than its threshold", {9, 9, 8, 9, 9}, {{0, 3, 2}, {2, 2, 2}, {3, 2, 2}}},
        {"below every threshold is class 0", {-3, -2, -1, -1}, {{0, 3, 0}, {2, 2, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Cut(Speeds(c.speeds), scale, GBDMAP_DRAW_SPEED), c.runs) << c.what;
}

TEST(TrackRuns, AlarmClassesByWatchedBitAndMask)
{
    // Mask 4 (threshold of class 2).
    const TestScale scale({{1, 0.0}, {2, 0.0}, {3, 4.7}});
    // The threshold 4.7 is cut to the whole number 4. Without bit 0x40 a point is in class 0, with
    // it in class 1, and in class 2 if a mask bit is set as well, as in 0x44. The final 0 makes no
    // class 0 run: the last segment takes the class of its first point, 6.
    EXPECT_EQ(Cut(Alarms({0, 0, 0x40, 0x40, 0x44, 0x44, 0x44, 0}), scale, GBDMAP_DRAW_ALARMS),
              (Runs{{0, 3, 0}, {2, 3, 1}, {4, 3, 2}, {6, 2, 2}}));
    // Mask 0: every watched point is in class 1.
    const TestScale noMask({{1, 0.0}, {2, 0.0}, {3, 0.0}});
    // With no mask bits to match, even 0x47 cannot reach class 2, so the different alarm values
    // cause no cut.
    EXPECT_EQ(Cut(Alarms({0x44, 0x47, 0x40, 0x40}), noMask, GBDMAP_DRAW_ALARMS), (Runs{{0, 3, 1}, {2, 2, 1}}));
}

TEST(TrackRuns, TrackConditionsOfTheMapTypes)
{
    const TestScale one({{1, 0.0}});
    const TestScale three({{1, 0.0}, {2, 1.0}, {3, 2.0}});
    GBDPOINT fine{}, coarse{};
    fine.PointType = 6;
    coarse.PointType = 5;
    struct Case {
        int type;
        const GBDPOINT* first;
        const IColorScale* scale;
        bool fits;
    };
    // Lots need no scale, the other map types do. Type 6 points are refused for SEEDPM and type 5
    // points for SEEDKGHA. Alarms are refused with one class and accepted with three, the third
    // holding the mask. Numbers outside the known map types fit no track.
    const Case cases[] = {
        {GBDMAP_DRAW_LOTS, &fine, nullptr, true},    {GBDMAP_DRAW_SPEED, &fine, nullptr, false},
        {GBDMAP_DRAW_SPEED, &fine, &one, true},      {GBDMAP_DRAW_SEEDPM, &coarse, &one, true},
        {GBDMAP_DRAW_SEEDPM, &fine, &one, false},    {GBDMAP_DRAW_SEEDKGHA, &fine, &one, true},
        {GBDMAP_DRAW_SEEDKGHA, &coarse, &one, false}, {GBDMAP_DRAW_ALARMS, &fine, &one, false},
        {GBDMAP_DRAW_ALARMS, &fine, &three, true},   {8, &fine, &three, false},
        {-1, &fine, &three, false},
    };
    for (const Case& c : cases) EXPECT_EQ(TrackFitsMapType(*c.first, c.scale, c.type), c.fits) << c.type;
}

namespace {

// A point set in the given system with two points at (x, y).
void TwoPoints(CGBDPoints& pts, double x, double y)
{
    // One unit apart in X: a metre in the UTM set, a degree in the geographic one.
    for (int i = 0; i < 2; ++i) {
        GBDPOINT p{};
        p.Kind = 1;
        p.X = x + i;
        p.Y = y;
        pts.Add(&p);
    }
}

} // namespace

TEST(TrackPenWidth, MetresDegreesAndTheCap)
{
    CProjection utm, geo;
    utm.SetType(PRJ_UTM);
    utm.SetUTMZone(21, false);
    geo.SetType(PRJ_GEOGRAPHIC);
    CGISZoom view;
    view.SetWindowSize(800, 600);
    view.ExtendLimits(0, 0, 1e7, 1e7);
    ASSERT_TRUE(view.SetUnitsPerPixel(1.0));
    view.m_pProjection = &utm;
    CGBDPoints pts;
    TwoPoints(pts, 500000.0, 6180000.0);
    // The implement width is in millimetres: 5000 is 5 m, which at 1 m per pixel is 5 pixels. A
    // width of 0 still gives a pen of 1 pixel.
    EXPECT_EQ(pts.TrackPenWidth(5000, &view), 5);
    EXPECT_EQ(pts.TrackPenWidth(0, &view), 1);
    // Uncapped this would be 5000 pixels; the cap is 2 * 800.
    EXPECT_EQ(pts.TrackPenWidth(5000000, &view), 1600);  // twice the window width

    // Degrees: 10 m at 1e-5 degree per pixel near -34.5 is about 10 / 0.917 pixels.
    CGISZoom deg;
    deg.SetWindowSize(800, 600);
    deg.ExtendLimits(-180, -90, 180, 90);
    ASSERT_TRUE(deg.SetUnitsPerPixel(1e-5));
    deg.m_pProjection = &geo;
    CGBDPoints gp;
    TwoPoints(gp, -58.5, -34.5);
    // At this latitude 1e-5 degree is about 1.11 m north to south but only 0.917 m east to west.
    // The east-west length gives about 10.9 pixels; the north-south one would give 9 and fail the
    // lower bound.
    const int w = gp.TrackPenWidth(10000, &deg);
    EXPECT_GE(w, 10);
    EXPECT_LE(w, 12);
}

TEST(TrackKml, StyleIdsRunNamesAndOpacity)
{
    CKML kml;
    // The id is the colour with its alpha, then the width, each as eight hex digits, then a fixed
    // tail. Equal colour and width therefore give the same id.
    EXPECT_EQ(GetKMLLineStyleId(&kml, 0xFF00FF00u, 1), AnsiString("lineStyleFF00FF000000000100000025"));

    CGBDPoints pts;
    for (int i = 0; i < 4; ++i) {
        GBDPOINT p{};
        p.Kind = 1;
        p.PointType = 2;
        p.X = -58.5 + i * 1e-5;
        p.Y = -34.5;
        // The day changes at the same point as the speed class, so the two runs start on different
        // days.
        p.Day = i < 2 ? 36500 : 45580;
        p.Seconds = 3600 * 9 + 60 * 5 + 7;
        p.Speed = i < 2 ? 1.0f : 9.0f;
        pts.Add(&p);
    }
    DTrack track(nullptr);
    // The index ties each track point to its place in the point set.
    for (int i = 0; i < 4; ++i) track.AddPoint(pts.GetAt(uint32_t(i)), i);
    CGISZoom view;
    const TestScale scale({{0x0000FF, 0.0}, {0x00FF00, 5.0}});
    ASSERT_TRUE(pts.ExportTrackKML(&kml, &track, &view, &scale, GBDMAP_DRAW_SPEED, 0, 150));
    // Speeds 1, 1, 9, 9: points 0 to 2 in class 0 (dated day 36500: no
    // name), then the last segment alone in class 1.
    std::vector<const CKMLObject*> marks;
    const CKMLObject* doc = kml.GetDocument();
    // Only direct children of the document are looked at, and those that are not placemarks are
    // skipped.
    for (uint32_t i = 0; i < doc->GetCount(); ++i)
        if (doc->GetChild(i)->name == AnsiString("Placemark")) marks.push_back(doc->GetChild(i));
    // Must stop the test on failure, since both marks are indexed below.
    ASSERT_EQ(marks.size(), 2u);
    // A placemark without a name child gives empty text, the same as one with an empty name.
    auto nameOf = [](const CKMLObject* placemark) {
        for (uint32_t i = 0; i < placemark->GetCount(); ++i)
            if (placemark->GetChild(i)->name == AnsiString("name")) return placemark->GetChild(i)->value;
        return AnsiString();
    };
    auto styleOf = [](const CKMLObject* placemark) {
        for (uint32_t i = 0; i < placemark->GetCount(); ++i)
            if (placemark->GetChild(i)->name == AnsiString("styleUrl")) return placemark->GetChild(i)->value;
        return AnsiString();
    };
    // A run is named after its first point: this one also contains point 2, which has the later
    // day, and still gets no name.
    EXPECT_EQ(nameOf(marks[0]), AnsiString());
    // Day 45580 is 15 October 2024, and 32707 seconds are 09:05:07.
    EXPECT_EQ(nameOf(marks[1]), AnsiString("15/10/2024-09:05:07"));
    // The percent is clamped to 100: alpha FF.
    EXPECT_EQ(styleOf(marks[0]), AnsiString("#lineStyleFF0000FF0000000100000025"));
    EXPECT_EQ(styleOf(marks[1]), AnsiString("#lineStyleFF00FF000000000100000025"));

    // A fine-grain map on a coarse track exports nothing.
    CKML other;
    // The points are of type 2, which does not fit this map type, so the call fails and no
    // placemark may be left in the document.
    EXPECT_FALSE(pts.ExportTrackKML(&other, &track, &view, &scale, GBDMAP_DRAW_SEEDKGHA, 0, 100));
    for (uint32_t i = 0; i < other.GetDocument()->GetCount(); ++i)
        EXPECT_NE(other.GetDocument()->GetChild(i)->name, AnsiString("Placemark"));
}
