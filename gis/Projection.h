// Coordinate systems (kind, ellipsoid, false origin, scale and the kind's
// parameters) with their one-line text form and "PROJ" record, and the
// source-to-target reprojection pair.
#pragma once

#include <cstdint>

#include "gis/Ellipsoid.h"
#include "gis/ProjectionBase.h"
#include "platform/vcl/AnsiString.h"

class CMemoryStream;

// Kinds of coordinate system.
enum {
    PRJ_DSTEREO = 1,       // double stereographic, origin from the text
    PRJ_DSTEREO_2 = 2,     // double stereographic at -66.5, 46.5
    PRJ_DSTEREO_3 = 3,     // double stereographic at -63.0, 47.25
    PRJ_TMERC = 4,         // transverse Mercator, free central meridian
    PRJ_UTM = 5,
    PRJ_MTM = 6,
    PRJ_GEOGRAPHIC = 7,
    PRJ_GEOGRAPHIC_2 = 8
};

class CProjection {
public:
    CProjection();
    CProjection(const CProjection& other);
    CProjection& operator=(const CProjection&) = delete;
    ~CProjection();

    void Reset();
    void Clear() { SetType(PRJ_GEOGRAPHIC); }
    // Resets every value, then builds the projection object of the kind.
    void SetType(int kind);
    void SetName(const AnsiString& name) { Name = name; }
    void SetEllipsoid(const CEllipsoid& ellipsoid);
    bool SetUTMZone(int zone, bool north);
    bool ApplyEllipsoid();

    // The projection object, or the geographic fallback when there is none.
    ProjectionBase* GetProjectionBase();
    const ProjectionBase* GetProjectionBase() const;
    // Ground distance in metres through the projection object; 0 without
    // one. Negative means the points could not be measured.
    double Distance(double x1, double y1, double x2, double y2) const;
    double DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const;

    AnsiString GetText() const;
    // Parses the text form; on failure the system keeps its previous values.
    bool SetText(const AnsiString& text);
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);
    bool Copy(const CProjection* source);
    bool IsEqual(const CProjection* other) const;

    ProjectionBase* Projection;   // owned; null for a kind without one
    AnsiString Name;
    int32_t Type;                 // kind, 1..8
    int32_t Code;
    CEllipsoid Ellipsoid;
    double Axis, Flattening;      // copies of the projection object's values
    double FalseEasting, FalseNorthing, ScaleFactor;
    double Param4;
    // Which parameters the kind takes from a text form or a copy.
    uint8_t UseEllipsoid, UseFalseOrigin, UseScale, UseOrigin, UseUTMZone, UseMTMZone,
        UseCentralMeridian;
    DoubleStereographic* DStereo; // view of the projection object (kinds 1-3)
    double OriginLongitude, OriginLatitude;  // degrees
    TransverseMercator* TMerc;    // view of the projection object (kinds 4-6)
    int32_t UTMZone;
    uint8_t UTMNorth;
    int32_t MTMZone;
    uint8_t MTMFlag;
    double CentralMeridian;       // degrees
    NullProjection Geographic;    // used when there is no projection object

private:
    void CopyBackTM();
};

// A source and a target coordinate system; points go through the inverse of
// the source and the forward of the target, with no datum shift.
class CCS2CS {
public:
    CProjection* GetSource() { return &Source; }
    CProjection* GetTarget() { return &Target; }
    const CProjection* GetSource() const { return &Source; }
    const CProjection* GetTarget() const { return &Target; }
    bool SetSource(const CProjection* p) { return Source.Copy(p); }
    bool SetTarget(const CProjection* p) { return Target.Copy(p); }
    bool Copy(const CCS2CS* other);

    // Reprojects the array of (x, y) pairs in place; on failure the array is
    // left as it was.
    bool Transform(double* pairs, int count) const;
    // Reprojects one point; written back only on success.
    bool Transform(double* x, double* y) const;

    CProjection Source;
    CProjection Target;
};
