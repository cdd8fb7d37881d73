/*
 * Stores polygons in arrays that own them, and groups those arrays into named layers and a list of
 * layers. Reprojection has two phases: Stage computes new coordinates into scratch vectors, and
 * Commit stores them once the staging has succeeded. Extents are cached at each level; a container
 * refreshes a child before folding in its box, and GeometryDirty marks a box that needs
 * recomputing. The binary records nest as LPLS, LPL, DPLS and DPL, the last ending in a point
 * block. Damage found at one level moves the stream to its end, and the enclosing levels stop
 * reading too.
 */
#include "gis/Polygon.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/MemStream.h"
#include "foundation/Memory.h"
#include "gis/GisUtil.h"
#include "gis/Projection.h"

namespace {

const char kBadBlock[] = "Tama\361o de bloque inv\341lido.";

// The smallest records: a "DPL " with an empty name and no points, and an
// "LPL " with empty names and an empty "DPLS".
constexpr uint64_t kMinPolygonRecord = 74 + 13;
// Five bytes of tag, four of layer number, one for each empty string, and nine for the empty
// polygon list (five of tag, four of count): 20 in all.
constexpr uint64_t kMinLayerRecord = 5 + 4 + 1 + 1 + 9;

// Marks the object as failed and returns false, so a reader can report damage and leave in one
// statement. Moving to the end of the stream keeps later reads from taking the damaged bytes for a
// record.
bool BadBlock(CGISObject& o, CMemoryStream& s)
{
    o.SetStatus(GISSTATUS_ERROR);
    o.SetErrorText(kBadBlock);
    s.ReadPos = int32_t(s.GetSize());
    return false;
}

// A position before the start or past the end counts as nothing left; the unsigned subtraction
// would otherwise wrap to a huge number.
uint64_t Remaining(const CMemoryStream& s)
{
    return s.ReadPos < 0 || uint32_t(s.ReadPos) > s.GetSize() ? 0 : s.GetSize() - uint32_t(s.ReadPos);
}

// Cuts the links from an item to its owner and handlers, so that nothing it does while being
// destroyed reaches them.
void DetachItem(CGISObject* o)
{
    o->Parent = nullptr;
    o->OnGeometryChanged = nullptr;
    o->OnAttributesChanged = nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// DPolygon

DPolygon::DPolygon(CGISObject* parent) : DPoints(parent) { Type = GISOBJ_POLYGON; }

// The handlers are cleared before the base destructors run, so teardown cannot call out through
// them.
DPolygon::~DPolygon()
{
    OnGeometryChanged = nullptr;
    OnAttributesChanged = nullptr;
}

// Fills out with the reprojected points followed by the two extra points, and leaves the polygon
// itself unchanged. The vector has two doubles per point plus four: with 3 points it has 10, the
// extras at indexes 6 to 9.
bool DPolygon::Stage(const CCS2CS* transform, std::vector<double>& out) const
{
    if (!transform) return false;
    out.resize(2 * size_t(m_nXYCount) + 4);
    // A polygon without points skips this step but still has its extra points transformed.
    if (m_nXYCount && !StageReproject(transform, out.data())) return false;
    double* e = out.data() + 2 * size_t(m_nXYCount);
    e[0] = Extra1X, e[1] = Extra1Y, e[2] = Extra2X, e[3] = Extra2Y;
    return transform->Transform(&e[0], &e[1]) && transform->Transform(&e[2], &e[3]);
}

// The vector must come from a successful Stage on this polygon, with no points added or removed
// since, because the offset of the extra points is worked out from the current count.
void DPolygon::Commit(const std::vector<double>& staged)
{
    if (m_nXYCount) CommitReproject(staged.data());
    const double* e = staged.data() + 2 * size_t(m_nXYCount);
    Extra1X = e[0], Extra1Y = e[1], Extra2X = e[2], Extra2Y = e[3];
    NotifyGeometryChanged(this, 0);
}

// Running out of memory is reported like a failed transformation; in both cases the coordinates
// stay as they were.
bool DPolygon::Reproject(const CCS2CS* transform)
{
    std::vector<double> staged;
    bool ok;
    try {
        ok = Stage(transform, staged);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        SetStatus(GISSTATUS_ERROR);
        SetErrorText("Error de proyecci\363n.");
        return false;
    }
    Commit(staged);
    return true;
}

// Only the centre of the rectangle is tested, so a polygon that merely overlaps a corner is not
// hit.
bool DPolygon::HitTest(double x1, double y1, double x2, double y2, CZoom*)
{
    return ContainsPoint((x1 + x2) / 2, (y1 + y2) / 2);
}

// Replaces the attributes but appends the points to those already here. The result tells whether
// points were added: copying an empty polygon gives false although its attributes were taken over.
bool DPolygon::Copy(const DPolygon* source)
{
    if (!source || source == this) return false;
    Name = source->Name;
    Extra1X = source->Extra1X, Extra1Y = source->Extra1Y;
    Extra2X = source->Extra2X, Extra2Y = source->Extra2Y;
    Value = source->Value;
    Reserved1 = source->Reserved1, Reserved2 = source->Reserved2;
    Spare1 = source->Spare1, Spare2 = source->Spare2;
    FillColor = source->FillColor;
    LineColor = source->LineColor;
    NotifyAttributesChanged(this, 0);
    return Append(source) > 0;
}

// With an empty name the part before the points takes 74 bytes: 5 of tag, 12 of integers, 48 of
// doubles, 8 of colours and 1 of name. The two zero integers hold places that Read consumes and
// drops.
bool DPolygon::Write(CMemoryStream& s) const
{
    s.WriteStr("DPL ");
    s.WriteInt(Value).WriteInt(0).WriteInt(0);
    s.WriteDouble(Extra2X).WriteDouble(Extra2Y);
    s.WriteDouble(Spare1).WriteDouble(Spare2);
    s.WriteColor(FillColor).WriteColor(LineColor);
    s.WriteDouble(Extra1X).WriteDouble(Extra1Y);
    s.WriteString(Name);
    return DPoints::Write(s);
}

bool DPolygon::Read(CMemoryStream& s)
{
    DPoints::RemoveAll();
    // A wrong tag gives false without an error status and without moving the stream, so the caller
    // decides whether it is damage. The old points are gone by then.
    if (s.Compare("DPL ", 4) != 0) return false;
    s.ReadPos += 5;
    int32_t value = 0, r1 = 0, r2 = 0;
    double e2x = 0, e2y = 0, sp1 = 0, sp2 = 0, e1x = 0, e1y = 0;
    TColor fill = 0, line = 0;
    AnsiString name;
    // The fields must be read in the order Write puts them out. They go to locals first, so a
    // truncated record leaves the attributes unchanged.
    const bool ok = s.ReadInt(value) && s.ReadInt(r1) && s.ReadInt(r2) && s.ReadDouble(e2x) &&
                    s.ReadDouble(e2y) && s.ReadDouble(sp1) && s.ReadDouble(sp2) && s.ReadColor(fill) &&
                    s.ReadColor(line) && s.ReadDouble(e1x) && s.ReadDouble(e1y) && s.ReadString(name);
    if (!ok) return BadBlock(*this, s);
    Value = value;
    Extra2X = e2x, Extra2Y = e2y;
    Spare1 = sp1, Spare2 = sp2;
    FillColor = fill;
    LineColor = line;
    Extra1X = e1x, Extra1Y = e1y;
    Name = name;
    NotifyAttributesChanged(this, 0);
    // Either point block tag is accepted; anything else is reported as damage here, before the
    // point reader is called.
    if (s.Compare("DPDP", 4) != 0 && s.Compare("DPD ", 4) != 0) return BadBlock(*this, s);
    return DPoints::Read(s);
}

// ---------------------------------------------------------------------------
// DPolygonArray

DPolygonArray::DPolygonArray(CGISObject* parent) : CGISObject(parent, GISOBJ_POLYGONARRAY)
{
    ResetExtents();
    GeometryDirty = 0;
}

DPolygonArray::~DPolygonArray()
{
    OnGeometryChanged = nullptr;
    OnAttributesChanged = nullptr;
    RemoveAll();
}

void DPolygonArray::ResetExtents()
{
    MaxX = MaxY = DPOINTS_EMPTY_MAX;
    MinX = MinY = DPOINTS_EMPTY_MIN;
}

// Deletes the polygons from index n on but keeps the block. Each slot is nulled before its polygon
// is destroyed, so the array never holds a pointer to a deleted one.
void DPolygonArray::DeleteFrom(uint32_t n)
{
    for (uint32_t i = n; i < m_nCount; ++i) {
        DPolygon* p = m_pItems[i];
        m_pItems[i] = nullptr;
        if (!p) continue;
        DetachItem(p);
        delete p;
    }
    if (m_nCount > n) m_nCount = n;
}

// Changes only the pointer block. The caller must have deleted any polygons at index n or above,
// since their pointers are lost when it shrinks.
bool DPolygonArray::Resize(uint32_t n)
{
    const uint64_t bytes = uint64_t(n) * sizeof(DPolygon*);
    if (bytes > kMemMaxRequest) return false;
    void* p = MemRealloc(m_pItems, size_t(bytes));
    if (!p) return false;
    m_pItems = static_cast<DPolygon**>(p);
    if (n > m_nCapacity) std::memset(m_pItems + m_nCapacity, 0, size_t(n - m_nCapacity) * sizeof(DPolygon*));
    m_nCapacity = n;
    return true;
}

bool DPolygonArray::SetCapacity(uint32_t n)
{
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (n < m_nCount) DeleteFrom(n);
    return Resize(n);
}

bool DPolygonArray::SetCount(uint32_t n)
{
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (n <= m_nCount) {
        DeleteFrom(n);
        return true;
    }
    if (m_nCapacity < n) {
        // Room grows in steps of 100: a count of 1 gives 100, 100 gives 200 and 250 gives 300.
        const uint64_t want = (uint64_t(n) / 100) * 100 + 100;
        if (want > 0xFFFFFFFFu || !Resize(uint32_t(want))) return false;
    }
    // The count advances with each polygon made, so running out of memory midway leaves a shorter
    // but valid array.
    for (uint32_t i = m_nCount; i < n; ++i) {
        DPolygon* p = new (std::nothrow) DPolygon(this);
        if (!p) return false;
        p->Index = int32_t(i);
        m_pItems[i] = p;
        m_nCount = i + 1;
    }
    return true;
}

DPolygon* DPolygonArray::Add()
{
    // The limit check keeps the count from wrapping to 0, which SetCount would take as a request
    // to empty the array.
    if (m_nCount == UINT32_MAX || !SetCount(m_nCount + 1)) return nullptr;
    return m_pItems[m_nCount - 1];
}

// Closes the gap and renumbers the polygons that moved before the removed one is destroyed:
// removing 1 from four polygons turns old 2 and 3 into 1 and 2. An index out of range changes
// nothing.
uint32_t DPolygonArray::RemoveAt(uint32_t index)
{
    if (index >= m_nCount) return m_nCount;
    DPolygon* p = m_pItems[index];
    std::memmove(m_pItems + index, m_pItems + index + 1, size_t(m_nCount - index - 1) * sizeof(DPolygon*));
    --m_nCount;
    m_pItems[m_nCount] = nullptr;
    for (uint32_t k = index; k < m_nCount; ++k)
        if (m_pItems[k]) m_pItems[k]->Index = int32_t(k);
    if (p) {
        DetachItem(p);
        delete p;
    }
    NotifyAttributesChanged(this, index);
    NotifyGeometryChanged(this, index);
    return m_nCount;
}

void DPolygonArray::RemoveAll()
{
    DeleteFrom(0);
    if (m_pItems) MemFree(m_pItems);
    m_pItems = nullptr;
    m_nCount = m_nCapacity = 0;
    ResetExtents();
    GeometryDirty = 0;
}

void DPolygonArray::AddExtents(DPolygon* polygon)
{
    if (!polygon) return;
    polygon->Refresh();
    // Skips a polygon whose box is empty. Written as a negated test, it also rejects NaN bounds,
    // while a box of a single point passes.
    if (!(polygon->MinX <= polygon->MaxX && polygon->MinY <= polygon->MaxY)) return;
    MinX = std::min(MinX, polygon->MinX), MaxX = std::max(MaxX, polygon->MaxX);
    MinY = std::min(MinY, polygon->MinY), MaxY = std::max(MaxY, polygon->MaxY);
}

void DPolygonArray::UpdateExtents()
{
    GeometryDirty = 1;
    ResetExtents();
    for (uint32_t i = 0; i < m_nCount; ++i) AddExtents(m_pItems[i]);
    // The flag is cleared only for a box with both width and height, so an empty or flat one stays
    // marked as dirty.
    if (MinX < MaxX && MinY < MaxY) GeometryDirty = 0;
}

// Stages each polygon into the entry of the same index. The progress level pushed here has to be
// popped again, so failures and stops leave the loop instead of returning. A polygon that fails
// carries the error status itself.
bool DPolygonArray::Stage(const CCS2CS* transform, Staged& out)
{
    bool go = PostProgress(GISPRG_PUSH, int64_t(m_nCount), this);
    // The call stands before the && so that the caption is posted even after a stop request.
    go = PostProgress(GISPRG_CAPTION, AnsiString("Pol\355gonos"), this) && go;
    bool ok = true;
    try {
        out.assign(m_nCount, {});
        for (uint32_t i = 0; go && i < m_nCount; ++i) {
            DPolygon* p = m_pItems[i];
            if (p && !p->Stage(transform, out[i])) {
                p->SetStatus(GISSTATUS_ERROR);
                p->SetErrorText("Error de proyecci\363n.");
                ok = false;
                break;
            }
            go = PostProgress(GISPRG_ADVANCE, 1, p ? static_cast<CGISObject*>(p) : this);
        }
    } catch (const std::bad_alloc&) {
        SetStatus(GISSTATUS_ERROR);
        ok = false;
    }
    const bool popped = PostProgress(GISPRG_POP, int64_t(m_nCount), this);
    return ok && go && popped;
}

// Stores what Stage computed for the same, unchanged set of polygons. The array's box is rebuilt
// last, when the polygons have their new coordinates.
void DPolygonArray::Commit(const Staged& staged)
{
    for (uint32_t i = 0; i < m_nCount && i < staged.size(); ++i)
        if (m_pItems[i]) m_pItems[i]->Commit(staged[i]);
    NotifyGeometryChanged(this, 0);
    UpdateExtents();
}

bool DPolygonArray::Reproject(const CCS2CS* transform)
{
    if (!m_nCount) return true;
    Staged staged;
    if (!Stage(transform, staged)) return false;
    Commit(staged);
    return true;
}

DPolygon* DPolygonArray::AddCopy(const DPolygon* source)
{
    if (!source) return nullptr;
    DPolygon* p = Add();
    if (!p) return nullptr;
    p->Copy(source);
    AddExtents(p);
    return p;
}

DPolygon* DPolygonArray::AddPoints(const DPoints* source)
{
    if (!source || source->GetCount() < 2) return nullptr;
    DPolygon* p = Add();
    if (!p) return nullptr;
    p->Append(source);
    AddExtents(p);
    return p;
}

bool DPolygonArray::AddAll(const DPolygonArray* source)
{
    // Copying from itself is refused because the source count would grow with each copy.
    if (!source || !source->m_nCount || source == this) return false;
    for (uint32_t i = 0; i < source->m_nCount; ++i) AddCopy(source->m_pItems[i]);
    return true;
}

bool DPolygonArray::IntersectsRect(double x1, double y1, double x2, double y2)
{
    if (!m_nCount) return false;
    Refresh();
    const double ax = std::min(x1, x2), bx = std::max(x1, x2);
    const double ay = std::min(y1, y2), by = std::max(y1, y2);
    // Touching edges count: a box ending at x = 10 meets a rectangle starting at 10.
    return MaxX >= ax && MinX <= bx && MaxY >= ay && MinY <= by;
}

// The array's box rules out distant rectangles before the polygons are tested. The search runs
// from the last polygon down, so among overlapping ones the highest index wins.
int DPolygonArray::HitTest(double x1, double y1, double x2, double y2, CZoom* view)
{
    if (!IntersectsRect(x1, y1, x2, y2)) return -1;
    for (uint32_t i = m_nCount; i-- > 0;)
        if (m_pItems[i] && m_pItems[i]->HitTest(x1, y1, x2, y2, view)) return int(i);
    return -1;
}

bool DPolygonArray::ToScreen(CZoom* view)
{
    for (uint32_t i = 0; i < m_nCount; ++i)
        if (m_pItems[i]) m_pItems[i]->ToScreen(view, 2);
    return m_nCount > 0;
}

// The count is written before the polygons, so after a stop the block holds fewer records than it
// announces and false means it must not be used.
bool DPolygonArray::Write(CMemoryStream& s)
{
    s.WriteStr("DPLS");
    s.WriteDWord(m_nCount);
    bool go = true;
    for (uint32_t i = 0; go && i < m_nCount; ++i) {
        m_pItems[i]->Write(s);
        go = PostProgress(GISPRG_STEP, 1, m_pItems[i]);
    }
    NotifyGeometryChanged(this, 0);
    return go;
}

// Reads the count and that many polygons, appending them. A polygon record takes at least 87
// bytes, so with 870 bytes left a count of 11 is refused before anything is allocated.
bool DPolygonArray::ReadItems(CMemoryStream& s)
{
    uint32_t count = 0;
    if (!s.ReadDWord(count)) return BadBlock(*this, s);
    if (count == 0) return true;
    // A count that the bytes left cannot hold is damage, not a long list.
    if (uint64_t(count) * kMinPolygonRecord > Remaining(s)) return BadBlock(*this, s);
    bool go = true, ok = true;
    for (uint32_t i = 0; go && ok && i < count; ++i) {
        DPolygon* p = Add();
        if (!p) {
            SetStatus(GISSTATUS_ERROR);
            return false;
        }
        CGISObject* sender = p;
        if (p->Read(s)) {
            AddExtents(p);
        } else {
            // A record that does not read (a wrong tag included) ends the
            // list: what follows it cannot be trusted.
            BadBlock(*this, s);
            RemoveAt(m_nCount - 1);
            // RemoveAt has destroyed the polygon, so the progress call must name the array
            // instead.
            sender = this;
            ok = false;
        }
        go = PostProgress(GISPRG_STEP, 1, sender);
    }
    NotifyGeometryChanged(this, 0);
    return ok && go;
}

bool DPolygonArray::Read(CMemoryStream& s)
{
    RemoveAll();
    if (s.Compare("DPLS", 4) != 0) return false;
    s.ReadPos += 5;
    return ReadItems(s);
}

// ---------------------------------------------------------------------------
// CGISPolygonLayer

CGISPolygonLayer::CGISPolygonLayer(CGISObject* parent) : DPolygonArray(parent) { Type = GISOBJ_POLYGONLAYER; }

void CGISPolygonLayer::SetName(const AnsiString& name)
{
    LayerName = name;
    NotifyAttributesChanged(this, 0);
}

// The names and number are replaced, while the polygons are added to those already in this layer.
void CGISPolygonLayer::Copy(const CGISPolygonLayer& source)
{
    if (&source == this) return;
    FileName = source.FileName;
    LayerName = source.LayerName;
    LayerNumber = source.LayerNumber;
    AddAll(&source);
}

bool CGISPolygonLayer::Write(CMemoryStream& s)
{
    s.WriteStr("LPL ");
    s.WriteInt(LayerNumber);
    s.WriteString(FileName.Get());
    s.WriteString(LayerName);
    return DPolygonArray::Write(s);
}

bool CGISPolygonLayer::Read(CMemoryStream& s)
{
    RemoveAll();
    if (s.Compare("LPL ", 4) != 0) return false;
    s.ReadPos += 5;
    int32_t number = 0;
    AnsiString file, name;
    if (!(s.ReadInt(number) && s.ReadString(file) && s.ReadString(name))) return BadBlock(*this, s);
    LayerNumber = number;
    FileName = file;
    LayerName = name;
    // DPolygonArray::Read would return false for a wrong tag without setting an error, so the tag
    // is checked here first.
    if (s.Compare("DPLS", 4) != 0) return BadBlock(*this, s);
    return DPolygonArray::Read(s);
}

// ---------------------------------------------------------------------------
// CGISPolygonLayerArray

CGISPolygonLayerArray::CGISPolygonLayerArray(CGISObject* parent) : CGISObject(parent, GISOBJ_POLYGONLAYERS)
{
    // Emptying the list also sets the starting extents and Total.
    RemoveAll();
}

CGISPolygonLayerArray::~CGISPolygonLayerArray()
{
    OnGeometryChanged = nullptr;
    OnAttributesChanged = nullptr;
    for (uint32_t i = 0; i < Layers.GetCount(); ++i)
        if (Layers[i]) Detach(Layers[i]);
    Layers.RemoveAll();
}

void CGISPolygonLayerArray::Detach(CGISPolygonLayer* layer) { DetachItem(layer); }

// An exception while the list grows is turned into a null result after the new layer is deleted,
// so callers have one failure to test for.
CGISPolygonLayer* CGISPolygonLayerArray::Add()
{
    auto* l = new (std::nothrow) CGISPolygonLayer(this);
    if (!l) return nullptr;
    try {
        Layers.Add(l);
    } catch (...) {
        DetachItem(l);
        delete l;
        return nullptr;
    }
    l->Index = int32_t(Layers.GetCount() - 1);
    // Numbers start at 1 while Index starts at 0; Copy and Read on the layer later replace this
    // default.
    l->LayerNumber = int32_t(Layers.GetCount());
    l->NotifyAttributesChanged(l, 0);
    return l;
}

void CGISPolygonLayerArray::RemoveAt(uint32_t index)
{
    if (index >= Layers.GetCount()) return;
    if (Layers[index]) Detach(Layers[index]);
    Layers.RemoveAt(index);
    // Index follows the new position, but LayerNumber stays with its layer.
    for (uint32_t k = index; k < Layers.GetCount(); ++k)
        if (Layers[k]) Layers[k]->Index = int32_t(k);
    NotifyAttributesChanged(this, index);
    NotifyGeometryChanged(this, index);
}

void CGISPolygonLayerArray::RemoveAll()
{
    for (uint32_t i = 0; i < Layers.GetCount(); ++i)
        if (Layers[i]) Detach(Layers[i]);
    Layers.RemoveAll();
    MaxX = MaxY = DPOINTS_EMPTY_MAX;
    MinX = MinY = DPOINTS_EMPTY_MIN;
    Total = 0;
    NotifyAttributesChanged(this, 0);
    NotifyGeometryChanged(this, 0);
}

// Replaces the whole content. A null entry in the source still produces an empty layer, which
// keeps positions equal, and copying ends at the first layer that cannot be created.
void CGISPolygonLayerArray::Copy(const CGISPolygonLayerArray& source)
{
    if (&source == this) return;
    RemoveAll();
    for (uint32_t i = 0; i < source.Layers.GetCount(); ++i) {
        CGISPolygonLayer* l = Add();
        if (!l) break;
        if (source.Layers[i]) l->Copy(*source.Layers[i]);
    }
    GeometryDirty = 1;
    AttributesDirty = 1;
}

uint32_t CGISPolygonLayerArray::GetPolygonCount() const
{
    uint64_t n = 0;
    for (uint32_t i = 0; i < Layers.GetCount(); ++i)
        if (Layers[i]) n += Layers[i]->GetCount();
    // The sum is kept in 64 bits and capped, so it cannot wrap to a small count.
    return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
}

void CGISPolygonLayerArray::AddExtents(CGISPolygonLayer* layer)
{
    if (!layer) return;
    layer->Refresh();
    if (!(layer->MinX <= layer->MaxX && layer->MinY <= layer->MaxY)) return;
    MinX = std::min(MinX, layer->MinX), MaxX = std::max(MaxX, layer->MaxX);
    MinY = std::min(MinY, layer->MinY), MaxY = std::max(MaxY, layer->MaxY);
}

void CGISPolygonLayerArray::UpdateExtents()
{
    GeometryDirty = 1;
    MaxX = MaxY = DPOINTS_EMPTY_MAX;
    MinX = MinY = DPOINTS_EMPTY_MIN;
    Total = 0;
    for (uint32_t i = 0; i < Layers.GetCount(); ++i) {
        if (!Layers[i]) continue;
        AddExtents(Layers[i]);
        Total += int32_t(Layers[i]->GetCount());
    }
    if (MinX < MaxX && MinY < MaxY) GeometryDirty = 0;
}

bool CGISPolygonLayerArray::Reproject(const CCS2CS* transform)
{
    const uint32_t n = Layers.GetCount();
    if (!n) return true;
    bool go = PostProgress(GISPRG_PUSH, int64_t(n), this);
    go = PostProgress(GISPRG_CAPTION, AnsiString("Pol\355gonos"), this) && go;
    bool ok = true;
    // Every layer is staged first; the layers change only when all of them
    // reprojected and nobody asked to stop.
    std::vector<DPolygonArray::Staged> staged(n);
    for (uint32_t i = 0; go && i < n; ++i) {
        CGISPolygonLayer* l = Layers[i];
        // Empty layers are not staged, and the commit loop below skips them by the same test.
        if (l && l->GetCount() && !l->Stage(transform, staged[i])) {
            ok = false;
            break;
        }
        go = PostProgress(GISPRG_ADVANCE, 1, l ? static_cast<CGISObject*>(l) : this);
    }
    const bool done = ok && go;
    if (done) {
        for (uint32_t i = 0; i < n; ++i)
            if (Layers[i] && Layers[i]->GetCount()) Layers[i]->Commit(staged[i]);
        NotifyGeometryChanged(this, 0);
        UpdateExtents();
    }
    const bool popped = PostProgress(GISPRG_POP, int64_t(Total), this);
    return done && popped;
}

// Searches from the last layer down and returns a number that counts polygons across all layers.
// With layers of 3, 4 and 5 polygons, a hit on polygon 2 of the third gives 3 + 4 + 2 = 9.
int CGISPolygonLayerArray::HitTest(double x1, double y1, double x2, double y2, CZoom* view)
{
    const uint32_t n = Layers.GetCount();
    for (uint32_t i = n; i-- > 0;) {
        if (!Layers[i]) continue;
        const int hit = Layers[i]->HitTest(x1, y1, x2, y2, view);
        if (hit < 0) continue;
        uint64_t before = 0;
        for (uint32_t k = 0; k < i; ++k)
            if (Layers[k]) before += Layers[k]->GetCount();
        return int(before + uint64_t(hit));
    }
    return -1;
}

bool CGISPolygonLayerArray::FindItem(uint32_t global, uint32_t& layer, uint32_t& item) const
{
    return FindLayerItem(Layers, global, layer, item);
}

DPolygon* CGISPolygonLayerArray::GetItem(uint32_t global) const
{
    uint32_t l, i;
    // The two locals are read only after FindItem has succeeded.
    return FindItem(global, l, i) ? Layers[l]->GetAt(i) : nullptr;
}

void CGISPolygonLayerArray::SetSelected(uint32_t global, uint8_t value)
{
    if (DPolygon* p = GetItem(global)) p->Selected = value;
}

bool CGISPolygonLayerArray::ToScreen(CZoom* view)
{
    for (uint32_t i = 0; i < Layers.GetCount(); ++i)
        if (Layers[i]) Layers[i]->ToScreen(view);
    return Layers.GetCount() > 0;
}

bool CGISPolygonLayerArray::Write(CMemoryStream& s)
{
    s.WriteStr("LPLS");
    const uint32_t n = Layers.GetCount();
    s.WriteDWord(n);
    if (!n) return true;
    bool go = PostProgress(GISPRG_PUSH, int64_t(n), this);
    go = PostProgress(GISPRG_CAPTION, AnsiString("Areas"), this) && go;
    if (go) {
        // The level stays open until the job's end.
        for (uint32_t i = 0; i < n; ++i)
            if (Layers[i]) Layers[i]->Write(s);
    }
    NotifyGeometryChanged(this, 0);
    return go;
}

bool CGISPolygonLayerArray::Read(CMemoryStream& s)
{
    RemoveAll();
    if (s.Compare("LPLS", 4) != 0) return false;
    s.ReadPos += 5;
    uint32_t count = 0;
    if (!s.ReadDWord(count)) return BadBlock(*this, s);
    if (count == 0) return true;
    // At 20 bytes or more per layer, 100 bytes left allow a count of 5 at most.
    if (uint64_t(count) * kMinLayerRecord > Remaining(s)) return BadBlock(*this, s);
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i) {
        CGISPolygonLayer* l = Add();
        if (!l) {
            SetStatus(GISSTATUS_ERROR);
            return false;
        }
        if (l->Read(s)) {
            AddExtents(l);
        } else {
            // A layer with a wrong tag fails without an error status, so the list records the
            // damage itself. The unread layer is dropped, and those read before it stay.
            BadBlock(*this, s);
            RemoveAt(Layers.GetCount() - 1);
            ok = false;
        }
    }
    NotifyGeometryChanged(this, 0);
    return ok;
}
