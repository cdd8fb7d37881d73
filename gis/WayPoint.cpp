/*
 * Keeps named positions in a growable, owning list of pointers with a bounding box, moves them
 * between coordinate systems and writes them as text lines. A point record enters through
 * AddPoint, which grows the list by way of Add, SetCount and Resize, fills the new waypoint and
 * widens the box. Slots from m_nCount up to m_nCapacity are kept null, and waypoints leave through
 * DeleteFrom. A coordinate written directly does not touch the box, which is rebuilt by
 * UpdateExtents, either from Refresh while GeometryDirty is set or at the end of a reprojection.
 */
#include "gis/WayPoint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Memory.h"
#include "gis/GisUtil.h"
#include "gis/Projection.h"
#include "gis/Zoom.h"
#include "platform/vcl/Classes.h"

// ---------------------------------------------------------------------------
// DWayPoint

DWayPoint::DWayPoint(CGISObject* parent) : CTextFmt(parent), SymbolFont(this) { Type = GISOBJ_WAYPOINT; }

bool DWayPoint::SetFromRecord(const GBDPOINT* record, const AnsiString& name, int sourceIndex)
{
    // A null record changes nothing and sends no notification.
    if (!record) return false;
    SourceIndex = sourceIndex;
    Name = name;
    x = record->X;
    y = record->Y;
    Altitude = record->Altitude;
    Speed = record->Speed;
    Seconds = record->Seconds;
    Day = record->Day;
    Reserved = 0;
    NotifyAttributesChanged(this, 0);
    NotifyGeometryChanged(this, 0);
    SymbolFont.Font->Name = "Symbol";
    Symbol = WAYPOINT_DEFAULT_SYMBOL;
    return true;
}

void DWayPoint::SetName(const AnsiString& name)
{
    if (name == Name) return;
    Name = name;
    NotifyAttributesChanged(this, 0);
}

void DWayPoint::Copy(const DWayPoint& source)
{
    if (&source == this) return;
    x = source.x;
    y = source.y;
    Altitude = source.Altitude;
    Speed = source.Speed;
    Seconds = source.Seconds;
    Day = source.Day;
    *SymbolFont.Font = *source.SymbolFont.Font;
    SymbolFont.BackColor = source.SymbolFont.BackColor;
    SymbolFont.FrameColor = source.SymbolFont.FrameColor;
    SymbolFont.FrameWidth = source.SymbolFont.FrameWidth;
    Symbol = source.Symbol;
    Name = source.Name;
    SourceIndex = source.SourceIndex;
    Reserved = source.Reserved;
    Selected = source.Selected;
}

bool DWayPoint::Reproject(const CCS2CS& transform)
{
    // The transform works on copies, so a failure leaves the old position in place and only sets
    // the error status.
    double nx = x, ny = y;
    if (!transform.Transform(&nx, &ny)) {
        SetStatus(GISSTATUS_ERROR);
        return false;
    }
    x = nx;
    y = ny;
    NotifyGeometryChanged(this, 0);
    return true;
}

// The edges of the window count as inside. The view is not const because reading its window may
// first recompute a dirty axis.
bool DWayPoint::IsVisible(CZoom& view) const
{
    return view.GetVisibleMinX() <= x && x <= view.GetVisibleMaxX() && view.GetVisibleMinY() <= y &&
           y <= view.GetVisibleMaxY();
}

// The two corners may come in any order, as from a drag up or to the left. A waypoint outside the
// visible window is not hit even if the rectangle covers it.
bool DWayPoint::HitTest(double x1, double y1, double x2, double y2, CZoom& view) const
{
    return IsVisible(view) && std::min(x1, x2) <= x && x <= std::max(x1, x2) && std::min(y1, y2) <= y &&
           y <= std::max(y1, y2);
}

uint32_t DWayPoint::GetTimeParts(int& hours, int& minutes, int& seconds) const
{
    SplitTimeOfDay(Seconds, hours, minutes, seconds);
    return Seconds;
}

int32_t DWayPoint::GetDateParts(int& year, int& month, int& day) const
{
    SplitDayNumber(Day, year, month, day);
    return Day;
}

AnsiString DWayPoint::GetText() const
{
    int h, m, s, yy, mo, d;
    GetTimeParts(h, m, s);
    GetDateParts(yy, mo, d);
    // A NUL symbol would end the line early; such a waypoint shows the
    // default symbol instead.
    const char symbol = char(Symbol ? Symbol : WAYPOINT_DEFAULT_SYMBOL);
    AnsiString t;
    t.sprintf("%.8lf,%.8lf,%.8lf,%.8lf,%02d:%02d:%02d,%02d/%02d/%04d,%d,%c,\"%s\"", x, y, Altitude, Speed, h, m,
              s, d, mo, yy, Reserved, symbol, Name.c_str());
    return t;
}

bool DWayPoint::Export(TStringList& lines) const
{
    lines.Add(GetText());
    lines.Add(SymbolFont.GetText());
    lines.Add(CTextFmt::GetText());
    return true;
}

// ---------------------------------------------------------------------------
// DWayPointArray

DWayPointArray::DWayPointArray(CGISObject* parent) : CGISObject(parent, GISOBJ_WAYPOINTARRAY)
{
    ResetExtents();
    GeometryDirty = 0;
}

DWayPointArray::~DWayPointArray()
{
    // The callbacks go first, so that nothing done while the waypoints are deleted can call a
    // listener of a list that is being destroyed.
    OnGeometryChanged = nullptr;
    OnAttributesChanged = nullptr;
    DeleteFrom(0);
    if (m_pItems) MemFree(m_pItems);
    m_pItems = nullptr;
}

// The empty box is inside out, with each minimum above its maximum, so the first coordinate
// compared replaces both bounds and no separate flag for "empty" is needed.
void DWayPointArray::ResetExtents()
{
    MaxX = MaxY = -3.4028234663852886e38;
    MinX = MinY = 3.4028234663852886e38;
}

// Deletes the waypoints from index n on and leaves the capacity alone; n at or above the count
// does nothing.
void DWayPointArray::DeleteFrom(uint32_t n)
{
    for (uint32_t i = n; i < m_nCount; ++i) {
        DWayPoint* w = m_pItems[i];
        m_pItems[i] = nullptr;
        if (!w) continue;
        // The waypoint is cut off from its parent and listeners before the delete, so its
        // destruction cannot reach back into the list.
        w->Parent = nullptr;
        w->OnGeometryChanged = nullptr;
        w->OnAttributesChanged = nullptr;
        delete w;
    }
    if (m_nCount > n) m_nCount = n;
}

void DWayPointArray::RemoveAll()
{
    DeleteFrom(0);
    if (m_pItems) MemFree(m_pItems);
    m_pItems = nullptr;
    m_nCount = m_nCapacity = 0;
    ResetExtents();
    GeometryDirty = 0;
}

// Changes the capacity only. When shrinking, the caller must already have deleted the waypoints
// from n on, since their pointers are dropped with the block. On failure the pointer and capacity
// stay as they were.
bool DWayPointArray::Resize(uint32_t n)
{
    // The size is computed in 64 bits because the product can exceed a 32-bit size_t: 2^30
    // pointers of 4 bytes are 2^32 bytes.
    const uint64_t bytes = uint64_t(n) * sizeof(DWayPoint*);
    if (bytes > kMemMaxRequest) return false;
    void* p = MemRealloc(m_pItems, size_t(bytes));
    if (!p) return false;
    m_pItems = static_cast<DWayPoint**>(p);
    // New slots are cleared because DeleteFrom and the loops over the list test for null.
    if (n > m_nCapacity) std::memset(m_pItems + m_nCapacity, 0, size_t(n - m_nCapacity) * sizeof(DWayPoint*));
    m_nCapacity = n;
    return true;
}

bool DWayPointArray::SetCapacity(uint32_t n)
{
    if (n == m_nCount && n == m_nCapacity) return true;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    // A capacity below the count cuts the list, so SetCapacity(3) on five waypoints deletes the
    // last two.
    DeleteFrom(n);
    if (m_nCapacity == n) return true;
    // The block gets twice the requested room: a request for 100 allocates 200 slots.
    const uint64_t want = uint64_t(n) * 2;
    return want <= 0xFFFFFFFFu && Resize(uint32_t(want));
}

bool DWayPointArray::SetCount(uint32_t n)
{
    if (n == m_nCount) return true;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (n < m_nCount) {
        DeleteFrom(n);
        // A shrink gives memory back once over half the block is unused: going down to 3 with
        // capacity 14 reallocates to 6. The result can be ignored, since the old block still holds
        // the remaining waypoints.
        if (uint64_t(n) * 2 < m_nCapacity) Resize(n * 2);
        return true;
    }
    if (n > m_nCapacity) {
        // Doubling keeps repeated Add calls cheap: starting empty, the capacity goes 2, 6, 14 as
        // the first, third and seventh waypoints arrive.
        const uint64_t want = uint64_t(n) * 2;
        if (want > 0xFFFFFFFFu || !Resize(uint32_t(want))) return false;
    }
    for (uint32_t i = m_nCount; i < n; ++i) {
        DWayPoint* w = new (std::nothrow) DWayPoint(this);
        if (!w) return false;
        w->Index = int32_t(i);
        m_pItems[i] = w;
        // The count follows each finished waypoint, so if an allocation fails midway the ones
        // already made stay owned and valid, and the call returns false.
        m_nCount = i + 1;
    }
    return true;
}

DWayPoint* DWayPointArray::Add()
{
    // At the largest count, adding one would wrap to 0 and SetCount(0) would empty the list.
    if (m_nCount == UINT32_MAX || !SetCount(m_nCount + 1)) return nullptr;
    return m_pItems[m_nCount - 1];
}

DWayPoint* DWayPointArray::AddPoint(const GBDPOINT* record, const AnsiString& name, int sourceIndex)
{
    if (!record) return nullptr;
    DWayPoint* w = Add();
    if (!w) return nullptr;
    w->SetFromRecord(record, name, sourceIndex);
    // The box is widened here without a scan of the list; a coordinate that IsExtentCoord rejects
    // leaves its axis alone.
    if (IsExtentCoord(w->x)) MinX = std::min(MinX, w->x), MaxX = std::max(MaxX, w->x);
    if (IsExtentCoord(w->y)) MinY = std::min(MinY, w->y), MaxY = std::max(MaxY, w->y);
    return w;
}

void DWayPointArray::Copy(const DWayPointArray& source)
{
    if (&source == this) return;
    RemoveAll();
    // This only reserves room. A failure can be ignored because Add grows the block itself.
    SetCapacity(source.m_nCount);
    for (uint32_t i = 0; i < source.m_nCount; ++i) {
        DWayPoint* w = Add();
        if (!w) break;
        // An empty source slot still gets a default waypoint, so the indexes of both lists match.
        if (source.m_pItems[i]) w->Copy(*source.m_pItems[i]);
    }
    MaxX = source.MaxX, MaxY = source.MaxY, MinX = source.MinX, MinY = source.MinY;
    AttributesDirty = source.AttributesDirty;
    GeometryDirty = source.GeometryDirty;
}

void DWayPointArray::UpdateExtents()
{
    // The flag is set first and cleared at the end only if the box has both width and height. A
    // single waypoint, or several with the same x, leaves it set, so the next Refresh scans again.
    GeometryDirty = 1;
    ResetExtents();
    for (uint32_t i = 0; i < m_nCount; ++i) {
        const DWayPoint* w = m_pItems[i];
        if (!w) continue;
        if (IsExtentCoord(w->x)) MinX = std::min(MinX, w->x), MaxX = std::max(MaxX, w->x);
        if (IsExtentCoord(w->y)) MinY = std::min(MinY, w->y), MaxY = std::max(MaxY, w->y);
    }
    if (MinX < MaxX && MinY < MaxY) GeometryDirty = 0;
}

bool DWayPointArray::Reproject(const CCS2CS& transform)
{
    if (!m_nCount) return true;
    bool go = PostProgress(GISPRG_PUSH, int64_t(m_nCount), this);
    // The post stands before "&& go" so that the caption is sent even when the push returned
    // false.
    go = PostProgress(GISPRG_CAPTION, AnsiString("Puntos de Ruta"), this) && go;
    bool ok = true;
    std::vector<double> staged;
    try {
        // Two doubles per slot: the new x of waypoint i at 2i, its y at 2i + 1. Nothing is written
        // to the waypoints until the whole list has been transformed.
        staged.resize(2 * size_t(m_nCount));
    } catch (const std::bad_alloc&) {
        SetStatus(GISSTATUS_ERROR);
        ok = false;
    }
    for (uint32_t i = 0; ok && go && i < m_nCount; ++i) {
        DWayPoint* w = m_pItems[i];
        if (w) {
            double nx = w->x, ny = w->y;
            if (!transform.Transform(&nx, &ny)) {
                w->SetStatus(GISSTATUS_ERROR);
                ok = false;
                break;
            }
            staged[2 * size_t(i)] = nx;
            staged[2 * size_t(i) + 1] = ny;
        }
        // Progress advances for null slots too, so the steps add up to the pushed count. A false
        // result stops the loop and discards the staged values.
        go = PostProgress(GISPRG_ADVANCE, 1, w ? static_cast<CGISObject*>(w) : this);
    }
    const bool done = ok && go;
    if (done) {
        for (uint32_t i = 0; i < m_nCount; ++i) {
            DWayPoint* w = m_pItems[i];
            if (!w) continue;
            w->x = staged[2 * size_t(i)];
            w->y = staged[2 * size_t(i) + 1];
            w->NotifyGeometryChanged(w, 0);
        }
        NotifyGeometryChanged(this, 0);
        UpdateExtents();
    }
    // The pop is posted after failure and cancellation as well, to balance the push.
    const bool popped = PostProgress(GISPRG_POP, int64_t(m_nCount), this);
    return done && popped;
}

// Returns the number of waypoints written, not of lines; each one adds three.
int DWayPointArray::Export(TStringList& lines) const
{
    int n = 0;
    for (uint32_t i = 0; i < m_nCount; ++i)
        if (m_pItems[i]) m_pItems[i]->Export(lines), ++n;
    return n;
}

// ---------------------------------------------------------------------------
// CGISWayPointLayer

CGISWayPointLayer::CGISWayPointLayer(CGISObject* parent) : DWayPointArray(parent) { Type = GISOBJ_WAYPOINTLAYER; }

void CGISWayPointLayer::Copy(const CGISWayPointLayer& source)
{
    if (&source == this) return;
    FileName = source.FileName;
    LayerName = source.LayerName;
    LayerNumber = source.LayerNumber;
    // The base copy replaces the waypoints, the box and the dirty flags.
    DWayPointArray::Copy(source);
}
