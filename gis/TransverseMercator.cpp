// Transverse Mercator of this system: northing from the meridian arc, easting
// linear in longitude and scaled by the series easting at three degrees.
#include "gis/ProjectionBase.h"

#include <cmath>
#include <cstddef>

namespace {

// The one longitude offset at which the easting series is evaluated. Forward and Inverse both
// scale linearly from it, so changing it means changing the divisor and factor 3.0 there too.
constexpr double kThreeDegrees = 3.0 * DEG2RAD;

} // namespace

// Derives the constants that MeridianArc, ThreeDegreeEasting and Inverse read, so it has to run
// before them and again whenever Axis or Flattening changes.
int TransverseMercator::Initialize()
{
    const double a = Axis, f = Flattening;
    const double b = a - a * f;
    E2 = (a * a - b * b) / (a * a);
    Ep2 = E2 / (1.0 - E2);
    const double r = std::sqrt(1.0 - E2);
    // Since r equals b / a, this is (a - b) / (a + b), the small ratio that the starting latitude
    // series in Inverse is written in.
    E1 = (1.0 - r) / (1.0 + r);
    const double e4 = E2 * E2, e6 = e4 * E2, e8 = e6 * E2;
    A0 = 1.0 - E2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0 - 175.0 * e8 / 16384.0;
    A2 = 3.0 / 8.0 * (E2 + e4 / 4.0 + 15.0 * e6 / 128.0 - 455.0 * e8 / 4096.0);
    A4 = 15.0 / 256.0 * (e4 + 3.0 * e6 / 4.0 - 77.0 * e8 / 128.0);
    A6 = 35.0 / 3072.0 * (e6 - 41.0 * e8 / 32.0);
    A8 = -315.0 * e8 / 131072.0;
    return PROJ_OK;
}

int TransverseMercator::SetCentralMeridian(double degrees)
{
    Lon0 = degrees * DEG2RAD;
    return PROJ_OK;
}

// A zone outside 1 to 60 is refused before any field changes. Zone 31 gives a central meridian of
// 6 * 31 - 183 = 3 degrees.
int TransverseMercator::SetUTMZone(int zone, bool north)
{
    if (zone < 1 || zone > 60) return PROJ_BADVALUE;
    ScaleFactor = 0.9996;
    Lon0 = (6.0 * zone - 183.0) * DEG2RAD;
    FalseEasting = 500000.0;
    // Southern arcs are negative, so the offset of ten million metres keeps their northings
    // positive.
    FalseNorthing = north ? 0.0 : 10000000.0;
    return PROJ_OK;
}

int TransverseMercator::SetMTMZone(int zone, bool flag)
{
    if (zone < 1 || zone > 25) return PROJ_BADVALUE;
    Lon0 = -(3.0 * zone + 49.5) * DEG2RAD;
    // With the flag the zone number leads the easting, so zone 8 is centred on 8500000; without it
    // every zone shares one offset.
    FalseEasting = flag ? zone * 1000000.0 + 500000.0 : 304800.0;
    FalseNorthing = 0.0;
    ScaleFactor = 0.9999;
    return PROJ_OK;
}

namespace {

// Sines and cosines of 2, 4, 6 and 8 times an angle from one sincos.
struct MultipleAngles {
    double s2, c2, s4, c4, s6, c6, s8, c8;
    explicit MultipleAngles(double phi)
    {
        s2 = std::sin(2.0 * phi);
        c2 = std::cos(2.0 * phi);
        s4 = 2.0 * s2 * c2;
        c4 = 1.0 - 2.0 * s2 * s2;
        // The sum formula for 4 phi + 2 phi, so s4 and c4 must already be set.
        s6 = s4 * c2 + c4 * s2;
        c6 = c4 * c2 - s4 * s2;
        s8 = 2.0 * s4 * c4;
        c8 = 1.0 - 2.0 * s4 * s4;
    }
};

} // namespace

// Signed metres from the equator for phi in radians, before ScaleFactor: every term is odd in phi,
// so southern latitudes come out negative.
double TransverseMercator::MeridianArc(double phi) const
{
    const MultipleAngles m(phi);
    return Axis * (A0 * phi - A2 * m.s2 + A4 * m.s4 - A6 * m.s6 + A8 * m.s8);
}

// ScaleFactor is already included here but the false easting is not, so callers must not scale the
// result again.
double TransverseMercator::ThreeDegreeEasting(double phi) const
{
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const double nu = Axis / std::sqrt(1.0 - E2 * sinPhi * sinPhi);
    const double tanPhi = std::tan(phi);
    const double T = tanPhi * tanPhi;
    const double C = Ep2 * cosPhi * cosPhi;
    const double A = cosPhi * kThreeDegrees;
    const double A3 = A * A * A, A5 = A3 * A * A;
    return ScaleFactor * nu *
           (A + (1.0 - T + C) * A3 / 6.0 + (5.0 - 18.0 * T + T * T + 72.0 * C - 58.0 * Ep2) * A5 / 120.0);
}

// Works in place, turning longitude and latitude in degrees into easting and northing. It stops at
// the first bad pair, which is zeroed; earlier pairs stay converted and later ones untouched.
int TransverseMercator::Forward(double* pairs, int count) const
{
    for (int i = 0; i < count; ++i) {
        double* p = pairs + 2 * static_cast<ptrdiff_t>(i);
        const double lon = p[0], lat = p[1];
        // Written as a negated range test so that NaN is refused too.
        if (!(lat >= -89.00001 && lat <= 89.00001 && lon >= -180.000001 && lon <= 180.00001)) {
            p[0] = 0.0;
            p[1] = 0.0;
            return PROJ_OUTOFRANGE;
        }
        const double phi = lat * DEG2RAD;
        p[1] = FalseNorthing + ScaleFactor * MeridianArc(phi);
        // A point 1.5 degrees from the central meridian gets exactly half the three-degree easting
        // of its latitude.
        p[0] = FalseEasting + (lon - GetCentralMeridian()) * ThreeDegreeEasting(phi) / 3.0;
    }
    return PROJ_OK;
}

// Also in place, but a pair that fails keeps its input values, because results are stored only
// after the last check.
int TransverseMercator::Inverse(double* pairs, int count) const
{
    if (Axis == 0.0 || Flattening == 0.0) return PROJ_NOTINIT;
    const double e1 = E1, e12 = e1 * e1, e13 = e12 * e1, e14 = e13 * e1;
    for (int i = 0; i < count; ++i) {
        double* p = pairs + 2 * static_cast<ptrdiff_t>(i);
        const double m = (p[1] - FalseNorthing) / ScaleFactor;
        const double mu = m / (Axis * A0);
        // A closed series gives a latitude close enough to start from; Newton then refines it
        // against the same arc series Forward uses, so the two agree.
        double phi = mu + (3.0 * e1 / 2.0 - 27.0 * e13 / 32.0) * std::sin(2.0 * mu) +
                     (21.0 * e12 / 16.0 - 55.0 * e14 / 32.0) * std::sin(4.0 * mu) +
                     (151.0 * e13 / 96.0) * std::sin(6.0 * mu);
        const bool converged = SolveNewton(phi, [&](double phi) {
            const MultipleAngles k(phi);
            const double fval = Axis * (A0 * phi - A2 * k.s2 + A4 * k.s4 - A6 * k.s6 + A8 * k.s8) - m;
            // The derivative of fval term by term; the factors 2, 4, 6 and 8 come from the
            // multiple angles.
            const double deriv = Axis * (A0 - 2.0 * A2 * k.c2 + 4.0 * A4 * k.c4 - 6.0 * A6 * k.c6 + 8.0 * A8 * k.c8);
            return fval / deriv;
        });
        if (!converged) return PROJ_BADVALUE;
        // The easting scale depends on latitude, so longitude can only be solved once phi is
        // known.
        const double s = ThreeDegreeEasting(phi);
        const double lon = s == 0.0 ? GetCentralMeridian()
                                    : GetCentralMeridian() + 3.0 * (p[0] - FalseEasting) / s;
        const double lat = phi * RAD2DEG;
        if (!std::isfinite(lon) || !std::isfinite(lat)) return PROJ_BADVALUE;
        p[0] = lon;
        p[1] = lat;
    }
    return PROJ_OK;
}

double TransverseMercator::DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const
{
    const double d = PlaneDistance(x1, y1, x2, y2, dx, dy);
    // A distance that is not finite becomes a huge number, which still compares as farther than
    // ordinary distances.
    return std::isfinite(d) ? d : 1e100;
}
