/*
 * Owns a list of logs and answers for them as a whole: bounding box, record count, seeded area,
 * rebuilding, text export and storage. New logs enter through Append, which numbers them, and
 * removal renumbers those behind the gap, so a log's Index matches its position. SeededArea is a
 * cached sum that goes back to 0 when the list or the tracks change, until GetSeededArea is called
 * again. A log's Enabled flag affects only the box; the other operations here include disabled
 * logs too.
 */
#include "seedlog/GPSBinDataArray.h"

#include <cmath>
#include <new>

#include "foundation/Files.h"
#include "foundation/MemStream.h"
#include "foundation/Strings.h"
#include "platform/vcl/Classes.h"
#include "seedlog/RecordTag.h"

namespace {

// Smallest "GBD " log record: tag, NUL and the enabled byte.
constexpr int64_t kMinLogRecord = 6;

// False for NaN and infinities, and for magnitudes from the largest float upwards, so such values
// never reach the box.
bool Usable(double v) { return std::fabs(v) < 3.4028234663852886e38; }

} // namespace

CGPSBinDataArray::CGPSBinDataArray(CGISObject* parent) : Enabled(1), SeededArea(0.0)
{
    Parent = parent;
}

CGPSBinDataArray::~CGPSBinDataArray() { m_Logs.RemoveAll(); }

// Takes ownership: if the list cannot grow, the log is deleted and null returned. A null argument
// passes straight through, which lets callers hand over a failed allocation unchecked.
CGPSBinData* CGPSBinDataArray::Append(CGPSBinData* log)
{
    if (!log) return nullptr;
    try {
        m_Logs.Add(log);
    } catch (...) {
        delete log;
        return nullptr;
    }
    log->Index = int32_t(GetCount() - 1);
    SeededArea = 0.0;
    NotifyGeometryChanged(this);
    NotifyAttributesChanged(this);
    return log;
}

CGPSBinData* CGPSBinDataArray::AddNew()
{
    return Append(new (std::nothrow) CGPSBinData(this));
}

CGPSBinData* CGPSBinDataArray::AddCopy(const CGPSBinData* source)
{
    CGPSBinData* log = new (std::nothrow) CGPSBinData(this);
    // A null source gives an empty log, the same as AddNew.
    if (log && source) {
        log->Copy(*source);
        log->Parent = this;
        // The copied point set must name the new log as its parent, not the one it was copied
        // from.
        log->Points.Parent = log;
    }
    return Append(log);
}

void CGPSBinDataArray::RemoveAt(uint32_t index) { RemoveRange(index, 1); }

void CGPSBinDataArray::RemoveRange(uint32_t start, uint32_t count)
{
    const uint32_t n = GetCount();
    if (start >= n || count == 0) return;
    // Compared by subtraction because start + count could wrap around. With 5 logs, start 3 and a
    // huge count, 2 are removed.
    if (count > n - start) count = n - start;
    m_Logs.RemoveAt(start, count);
    // Logs before start keep their positions, so renumbering begins at the gap.
    for (uint32_t i = start; i < GetCount(); ++i) m_Logs[i]->Index = int32_t(i);
    SeededArea = 0.0;
    NotifyGeometryChanged(this);
}

void CGPSBinDataArray::RemoveAll()
{
    Reset();
    SeededArea = 0.0;
    m_Logs.RemoveAll();
}

void CGPSBinDataArray::Copy(const CGPSBinDataArray& other)
{
    // Without this test RemoveAll would empty the source before it is read.
    if (&other == this) return;
    RemoveAll();
    for (uint32_t i = 0; i < other.GetCount(); ++i) AddCopy(other.m_Logs[i]);
    Enabled = other.Enabled;
    Name = other.Name;
    SeededArea = other.SeededArea;
    UpdateExtents();
}

void CGPSBinDataArray::UpdateExtents()
{
    SeededArea = 0.0;
    Reset();
    for (uint32_t i = 0; i < GetCount(); ++i) {
        CGPSBinData* log = m_Logs[i];
        if (!log->Enabled) continue;
        CGISTrackLayer& layer = log->Points.TrackLayer;
        layer.Refresh();
        // Written as a negation so that NaN bounds fail too. A layer without both width and height
        // adds nothing to the box.
        if (!(layer.MaxX > layer.MinX && layer.MaxY > layer.MinY)) continue;
        for (double x : {layer.MinX, layer.MaxX}) {
            if (!Usable(x)) continue;
            if (x < MinX) MinX = x;
            if (x > MaxX) MaxX = x;
        }
        for (double y : {layer.MinY, layer.MaxY}) {
            if (!Usable(y)) continue;
            if (y < MinY) MinY = y;
            if (y > MaxY) MaxY = y;
        }
    }
    // If no layer contributed, the flag is left as it is and the box does not count as up to date.
    if (!EmptyNow()) GeometryDirty = 0;
}

int64_t CGPSBinDataArray::GetRecordCount() const
{
    int64_t n = 0;
    for (uint32_t i = 0; i < GetCount(); ++i) n += m_Logs[i]->GetRecordCount();
    return n;
}

bool CGPSBinDataArray::BuildTracks(const GBDPOINT* lower, const GBDPOINT* upper)
{
    SeededArea = 0.0;
    bool any = false;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (m_Logs[i]->Points.BuildTracks(lower, upper)) any = true;
    GeometryDirty = 1;
    return any;
}

bool CGPSBinDataArray::BuildWayPoints(const GBDPOINT* lower, const GBDPOINT* upper)
{
    bool any = false;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (m_Logs[i]->Points.BuildWayPoints(lower, upper)) any = true;
    GeometryDirty = 1;
    return any;
}

double CGPSBinDataArray::GetSeededArea(const CProjection* projection)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < GetCount(); ++i) {
        const double a = m_Logs[i]->Points.GetSeededArea(projection);
        // Leaves out negative and NaN areas, which would spoil the sum: 1200, -1 and 800 give
        // 2000.
        if (a > 0.0) sum += a;
    }
    SeededArea = sum;
    return sum;
}

bool CGPSBinDataArray::ExportTracks(const AnsiString& file)
{
    CStringList lines;
    bool any = false;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (m_Logs[i]->Points.TrackLayer.Export(*lines.GetList()) > 0) any = true;
    if (!any) return false;
    return lines.SaveToFile(ReplaceFileExtension(file, ".trk"));
}

bool CGPSBinDataArray::ExportWayPoints(const AnsiString& file)
{
    CStringList lines;
    bool any = false;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (m_Logs[i]->Points.WayPointLayer.Export(*lines.GetList()) > 0) any = true;
    if (!any) return false;
    return lines.SaveToFile(ReplaceFileExtension(file, ".wpt"));
}

bool CGPSBinDataArray::Write(CMemoryStream& s)
{
    s.WriteStr("GBD ");
    s.WriteByte(Enabled);
    s.WriteString(Name);
    s.WriteDWord(GetCount());
    bool ok = true;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (!m_Logs[i]->Write(s)) ok = false;
    return ok;
}

bool CGPSBinDataArray::Read(CMemoryStream& s)
{
    if (!MatchRecordTag(s, "GBD ", 4)) return false;
    s.ReadPos += 5;
    uint32_t count = 0;
    s.ReadByte(Enabled);
    s.ReadString(Name);
    if (!s.ReadDWord(count)) count = 0;
    // The old logs go only after the tag has matched, so a record of another kind leaves the list
    // intact.
    RemoveAll();
    const int64_t left = int64_t(s.GetSize()) - s.ReadPos;
    bool ok = true;
    // Bounds the loop by the bytes present rather than by the stored number: with 60 bytes left, a
    // count of 1000 becomes 10, and the result is false even if those logs read well.
    if (int64_t(count) > left / kMinLogRecord) {
        // More logs announced than the bytes left could hold: read what is there.
        ok = false;
        count = uint32_t(left / kMinLogRecord);
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The log joins the list before it is read, so after a failure the array keeps the earlier
        // logs and the partly read one.
        CGPSBinData* log = AddNew();
        if (!log) return false;
        if (!log->Read(s)) return false;
    }
    return ok;
}
