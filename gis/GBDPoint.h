// The point record of a seeding log. The decoders fill it, the point set keeps
// its records in one block and stores them byte for byte in project files, the
// ".txt" dump fills it line by line, and tracks and waypoints are built from it.
// Because it is stored raw, its layout is a file format: 132 bytes,
// little-endian, no gaps.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct GBDPOINT {
    int32_t Kind;       // 1 seeding point, 2 position only, 3 marked position, 0 short text line
    int32_t PointType;  // 1, 6, 7 fine grain; 2, 5 coarse; 3 fix group; 0 none
    double Y;           // latitude (degrees) or northing (metres)
    double X;           // longitude (degrees) or easting (metres)
    uint32_t Seconds;   // seconds of the local day
    int32_t Day;        // days since 30 December 1899
    float Altitude;
    float Speed;  // km/h
    int32_t SatFix;
    int32_t SatView;
    int32_t FixMode;  // 0 "No Fix", 1 "GPS SPP", 2 "DGPS SPP", 3 "GPS SPS"
    float Dop1;
    float Dop2;
    float PDop;
    int32_t GpsExtra;
    int32_t Extra1;
    int32_t Extra2;
    uint32_t Alarm;
    uint32_t Extra3;
    uint32_t Extra4;
    uint32_t Extra5;
    uint32_t Extra6;
    uint32_t Seed;
    uint32_t RPM;
    uint32_t Fert1;
    uint32_t Fert2;
    uint32_t Extra7;
    uint32_t PrescId;
    uint32_t PrescSeed;
    uint32_t PrescFert1;
    uint32_t PrescFert2;
};
#pragma pack(pop)

static_assert(sizeof(GBDPOINT) == 132, "GBDPOINT is a stored record of 132 bytes");
static_assert(offsetof(GBDPOINT, Kind) == 0);
static_assert(offsetof(GBDPOINT, PointType) == 4);
static_assert(offsetof(GBDPOINT, Y) == 8);
static_assert(offsetof(GBDPOINT, X) == 16);
static_assert(offsetof(GBDPOINT, Seconds) == 24);
static_assert(offsetof(GBDPOINT, Day) == 28);
static_assert(offsetof(GBDPOINT, Altitude) == 32);
static_assert(offsetof(GBDPOINT, Speed) == 36);
static_assert(offsetof(GBDPOINT, SatFix) == 40);
static_assert(offsetof(GBDPOINT, SatView) == 44);
static_assert(offsetof(GBDPOINT, FixMode) == 48);
static_assert(offsetof(GBDPOINT, Dop1) == 52);
static_assert(offsetof(GBDPOINT, Dop2) == 56);
static_assert(offsetof(GBDPOINT, PDop) == 60);
static_assert(offsetof(GBDPOINT, GpsExtra) == 64);
static_assert(offsetof(GBDPOINT, Extra1) == 68);
static_assert(offsetof(GBDPOINT, Extra2) == 72);
static_assert(offsetof(GBDPOINT, Alarm) == 76);
static_assert(offsetof(GBDPOINT, Extra3) == 80);
static_assert(offsetof(GBDPOINT, Extra4) == 84);
static_assert(offsetof(GBDPOINT, Extra5) == 88);
static_assert(offsetof(GBDPOINT, Extra6) == 92);
static_assert(offsetof(GBDPOINT, Seed) == 96);
static_assert(offsetof(GBDPOINT, RPM) == 100);
static_assert(offsetof(GBDPOINT, Fert1) == 104);
static_assert(offsetof(GBDPOINT, Fert2) == 108);
static_assert(offsetof(GBDPOINT, Extra7) == 112);
static_assert(offsetof(GBDPOINT, PrescId) == 116);
static_assert(offsetof(GBDPOINT, PrescSeed) == 120);
static_assert(offsetof(GBDPOINT, PrescFert1) == 124);
static_assert(offsetof(GBDPOINT, PrescFert2) == 128);

// Fine grain is decided by the point type alone; every other value is coarse.
inline bool IsFineGrain(const GBDPOINT& p) {
    return p.PointType == 1 || p.PointType == 6 || p.PointType == 7;
}
