/*
 * Checks and stores the ellipsoid and scale that projection objects share, and measures geographic
 * distances by swapping x and y for UTMR's y-first order.
 */
#include "gis/ProjectionBase.h"

int ProjectionBase::SetEllipsoid(double a, double f)
{
    // The negated test also rejects NaN; a flattening of 0, a sphere, is refused too.
    if (!(a > 0.0 && f > 0.0)) return PROJ_BADELLIPSOID;
    if (a == Axis && f == Flattening) return PROJ_OK;
    Axis = a;
    Flattening = f;
    return Initialize();
}

int ProjectionBase::SetScale(double k)
{
    if (!(k > 0.0001 && k <= 10000.0)) return PROJ_BADVALUE;
    ScaleFactor = k;
    return PROJ_OK;
}

double NullProjection::Distance(double x1, double y1, double x2, double y2) const
{
    return UTMR::Distance(y1, x1, y2, x2);
}

double NullProjection::DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const
{
    double dnorth = 0.0, deast = 0.0;
    double d = UTMR::DistanceXY(y1, x1, y2, x2, &dnorth, &deast);
    if (dx) *dx = deast;
    if (dy) *dy = dnorth;
    return d;
}
