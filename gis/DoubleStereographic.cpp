// Double stereographic: the ellipsoid is mapped conformally onto the Gauss
// sphere, which is then projected stereographically from the origin.
#include "gis/ProjectionBase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {


// Rounding can carry a computed sine just past 1, where std::asin returns NaN. NaN itself fails
// both comparisons and passes through.
double ClampUnit(double v)
{
    return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
}

} // namespace

// Derives from Axis, Flattening, Lon0 and Lat0 the constants that Forward and Inverse share, so it
// must run again after a change to one of them. The negated test refuses a NaN flattening as well
// as zero.
int DoubleStereographic::Initialize()
{
    const double a = Axis, f = Flattening;
    if (!(f > 0.0)) return PROJ_BADELLIPSOID;
    const double b = a - a * f;
    E2 = (a * a - b * b) / (a * a);
    E = std::sqrt(E2);
    const double sinPhi0 = std::sin(Lat0);
    const double cosPhi0 = std::cos(Lat0);
    // Geometric mean of the two principal radii of curvature at the origin latitude.
    R = std::sqrt(1.0 - E2) * a / (1.0 - E2 * sinPhi0 * sinPhi0);
    N = std::sqrt(1.0 + E2 * std::pow(cosPhi0, 4) / (1.0 - E2));
    NLon0 = N * Lon0;
    SinChi0 = sinPhi0 / N;
    Chi0 = std::asin(ClampUnit(SinChi0));
    CosChi0 = std::cos(Chi0);
    const double w = std::tan(Lat0 / 2.0 + PI_4) *
                     std::pow((1.0 - E * sinPhi0) / (1.0 + E * sinPhi0), E / 2.0);
    // C ties the latitude scales together: at Lat0, Forward's C * w^N becomes tan(Chi0 / 2 +
    // PI_4), so chi comes out as Chi0 there.
    C = std::tan(Chi0 / 2.0 + PI_4) / std::pow(w, N);
    return PROJ_OK;
}

int DoubleStereographic::SetOrigin(double longitude, double latitude)
{
    if (!(longitude >= -180.0 && longitude <= 180.0) || !(latitude >= -90.0 && latitude <= 90.0))
        return PROJ_BADVALUE;
    Lon0 = longitude * DEG2RAD;
    Lat0 = latitude * DEG2RAD;
    // With no flattening set yet, Initialize would fail, so the origin is only stored and the
    // caller must run Initialize later.
    return Flattening != 0.0 ? Initialize() : PROJ_OK;
}

// Replaces longitude and latitude in degrees by plane x and y in place. A NaN stops the loop,
// leaving earlier pairs converted and later ones untouched.
int DoubleStereographic::Forward(double* pairs, int count) const
{
    for (int i = 0; i < count; ++i) {
        double* p = pairs + 2 * static_cast<ptrdiff_t>(i);
        // Out-of-range input is pinned, not wrapped: 185 becomes 180. NaN survives the clamp and
        // is caught below.
        p[0] = std::clamp(p[0], -180.0, 180.0);
        p[1] = std::clamp(p[1], -90.0, 90.0);
        if (std::isnan(p[0]) || std::isnan(p[1])) return PROJ_BADVALUE;
        const double lam = p[0] * DEG2RAD;
        const double phi = p[1] * DEG2RAD;
        const double sinPhi = std::sin(phi);
        const double w = std::tan(phi / 2.0 + PI_4) *
                         std::pow((1.0 - E * sinPhi) / (1.0 + E * sinPhi), E / 2.0);
        const double chi = 2.0 * std::atan(C * std::pow(w, N)) - 2.0 * PI_4;
        const double dLam = N * lam - NLon0;
        const double sinChi = std::sin(chi), cosChi = std::cos(chi);
        const double cosDLam = std::cos(dLam);
        // At the origin the denominator is 1 + SinChi0² + CosChi0² = 2, so k is ScaleFactor * R.
        const double k = 2.0 * ScaleFactor * R / (1.0 + SinChi0 * sinChi + CosChi0 * cosChi * cosDLam);
        p[0] = FalseEasting + k * cosChi * std::sin(dLam);
        p[1] = FalseNorthing + k * (CosChi0 * sinChi - SinChi0 * cosChi * cosDLam);
    }
    return PROJ_OK;
}

int DoubleStereographic::Inverse(double* pairs, int count) const
{
    for (int i = 0; i < count; ++i) {
        double* p = pairs + 2 * static_cast<ptrdiff_t>(i);
        const double x = (p[0] - FalseEasting) / ScaleFactor;
        const double y = (p[1] - FalseNorthing) / ScaleFactor;
        const double rho = std::sqrt(x * x + y * y);
        // The formulas below divide by rho, so a point at the origin is answered directly.
        if (rho <= 2e-12) {
            p[0] = Lon0 * RAD2DEG;
            p[1] = Lat0 * RAD2DEG;
            continue;
        }
        // Angular distance from the origin on the sphere; rho = 2R gives 90 degrees.
        const double cc = 2.0 * std::atan(rho / (2.0 * R));
        const double sinC = std::sin(cc), cosC = std::cos(cc);
        const double chi = std::asin(ClampUnit(SinChi0 * cosC + sinC * CosChi0 * y / rho));
        const double dLam = std::asin(ClampUnit(sinC * (x / rho) / std::cos(chi)));

        // Solve c * [tan(phi/2 + pi/4) * M^(e/2)]^n = tan(chi/2 + pi/4) for phi.
        const double target = std::tan(chi / 2.0 + PI_4);
        // The sphere latitude lies close to the wanted one, which makes it a good first guess. The
        // lambda's own phi hides this one, and it returns the Newton step, value over derivative.
        double phi = chi;
        const bool converged = SolveNewton(phi, [&](double phi) {
            const double sinPhi = std::sin(phi);
            const double m = (1.0 - E * sinPhi) / (1.0 + E * sinPhi);
            const double me = std::pow(m, E / 2.0);
            const double t = std::tan(phi / 2.0 + PI_4);
            const double base = t * me;
            const double fval = C * std::pow(base, N) - target;
            const double cosH = std::cos(phi / 2.0 + PI_4);
            // Chain rule on C * base^N: the bracket, times me, is the derivative of t * me.
            const double deriv = N * C * std::pow(base, N - 1.0) * me *
                                 (1.0 / (2.0 * cosH * cosH) -
                                  t * std::cos(phi) * E2 / (1.0 - E2 * sinPhi * sinPhi));
            return fval / deriv;
        });
        const double lon = (dLam + NLon0) / N * RAD2DEG;
        const double lat = phi * RAD2DEG;
        // Checked before writing, so a failing pair keeps its plane coordinates, though earlier
        // pairs are already converted.
        if (!converged || !std::isfinite(lon) || !std::isfinite(lat)) return PROJ_BADVALUE;
        p[0] = lon;
        p[1] = lat;
    }
    return PROJ_OK;
}

double DoubleStereographic::DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const
{
    return PlaneDistance(x1, y1, x2, y2, dx, dy);
}
