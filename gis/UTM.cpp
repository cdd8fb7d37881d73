// UTM zones and cells, the latitude-longitude to UTM series, and distances
// measured piece by piece in the zone of each cell a segment crosses.
#include "gis/UTM.h"

#include <cmath>

#include "gis/ProjectionBase.h"

namespace {

// LatLonToUTM picks an entry by its position, so the order must stay as it is and UTM_WGS84 must
// keep pointing at the last row.
const UTMELLIPSOID kEllipsoids[UTM_ELLIPSOID_COUNT] = {
    {-1, "Placeholder", 0, 0},
    {1, "Airy", 6377563.0, 0.00667054},
    {2, "Australian National", 6378160.0, 0.006694542},
    {3, "Bessel 1841", 6377397.0, 0.006674372},
    {4, "Bessel 1841 (Nambia) ", 6377484.0, 0.006674372},
    {5, "Clarke 1866", 6378206.0, 0.006768658},
    {6, "Clarke 1880", 6378249.0, 0.006803511},
    {7, "Everest", 6377276.0, 0.006637847},
    {8, "Fischer 1960 (Mercury) ", 6378166.0, 0.006693422},
    {9, "Fischer 1968", 6378150.0, 0.006693422},
    {10, "GRS 1967", 6378160.0, 0.006694605},
    {11, "GRS 1980", 6378137.0, 0.00669438},
    {12, "Helmert 1906", 6378200.0, 0.006693422},
    {13, "Hough", 6378270.0, 0.00672267},
    {14, "International", 6378388.0, 0.00672267},
    {15, "Krassovsky", 6378245.0, 0.006693422},
    {16, "Modified Airy", 6377340.0, 0.00667054},
    {17, "Modified Everest", 6377304.0, 0.006637847},
    {18, "Modified Fischer 1960", 6378155.0, 0.006693422},
    {19, "South American 1969", 6378160.0, 0.006694542},
    {20, "WGS 60", 6378165.0, 0.006693422},
    {21, "WGS 66", 6378145.0, 0.006694542},
    {22, "WGS-72", 6378135.0, 0.006694318},
    {23, "WGS-84", 6378137.0, 0.00669438},
};

// Bounds the walk in DistanceXY: the 80th step measures whatever remains in its own zone, so the
// loop ends even if rounding keeps it from arriving.
constexpr int kMaxWalkSteps = 80;
constexpr double kNudge = 2.777777777777778e-6;  // a hundredth of an arc-second

// Rounds toward zero, not down, which is why GetZoneCell treats southern latitudes in a branch of
// their own.
double Trunc(double v) { return std::trunc(v); }

// For example, 190 becomes 370 - 360 - 180 = -170, and 180 itself becomes -180.
double NormaliseLongitude(double lon)
{
    return (lon + 180.0) - Trunc((lon + 180.0) / 360.0) * 360.0 - 180.0;
}

// Borders count as inside, so a point on a shared border is in both cells. The walk relies on
// this, since ClipToCell ends its pieces on borders.
bool InCell(double lat, double lon, double north, double east, double south, double west)
{
    return lat >= south && lat <= north && lon >= west && lon <= east;
}

} // namespace

const UTMELLIPSOID* GetUTMEllipsoids()
{
    return kEllipsoids;
}

// Longitude -70 gives Trunc(110 / 6) + 1 = zone 19 with bounds -72 and -66. The regular grid is
// worked out first and the northern exceptions then overwrite it. Each output pointer may be null.
int UTM::GetZoneCell(double latitude, double longitude,
                     double* north, double* east, double* south, double* west)
{
    const double L = NormaliseLongitude(longitude);
    int zone = static_cast<int>(Trunc((L + 180.0) / 6.0)) + 1;
    double w = Trunc((L + 180.0) / 6.0) * 6.0 - 180.0;
    double e = Trunc((L + 186.0) / 6.0) * 6.0 - 180.0;
    double s, n;
    // The outermost rows are twelve degrees high instead of eight, so they cannot come from the
    // division by 8 below.
    if (latitude >= 72.0) {
        s = 72.0;
        n = 84.0;
    } else if (latitude <= -72.0) {
        s = -84.0;
        n = -72.0;
    } else if (latitude >= 0.0) {
        s = Trunc(latitude / 8.0) * 8.0;
        n = Trunc((latitude + 8.0) / 8.0) * 8.0;
    } else {
        // Shifting by 8 makes up for rounding toward zero: latitude -10 gives Trunc(-2.25) * 8 =
        // -16 and Trunc(-1.25) * 8 = -8. A latitude exactly on -8 gets the cell to its south,
        // whereas 8 gets the one to its north.
        s = Trunc((latitude - 8.0) / 8.0) * 8.0;
        n = Trunc(latitude / 8.0) * 8.0;
    }
    // Off southern Norway zone 32 is widened westward to 3 degrees, so latitude 60, longitude 5 is
    // in zone 32, not 31.
    if (latitude >= 56.0 && latitude < 64.0 && L >= 3.0 && L < 12.0) {
        zone = 32;
        s = 56.0;
        n = 64.0;
        w = 3.0;
        e = 12.0;
    }
    // Around Svalbard four wide zones replace seven, and 32, 34 and 36 are not used: longitude 10
    // falls in zone 33, which runs from 9 to 21.
    if (latitude >= 72.0 && latitude < 84.0) {
        if (L >= 0.0 && L < 9.0) {
            zone = 31; w = 0.0; e = 9.0;
        } else if (L >= 9.0 && L < 21.0) {
            zone = 33; w = 9.0; e = 21.0;
        } else if (L >= 21.0 && L < 33.0) {
            zone = 35; w = 21.0; e = 33.0;
        } else if (L >= 33.0 && L < 42.0) {
            zone = 37; w = 33.0; e = 42.0;
        }
    }
    if (north) *north = n;
    if (east) *east = e;
    if (south) *south = s;
    if (west) *west = w;
    return zone;
}

// GetZoneCell settles a border point by rounding alone, which may name the cell being left. At
// latitude 50, longitude 6, it gives zone 32; for a segment heading west this method probes just
// short of 6 and gives zone 31.
int UTM::GetZoneCellToward(double latitude, double longitude, double dlat, double dlon,
                           double* north, double* east, double* south, double* west)
{
    double n, e, s, w;
    int zone = GetZoneCell(latitude, longitude, &n, &e, &s, &w);
    const double L = NormaliseLongitude(longitude);
    // A border matters only when the movement crosses it; running along one keeps the first
    // choice. The exact comparison works because ClipToCell copies the edge value into its result
    // instead of computing it.
    const bool onLatBound = dlat != 0.0 && (latitude == n || latitude == s);
    const bool onLonBound = dlon != 0.0 && (L == e || L == w);
    if (onLatBound || onLonBound) {
        double lat2, lon2;
        // The larger component takes the whole nudge and the other is scaled to keep the
        // direction, so the divisor is never the smaller of the two.
        if (dlon * dlon > dlat * dlat) {
            const double h = dlon > 0.0 ? kNudge : -kNudge;
            lat2 = latitude + dlat * h / dlon;
            lon2 = longitude + h;
        } else {
            const double h = dlat > 0.0 ? kNudge : -kNudge;
            lat2 = latitude + h;
            lon2 = longitude + dlon * h / dlat;
        }
        // The nudged point serves only to choose the cell; the caller's position is not moved.
        zone = GetZoneCell(lat2, lon2, &n, &e, &s, &w);
    }
    if (north) *north = n;
    if (east) *east = e;
    if (south) *south = s;
    if (west) *west = w;
    return zone;
}

// The zone is the caller's choice and need not contain the point, which lets both ends of a piece
// share one grid. Northings are negative south of the equator, so differences across it stay
// continuous. Either output may be null.
void UTM::LatLonToUTM(double latitude, double longitude, int zone, double* northing, double* easting) const
{
    // An Id outside the table falls back to WGS-84 instead of reading past the array.
    const UTMELLIPSOID& el = kEllipsoids[Id >= 0 && Id < UTM_ELLIPSOID_COUNT ? Id : UTM_WGS84];
    const double a = el.Axis, e2 = el.EccSquared;
    const double e4 = e2 * e2, e6 = e4 * e2;
    const double k0 = 0.9996;
    const double ep2 = e2 / (1.0 - e2);
    const double L = NormaliseLongitude(longitude);
    const double cm = 6.0 * zone - 183.0;
    const double phi = latitude * DEG2RAD;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi), tanPhi = std::tan(phi);
    const double N = a / std::sqrt(1.0 - e2 * sinPhi * sinPhi);
    const double T = tanPhi * tanPhi;
    const double C = ep2 * cosPhi * cosPhi;
    const double A = cosPhi * (L - cm) * DEG2RAD;
    // Metres along the meridian from the equator to phi, the part of the northing that does not
    // depend on longitude.
    const double M = a * ((1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0) * phi -
                          (3.0 * e2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0) * std::sin(2.0 * phi) +
                          (15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0) * std::sin(4.0 * phi) -
                          (35.0 * e6 / 3072.0) * std::sin(6.0 * phi));
    const double A2 = A * A, A3 = A2 * A, A4 = A3 * A, A5 = A4 * A, A6 = A5 * A;
    if (easting)
        *easting = k0 * N * (A + (1.0 - T + C) * A3 / 6.0 +
                             (5.0 - 18.0 * T + T * T + 72.0 * C - 58.0 * ep2) * A5 / 120.0) +
                   500000.0;
    if (northing)
        *northing = k0 * (M + N * tanPhi *
                                  (A2 / 2.0 + (5.0 - T + 9.0 * C + 4.0 * C * C) * A4 / 24.0 +
                                   (61.0 - 58.0 * T + T * T + 600.0 * C - 330.0 * ep2) * A6 / 720.0));
}

// The outputs are set on every path, also when it returns false: a start outside the cell returns
// the start itself, which DistanceXY recognises as no progress.
bool UTMR::ClipToCell(double curLat, double curLon, double endLat, double endLon,
                      double* outLat, double* outLon,
                      double north, double east, double south, double west)
{
    *outLat = curLat;
    *outLon = curLon;
    if (!InCell(curLat, curLon, north, east, south, west)) return false;
    *outLat = endLat;
    *outLon = endLon;
    if (InCell(endLat, endLon, north, east, south, west)) return true;
    const double dlat = endLat - curLat;
    const double dlon = endLon - curLon;
    // The signs of the movement leave one latitude edge and one longitude edge through which the
    // line can go out.
    const double latEdge = dlat >= 0.0 ? north : south;
    const double lonEdge = dlon >= 0.0 ? east : west;
    if (dlat == 0.0) {
        *outLat = curLat;
        *outLon = lonEdge;
    } else if (dlon == 0.0) {
        *outLat = latEdge;
        *outLon = curLon;
    } else {
        *outLon = lonEdge;
        *outLat = curLat + dlat * (lonEdge - curLon) / dlon;
        // The longitude edge is tried first and dropped if the line has already passed the top or
        // bottom. In a cell of latitude 0 to 8 and longitude 0 to 6, going from (1, 1) towards
        // (21, 11) meets longitude 6 at latitude 11, so the exit becomes latitude 8 at longitude 1
        // + 10 * 7 / 20 = 4.5.
        if (*outLat < south || *outLat > north) {
            *outLat = latEdge;
            *outLon = curLon + dlon * (latEdge - curLat) / dlat;
            if (*outLon < west || *outLon > east) return false;
        }
    }
    return true;
}

double UTMR::DistanceInZone(double lat1, double lon1, double lat2, double lon2, int zone,
                            double* dnorth, double* deast) const
{
    double n1, e1, n2, e2;
    LatLonToUTM(lat1, lon1, zone, &n1, &e1);
    LatLonToUTM(lat2, lon2, zone, &n2, &e2);
    const double dn = n2 - n1, de = e2 - e1;
    if (dnorth) *dnorth = dn;
    if (deast) *deast = de;
    return std::sqrt(de * de + dn * dn);
}

// When both ends share a cell one measurement is enough; otherwise the segment is walked cell by
// cell. The result is the length of the summed north and east components, not the sum of the piece
// lengths.
double UTMR::DistanceXY(double lat1, double lon1, double lat2, double lon2,
                        double* dnorth, double* deast) const
{
    double sumN = 0.0, sumE = 0.0;
    if (dnorth) *dnorth = 0.0;
    if (deast) *deast = 0.0;
    auto inRange = [](double lat, double lon) {
        return lat >= -80.0 && lat <= 84.0 && lon >= -180.0 && lon <= 180.0;
    };
    // NaN fails these comparisons as well and returns -1.
    if (!inRange(lat1, lon1) || !inRange(lat2, lon2)) return -1.0;

    const double dlat = lat2 - lat1, dlon = lon2 - lon1;
    double n, e, s, w;
    int zone = GetZoneCellToward(lat1, lon1, dlat, dlon, &n, &e, &s, &w);
    if (InCell(lat2, lon2, n, e, s, w)) {
        const double d = DistanceInZone(lat1, lon1, lat2, lon2, zone, &sumN, &sumE);
        if (dnorth) *dnorth = sumN;
        if (deast) *deast = sumE;
        return d;
    }

    // From longitude 5 to 13 along latitude 50 the pieces are 5 to 6 in zone 31, 6 to 12 in zone
    // 32 and 12 to 13 in zone 33. The direction stays that of the whole segment, so each border
    // point resolves to the cell ahead.
    double curLat = lat1, curLon = lon1;
    for (int step = 0;; ++step) {
        zone = GetZoneCellToward(curLat, curLon, dlat, dlon, &n, &e, &s, &w);
        double pn = 0.0, pe = 0.0;
        double nextLat, nextLon;
        // The return value is not needed, because a lack of progress shows in the next point.
        ClipToCell(curLat, curLon, lat2, lon2, &nextLat, &nextLon, n, e, s, w);
        // A step that gets nowhere, or the last step allowed, measures the
        // rest of the segment in the current zone.
        const bool stuck = nextLat == curLat && nextLon == curLon;
        if (stuck || step + 1 >= kMaxWalkSteps) {
            DistanceInZone(curLat, curLon, lat2, lon2, zone, &pn, &pe);
            sumN += pn;
            sumE += pe;
            break;
        }
        DistanceInZone(curLat, curLon, nextLat, nextLon, zone, &pn, &pe);
        sumN += pn;
        sumE += pe;
        curLat = nextLat;
        curLon = nextLon;
        // Reaching the end in either coordinate is enough, as both arrive together on a straight
        // line; a coordinate that does not change is not tested.
        if ((dlat > 0.0 && curLat >= lat2) || (dlat < 0.0 && curLat <= lat2) ||
            (dlon > 0.0 && curLon >= lon2) || (dlon < 0.0 && curLon <= lon2))
            break;
    }
    if (dnorth) *dnorth = sumN;
    if (deast) *deast = sumE;
    return std::sqrt(sumE * sumE + sumN * sumN);
}

// Passes on the -1 for points out of range, so callers must check for it before adding distances
// up.
double UTMR::Distance(double lat1, double lon1, double lat2, double lon2) const
{
    return DistanceXY(lat1, lon1, lat2, lon2, nullptr, nullptr);
}
