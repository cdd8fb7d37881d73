/*
 * Holds the processing settings and moves them between three forms: default values, six indexed
 * text values and a binary record. Text values 0 and 1 are the source and target systems, 2 packs
 * ten numbers into one line, and 3 to 5 are the folders. GetValue and SetValue must agree on these
 * indexes and on the order inside the numbers line, just as Write and Read must agree on the field
 * order. The parser fills a separate structure first, so a malformed line changes no setting.
 */
#include "seedlog/GPSBinDataCfg.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/MemStream.h"
#include "seedlog/RecordTag.h"
#include "foundation/Strings.h"
#include "gis/Ellipsoid.h"
#include "platform/vcl/CLocale.h"

CGPSBinDataCfg::CGPSBinDataCfg() { SetDefaults(); }

CGPSBinDataCfg::CGPSBinDataCfg(const CGPSBinDataCfg& o) : IObjCfg(o)
{
    // Copy leaves the folders out, so they are taken over one by one below.
    SetDefaults();
    Copy(o);
    GBDPath = o.GBDPath;
    TrkPath = o.TrkPath;
    WayPointPath = o.WayPointPath;
}

void CGPSBinDataCfg::SetDefaults()
{
    GFSeedDelay = 9;
    SeedDelay2 = 5;
    CEllipsoidArray table;
    MaxDOP = 15.0f;
    MinSpeed = 1.0f;
    GMTime = -3;
    MaxTrkP2PTime = 16;
    // The pointer belongs to the local table and is valid only inside this function. When the name
    // is not found, both systems keep the ellipsoid they have.
    const CEllipsoid* clarke = table.FindByName("clrk66");
    CProjection* target = CS2CS.GetTarget();
    target->SetType(PRJ_UTM);
    if (clarke) target->SetEllipsoid(*clarke);
    target->SetUTMZone(20, false);
    target->SetName("UTM Argentina.");
    CProjection* source = CS2CS.GetSource();
    source->SetType(PRJ_GEOGRAPHIC);
    if (clarke) source->SetEllipsoid(*clarke);
    source->SetName("WGS84.");
    ComprimirTrack = 0;
    MaxDeltaV = 10.0;
    MaxDeltaH = 10.0;
    MaxDeltaDir = 2.0;
}

void CGPSBinDataCfg::Copy(const CGPSBinDataCfg& o)
{
    if (&o == this) return;
    GFSeedDelay = o.GFSeedDelay;
    SeedDelay2 = o.SeedDelay2;
    MaxDOP = o.MaxDOP;
    MinSpeed = o.MinSpeed;
    GMTime = o.GMTime;
    MaxTrkP2PTime = o.MaxTrkP2PTime;
    CS2CS.Copy(&o.CS2CS);
    ComprimirTrack = o.ComprimirTrack;
    MaxDeltaV = o.MaxDeltaV;
    MaxDeltaH = o.MaxDeltaH;
    MaxDeltaDir = o.MaxDeltaDir;
}

AnsiString CGPSBinDataCfg::GetValue(unsigned index) const
{
    AnsiString s;
    switch (index) {
    case 0: return CS2CS.GetSource()->GetText();
    case 1: return CS2CS.GetTarget()->GetText();
    case 2:
        // The order must match ParseGpsCfgNumbers. The defaults give
        // "9,5,15.0,1.0,-3,16,0,10.0,10.0,2.0". One decimal is kept, so a MinSpeed of 1.04 comes
        // back as 1.0.
        FormatStr(s, "%d,%d,%.1f,%.1f,%d,%d,%d,%.1lf,%.1lf,%.1lf", GFSeedDelay, SeedDelay2, double(MaxDOP),
                  double(MinSpeed), GMTime, MaxTrkP2PTime, ComprimirTrack ? 1 : 0, MaxDeltaV, MaxDeltaH,
                  MaxDeltaDir);
        return s;
    case 3: return GBDPath;
    case 4: return TrkPath;
    case 5: return WayPointPath;
    default: return AnsiString();
    }
}

namespace {

// The cast is needed because isspace is undefined for negative char values, which bytes above 127
// can be.
const char* skipBlanks(const char* p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// One integer as "%d" takes it; saturates instead of overflowing.
bool parseInt(const char*& p, int32_t& out)
{
    p = skipBlanks(p);
    char* end = nullptr;
    errno = 0;
    // strtoll saturates at the 64-bit limits and the tests below narrow that to 32 bits:
    // 3000000000 becomes 2147483647.
    long long v = std::strtoll(p, &end, 10);
    // No digits were consumed, so there is no number here and out keeps its value.
    if (end == p) return false;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    out = int32_t(v);
    p = end;
    return true;
}

bool parseDouble(const char*& p, double& out)
{
    p = skipBlanks(p);
    char* end = nullptr;
    double v = StrToDoubleC(p, &end);
    if (end == p) return false;
    out = v;
    p = end;
    return true;
}

// Blanks are skipped before numbers but not before commas: "9, 5" is accepted and "9 ,5" is not.
bool comma(const char*& p)
{
    if (*p != ',') return false;
    ++p;
    return true;
}

// The delay buffers have 32 slots, so 40 becomes 32 and -1 becomes 0.
int32_t clampDelay(int32_t v) { return v < 0 ? 0 : v > 32 ? 32 : v; }

} // namespace

bool ParseGpsCfgNumbers(const char* text, GpsCfgNumbers& out)
{
    if (!text) return false;
    const char* p = text;
    double f0 = 0, f1 = 0;
    GpsCfgNumbers r{};
    // The && chain reads from left to right and stops at the first mismatch. Slots are numbered by
    // type, not by place in the line: the fifth value, after the two floats, goes to i[2].
    bool ok = parseInt(p, r.i[0]) && comma(p) && parseInt(p, r.i[1]) && comma(p) && parseDouble(p, f0) &&
              comma(p) && parseDouble(p, f1) && comma(p) && parseInt(p, r.i[2]) && comma(p) &&
              parseInt(p, r.i[3]) && comma(p) && parseInt(p, r.i[4]) && comma(p) && parseDouble(p, r.d[0]) &&
              comma(p) && parseDouble(p, r.d[1]) && comma(p) && parseDouble(p, r.d[2]);
    if (!ok) return false;
    r.f[0] = float(f0);
    r.f[1] = float(f1);
    // Assigned only after the whole line has parsed, so on failure the caller's structure is
    // unchanged.
    out = r;
    return true;
}

bool CGPSBinDataCfg::SetValue(const AnsiString& text, unsigned index)
{
    // Empty text is refused for each index, and the setting keeps its value.
    if (text.IsEmpty()) return false;
    switch (index) {
    case 0: return CS2CS.GetSource()->SetText(text);
    case 1: return CS2CS.GetTarget()->SetText(text);
    case 2: {
        GpsCfgNumbers n;
        // The settings are assigned only after this succeeds, so they change together or not at
        // all.
        if (!ParseGpsCfgNumbers(text.c_str(), n)) return false;
        GFSeedDelay = clampDelay(n.i[0]);
        SeedDelay2 = clampDelay(n.i[1]);
        MaxDOP = n.f[0];
        MinSpeed = n.f[1];
        GMTime = n.i[2];
        MaxTrkP2PTime = n.i[3];
        // Any nonzero number switches compression on and is stored as 1.
        ComprimirTrack = n.i[4] != 0 ? 1 : 0;
        MaxDeltaV = n.d[0];
        MaxDeltaH = n.d[1];
        MaxDeltaDir = n.d[2];
        return true;
    }
    case 3: GBDPath = text; return true;
    case 4: TrkPath = text; return true;
    case 5: WayPointPath = text; return true;
    default: return false;
    }
}

bool CGPSBinDataCfg::Write(CMemoryStream& s) const
{
    s.WriteStr("GBDC");
    s.WriteInt(GFSeedDelay).WriteInt(SeedDelay2).WriteFloat(MaxDOP).WriteFloat(MinSpeed);
    s.WriteInt(GMTime).WriteInt(MaxTrkP2PTime).WriteByte(ComprimirTrack ? 1 : 0);
    s.WriteDouble(MaxDeltaV).WriteDouble(MaxDeltaH).WriteDouble(MaxDeltaDir);
    // The folders are part of the record although Copy leaves them out.
    s.WriteString(GBDPath).WriteString(TrkPath).WriteString(WayPointPath);
    CS2CS.GetSource()->Write(s);
    CS2CS.GetTarget()->Write(s);
    return true;
}

bool CGPSBinDataCfg::Read(CMemoryStream& s)
{
    if (!MatchRecordTag(s, "GBDC", 4)) return false;
    // Skips the four tag characters and their NUL. From here the fields must be read in the order
    // and widths that Write uses, as nothing in between marks where a field starts.
    s.ReadPos += 5;
    s.ReadInt(GFSeedDelay).ReadInt(SeedDelay2).ReadFloat(MaxDOP).ReadFloat(MinSpeed);
    s.ReadInt(GMTime).ReadInt(MaxTrkP2PTime).ReadByte(ComprimirTrack);
    s.ReadDouble(MaxDeltaV).ReadDouble(MaxDeltaH).ReadDouble(MaxDeltaDir);
    s.ReadString(GBDPath).ReadString(TrkPath).ReadString(WayPointPath);
    // Source before target, as written; swapping them would exchange the two systems without an
    // error.
    CS2CS.GetSource()->Read(s);
    CS2CS.GetTarget()->Read(s);
    return true;
}
