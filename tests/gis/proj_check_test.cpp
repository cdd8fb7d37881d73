// Checks the projections against PROJ's command-line tool cct (proj-bin).
// Every PROJ pipeline names the ellipsoid by +a and +rf from our own table,
// never by an EPSG code, so no datum shift is involved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunTool.h"
#include "gis/Ellipsoid.h"
#include "gis/Projection.h"
#include "gis/UTM.h"

namespace {

// Forward is handed &mine[0].x with the number of points, so a vector of XY must read as one run
// of doubles x, y, x, y. Adding a member or changing the order breaks every such call.
struct XY {
    double x, y;
};

// Runs cct with a fixed argument vector on the points (x y per line, on its
// standard input) and answers its output pairs. Sets *missing when cct cannot
// be started.
bool RunCct(const std::vector<std::string>& pipeline, bool inverse, const std::vector<XY>& in,
            std::vector<XY>& out, bool* missing)
{
    // Seventeen significant digits are enough to bring a double back exactly, and the classic
    // locale keeps the decimal point a point whatever locale the process runs in.
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os.precision(17);
    // cct takes four coordinates per line, so each point gets a height and a time of zero.
    for (const XY& p : in) os << p.x << ' ' << p.y << " 0 0\n";
    std::vector<std::string> args = {"cct", "-d", "10"};
    if (inverse) args.push_back("-I");
    args.insert(args.end(), pipeline.begin(), pipeline.end());
    test_common::ToolOptions opt;
    opt.input = os.str();
    const test_common::ToolResult r = test_common::RunTool(args, opt);
    *missing = !r.started;
    // The missing flag is set before this return, so false with the flag clear means that cct
    // started but its run was not accepted.
    if (!r.Ok()) return false;

    std::istringstream is(r.out);
    is.imbue(std::locale::classic());
    out.clear();
    std::string line;
    while (std::getline(is, line)) {
        std::istringstream ls(line);
        ls.imbue(std::locale::classic());
        XY p{};
        // A line that does not begin with two numbers is skipped here and not reported; the count
        // below catches it.
        if (ls >> p.x >> p.y) out.push_back(p);
    }
    // Results are matched to inputs by position alone. One dropped line would shift all later
    // pairs, so a differing count fails the run.
    return out.size() == in.size();
}

std::string Num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    // snprintf follows the process locale and may write "-60,5". PROJ needs "-60.5", so a comma is
    // turned into a point.
    for (char* c = b; *c; ++c)
        if (*c == ',') *c = '.';
    return b;
}

std::vector<std::string> Ellps(const CEllipsoid& e)
{
    // PROJ's +rf is the reciprocal of the flattening, so the ellipsoid must have a flattening
    // other than zero; a sphere would be written as "inf".
    return {"+a=" + Num(e.Axis), "+rf=" + Num(1.0 / e.Flattening)};
}

// The grid over Argentina used by every check.
std::vector<XY> Grid()
{
    std::vector<XY> g;
    // Eighteen latitudes by fifteen longitudes give 270 points, stored as longitude then latitude,
    // the order that both cct and Forward take.
    for (double lat = -56.0; lat <= -22.0 + 1e-9; lat += 2.0)
        for (double lon = -74.0; lon <= -53.0 + 1e-9; lon += 1.5) g.push_back({lon, lat});
    return g;
}

const char* kEllipsoids[] = {"clrk66", "intl", "WGS84", "bessel"};

// This is a macro because ASSERT_TRUE returns from the function it stands in, which has to be the
// test itself. The preprocessor splits arguments at commas inside braces, so a braced vector must
// be wrapped in parentheses, as the UTM test does.
#define RUN_CCT(pipeline, inverse, in, out)                                     \
    do {                                                                        \
        bool missing_ = false;                                                  \
        const bool ok_ = RunCct(pipeline, inverse, in, out, &missing_);         \
        TELLURION_REQUIRE(!missing_, "cct (proj-bin)");                         \
        ASSERT_TRUE(ok_) << "cct failed";                                       \
    } while (0)

} // namespace

TEST(ProjCheck, DoubleStereographicMatchesSterea)
{
    CEllipsoidArray table;
    const std::vector<XY> grid = Grid();
    for (const char* name : kEllipsoids) {
        const CEllipsoid* e = table.FindByName(name);
        ASSERT_NE(e, nullptr);
        for (int kind = 1; kind <= 3; ++kind) {
            CProjection p;
            p.SetType(kind);
            p.SetEllipsoid(*e);
            // Only kind 1 is given an origin here; kinds 2 and 3 run with the one that SetType
            // leaves them.
            if (kind == 1) {
                p.DStereo->SetOrigin(-60.5, -38.25);
                p.DStereo->FalseEasting = 150000.0;
                p.DStereo->FalseNorthing = 250000.0;
            }
            const DoubleStereographic& ds = *p.DStereo;
            // The pipeline is read back from the configured object and not from constants, so PROJ
            // gets the origin, scale and false origin that Forward really uses.
            std::vector<std::string> pipe = {"+proj=sterea", "+lat_0=" + Num(ds.GetOriginLatitude()),
                                             "+lon_0=" + Num(ds.GetOriginLongitude()), "+k=" + Num(ds.ScaleFactor),
                                             "+x_0=" + Num(ds.FalseEasting), "+y_0=" + Num(ds.FalseNorthing)};
            for (const std::string& s : Ellps(*e)) pipe.push_back(s);

            // Forward overwrites its array, so it works on a copy and the grid stays intact for
            // cct and for the failure messages.
            std::vector<XY> mine = grid, theirs;
            ASSERT_EQ(ds.Forward(&mine[0].x, static_cast<int>(mine.size())), PROJ_OK);
            RUN_CCT(pipe, false, grid, theirs);
            for (size_t i = 0; i < grid.size(); ++i) {
                ASSERT_NEAR(mine[i].x, theirs[i].x, 0.001) << name << " kind " << kind << " at " << grid[i].x << "," << grid[i].y;
                ASSERT_NEAR(mine[i].y, theirs[i].y, 0.001) << name << " kind " << kind << " at " << grid[i].x << "," << grid[i].y;
            }
        }
    }
}

// Our easting grows linearly with the longitude offset and our northing depends on latitude alone,
// so the results cannot be held against tmerc point by point. Instead tmerc supplies the northing
// on the central meridian and the easting three degrees to either side, and the expected values
// are built from those.
TEST(ProjCheck, TransverseMercatorByDecomposition)
{
    CEllipsoidArray table;
    std::vector<double> lats;
    for (double lat = -56.0; lat <= -22.0 + 1e-9; lat += 2.0) lats.push_back(lat);
    for (const char* name : kEllipsoids) {
        const CEllipsoid* e = table.FindByName(name);
        for (int kind = 4; kind <= 6; ++kind) {
            CProjection p;
            p.SetType(kind);
            p.SetEllipsoid(*e);
            if (kind == 4) {
                p.TMerc->SetCentralMeridian(-66.0);
                p.TMerc->FalseEasting = 200000.0;
                p.TMerc->FalseNorthing = 6000000.0;
                p.TMerc->SetScale(0.99995);
            }
            if (kind == 5) {
                ASSERT_TRUE(p.SetUTMZone(20, false));
            }
            if (kind == 6) p.TMerc->SetMTMZone(8, true);
            const TransverseMercator& tm = *p.TMerc;
            const double cm = tm.GetCentralMeridian();
            // No +lat_0 is given; PROJ then takes zero, so northings count from the equator as
            // ours do.
            std::vector<std::string> pipe = {"+proj=tmerc", "+lon_0=" + Num(cm), "+k=" + Num(tm.ScaleFactor),
                                             "+x_0=" + Num(tm.FalseEasting), "+y_0=" + Num(tm.FalseNorthing)};
            for (const std::string& s : Ellps(*e)) pipe.push_back(s);

            // PROJ at the central meridian and three degrees either side.
            std::vector<XY> ref;
            // Each latitude yields three points in the order centre, west, east. The loop below
            // relies on it when it picks 3j, 3j + 1 and 3j + 2.
            for (double lat : lats)
                for (double d : {0.0, -3.0, 3.0}) ref.push_back({cm + d, lat});
            std::vector<XY> theirs;
            RUN_CCT(pipe, false, ref, theirs);

            for (size_t j = 0; j < lats.size(); ++j) {
                const XY& atCm = theirs[3 * j];
                const XY& west = theirs[3 * j + 1];
                const XY& east = theirs[3 * j + 2];
                std::vector<XY> mine;
                for (double d = -4.5; d <= 4.5 + 1e-9; d += 0.75) mine.push_back({cm + d, lats[j]});
                // Keeps the longitudes, since Forward replaces them with eastings.
                const std::vector<XY> geo = mine;
                ASSERT_EQ(tm.Forward(&mine[0].x, static_cast<int>(mine.size())), PROJ_OK);
                for (size_t i = 0; i < mine.size(); ++i) {
                    const double d = geo[i].x - cm;
                    ASSERT_NEAR(mine[i].y, atCm.y, 0.002) << name << " kind " << kind << " lat " << lats[j];
                    // The slope is metres per degree, positive on both sides. For d = -1.5 it is
                    // (FE - west.x) / 3, so the expected easting lies half way from FE to the
                    // western reference point. At d = 0 the slope is multiplied by zero, so its
                    // value does not matter.
                    const double slope = (std::fabs(d) < 1e-12) ? 0.0
                                         : (d > 0 ? east.x - tm.FalseEasting : tm.FalseEasting - west.x) / 3.0;
                    // Beyond three degrees the line is extrapolated and the error of the reference
                    // grows with it, so the tolerance does too: 0.0015 at 4.5 degrees.
                    ASSERT_NEAR(mine[i].x, tm.FalseEasting + d * slope, 0.001 * std::max(1.0, std::fabs(d) / 3.0))
                        << name << " kind " << kind << " lat " << lats[j] << " dlon " << d;
                }
            }
        }
    }
}

TEST(ProjCheck, UTMDistancesMatchProjUTM)
{
    // Positions of the distance walk against PROJ's UTM without false
    // northing, on the UTM table's WGS-84.
    const UTMELLIPSOID& w = GetUTMEllipsoids()[UTM_WGS84];
    UTMR u;
    for (int zone : {18, 19, 20, 21}) {
        std::vector<XY> geo;
        // The central meridian of a zone is 6 * zone - 183, so zone 20 gives -63. Seven longitudes
        // from three degrees west to three degrees east cover the zone up to both edges.
        for (double lat = -56.0; lat <= -22.0 + 1e-9; lat += 2.0)
            for (double d = -3.0; d <= 3.0 + 1e-9; d += 1.0) geo.push_back({6.0 * zone - 183.0 + d, lat});
        std::vector<XY> theirs;
        RUN_CCT((std::vector<std::string>{"+proj=utm", "+zone=" + std::to_string(zone), "+a=" + Num(w.Axis),
                                          "+es=" + Num(w.EccSquared)}),
                false, geo, theirs);
        for (size_t i = 0; i < geo.size(); ++i) {
            double n, e;
            // Mind the order: latitude goes in before longitude and northing comes out before
            // easting, the reverse of XY.
            u.LatLonToUTM(geo[i].y, geo[i].x, zone, &n, &e);
            ASSERT_NEAR(e, theirs[i].x, 0.002) << zone << " " << geo[i].x << "," << geo[i].y;
            ASSERT_NEAR(n, theirs[i].y, 0.002) << zone << " " << geo[i].x << "," << geo[i].y;
        }
    }

    // A segment across zones 19 and 20 is the sum of its two pieces.
    std::vector<XY> z19, z20;
    // The zones meet at -66, so the segment is cut there. The same ground point ends the first
    // piece in zone 19 coordinates and starts the second in zone 20 coordinates.
    RUN_CCT((std::vector<std::string>{"+proj=utm", "+zone=19", "+a=" + Num(w.Axis), "+es=" + Num(w.EccSquared)}),
            false, (std::vector<XY>{{-66.5, -34.0}, {-66.0, -34.0}}), z19);
    RUN_CCT((std::vector<std::string>{"+proj=utm", "+zone=20", "+a=" + Num(w.Axis), "+es=" + Num(w.EccSquared)}),
            false, (std::vector<XY>{{-66.0, -34.0}, {-65.5, -34.0}}), z20);
    // Differences are taken within one zone only and then added. The pieces lie 2.5 to 3 degrees
    // on opposite sides of their central meridians, so their northing changes cancel almost
    // entirely.
    const double de = (z19[1].x - z19[0].x) + (z20[1].x - z20[0].x);
    const double dn = (z19[1].y - z19[0].y) + (z20[1].y - z20[0].y);
    NullProjection g;
    EXPECT_NEAR(g.Distance(-66.5, -34.0, -65.5, -34.0), std::hypot(de, dn), 0.002);
}
