// Ground distances between geographic points, measured in UTM coordinates of
// the zone each piece of the segment lies in.
#pragma once

#include <cstdint>

// One entry of the UTM ellipsoid table.
struct UTMELLIPSOID {
    int32_t Id;
    const char* Name;
    double Axis;        // a, metres
    double EccSquared;  // e squared
};

constexpr int UTM_ELLIPSOID_COUNT = 24;
constexpr int UTM_WGS84 = 23;

// The static table of ellipsoids known to the UTM conversion.
const UTMELLIPSOID* GetUTMEllipsoids();

class UTM {
public:
    UTM() = default;
    explicit UTM(int32_t id) : Id(id) {}

    // The zone of a point and the bounds of its cell (degrees, bounds included).
    static int GetZoneCell(double latitude, double longitude,
                           double* north, double* east, double* south, double* west);
    // The zone and cell the point enters when it moves in the direction (dlat, dlon).
    static int GetZoneCellToward(double latitude, double longitude, double dlat, double dlon,
                                 double* north, double* east, double* south, double* west);
    // UTM coordinates of a point in the given zone, without false northing.
    void LatLonToUTM(double latitude, double longitude, int zone,
                     double* northing, double* easting) const;

    int32_t Id = UTM_WGS84;  // position in the UTM ellipsoid table
};

class UTMR : public UTM {
public:
    UTMR() = default;
    explicit UTMR(int32_t id) : UTM(id) {}

    // Where the straight line (in degrees) from the current point towards the
    // end leaves the cell; false when the current point lies outside the cell
    // or the exit falls outside it.
    static bool ClipToCell(double curLat, double curLon, double endLat, double endLon,
                           double* outLat, double* outLon,
                           double north, double east, double south, double west);
    // Both points in one zone: the north and east components and the length.
    double DistanceInZone(double lat1, double lon1, double lat2, double lon2, int zone,
                          double* dnorth, double* deast) const;
    // Metres between two points, cut at every cell border; -1 when a point is
    // out of range (latitude -80..84, longitude -180..180), with zero components.
    double DistanceXY(double lat1, double lon1, double lat2, double lon2,
                      double* dnorth, double* deast) const;
    double Distance(double lat1, double lon1, double lat2, double lon2) const;

    int32_t Reserved = 0;
};
