/*
 * Builds a coordinate system around one owned projection object, stores it as a line of text, and
 * reprojects points between two such systems. SetType is the base step: it resets everything,
 * makes the object for the kind and sets the Use flags, which decide what Copy and the parser take
 * over. The ellipsoid, false origin and scale are set on the object and mirrored in plain fields.
 * SetText and Read parse into a temporary system before Copy changes the target, and CCS2CS runs
 * the source's inverse, then the target's forward.
 */
#include "gis/Projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/MemStream.h"
#include "gis/NumText.h"
#include "platform/vcl/CLocale.h"

namespace {

// 1-based position of the next c at or after from; 0 when none.
int Find(const AnsiString& s, char c, int from)
{
    for (int i = from < 1 ? 1 : from; i <= s.Length(); ++i)
        if (s[i] == c) return i;
    return 0;
}

// Characters first..last (1-based, inclusive); empty when last < first.
AnsiString Span(const AnsiString& s, int first, int last)
{
    return last < first ? AnsiString() : s.SubString(first, last - first + 1);
}

} // namespace

// The pointers must be null before SetType runs, because Reset deletes Projection; the copy
// constructor delegates here for the same reason.
CProjection::CProjection() : Projection(nullptr), DStereo(nullptr), TMerc(nullptr), Geographic(UTM_WGS84)
{
    Geographic.ScaleFactor = 1.0;
    SetType(PRJ_GEOGRAPHIC);
}

CProjection::CProjection(const CProjection& other) : CProjection()
{
    Copy(&other);
}

CProjection::~CProjection()
{
    Reset();
}

void CProjection::Reset()
{
    // DStereo and TMerc only view the object owned by Projection, so they are cleared and not
    // deleted themselves.
    DStereo = nullptr;
    TMerc = nullptr;
    delete Projection;
    Projection = nullptr;
    Name = "WGS84.";
    Type = PRJ_GEOGRAPHIC;
    Code = 4;
    Ellipsoid.Set(-1, "clrk66", 6378206.4, 1.0 / 294.9786982, "Clarke 1866");
    Axis = Flattening = FalseEasting = FalseNorthing = 0.0;
    ScaleFactor = 1.0;
    Param4 = 1.0;
    OriginLongitude = OriginLatitude = 0.0;
    UTMZone = 30;
    UTMNorth = 0;
    MTMZone = 60;
    MTMFlag = 1;
    CentralMeridian = 0.0;
    UseEllipsoid = UseFalseOrigin = UseScale = UseOrigin = UseUTMZone = UseMTMZone =
        UseCentralMeridian = 0;
}

void CProjection::SetType(int kind)
{
    Reset();
    if (kind >= PRJ_DSTEREO && kind <= PRJ_DSTEREO_3) {
        auto* ds = new DoubleStereographic;
        ds->SetScale(0.999912);
        if (kind == PRJ_DSTEREO_2) ds->SetOrigin(-66.5, 46.5);
        if (kind == PRJ_DSTEREO_3) ds->SetOrigin(-63.0, 47.25);
        Projection = DStereo = ds;
        ApplyEllipsoid();
        OriginLongitude = ds->GetOriginLongitude();
        OriginLatitude = ds->GetOriginLatitude();
        UseEllipsoid = UseFalseOrigin = 1;
        UseOrigin = kind == PRJ_DSTEREO;
    } else if (kind >= PRJ_TMERC && kind <= PRJ_MTM) {
        auto* tm = new TransverseMercator;
        tm->SetScale(0.9999);
        tm->FalseEasting = 304800.0;
        tm->FalseNorthing = 0.0;
        tm->SetCentralMeridian(0.0);
        Projection = TMerc = tm;
        if (kind == PRJ_UTM) tm->SetUTMZone(UTMZone, UTMNorth != 0);
        if (kind == PRJ_MTM) tm->SetMTMZone(MTMZone, MTMFlag != 0);
        ApplyEllipsoid();
        if (kind != PRJ_TMERC) CentralMeridian = tm->GetCentralMeridian();
        UseEllipsoid = 1;
        UseFalseOrigin = UseScale = UseCentralMeridian = kind == PRJ_TMERC;
        UseUTMZone = kind == PRJ_UTM;
        UseMTMZone = kind == PRJ_MTM;
    } else if (kind == PRJ_GEOGRAPHIC || kind == PRJ_GEOGRAPHIC_2) {
        Projection = new NullProjection(UTM_WGS84);
    }
    // Stored last because Reset puts PRJ_GEOGRAPHIC here. An unknown kind, such as 9, is kept too,
    // with Projection left null.
    Type = kind;
}

void CProjection::SetEllipsoid(const CEllipsoid& e)
{
    Ellipsoid.Set(e.Code, e.ShortName, e.Axis, e.Flattening, e.LongName);
    if (Projection) {
        Projection->SetEllipsoid(Ellipsoid.Axis, Ellipsoid.Flattening);
        // Read back rather than taken from e: the object keeps its former pair when the axis or
        // flattening is not above 0.
        Axis = Projection->Axis;
        Flattening = Projection->Flattening;
    }
}

void CProjection::CopyBackTM()
{
    FalseEasting = TMerc->FalseEasting;
    FalseNorthing = TMerc->FalseNorthing;
    CentralMeridian = TMerc->GetCentralMeridian();
}

// Outside PRJ_UTM the zone is refused, yet a transverse Mercator object still has its false origin
// and meridian copied to the fields; Copy calls this for kinds 4 to 6. A zone the object rejects
// leaves UTMZone and UTMNorth unchanged.
bool CProjection::SetUTMZone(int zone, bool north)
{
    if (!TMerc) return false;
    if (!UseUTMZone) {
        CopyBackTM();
        return false;
    }
    if (TMerc->SetUTMZone(zone, north) != PROJ_OK) return false;
    UTMZone = zone;
    UTMNorth = north ? 1 : 0;
    CopyBackTM();
    return true;
}

// Hands the ellipsoid to the object, then refreshes the mirrored fields. This is also how values
// set directly on the object, such as a parsed false origin or scale, reach the fields. The
// origin, meridian and zone are not included, so callers copy those themselves.
bool CProjection::ApplyEllipsoid()
{
    if (!Projection) return false;
    Projection->SetEllipsoid(Ellipsoid.Axis, Ellipsoid.Flattening);
    Axis = Projection->Axis;
    Flattening = Projection->Flattening;
    FalseEasting = Projection->FalseEasting;
    FalseNorthing = Projection->FalseNorthing;
    ScaleFactor = Projection->ScaleFactor;
    return true;
}

// The result stays owned by this system. Reset deletes the projection object, and SetType and Copy
// go through Reset, so do not keep the pointer across them.
ProjectionBase* CProjection::GetProjectionBase()
{
    return Projection ? Projection : &Geographic;
}

const ProjectionBase* CProjection::GetProjectionBase() const
{
    return Projection ? Projection : &Geographic;
}

double CProjection::Distance(double x1, double y1, double x2, double y2) const
{
    return Projection ? Projection->Distance(x1, y1, x2, y2) : 0.0;
}

double CProjection::DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const
{
    return Projection ? Projection->DistanceXY(x1, y1, x2, y2, dx, dy) : 0.0;
}

// A UTM system in zone 19 with UTMNorth 1 ends in [19,1], a geographic one in []. The brackets are
// written even when empty because the parser needs both.
AnsiString CProjection::GetText() const
{
    std::string s = FormatC("%d,%d,\"%s\",{%s},%.11lf,%.11lf,%.11lf,%.11lf", Type, Code, Name.c_str(),
                            Ellipsoid.GetText().c_str(), FalseEasting, FalseNorthing, ScaleFactor, Param4);
    s += ",[";
    switch (Type) {
    case PRJ_DSTEREO:
    case PRJ_DSTEREO_2:
    case PRJ_DSTEREO_3:
        s += FormatC("%.11lf,%.11lf", OriginLongitude, OriginLatitude);
        break;
    case PRJ_TMERC:
        s += FormatC("%.12lf", CentralMeridian);
        break;
    case PRJ_UTM:
        s += FormatC("%d,%d", UTMZone, UTMNorth);
        break;
    case PRJ_MTM:
        s += FormatC("%d,%d", MTMZone, MTMFlag);
        break;
    default:
        break;
    }
    s += "]";
    return AnsiString(std::move(s));
}

// Parses a text form into a freshly constructed system.
static bool ParseProjectionText(const AnsiString& text, CProjection& p)
{
    // Each search starts after the previous mark and a miss passes 0 down the chain, so testing s2
    // covers all six. A name may hold commas or braces, because the search for the opening brace
    // starts after the closing quote.
    const int q1 = Find(text, '"', 1);
    const int q2 = q1 ? Find(text, '"', q1 + 1) : 0;
    const int b1 = q2 ? Find(text, '{', q2 + 1) : 0;
    const int b2 = b1 ? Find(text, '}', b1 + 1) : 0;
    const int s1 = b2 ? Find(text, '[', b2 + 1) : 0;
    const int s2 = s1 ? Find(text, ']', s1 + 1) : 0;
    if (!s2) return false;

    // The offsets drop the commas between the groups: in 5,0,"A",{ the first quote is at 5, so
    // characters 1 to 3 give 5,0.
    const AnsiString leading = Span(text, 1, q1 - 2);
    const AnsiString name = Span(text, q1 + 1, q2 - 1);
    const AnsiString ellText = Span(text, b1 + 1, b2 - 1);
    const AnsiString numbers = Span(text, b2 + 2, s1 - 2);
    const AnsiString params = Span(text, s1 + 1, s2 - 1);

    CEllipsoid ell;
    if (!ell.SetText(ellText)) return false;

    int kind = 0, code = 0;
    CNumScan lead(leading.c_str());
    lead.Int(kind);
    lead.Lit(',');
    lead.Int(code);
    if (!lead.Ok()) return false;
    double fe = 0, fn = 0, k = 0, fourth = 0;
    CNumScan num(numbers.c_str());
    num.Real(fe);
    num.Lit(',');
    num.Real(fn);
    num.Lit(',');
    num.Real(k);
    num.Lit(',');
    num.Real(fourth);
    if (!num.Ok()) return false;

    // SetType resets every field, so it must precede the ellipsoid, code and name. A kind outside
    // 1 to 8 yields no object and is refused.
    p.SetType(kind);
    if (!p.Projection) return false;
    p.SetEllipsoid(ell);
    p.Code = code;
    p.Name = name;
    if (p.UseFalseOrigin) {
        p.Projection->FalseEasting = fe;
        p.Projection->FalseNorthing = fn;
    }
    if (p.UseScale) p.Projection->SetScale(k);

    CNumScan par(params.c_str());
    if (p.DStereo && p.UseOrigin) {
        double lon = 0, lat = 0;
        par.Real(lon);
        par.Lit(',');
        par.Real(lat);
        if (!par.Ok()) return false;
        p.DStereo->SetOrigin(lon, lat);
        p.OriginLongitude = p.DStereo->GetOriginLongitude();
        p.OriginLatitude = p.DStereo->GetOriginLatitude();
    } else if (p.Type == PRJ_TMERC && p.UseCentralMeridian) {
        double cm = 0;
        if (!par.Real(cm)) return false;
        p.TMerc->SetCentralMeridian(cm);
        p.CentralMeridian = p.TMerc->GetCentralMeridian();
    } else if (p.Type == PRJ_UTM) {
        int zone = 0, north = 0;
        par.Int(zone);
        par.Lit(',');
        par.Int(north);
        if (!par.Ok()) return false;
        // Narrowed before use so that the object and the stored byte agree: 256 becomes 0 for
        // both. SetUTMZone stores 1 for any nonzero value, so a 2 is put back afterwards and
        // GetText writes it unchanged.
        const uint8_t hemisphere = static_cast<uint8_t>(north);
        if (!p.SetUTMZone(zone, hemisphere != 0)) return false;
        p.UTMNorth = hemisphere;
    } else if (p.Type == PRJ_MTM) {
        int zone = 0, flag = 0;
        par.Int(zone);
        par.Lit(',');
        par.Int(flag);
        if (!par.Ok()) return false;
        p.MTMZone = zone;
        p.MTMFlag = static_cast<uint8_t>(flag);
        p.TMerc->SetMTMZone(zone, p.MTMFlag != 0);
        p.FalseEasting = p.TMerc->FalseEasting;
        p.FalseNorthing = p.TMerc->FalseNorthing;
        p.CentralMeridian = p.TMerc->GetCentralMeridian();
    }
    p.ApplyEllipsoid();
    return true;
}

bool CProjection::SetText(const AnsiString& text)
{
    // A failed parse can leave the temporary half set; Copy runs only after full success, so this
    // object is not touched before then.
    CProjection parsed;
    if (!ParseProjectionText(text, parsed)) return false;
    return Copy(&parsed);
}

bool CProjection::Write(CMemoryStream& s) const
{
    s.WriteStr("PROJ");
    s.WriteString(GetText());
    return true;
}

bool CProjection::Read(CMemoryStream& s)
{
    if (s.Compare("PROJ", 4) != 0) return false;
    // Skips the four letters just compared and one byte after them.
    s.ReadPos += 5;
    AnsiString text;
    s.ReadString(text);
    return SetText(text);
}

bool CProjection::Copy(const CProjection* src)
{
    if (!src) return false;
    // Without this test SetType would wipe the very values about to be copied.
    if (src == this) return true;
    SetType(src->Type);
    Code = src->Code;
    SetEllipsoid(src->Ellipsoid);
    Name = src->Name;
    if (Projection) {
        if (UseFalseOrigin) {
            Projection->FalseEasting = src->FalseEasting;
            Projection->FalseNorthing = src->FalseNorthing;
            FalseEasting = Projection->FalseEasting;
            FalseNorthing = Projection->FalseNorthing;
        }
        if (UseScale) {
            Projection->SetScale(src->ScaleFactor);
            ScaleFactor = Projection->ScaleFactor;
        }
    }
    if (DStereo && UseOrigin) {
        DStereo->SetOrigin(src->OriginLongitude, src->OriginLatitude);
        OriginLongitude = DStereo->GetOriginLongitude();
        OriginLatitude = DStereo->GetOriginLatitude();
    }
    if (TMerc) {
        if (UseCentralMeridian) {
            TMerc->SetCentralMeridian(src->CentralMeridian);
            CentralMeridian = TMerc->GetCentralMeridian();
        }
        // SetUTMZone has reduced the byte to 0 or 1, so the source's own value is restored for
        // IsEqual, which compares it exactly.
        if (SetUTMZone(src->UTMZone, src->UTMNorth != 0)) UTMNorth = src->UTMNorth;
        if (UseMTMZone) {
            TMerc->SetMTMZone(src->MTMZone, src->MTMFlag != 0);
            MTMZone = src->MTMZone;
            MTMFlag = src->MTMFlag;
            CopyBackTM();
        }
    }
    // The object was already given this ellipsoid by SetEllipsoid, so it is not initialised again;
    // the call only refreshes the fields.
    ApplyEllipsoid();
    return true;
}

// The flattening is compared to the thirteen significant digits that the
// text form keeps, so that a system read back from its text equals the
// system that wrote it.
static bool SameFlattening(double a, double b)
{
    return a == b || std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

bool CProjection::IsEqual(const CProjection* o) const
{
    // Without an object a system equals nothing, not even itself. Names play no part, and below
    // only the parameters of the kind are compared.
    if (!Projection || !o) return false;
    if (Type != o->Type || Code != o->Code || Ellipsoid.Axis != o->Ellipsoid.Axis ||
        !SameFlattening(Ellipsoid.Flattening, o->Ellipsoid.Flattening) || FalseEasting != o->FalseEasting ||
        FalseNorthing != o->FalseNorthing || ScaleFactor != o->ScaleFactor || Param4 != o->Param4)
        return false;
    switch (Type) {
    case PRJ_DSTEREO:
    case PRJ_DSTEREO_2:
    case PRJ_DSTEREO_3:
        return OriginLongitude == o->OriginLongitude && OriginLatitude == o->OriginLatitude;
    case PRJ_TMERC:
        return CentralMeridian == o->CentralMeridian;
    case PRJ_UTM:
        return UTMZone == o->UTMZone && UTMNorth == o->UTMNorth;
    case PRJ_MTM:
        return MTMZone == o->MTMZone && MTMFlag == o->MTMFlag;
    case PRJ_GEOGRAPHIC:
    case PRJ_GEOGRAPHIC_2:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// CCS2CS

bool CCS2CS::Copy(const CCS2CS* other)
{
    if (!other) return false;
    Source.Copy(&other->Source);
    return Target.Copy(&other->Target);
}

bool CCS2CS::Transform(double* pairs, int count) const
{
    const ProjectionBase* src = Source.Projection;
    const ProjectionBase* dst = Target.Projection;
    if (!src || !dst) return false;
    // A count of 0 succeeds even with null pairs, and a negative one fails.
    if (count <= 0) return count == 0;
    if (!pairs) return false;
    const size_t n = static_cast<size_t>(count) * 2;
    std::vector<double> saved;
    try {
        // Inverse works in place, so a failure in Forward would leave the caller with
        // half-converted points; the saved values undo that. If the copy cannot be allocated,
        // nothing has changed yet.
        saved.assign(pairs, pairs + n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (src->Inverse(pairs, count) == PROJ_OK && dst->Forward(pairs, count) == PROJ_OK) return true;
    std::memcpy(pairs, saved.data(), n * sizeof(double));
    return false;
}

bool CCS2CS::Transform(double* x, double* y) const
{
    if (!x || !y) return false;
    const ProjectionBase* src = Source.Projection;
    const ProjectionBase* dst = Target.Projection;
    if (!src || !dst) return false;
    // A local pair lets either step fail without touching x or y, so no saved copy is needed.
    double p[2] = {*x, *y};
    if (src->Inverse(p, 1) != PROJ_OK || dst->Forward(p, 1) != PROJ_OK) return false;
    *x = p[0];
    *y = p[1];
    return true;
}
