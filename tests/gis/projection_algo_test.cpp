/*
 * Checks the projection classes directly, without the ellipsoid table or an outside tool: which
 * values the setters take, what Forward and Inverse yield, and how planar distances come out.
 * Points travel as flat arrays of pairs, longitude and latitude on one side, easting and northing
 * on the other, and both calls overwrite the array in place. The helpers set the zone or origin
 * first and the ellipsoid last, and a projection without an ellipsoid answers PROJ_NOTINIT.
 * Besides the status codes, the tests pin what a failed call leaves in the object and in the
 * array.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gis/ProjectionBase.h"

namespace {

constexpr double kClrkA = 6378206.4;
// About 0.00339008.
constexpr double kClrkF = 1.0 / 294.9786982;

// The double stereographic of kind 2: origin -66.5, 46.5 on Clarke 1866.
void MakeStereo(DoubleStereographic& ds, double lon0 = -66.5, double lat0 = 46.5)
{
    // ASSERT_EQ leaves only this helper, not the test that called it, and it needs a function
    // returning void.
    ASSERT_EQ(ds.SetScale(0.999912), PROJ_OK);
    ASSERT_EQ(ds.SetOrigin(lon0, lat0), PROJ_OK);
    ASSERT_EQ(ds.SetEllipsoid(kClrkA, kClrkF), PROJ_OK);
}

void MakeUTM20S(TransverseMercator& tm)
{
    // The southern zone 20 brings central meridian -63, false easting 500000, false northing
    // 10000000 and scale 0.9996.
    ASSERT_EQ(tm.SetUTMZone(20, false), PROJ_OK);
    ASSERT_EQ(tm.SetEllipsoid(kClrkA, kClrkF), PROJ_OK);
}

// Counts the calls of Initialize.
class CountingStereo : public DoubleStereographic {
public:
    int Initialize() override
    {
        ++calls;
        return DoubleStereographic::Initialize();
    }
    int calls = 0;
};

} // namespace

TEST(ProjectionBase, SettersRejectOutOfRangeAndKeepValues)
{
    TransverseMercator tm;
    EXPECT_EQ(tm.SetScale(0.5), PROJ_OK);
    EXPECT_EQ(tm.SetScale(0.0001), PROJ_BADVALUE);
    // NaN compares false with everything, so a check written as "below the minimum or above the
    // maximum" would let it through.
    EXPECT_EQ(tm.SetScale(std::nan("")), PROJ_BADVALUE);
    // Both refused values left the earlier 0.5 in place.
    EXPECT_EQ(tm.ScaleFactor, 0.5);
    EXPECT_EQ(tm.SetScale(10000.0), PROJ_OK);

    CountingStereo ds;
    EXPECT_EQ(ds.SetEllipsoid(kClrkA, kClrkF), PROJ_OK);
    EXPECT_EQ(ds.SetEllipsoid(kClrkA, kClrkF), PROJ_OK);
    // The second call passed the ellipsoid already held, so it must not run Initialize again.
    EXPECT_EQ(ds.calls, 1);
    EXPECT_EQ(ds.SetEllipsoid(6378137.0, 0.0), PROJ_BADELLIPSOID);  // a user slot
    EXPECT_EQ(ds.SetEllipsoid(0.0, kClrkF), PROJ_BADELLIPSOID);
    // A refused pair is not stored in part: the first call offered a new axis with a bad
    // flattening, the second a bad axis with a good flattening.
    EXPECT_EQ(ds.Axis, kClrkA);
    EXPECT_EQ(ds.Flattening, kClrkF);

    EXPECT_EQ(ds.SetOrigin(180.5, 0.0), PROJ_BADVALUE);
    EXPECT_EQ(ds.SetOrigin(0.0, -90.5), PROJ_BADVALUE);
    EXPECT_EQ(ds.SetOrigin(std::nan(""), 0.0), PROJ_BADVALUE);

    EXPECT_EQ(tm.SetUTMZone(0, true), PROJ_BADVALUE);
    EXPECT_EQ(tm.SetUTMZone(61, true), PROJ_BADVALUE);
    EXPECT_EQ(tm.SetUTMZone(20, false), PROJ_OK);
    // 6 * 20 - 183 = -63.
    EXPECT_DOUBLE_EQ(tm.GetCentralMeridian(), -63.0);
    EXPECT_EQ(tm.FalseEasting, 500000.0);
    EXPECT_EQ(tm.FalseNorthing, 10000000.0);
    EXPECT_EQ(tm.ScaleFactor, 0.9996);

    EXPECT_EQ(tm.SetMTMZone(26, true), PROJ_BADVALUE);
    // The refused MTM zone leaves the settings of UTM zone 20 untouched.
    EXPECT_EQ(tm.FalseEasting, 500000.0);
    EXPECT_EQ(tm.SetMTMZone(8, true), PROJ_OK);
    EXPECT_DOUBLE_EQ(tm.GetCentralMeridian(), -73.5);
    // The flag selects the false easting: with true, zone 8 gets 8500000, which leads with the
    // zone number; with false it gets 304800. It is written even if the zone is unchanged.
    EXPECT_EQ(tm.FalseEasting, 8500000.0);
    EXPECT_EQ(tm.ScaleFactor, 0.9999);
    EXPECT_EQ(tm.SetMTMZone(8, false), PROJ_OK);
    EXPECT_EQ(tm.FalseEasting, 304800.0);
}

TEST(DoubleStereographic, PrintedExamplesAndOrigin)
{
    DoubleStereographic ds;
    MakeStereo(ds);
    // One degree east of the origin, one degree north of it, and the origin itself.
    double p[] = {-65.5, 46.5, -66.5, 47.5, -66.5, 46.5};
    ASSERT_EQ(ds.Forward(p, 3), PROJ_OK);
    EXPECT_NEAR(p[0], 76757.05, 0.01);
    // This point has the latitude of the origin, yet its northing is not zero, because the
    // parallel curves towards the pole away from the central meridian.
    EXPECT_NEAR(p[1], 485.89, 0.01);
    EXPECT_NEAR(p[2], 0.0, 0.005);
    EXPECT_NEAR(p[3], 111163.42, 0.01);
    EXPECT_NEAR(p[3], 111163.415, 0.001);
    EXPECT_NEAR(p[4], 0.0, 1e-6);
    EXPECT_NEAR(p[5], 0.0, 1e-6);

    // The origin comes back exactly from (FE, FN).
    ds.FalseEasting = 1000.0;
    ds.FalseNorthing = 2000.0;
    double o[] = {1000.0, 2000.0};
    ASSERT_EQ(ds.Inverse(o, 1), PROJ_OK);
    EXPECT_EQ(o[0], ds.GetOriginLongitude());
    EXPECT_EQ(o[1], ds.GetOriginLatitude());

    // Forward clamps the input pair in place.
    double c[] = {200.0, 10.0};
    // Longitude 200 is cut to 180 before projecting, so both arrays must end up identical to the
    // last bit.
    ds.Forward(c, 1);
    double c2[] = {180.0, 10.0};
    ds.Forward(c2, 1);
    EXPECT_EQ(c[0], c2[0]);
    EXPECT_EQ(c[1], c2[1]);
}

TEST(TransverseMercator, NorthingFromLatitudeOnlyAndLinearEasting)
{
    TransverseMercator tm;
    MakeUTM20S(tm);
    double p[] = {-63.0, -34.0, -60.0, -34.0, -61.5, -34.0};
    ASSERT_EQ(tm.Forward(p, 3), PROJ_OK);
    EXPECT_EQ(p[0], 500000.0);
    // MeridianArc gets the latitude without its sign here, so the arc is subtracted. The inverse
    // case below passes -34 and adds it, which must come to the same northing.
    EXPECT_NEAR(p[1], 10000000.0 - 0.9996 * tm.MeridianArc(34.0 * DEG2RAD), 1e-6);
    // Equality without a tolerance: the longitude must not enter the northing at all.
    EXPECT_EQ(p[1], p[3]);
    EXPECT_EQ(p[1], p[5]);
    EXPECT_NEAR(p[4], (p[0] + p[2]) / 2.0, 1e-6);

    // Inverse of (FE, FN + k0 M(phi)) gives (central meridian, phi).
    double q[] = {500000.0, 10000000.0 + 0.9996 * tm.MeridianArc(-34.0 * DEG2RAD)};
    ASSERT_EQ(tm.Inverse(q, 1), PROJ_OK);
    EXPECT_DOUBLE_EQ(q[0], -63.0);
    EXPECT_NEAR(q[1], -34.0, 1e-12);
}

TEST(TransverseMercator, LongitudeOffsetTakenInDegrees)
{
    // The easting scales the longitude difference from the central meridian
    // in degrees, the same difference the inverse gives back: half way in
    // longitude is exactly half way in easting, on both sides.
    TransverseMercator tm;
    MakeUTM20S(tm);
    double p[] = {-63.0, -34.0, -60.0, -34.0, -61.5, -34.0, -66.0, -34.0, -64.5, -34.0};
    ASSERT_EQ(tm.Forward(p, 5), PROJ_OK);
    // The test can ask for exact equality because -61.5, -63 and their difference 1.5 are exact in
    // binary. Converting the longitudes to radians before subtracting could round the half
    // differently from the whole.
    EXPECT_EQ(p[4], (p[0] + p[2]) / 2.0);
    EXPECT_EQ(p[8], (p[0] + p[6]) / 2.0);

    double q[] = {-61.5, -34.0};
    ASSERT_EQ(tm.Forward(q, 1), PROJ_OK);
    ASSERT_EQ(tm.Inverse(q, 1), PROJ_OK);
    EXPECT_EQ(q[0], -61.5);
}

TEST(TransverseMercator, OutOfRangeStopsAtThatPair)
{
    TransverseMercator tm;
    MakeUTM20S(tm);
    // Latitude 89.5 in the middle pair is out of range. Forward works pair by pair, so the array
    // is left mixed: converted, zeroed, untouched. A caller that needs its points after a failure
    // must keep a copy.
    double p[] = {-63.0, -34.0, -63.0, 89.5, -62.0, -30.0};
    EXPECT_EQ(tm.Forward(p, 3), PROJ_OUTOFRANGE);
    EXPECT_EQ(p[0], 500000.0);  // converted
    EXPECT_EQ(p[2], 0.0);       // the bad pair
    EXPECT_EQ(p[3], 0.0);
    EXPECT_EQ(p[4], -62.0);     // untouched
    EXPECT_EQ(p[5], -30.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    double n[] = {nan, -34.0};
    EXPECT_EQ(tm.Forward(n, 1), PROJ_OUTOFRANGE);

    // No ellipsoid was ever set, and the call must answer before it changes the array.
    TransverseMercator bare;
    double b[] = {500000.0, 100.0};
    EXPECT_EQ(bare.Inverse(b, 1), PROJ_NOTINIT);
    EXPECT_EQ(b[0], 500000.0);
}

TEST(Projections, ForwardInverseRoundTripAndNaNFails)
{
    DoubleStereographic ds1, ds2;
    MakeStereo(ds1);
    MakeStereo(ds2, -60.0, -38.0);
    TransverseMercator utm, gk;
    MakeUTM20S(utm);
    ASSERT_EQ(gk.SetCentralMeridian(-69.0), PROJ_OK);
    ASSERT_EQ(gk.SetEllipsoid(6378388.0, 1.0 / 297.0), PROJ_OK);
    // Going through base pointers puts both projection families under the same checks.
    const ProjectionBase* all[] = {&ds1, &ds2, &utm, &gk};

    std::vector<double> grid;
    for (double lat = -56.0; lat <= -22.0; lat += 2.0)
        for (double lon = -74.0; lon <= -53.0; lon += 1.5) {
            grid.push_back(lon);
            grid.push_back(lat);
        }
    const int n = static_cast<int>(grid.size() / 2);
    for (const ProjectionBase* pr : all) {
        std::vector<double> p = grid;
        ASSERT_EQ(pr->Forward(p.data(), n), PROJ_OK);
        ASSERT_EQ(pr->Inverse(p.data(), n), PROJ_OK);
        // A billionth of a degree of latitude is about a tenth of a millimetre.
        for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], grid[i], 1e-9) << i;

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        for (double bad : {nan, inf}) {
            // The bad value sits behind a finite pair, so looking at the first pair alone is not
            // enough. Any failure code will do.
            double q[] = {500000.0, 6000000.0, bad, bad};
            EXPECT_NE(pr->Inverse(q, 2), PROJ_OK);
        }
    }
    double dn[] = {std::nan(""), -34.0};
    EXPECT_NE(ds1.Forward(dn, 1), PROJ_OK);
}

TEST(NullProjection, LeavesPointsAndRefusesInitialize)
{
    NullProjection g;
    double p[] = {-63.5, -34.25, 1e300, -1e300};
    EXPECT_EQ(g.Forward(p, 2), PROJ_OK);
    EXPECT_EQ(g.Inverse(p, 2), PROJ_OK);
    EXPECT_EQ(p[0], -63.5);
    EXPECT_EQ(p[3], -1e300);
    EXPECT_EQ(g.SetEllipsoid(kClrkA, kClrkF), PROJ_BADVALUE);
    // The axis equals the value passed although the call answered PROJ_BADVALUE, so that status
    // does not show that the ellipsoid was turned down.
    EXPECT_EQ(g.Axis, kClrkA);
}

TEST(Projections, PlanarDistances)
{
    TransverseMercator tm;
    double dx = 0, dy = 0;
    // The differences are second point minus first and keep their sign.
    EXPECT_EQ(tm.DistanceXY(0, 0, 3, -4, &dx, &dy), 5.0);
    EXPECT_EQ(dx, 3.0);
    EXPECT_EQ(dy, -4.0);
    // The true length, about 1.4e300, is not returned; a distance this large is answered as 1e100.
    EXPECT_EQ(tm.Distance(0, 0, 1e300, 1e300), 1e100);
    DoubleStereographic ds;
    // Planar distance needs neither origin nor ellipsoid.
    EXPECT_EQ(ds.Distance(1, 1, 4, 5), 5.0);
}
