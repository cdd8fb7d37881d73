// The measuring object's read-outs: lengths and their north/east components
// in metres or kilometres, areas in hectares and square kilometres, for
// paths in UTM metres and in degrees. Ground lengths in degrees are held
// against geod (proj-bin), a square's area against cct and the shoelace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommaLocale.h"
#include "common/Require.h"
#include "common/RunTool.h"
#include "gis/Projection.h"
#include "map/MapTools.h"

namespace {

// x is the easting and y the northing under a UTM projection; in degrees x is the longitude and y
// the latitude.
struct Pt {
    double x, y;
};

// The false picks the southern hemisphere, matching the +south given to cct below. Callers keep
// the result in a local declared before the CMapDistance, so it outlives the object that receives
// its address.
CProjection Utm21S()
{
    CProjection p;
    p.SetType(PRJ_UTM);
    p.SetUTMZone(21, false);
    return p;
}

CProjection Geographic()
{
    CProjection p;
    p.SetType(PRJ_GEOGRAPHIC);
    return p;
}

// Marks before adding because the update calls recompute nothing unless the read-outs are stale;
// one update at the end then covers the whole path.
void Measure(CMapDistance& d, const std::vector<Pt>& pts)
{
    for (const Pt& p : pts) {
        d.MarkStale();
        d.Add(p.x, p.y);
    }
    d.UpdateDistance();
    d.UpdateArea();
}

std::string S(const AnsiString& a) { return std::string(a.c_str()); }

// The padding belongs to the expected texts: a length in metres fills seven characters before its
// unit, as in "   0.00 m" and " 500.40 m".
struct PathCase {
    const char* name;
    std::vector<Pt> offsets;   // metres from (500000, 6200000)
    double length;
    const char* lengthText;
    const char* northText;
    const char* eastText;
};

TEST(MeasureReadouts, UtmPathsReadInMetresOrKilometres)
{
    // The unit changes at 10000 m: 9999.99 still reads in metres, 10000 reads as 10.00 Km. Length
    // and components switch independently, so 12 km south shows "Sur" in kilometres beside "Este"
    // in metres. A zero component reads as Norte or Este.
    const PathCase cases[] = {
        {"one point", {{0, 0}}, 0, "   0.00 m", "Norte:    0.00 m", "Este:    0.00 m"},
        {"just under 10 km", {{0, 0}, {9999.99, 0}}, 9999.99, "9999.99 m", "Norte:    0.00 m", "Este: 9999.99 m"},
        {"exactly 10 km north", {{0, 0}, {0, 10000}}, 10000, "10.00 Km", "Norte: 10.00 Km", "Este:    0.00 m"},
        {"12 km south", {{0, 0}, {0, -12000}}, 12000, "12.00 Km", "Sur:  12.00 Km", "Este:    0.00 m"},
        {"west in metres", {{0, 0}, {-500, -20}}, std::hypot(500, 20), " 500.40 m", "Sur:   20.00 m",
         "Oeste: 500.00 m"},
        {"west in kilometres", {{0, 0}, {-15000, 0}}, 15000, "15.00 Km", "Norte:    0.00 m", "Oeste: 15.00 Km"},
        // The length runs along the path; the components sum per segment,
        // so a path that comes back has small components.
        {"out and back", {{0, 0}, {3000, 4000}, {0, 0}}, 10000, "10.00 Km", "Norte:    0.00 m", "Este:    0.00 m"},
        {"two legs", {{0, 0}, {3000, 0}, {3000, 4000}}, 7000, "7000.00 m", "Norte: 4000.00 m", "Este: 3000.00 m"},
    };
    CProjection utm = Utm21S();
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMapDistance d;
        d.SetProjection(&utm);
        std::vector<Pt> pts;
        // Easting 500000 is a UTM zone's central meridian, where the grid scale is 0.9996.
        // Expecting the bare offsets back to 1e-6 therefore pins these lengths as plain grid
        // distances with no scale correction.
        for (const Pt& o : c.offsets) pts.push_back({500000 + o.x, 6200000 + o.y});
        Measure(d, pts);
        EXPECT_NEAR(d.Length, c.length, 1e-6);
        EXPECT_EQ(S(d.LengthText), c.lengthText);
        EXPECT_EQ(S(d.LengthText2), c.lengthText);
        EXPECT_EQ(S(d.NorthText), c.northText);
        EXPECT_EQ(S(d.EastText), c.eastText);
    }
}

// Ground length of a path in degrees: the sum of geod's geodesic lengths of
// its legs on WGS 84.
double GeodLength(const std::vector<Pt>& pts, bool& ran)
{
    std::ostringstream in;
    in.precision(12);
    // One line per leg, latitude before longitude because geod reads them in that order. A single
    // point gives no legs and a total of 0.
    for (size_t i = 1; i < pts.size(); ++i)
        in << pts[i - 1].y << ' ' << pts[i - 1].x << ' ' << pts[i].y << ' ' << pts[i].x << '\n';
    test_common::ToolOptions opt;
    opt.input = in.str();
    // With -I geod prints the two azimuths and then the distance in metres. The -f format makes
    // the azimuths decimal; in the default degrees-minutes-seconds form the sscanf below would
    // stop inside the first field.
    auto r = test_common::RunTool({"geod", "-I", "+ellps=WGS84", "-f", "%.6f"}, opt);
    ran = r.Ok();
    double total = 0;
    std::istringstream out(r.out);
    std::string line;
    while (std::getline(out, line)) {
        double az1 = 0, az2 = 0, s = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &az1, &az2, &s) == 3) total += s;
    }
    return total;
}

TEST(MeasureReadouts, DegreePathsAgreeWithGeod)
{
    // For the components just the direction word is held, not the figure; the length is the value
    // compared with geod.
    struct DegCase {
        const char* name;
        std::vector<Pt> pts;   // longitude, latitude
        const char* northPrefix;
        const char* eastPrefix;
    };
    // The components are net sums over the legs. In "three legs" the longitudes add up to +0.1 +
    // 0.05 - 0.1 = +0.05 and the latitudes to +0.05 - 0.1 - 0.05 = -0.1, hence Este and Sur.
    const DegCase cases[] = {
        {"east along a parallel", {{-57.05, -34.5}, {-56.95, -34.5}}, "Norte:", "Este:"},
        {"south along a meridian", {{-57.0, -34.4}, {-57.0, -34.52}}, "Sur:", "Este:"},
        {"north-west diagonal", {{-56.9, -34.6}, {-57.02, -34.5}}, "Norte:", "Oeste:"},
        {"three legs", {{-57.1, -34.5}, {-57.0, -34.45}, {-56.95, -34.55}, {-57.05, -34.6}}, "Sur:", "Este:"},
    };
    CProjection geo = Geographic();
    for (const DegCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        const double expected = GeodLength(c.pts, ran);
        // Has to come before the comparison: the expected length is a sum over geod's output, so
        // without output it would be 0.
        TELLURION_REQUIRE(ran, "geod");
        CMapDistance d;
        d.SetProjection(&geo);
        Measure(d, c.pts);
        // A tolerance of 0.1 %, about 9 m on the first case's roughly 9.2 km.
        EXPECT_NEAR(d.Length, expected, expected * 0.001) << S(d.LengthText);
        // rfind with position 0 finds the prefix at the very start or not at all, so this is a
        // starts-with test.
        EXPECT_EQ(S(d.NorthText).rfind(c.northPrefix, 0), 0u) << S(d.NorthText);
        EXPECT_EQ(S(d.EastText).rfind(c.eastPrefix, 0), 0u) << S(d.EastText);
    }
}

TEST(MeasureReadouts, SquareAreaAgreesWithCctAndTheShoelace)
{
    // A 1 km square in UTM: exactly 100 ha.
    CProjection utm = Utm21S();
    CMapDistance d;
    d.SetProjection(&utm);
    d.Mode = MAPDISTANCE_MODE_AREA;
    // The ring is passed open, without repeating its first corner; the area closes it. 1000 m x
    // 1000 m is 1e6 square metres, or 100 ha.
    Measure(d, {{500000, 6200000}, {501000, 6200000}, {501000, 6201000}, {500000, 6201000}});
    EXPECT_NEAR(d.Area, 1e6, 1e-3);
    EXPECT_EQ(S(d.HectareText), "100.00 Ha");
    EXPECT_EQ(S(d.SqKmText), "1.00 Km^2");

    // A square in degrees against its corners taken to UTM 21 south by cct.
    const std::vector<Pt> deg = {{-57.02, -34.52}, {-56.98, -34.52}, {-56.98, -34.48}, {-57.02, -34.48}};
    test_common::ToolOptions opt;
    std::ostringstream in;
    in.precision(12);
    // cct takes four coordinates per line, so a zero height and a zero time follow the longitude
    // and latitude.
    for (const Pt& p : deg) in << p.x << ' ' << p.y << " 0 0\n";
    opt.input = in.str();
    auto r = test_common::RunTool(
        {"cct", "-d", "4", "+proj=pipeline", "+step", "+proj=utm", "+zone=21", "+south", "+ellps=WGS84"}, opt);
    TELLURION_REQUIRE(r.Ok(), "cct");
    std::vector<Pt> utmPts;
    std::istringstream out(r.out);
    std::string line;
    while (std::getline(out, line)) {
        double x = 0, y = 0;
        if (std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2) utmPts.push_back({x, y});
    }
    // A line that did not parse would drop a corner, and the sum below would then describe another
    // shape.
    ASSERT_EQ(utmPts.size(), deg.size()) << r.Text();
    // Shoelace sum of cross products, with the modulo joining the last corner to the first. It
    // gives twice the area, signed by the ring's direction, hence the fabs and the halving.
    // Corners (0,0), (2,0), (2,2), (0,2) give 0 + 4 + 4 + 0 = 8, an area of 4.
    double twice = 0;
    for (size_t i = 0; i < utmPts.size(); ++i) {
        const Pt& a = utmPts[i];
        const Pt& b = utmPts[(i + 1) % utmPts.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    const double expected = std::fabs(twice) / 2;
    CProjection geo = Geographic();
    CMapDistance g;
    g.SetProjection(&geo);
    Measure(g, deg);
    // The square lies on the zone's central meridian, where a grid area is about 0.08 % below the
    // ground area (0.9996 squared). The 0.1 % tolerance has little to spare beyond that.
    EXPECT_NEAR(g.Area, expected, expected * 0.001);
    char ha[64];
    std::snprintf(ha, sizeof ha, "%.2f Ha", g.Area * 1e-4);
    EXPECT_EQ(S(g.HectareText), ha);
}

TEST(MeasureReadouts, ReadoutsStayUntilMarkedStale)
{
    CProjection utm = Utm21S();
    CMapDistance d;
    d.SetProjection(&utm);
    // Two legs of 100 m. The length leaves the path open at 200 m, while the area closes it into a
    // triangle of 100 x 100 / 2 = 5000 square metres.
    Measure(d, {{500000, 6200000}, {500100, 6200000}, {500100, 6200100}});
    EXPECT_EQ(S(d.LengthText), " 200.00 m");
    EXPECT_EQ(S(d.HectareText), "0.50 Ha");
    // A point added without a stale mark leaves both read-outs as they were.
    d.Add(500000, 6200100);
    d.UpdateDistance();
    d.UpdateArea();
    EXPECT_EQ(S(d.LengthText), " 200.00 m");
    EXPECT_EQ(S(d.HectareText), "0.50 Ha");
    // Now the fourth point counts: three legs make 300 m and the closed square 10000 square
    // metres.
    d.MarkStale();
    d.UpdateDistance();
    d.UpdateArea();
    EXPECT_EQ(S(d.LengthText), " 300.00 m");
    EXPECT_EQ(S(d.HectareText), "1.00 Ha");
    // A removed point counts once marked.
    d.RemoveAt(3);
    d.MarkStale();
    d.UpdateDistance();
    EXPECT_EQ(S(d.LengthText), " 200.00 m");
    // Reset empties everything.
    d.Reset();
    EXPECT_EQ(d.GetCount(), 0u);
    EXPECT_EQ(d.Length, 0);
    EXPECT_TRUE(d.LengthText.IsEmpty());
    EXPECT_TRUE(d.HectareText.IsEmpty());
}

TEST(MeasureReadouts, NoCoordinateSystemAndUnmeasurableSegments)
{
    CMapDistance d;
    // Without a projection the message takes the place of the figure. The two messages differ in a
    // capital and a final period, and \363 is the accented o as a single Latin-1 byte.
    Measure(d, {{0, 0}, {1, 1}, {1, 0}});
    EXPECT_EQ(S(d.LengthText), "Debe indicar el sistema de proyecci\363n.");
    EXPECT_EQ(S(d.LengthText2), S(d.LengthText));
    EXPECT_TRUE(d.NorthText.IsEmpty());
    EXPECT_TRUE(d.EastText.IsEmpty());
    EXPECT_EQ(S(d.HectareText), "Debe Indicar el sistema de proyecci\363n");
    EXPECT_TRUE(d.SqKmText.IsEmpty());
    EXPECT_EQ(d.Area, 0);

    // A leg beyond the latitudes the ground distance covers cannot be
    // measured: no figure, never "-1.00 m".
    CProjection geo = Geographic();
    CMapDistance polar;
    polar.SetProjection(&geo);
    // One unmeasurable leg is enough to replace the length and to leave both components empty.
    Measure(polar, {{-57, -34.5}, {-57, -86}});
    EXPECT_EQ(S(polar.LengthText), "?.");
    EXPECT_EQ(S(polar.LengthText2), "?.");
    EXPECT_TRUE(polar.NorthText.IsEmpty());
    EXPECT_TRUE(polar.EastText.IsEmpty());
}

TEST(MeasureReadouts, TextsUseAPointUnderACommaLocale)
{
    CommaLocale comma;
    // Under a point-decimal locale the checks below would pass without proving anything.
    TELLURION_REQUIRE(comma.Active(), "a comma-decimal locale");
    CProjection utm = Utm21S();
    CMapDistance d;
    d.SetProjection(&utm);
    // The legs are chosen so that the texts carry decimals: 12500 + 260.25 = 12760.25 m reads
    // 12.76 Km, and the triangle of 12500 x 260.25 / 2 = 1626562.5 square metres reads 162.66 Ha
    // and 1.63 Km^2.
    Measure(d, {{500000, 6200000}, {500000, 6187500}, {500260.25, 6187500}});
    EXPECT_EQ(S(d.LengthText), "12.76 Km");
    EXPECT_EQ(S(d.NorthText), "Sur:  12.50 Km");
    EXPECT_EQ(S(d.EastText), "Este:  260.25 m");
    EXPECT_EQ(S(d.HectareText), "162.66 Ha");
    EXPECT_EQ(S(d.SqKmText), "1.63 Km^2");
}

} // namespace
