#include <gtest/gtest.h>

#include <cmath>

#include "gis/ProjectionBase.h"
#include "gis/UTM.h"

namespace {

struct Cell {
    int zone;
    double n, e, s, w;
};

Cell CellOf(double lat, double lon)
{
    Cell c{};
    c.zone = UTM::GetZoneCell(lat, lon, &c.n, &c.e, &c.s, &c.w);
    return c;
}

} // namespace

TEST(UTM, ZonesAndCells)
{
    struct Case {
        double lat, lon;
        Cell want;
    } cases[] = {
        {-34.0, -63.0, {20, -32, -60, -40, -66}},
        {-16.0, -63.0, {20, -16, -60, -24, -66}},  // a bound belongs to the band below
        {16.0, -63.0, {20, 24, -60, 16, -66}},
        {0.5, 180.0, {1, 8, -174, 0, -180}},  // 180 is -180
        {60.0, 5.0, {32, 64, 12, 56, 3}},    // Norway
        {78.0, 10.0, {33, 84, 21, 72, 9}},   // Svalbard
        {78.0, 8.9, {31, 84, 9, 72, 0}},
        {78.0, 45.0, {38, 84, 48, 72, 42}},  // beyond the Svalbard zones
        {-75.0, 0.0, {31, -72, 6, -84, 0}},
    };
    for (const Case& k : cases) {
        Cell c = CellOf(k.lat, k.lon);
        EXPECT_EQ(c.zone, k.want.zone) << k.lat << "," << k.lon;
        EXPECT_EQ(c.n, k.want.n) << k.lat << "," << k.lon;
        EXPECT_EQ(c.e, k.want.e) << k.lat << "," << k.lon;
        EXPECT_EQ(c.s, k.want.s) << k.lat << "," << k.lon;
        EXPECT_EQ(c.w, k.want.w) << k.lat << "," << k.lon;
    }

    // On a border the direction of travel decides the cell.
    double n, e, s, w;
    EXPECT_EQ(UTM::GetZoneCellToward(-34.0, -66.0, 0.0, 1.0, &n, &e, &s, &w), 20);
    EXPECT_EQ(UTM::GetZoneCellToward(-34.0, -66.0, 0.0, -1.0, &n, &e, &s, &w), 19);
    EXPECT_EQ(UTM::GetZoneCellToward(-32.0, -63.0, 1.0, 0.0, &n, &e, &s, &w), 20);
    EXPECT_EQ(s, -32.0);
    EXPECT_EQ(UTM::GetZoneCellToward(-32.0, -63.0, -1.0, 0.0, &n, &e, &s, &w), 20);
    EXPECT_EQ(n, -32.0);
}

TEST(UTM, DistancesInOneCellAndAcrossZones)
{
    UTMR u;
    // One cell: the plane distance of the two UTM positions.
    double n1, e1, n2, e2;
    u.LatLonToUTM(-34.0, -63.0, 20, &n1, &e1);
    u.LatLonToUTM(-33.5, -62.5, 20, &n2, &e2);
    double dn, de;
    EXPECT_EQ(u.DistanceXY(-34.0, -63.0, -33.5, -62.5, &dn, &de), std::hypot(e2 - e1, n2 - n1));
    EXPECT_EQ(de, e2 - e1);
    EXPECT_EQ(dn, n2 - n1);

    // Across the border of zones 19 and 20: two pieces added as vectors.
    double an, ae, bn, be;
    u.DistanceInZone(-34.0, -66.5, -34.0, -66.0, 19, &an, &ae);
    u.DistanceInZone(-34.0, -66.0, -34.0, -65.5, 20, &bn, &be);
    const double d = u.DistanceXY(-34.0, -66.5, -34.0, -65.5, &dn, &de);
    EXPECT_DOUBLE_EQ(de, ae + be);
    EXPECT_DOUBLE_EQ(dn, an + bn);
    EXPECT_DOUBLE_EQ(d, std::hypot(ae + be, an + bn));
    EXPECT_NEAR(d, 92300.0, 300.0);

    // Out of range: -1 and zero components.
    for (double lat : {-80.0001, 84.0001}) {
        dn = de = 5.0;
        EXPECT_EQ(u.DistanceXY(lat, -63.0, -34.0, -63.0, &dn, &de), -1.0);
        EXPECT_EQ(dn, 0.0);
        EXPECT_EQ(de, 0.0);
        EXPECT_EQ(u.Distance(-34.0, -63.0, lat, -63.0), -1.0);
    }
    EXPECT_EQ(u.Distance(-34.0, -180.5, -34.0, -63.0), -1.0);
}

TEST(UTM, WalkThatCannotAdvanceMeasuresTheRestInItsZone)
{
    // Northwards along the 180th meridian: the start normalises to zone 1,
    // whose cell the raw longitude 180 lies outside of.
    UTMR u;
    double dn, de, wn, we;
    const double d = u.DistanceXY(-34.0, 180.0, -30.0, 180.0, &dn, &de);
    const double want = u.DistanceInZone(-34.0, 180.0, -30.0, 180.0, 1, &wn, &we);
    EXPECT_GT(want, 440000.0);
    EXPECT_DOUBLE_EQ(d, want);
    EXPECT_DOUBLE_EQ(dn, wn);
}

TEST(UTM, LongWalkCoversTheWholeSegment)
{
    // A diagonal across the whole grid needs about as many cells as the walk
    // allows; it must measure the same as its two halves.
    UTMR u;
    const double lat1 = -79.9, lon1 = -179.9, lat2 = 83.9, lon2 = 179.9;
    const double mlat = (lat1 + lat2) / 2 + 0.0123, mlon = (lon1 + lon2) / 2 + 0.0456;
    double dn, de, an, ae, bn, be;
    const double whole = u.DistanceXY(lat1, lon1, lat2, lon2, &dn, &de);
    u.DistanceXY(lat1, lon1, mlat, mlon, &an, &ae);
    u.DistanceXY(mlat, mlon, lat2, lon2, &bn, &be);
    EXPECT_GT(whole, 1e7);
    EXPECT_NEAR(whole, std::hypot(ae + be, an + bn), whole * 0.02);
}

TEST(NullProjection, DistanceComponentsAreEastAndNorth)
{
    NullProjection g;
    UTMR u;
    double n1, e1, n2, e2, dx, dy;
    u.LatLonToUTM(-34.0, -63.0, 20, &n1, &e1);
    u.LatLonToUTM(-33.0, -63.0, 20, &n2, &e2);
    EXPECT_GT(g.DistanceXY(-63.0, -34.0, -63.0, -33.0, &dx, &dy), 0.0);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, n2 - n1);
    EXPECT_GT(dy, 0.0);

    u.LatLonToUTM(-34.0, -62.0, 20, &n2, &e2);
    g.DistanceXY(-63.0, -34.0, -62.0, -34.0, &dx, &dy);
    EXPECT_EQ(dx, e2 - e1);
    EXPECT_EQ(dy, n2 - n1);
    EXPECT_NE(dy, 0.0);
    EXPECT_EQ(g.Distance(-63.0, -34.0, -62.0, -34.0), std::hypot(dx, dy));
}
