// Projection objects: geographic coordinates (longitude, latitude in degrees)
// to plane coordinates in metres and back, in place on arrays of (x, y)
// pairs, and ground distances measured in the projection's own coordinates.
#pragma once

#include <cmath>

#include "gis/UTM.h"

// Result codes of the projection operations.
enum {
    PROJ_OK = 0,
    PROJ_OUTOFRANGE = 1,    // a point outside the transverse Mercator range
    PROJ_BADELLIPSOID = 2,  // axis or flattening not above 0
    PROJ_BADVALUE = 3,      // scale, origin or zone out of range; no solution
    PROJ_NOTINIT = 4        // inverse asked before an ellipsoid was applied
};

constexpr double DEG2RAD = 0.017453292519943295;
constexpr double RAD2DEG = 57.29577951308232;
constexpr double PI_4 = 0.78539816339744828;

class ProjectionBase {
public:
    ProjectionBase() = default;
    ProjectionBase(const ProjectionBase&) = delete;
    ProjectionBase& operator=(const ProjectionBase&) = delete;
    virtual ~ProjectionBase() = default;

    virtual int Initialize() { return PROJ_OK; }
    virtual int Forward(double* pairs, int count) const = 0;
    virtual int Inverse(double* pairs, int count) const = 0;
    // Ground distance in metres between two points in this projection's
    // coordinates; by default DistanceXY without the components.
    virtual double Distance(double x1, double y1, double x2, double y2) const
    {
        return DistanceXY(x1, y1, x2, y2, nullptr, nullptr);
    }
    virtual double DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const = 0;

    // 2 unless a > 0 and f > 0; 0 when unchanged; else stores both and initialises.
    int SetEllipsoid(double a, double f);
    // 3 unless 0.0001 < k <= 10000.
    int SetScale(double k);

    double Axis = 0.0;          // a, metres
    double Flattening = 0.0;    // f
    double FalseEasting = 0.0;
    double FalseNorthing = 0.0;
    double ScaleFactor = 1.0;   // k0

protected:
    // Plane distance with its east and north components (either may be null).
    static double PlaneDistance(double x1, double y1, double x2, double y2, double* dx, double* dy)
    {
        const double ex = x2 - x1, ny = y2 - y1;
        if (dx) *dx = ex;
        if (dy) *dy = ny;
        return std::sqrt(ex * ex + ny * ny);
    }

    // Newton's method from x: step(x) answers f(x) / f'(x). True once a step is
    // at most 2e-12; false on NaN or after 30 steps, so damaged input cannot
    // loop for ever.
    template <class Step>
    static bool SolveNewton(double& x, Step step)
    {
        for (int it = 0; it < 30; ++it) {
            const double d = step(x);
            if (std::isnan(d)) return false;
            x -= d;
            if (std::fabs(d) <= 2e-12) return true;
        }
        return false;
    }
};

// Geographic coordinates: no transformation; distances through UTM zones on
// the UTM table's "WGS-84".
class NullProjection : public ProjectionBase, public UTMR {
public:
    NullProjection() : UTMR(UTM_WGS84) {}
    explicit NullProjection(int32_t utmId) : UTMR(utmId) {}

    int Initialize() override { return PROJ_BADVALUE; }
    int Forward(double*, int) const override { return PROJ_OK; }
    int Inverse(double*, int) const override { return PROJ_OK; }
    // Ground distance; negative when a point is out of range.
    double Distance(double x1, double y1, double x2, double y2) const override;
    double DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const override;
};

// Oblique stereographic projection on the Gauss conformal sphere.
class DoubleStereographic : public ProjectionBase {
public:
    int Initialize() override;
    int Forward(double* pairs, int count) const override;
    int Inverse(double* pairs, int count) const override;
    double DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const override;

    int SetOrigin(double longitude, double latitude);
    double GetOriginLongitude() const { return Lon0 * RAD2DEG; }
    double GetOriginLatitude() const { return Lat0 * RAD2DEG; }

    double E2 = 0.0;      // e squared
    double E = 0.0;       // e
    double Lon0 = 0.0;    // origin longitude, radians
    double Lat0 = 0.0;    // origin latitude, radians
    double R = 0.0;       // conformal-sphere radius, metres
    double N = 0.0;       // exponent n
    double C = 0.0;       // constant c
    double NLon0 = 0.0;   // n * origin longitude
    double Chi0 = 0.0;    // conformal origin latitude
    double SinChi0 = 0.0;
    double CosChi0 = 0.0;
};

// Transverse Mercator of this system: the northing is the meridian arc and
// the easting is linear in longitude at each latitude, scaled by the series
// easting at three degrees from the central meridian.
class TransverseMercator : public ProjectionBase {
public:
    int Initialize() override;
    int Forward(double* pairs, int count) const override;
    int Inverse(double* pairs, int count) const override;
    double DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const override;

    int SetCentralMeridian(double degrees);
    double GetCentralMeridian() const { return Lon0 * RAD2DEG; }
    int SetUTMZone(int zone, bool north);
    int SetMTMZone(int zone, bool flag);

    // Meridian arc M(phi) in metres, and the easting offset s(phi) of three
    // degrees without the false easting.
    double MeridianArc(double phi) const;
    double ThreeDegreeEasting(double phi) const;

    double E2 = 0.0;     // e squared
    double Ep2 = 0.0;    // e' squared
    double E1 = 0.0;     // e1
    double Lon0 = 0.0;   // central meridian, radians
    double A0 = 0.0, A2 = 0.0, A4 = 0.0, A6 = 0.0, A8 = 0.0;
};
