// Checks the projections against the answers of PROJ's command-line tool cct
// (proj-bin), kept as data. Every PROJ pipeline names the ellipsoid by +a and
// +rf from our own table, never by an EPSG code, so no datum shift is involved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gis/Ellipsoid.h"
#include "gis/Projection.h"
#include "gis/UTM.h"

namespace {

struct XY {
    double x, y;
};

// PROJ's answers, committed in tests/gis/data/proj_cases.txt: a line
// "> <+ or -I> <pipeline>" opens the points of one cct run (-I: inverse), then
// one line per point "<x in> <y in> <x out> <y out>". The script
// tests/gis/scripts/proj_cases.py makes it: it runs these tests with
// TELLURION_PROJ_RECORD naming a file, where every point asked for is listed
// (the checks then see the input back and their results mean nothing), and
// asks cct for each.
const char* const kCasesFile = TELLURION_SOURCE_DIR "/tests/gis/data/proj_cases.txt";

std::string Run(const std::vector<std::string>& pipeline, bool inverse)
{
    std::string k = inverse ? "-I" : "+";
    for (const std::string& s : pipeline) k += " " + s;
    return k;
}

std::string Point(double x, double y)
{
    char b[80];
    std::snprintf(b, sizeof b, "%.17g %.17g", x, y);
    for (char* c = b; *c; ++c)
        if (*c == ',') *c = '.';
    return b;
}

// "<run>|<x in> <y in>" -> PROJ's answer.
const std::map<std::string, XY>& Cases()
{
    static const std::map<std::string, XY> cases = [] {
        std::map<std::string, XY> m;
        std::ifstream f(kCasesFile);
        std::string line, run;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line[0] == '>') {
                run = line.substr(line.find_first_not_of("> "));
                continue;
            }
            std::istringstream ls(line);
            ls.imbue(std::locale::classic());
            XY in{}, out{};
            if (ls >> in.x >> in.y >> out.x >> out.y) m[run + "|" + Point(in.x, in.y)] = out;
        }
        return m;
    }();
    return cases;
}

// Record mode: the points are only listed.
bool Recording() { return std::getenv("TELLURION_PROJ_RECORD") != nullptr; }

// PROJ's answers for the points. In record mode the points are listed and
// answered by themselves.
bool FromProj(const std::vector<std::string>& pipeline, bool inverse, const std::vector<XY>& in,
              std::vector<XY>& out, std::string* missing)
{
    out.clear();
    if (Recording()) {
        std::ofstream f(std::getenv("TELLURION_PROJ_RECORD"), std::ios::app);
        for (const XY& p : in) f << Run(pipeline, inverse) << "|" << Point(p.x, p.y) << "\n";
        out = in;
        return true;
    }
    for (const XY& p : in) {
        const std::string key = Run(pipeline, inverse) + "|" + Point(p.x, p.y);
        const auto it = Cases().find(key);
        if (it == Cases().end()) {
            *missing = key;
            return false;
        }
        out.push_back(it->second);
    }
    return true;
}

std::string Num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    for (char* c = b; *c; ++c)
        if (*c == ',') *c = '.';
    return b;
}

std::vector<std::string> Ellps(const CEllipsoid& e)
{
    return {"+a=" + Num(e.Axis), "+rf=" + Num(1.0 / e.Flattening)};
}

// The grid over Argentina used by every check.
std::vector<XY> Grid()
{
    std::vector<XY> g;
    for (double lat = -56.0; lat <= -22.0 + 1e-9; lat += 2.0)
        for (double lon = -74.0; lon <= -53.0 + 1e-9; lon += 1.5) g.push_back({lon, lat});
    return g;
}

const char* kEllipsoids[] = {"clrk66", "intl", "WGS84", "bessel"};

#define PROJ_ANSWERS(pipeline, inverse, in, out)                                                       \
    do {                                                                                          \
        std::string missing_;                                                                     \
        ASSERT_TRUE(FromProj(pipeline, inverse, in, out, &missing_))                              \
            << "no answer of PROJ for " << missing_ << " in " << kCasesFile                       \
            << ": run tests/gis/scripts/proj_cases.py";                                           \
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
            if (kind == 1) {
                p.DStereo->SetOrigin(-60.5, -38.25);
                p.DStereo->FalseEasting = 150000.0;
                p.DStereo->FalseNorthing = 250000.0;
            }
            const DoubleStereographic& ds = *p.DStereo;
            std::vector<std::string> pipe = {"+proj=sterea", "+lat_0=" + Num(ds.GetOriginLatitude()),
                                             "+lon_0=" + Num(ds.GetOriginLongitude()), "+k=" + Num(ds.ScaleFactor),
                                             "+x_0=" + Num(ds.FalseEasting), "+y_0=" + Num(ds.FalseNorthing)};
            for (const std::string& s : Ellps(*e)) pipe.push_back(s);

            std::vector<XY> mine = grid, theirs;
            ASSERT_EQ(ds.Forward(&mine[0].x, static_cast<int>(mine.size())), PROJ_OK);
            PROJ_ANSWERS(pipe, false, grid, theirs);
            if (Recording()) continue;
            for (size_t i = 0; i < grid.size(); ++i) {
                ASSERT_NEAR(mine[i].x, theirs[i].x, 0.001) << name << " kind " << kind << " at " << grid[i].x << "," << grid[i].y;
                ASSERT_NEAR(mine[i].y, theirs[i].y, 0.001) << name << " kind " << kind << " at " << grid[i].x << "," << grid[i].y;
            }
        }
    }
}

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
            std::vector<std::string> pipe = {"+proj=tmerc", "+lon_0=" + Num(cm), "+k=" + Num(tm.ScaleFactor),
                                             "+x_0=" + Num(tm.FalseEasting), "+y_0=" + Num(tm.FalseNorthing)};
            for (const std::string& s : Ellps(*e)) pipe.push_back(s);

            // PROJ at the central meridian and three degrees either side.
            std::vector<XY> ref;
            for (double lat : lats)
                for (double d : {0.0, -3.0, 3.0}) ref.push_back({cm + d, lat});
            std::vector<XY> theirs;
            PROJ_ANSWERS(pipe, false, ref, theirs);
            if (Recording()) continue;

            for (size_t j = 0; j < lats.size(); ++j) {
                const XY& atCm = theirs[3 * j];
                const XY& west = theirs[3 * j + 1];
                const XY& east = theirs[3 * j + 2];
                std::vector<XY> mine;
                for (double d = -4.5; d <= 4.5 + 1e-9; d += 0.75) mine.push_back({cm + d, lats[j]});
                const std::vector<XY> geo = mine;
                ASSERT_EQ(tm.Forward(&mine[0].x, static_cast<int>(mine.size())), PROJ_OK);
                for (size_t i = 0; i < mine.size(); ++i) {
                    const double d = geo[i].x - cm;
                    ASSERT_NEAR(mine[i].y, atCm.y, 0.002) << name << " kind " << kind << " lat " << lats[j];
                    const double slope = (std::fabs(d) < 1e-12) ? 0.0
                                         : (d > 0 ? east.x - tm.FalseEasting : tm.FalseEasting - west.x) / 3.0;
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
        for (double lat = -56.0; lat <= -22.0 + 1e-9; lat += 2.0)
            for (double d = -3.0; d <= 3.0 + 1e-9; d += 1.0) geo.push_back({6.0 * zone - 183.0 + d, lat});
        std::vector<XY> theirs;
        PROJ_ANSWERS((std::vector<std::string>{"+proj=utm", "+zone=" + std::to_string(zone), "+a=" + Num(w.Axis),
                                          "+es=" + Num(w.EccSquared)}),
                false, geo, theirs);
        if (Recording()) continue;
        for (size_t i = 0; i < geo.size(); ++i) {
            double n, e;
            u.LatLonToUTM(geo[i].y, geo[i].x, zone, &n, &e);
            ASSERT_NEAR(e, theirs[i].x, 0.002) << zone << " " << geo[i].x << "," << geo[i].y;
            ASSERT_NEAR(n, theirs[i].y, 0.002) << zone << " " << geo[i].x << "," << geo[i].y;
        }
    }

    // A segment across zones 19 and 20 is the sum of its two pieces.
    std::vector<XY> z19, z20;
    PROJ_ANSWERS((std::vector<std::string>{"+proj=utm", "+zone=19", "+a=" + Num(w.Axis), "+es=" + Num(w.EccSquared)}),
            false, (std::vector<XY>{{-66.5, -34.0}, {-66.0, -34.0}}), z19);
    PROJ_ANSWERS((std::vector<std::string>{"+proj=utm", "+zone=20", "+a=" + Num(w.Axis), "+es=" + Num(w.EccSquared)}),
            false, (std::vector<XY>{{-66.0, -34.0}, {-65.5, -34.0}}), z20);
    if (Recording()) return;
    const double de = (z19[1].x - z19[0].x) + (z20[1].x - z20[0].x);
    const double dn = (z19[1].y - z19[0].y) + (z20[1].y - z20[0].y);
    NullProjection g;
    EXPECT_NEAR(g.Distance(-66.5, -34.0, -65.5, -34.0), std::hypot(de, dn), 0.002);
}
