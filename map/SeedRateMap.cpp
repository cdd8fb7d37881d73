/*
 * Holds the dose areas of up to four products, one polygon layer per product with the layer index
 * as product number, and converts whole doses to and from byte codes. Edits to the layers arrive
 * through callbacks at OnModified, which marks the map dirty and informs the listener.
 * CalcDoseParams derives each product's base and step from its doses; EncodeDose and DecodeDose
 * must be given the same pair for a dose to survive the round trip. Layer coordinates are in the
 * map's Projection, so the two change together.
 */
#include "map/SeedRateMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/MemStream.h"
#include "gis/DPoints.h"
#include "gis/Zoom.h"
#include "platform/vcl/SysUtils.h"

namespace {

// UpdateExtents ignores an edge whose magnitude reaches this bound, which also leaves out
// infinities and NaN.
constexpr double kHuge = 3.4028235e38;

} // namespace

// The callbacks are wired before the first layers are made. The dirty flags are cleared last
// because ResetExtents sets one of them, and a new map should not count as modified.
CSeedRateMap::CSeedRateMap(CGISObject* parent) : CGISObject(parent, GISOBJ_SEEDRATEMAP), Layers(nullptr)
{
    WireLayers();
    Editor.SetMap(this);
    ResetExtents();
    SetProductCount(kMaxProducts);
    GeometryDirty = AttributesDirty = 0;
}

// The members are destroyed after this body runs. Detaching the callbacks first keeps a change
// raised during that teardown from calling into a half-destroyed map.
CSeedRateMap::~CSeedRateMap()
{
    Editor.OnSelect = nullptr;
    Layers.OnGeometryChanged = nullptr;
    Layers.OnAttributesChanged = nullptr;
}

// The handlers capture this, so they must belong to the map that owns the list; Copy wires them
// again after replacing the layers.
void CSeedRateMap::WireLayers()
{
    Layers.Parent = nullptr;
    auto modified = [this](CGISObject*, CGISObject*, int64_t) { OnModified(); };
    Layers.OnGeometryChanged = modified;
    Layers.OnAttributesChanged = modified;
}

// The flags are set before the listener is called, so a handler that checks them already sees the
// map as dirty.
void CSeedRateMap::OnModified()
{
    AttributesDirty = 1;
    GeometryDirty = 1;
    if (OnChange) OnChange(this);
}

// An inverted box marks the extents as empty: the first coordinate compared with it becomes both
// minimum and maximum.
void CSeedRateMap::ResetExtents()
{
    MinX = MinY = std::numeric_limits<double>::max();
    MaxX = MaxY = -std::numeric_limits<double>::max();
    GeometryDirty = 1;
}

// With a current product only that layer is measured, with -1 each of them, so the box depends on
// CurrentProduct at the time of the call. The result is false for an empty map and for a box
// without width or height, but the extents count as up to date either way.
bool CSeedRateMap::UpdateExtents()
{
    ResetExtents();
    for (uint32_t i = 0; i < Layers.GetCount(); ++i) {
        if (CurrentProduct >= 0 && int64_t(i) != CurrentProduct) continue;
        CGISPolygonLayer* layer = Layers[i];
        if (!layer) continue;
        layer->Refresh();
        // An empty layer with an inverted box, or one with NaN edges, fails these tests and is
        // left out.
        if (!(layer->MinX <= layer->MaxX) || !(layer->MinY <= layer->MaxY)) continue;
        auto grow = [](double v, double& lo, double& hi) {
            if (!(std::fabs(v) < kHuge)) return;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        };
        grow(layer->MinX, MinX, MaxX);
        grow(layer->MaxX, MinX, MaxX);
        grow(layer->MinY, MinY, MaxY);
        grow(layer->MaxY, MinY, MaxY);
    }
    GeometryDirty = 0;
    return MinX < MaxX && MinY < MaxY;
}

bool CSeedRateMap::IsEmpty() const
{
    for (uint32_t i = 0; i < Layers.GetCount(); ++i)
        if (Layers[i] && Layers[i]->GetCount() > 0) return false;
    return true;
}

// Lowering the count drops the last layers together with their areas. When a layer cannot be
// added, the count reached is kept and returned, so callers should check it instead of assuming n.
int CSeedRateMap::SetProductCount(unsigned n)
{
    if (n > unsigned(kMaxProducts)) n = kMaxProducts;
    while (Layers.GetCount() > n) Layers.RemoveAt(Layers.GetCount() - 1);
    while (Layers.GetCount() < n)
        if (!Layers.Add()) break;
    ProductCount = int32_t(Layers.GetCount());
    return int(Layers.GetCount());
}

// Takes products 0 to 3, doses up to 9999 and at least three points. Missing layers are made up to
// the product asked for: product 2 on a map with one layer creates two more.
bool CSeedRateMap::AddArea(unsigned product, unsigned dose, const DPoints* points)
{
    if (product > 3 || !points || points->GetCount() < 3 || dose > 9999) return false;
    if (Layers.GetCount() < product + 1) SetProductCount(product + 1);
    CGISPolygonLayer* layer = Layers[product];
    if (!layer) return false;
    DPolygon* polygon = layer->AddPoints(points);
    if (!polygon) return false;
    // The polygon's attribute notification is raised only when the dose differs from the value the
    // new polygon already has.
    if (polygon->Value != int32_t(dose)) {
        polygon->Value = int32_t(dose);
        polygon->NotifyAttributesChanged(polygon, 0);
    }
    OnModified();
    return true;
}

void CSeedRateMap::Copy(const CSeedRateMap& source)
{
    if (&source == this) return;
    CGISObject::Copy(source);
    Projection.Copy(&source.Projection);
    Layers.Copy(source.Layers);
    // The handlers must capture this map, not the source.
    WireLayers();
    Enabled = source.Enabled;
    CurrentProduct = source.CurrentProduct;
    ProductCount = int32_t(Layers.GetCount());
    // The copy's editor edits the copy: same view, nothing selected, no callbacks.
    Editor.OnChange = nullptr;
    Editor.OnEdit = nullptr;
    Editor.OnSelect = nullptr;
    Editor.Reset();
    Editor.View = source.Editor.View;
    Editor.Map = this;
    // Unlike the editor's callbacks this one is taken over, so changes to the copy reach the
    // source's listener as well.
    OnChange = source.OnChange;
    for (int i = 0; i < 12; ++i) DoseParams[i] = source.DoseParams[i];
    MinX = source.MinX;
    MaxX = source.MaxX;
    MinY = source.MinY;
    MaxY = source.MaxY;
}

// Works in place on the given list, so a caller that must keep the original passes a copy, as
// Merge and GenerateSRMFile do.
bool CSeedRateMap::ReprojectLayers(const CProjection* from, const CProjection* to, CGISPolygonLayerArray* layers)
{
    if (!from || !to || !layers) return false;
    CCS2CS transform;
    if (!transform.SetSource(from) || !transform.SetTarget(to)) return false;
    return layers->Reproject(&transform);
}

// A null or equal projection counts as success with nothing to do. Projection is replaced only
// after the layers have been reprojected, so on failure it still matches the coordinates.
bool CSeedRateMap::SetProjection(const CProjection* projection)
{
    if (!projection || Projection.IsEqual(projection)) return true;
    // The layer list reprojects all or nothing.
    if (!ReprojectLayers(&Projection, projection, &Layers)) return false;
    Projection.Copy(projection);
    return true;
}

// Empties the map back to four layers and no current product, while Enabled and Projection keep
// their values. The editor is reset before the areas go, so that it does not hold on to a removed
// one. Clearing the flags after OnModified means the listener hears of the change but the map ends
// up unmodified.
void CSeedRateMap::Reset()
{
    CGISObject* root = GetRoot();
    Layers.Progress = root ? root->Progress : nullptr;
    CurrentProduct = -1;
    Editor.Reset();
    Layers.RemoveAll();
    ProductCount = 0;
    for (uint32_t& v : DoseParams) v = 0;
    ResetExtents();
    SetProductCount(kMaxProducts);
    OnModified();
    GeometryDirty = AttributesDirty = 0;
}

// The order is tag, enabled byte, projection, layers, product count; Read must take them in the
// same order.
bool CSeedRateMap::Write(CMemoryStream& ms)
{
    ms.WriteStr("SRM ");
    ms.WriteByte(Enabled ? 1 : 0);
    Projection.Write(ms);
    Layers.Write(ms);
    ms.WriteDWord(uint32_t(ProductCount));
    return true;
}

// The map is emptied before the tag is checked, so a wrong tag returns false with the former areas
// already gone. The read position is not advanced by this method in that case.
bool CSeedRateMap::Read(CMemoryStream& ms)
{
    Reset();
    if (ms.Compare("SRM ", 4) != 0) return false;
    // The written tag occupies one byte more than its four characters.
    ms.ReadPos += 5;
    uint8_t enabled = 1;
    if (ms.ReadByte(enabled)) Enabled = enabled ? 1 : 0;
    Projection.Read(ms);
    Layers.Read(ms);
    uint32_t stored = 0;
    // Read to move past the field; the product count is taken from the layers actually loaded.
    ms.ReadDWord(stored);
    // The map holds one layer per product, four at most.
    while (Layers.GetCount() > unsigned(kMaxProducts)) Layers.RemoveAt(Layers.GetCount() - 1);
    ProductCount = int32_t(Layers.GetCount());
    OnModified();
    return true;
}

// Returns -1 when there is no such product or area, which a caller can tell from a real dose of 0.
double CSeedRateMap::GetDose(int product, int index) const
{
    if (product < 0 || index < 0) return -1;
    const CGISPolygonLayer* layer = Layers.GetAt(uint32_t(product));
    const DPolygon* p = layer ? layer->GetAt(uint32_t(index)) : nullptr;
    return p ? double(p->Value) : -1;
}

void CSeedRateMap::SetDose(int product, int index, double dose)
{
    if (product < 0 || index < 0) return;
    CGISPolygonLayer* layer = Layers.GetAt(uint32_t(product));
    DPolygon* p = layer ? layer->GetAt(uint32_t(index)) : nullptr;
    if (!p) return;
    // Fractions are cut towards zero, 12.9 becoming 12, and values beyond int32 stop at its
    // limits. An unchanged dose returns below without a notification.
    const int32_t v = SaturateToInt32(std::trunc(dose));
    if (p->Value == v) return;
    p->Value = v;
    p->NotifyAttributesChanged(p, 0);
}

// Codes 1 to 254 carry doses, 0 means no seed and 255 is left for uncovered cells. With base 99
// and step 13, dose 200 gives (101 * 16) / 13 = 124. A dose below the base is raised to it and
// ends as code 1; one beyond the range stops at 254.
unsigned CSeedRateMap::EncodeDose(int dose, unsigned base, unsigned step)
{
    if (dose <= 0) return 0;
    uint64_t d = uint64_t(dose);
    if (d < base) d = base;
    // Rounded down, so that the decoded dose ((code * step + 15) >> 4) +
    // base never exceeds the prescribed one by a step.
    uint64_t code = step == 0 ? d - base : ((d - base) * 16) / step;
    if (code > 254) code = 254;
    if (code < 1) code = 1;
    return unsigned(code);
}

// Rounds the sixteenths up to balance the rounding down in EncodeDose: code 124 with step 13 and
// base 99 gives (1612 + 15) >> 4 = 101, plus 99 is 200 again. Code 0 ignores the base, and 255
// yields -1 for no dose.
int64_t CSeedRateMap::DecodeDose(unsigned code, unsigned base, unsigned step)
{
    if (code >= 255) return -1;
    if (code == 0) return 0;
    return int64_t((uint64_t(code) * step + 15) >> 4) + int64_t(base);
}

// Null arguments stand for the map's own layers and DoseParams. A layer without a positive dose
// keeps zeros in its slots, which SelectProduct reads as an unused product.
bool CSeedRateMap::CalcDoseParams(const CGISPolygonLayerArray* layers, uint32_t* params)
{
    if (!layers) layers = &Layers;
    if (!params) params = DoseParams;
    for (int i = 0; i < 12; ++i) params[i] = 0;
    const uint32_t n = std::min<uint32_t>(layers->GetCount(), kMaxProducts);
    for (uint32_t i = 0; i < n; ++i) {
        const CGISPolygonLayer* layer = layers->GetAt(i);
        if (!layer) continue;
        int64_t lo = 2147483647, hi = 0;
        for (uint32_t j = 0; j < layer->GetCount(); ++j) {
            // Negative doses count as 0, and zeros do not lower the minimum because they have a
            // code of their own.
            const int64_t v = std::max<int32_t>(layer->GetAt(j)->Value, 0);
            if (v != 0 && v < lo) lo = v;
            if (v > hi) hi = v;
        }
        // Capping the minimum keeps the base within a byte. A layer with no positive dose has lo
        // 254 and hi 0 here and is skipped.
        lo = std::min<int64_t>(lo, 254);
        if (lo > hi) continue;
        // 253 intervals between the codes 1 and 254, in sixteenths.
        int64_t step = ((hi - lo) * 16 + 252) / 253;
        if (step == 0) step = 1;
        // The base lies one step, rounded up, below the lowest dose so that dose gets code 1: 100
        // - ((13 + 15) >> 4) = 99.
        int64_t base = lo - ((step + 15) >> 4);
        if (base <= 0) base = 1;
        if (base > hi) continue;
        // Each product uses three slots: base at i, highest dose at 4 + i, step at 8 + i.
        params[i] = uint32_t(base);
        params[4 + i] = uint32_t(hi);
        params[8 + i] = uint32_t(step);
    }
    return layers->GetCount() > 0;
}

// Picks the first product with differing positive doses, else the first with any positive dose,
// else -1. DoseParams are refreshed first, since the highest doses are read from them.
int CSeedRateMap::SelectProduct()
{
    CalcDoseParams();
    CurrentProduct = -1;
    int fallback = -1;
    for (int i = 0; i < kMaxProducts && uint32_t(i) < Layers.GetCount(); ++i) {
        const uint32_t top = DoseParams[4 + i];
        if (top == 0) continue;
        if (fallback < 0) fallback = i;
        // A product whose doses differ: its smallest dose lies below the
        // largest. (The base always lies below the largest dose now, so it
        // no longer tells a uniform product.)
        const CGISPolygonLayer* layer = Layers[uint32_t(i)];
        bool varies = false;
        for (uint32_t j = 0; j < layer->GetCount() && !varies; ++j) {
            const int32_t v = layer->GetAt(j)->Value;
            varies = v > 0 && uint32_t(v) < top;
        }
        if (varies) {
            CurrentProduct = i;
            return i;
        }
    }
    CurrentProduct = fallback;
    return fallback;
}

// The map stores its own copy, so the caller keeps the polygon passed in. The returned pointer
// refers to the copy held by the layer.
DPolygon* CSeedRateMap::AddPolygon(unsigned product, const DPolygon* polygon)
{
    if (product > 3 || !polygon || polygon->GetCount() <= 2) return nullptr;
    if (Layers.GetCount() < product + 1) SetProductCount(product + 1);
    CGISPolygonLayer* layer = Layers[product];
    if (!layer) return nullptr;
    DPolygon* copy = layer->AddCopy(polygon);
    if (!copy) return nullptr;
    OnModified();
    return copy;
}

// Matches by address, not by content: an equal polygon held elsewhere is not found. Both outputs
// are -1 on failure.
bool CSeedRateMap::FindPolygon(int& product, int& index, const DPolygon* polygon) const
{
    product = index = -1;
    if (!polygon) return false;
    for (uint32_t i = 0; i < Layers.GetCount(); ++i) {
        const CGISPolygonLayer* layer = Layers[i];
        if (!layer) continue;
        for (uint32_t j = 0; j < layer->GetCount(); ++j)
            if (layer->GetAt(j) == polygon) {
                product = int(i);
                index = int(j);
                return true;
            }
    }
    return false;
}

bool CSeedRateMap::RemovePolygon(const DPolygon* polygon)
{
    int product = -1, index = -1;
    if (!FindPolygon(product, index, polygon)) return false;
    // The editor must not keep pointing at a deleted area.
    if (Editor.Selected == polygon) Editor.Reset();
    // The caller's pointer must not be used after this, since it referred to the area removed
    // here.
    Layers[uint32_t(product)]->RemoveAt(uint32_t(index));
    OnModified();
    return true;
}

bool CSeedRateMap::Merge(const CSeedRateMap& other)
{
    if (other.Layers.GetPolygonCount() == 0) return false;
    // The source is staged aside first: a failed reprojection changes
    // nothing, and merging a map into itself adds each area once.
    CGISPolygonLayerArray staged(nullptr);
    const CGISPolygonLayerArray* source = &other.Layers;
    const bool reproject = !Projection.IsEqual(&other.Projection);
    if (reproject || &other == this) {
        staged.Copy(other.Layers);
        if (reproject && !ReprojectLayers(&other.Projection, &Projection, &staged)) return false;
        source = &staged;
    }
    // The result comes from comparing totals, so it is true as soon as one area was added, even if
    // others were skipped.
    const uint32_t before = Layers.GetPolygonCount();
    const uint32_t products = std::min<uint32_t>(source->GetCount(), kMaxProducts);
    if (Layers.GetCount() < products) SetProductCount(products);
    for (uint32_t i = 0; i < products; ++i) {
        const CGISPolygonLayer* layer = source->GetAt(i);
        if (!layer) continue;
        const uint32_t n = layer->GetCount();
        for (uint32_t j = 0; j < n; ++j) {
            const DPolygon* p = layer->GetAt(j);
            // Areas with a negative dose are left out, while dose 0 is kept. AddPolygon also
            // refuses those with fewer than three points.
            if (p && p->Value >= 0) AddPolygon(i, p);
        }
    }
    return Layers.GetPolygonCount() > before;
}

// Product -1 stands for the current product; when none is selected either, nothing is hit. The
// result is the area's index within that layer, as GetDose expects it.
int CSeedRateMap::HitTest(double x1, double y1, double x2, double y2, CZoom* view, int product)
{
    if (product == -1) product = CurrentProduct;
    if (product < 0) return -1;
    CGISPolygonLayer* layer = Layers.GetAt(uint32_t(product));
    if (!layer) return -1;
    return layer->HitTest(x1, y1, x2, y2, view);
}

// The outputs are set to -1 before anything can fail, so they are defined even without a view.
// Each product is tested by its own number, independent of CurrentProduct.
bool CSeedRateMap::GetDosesAt(int x1, int y1, int x2, int y2, CZoom* view, double out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = -1;
    if (!view) return false;
    const double minX = view->GetVisibleMinX(), maxX = view->GetVisibleMaxX();
    const double minY = view->GetVisibleMinY(), maxY = view->GetVisibleMaxY();
    const double upx = view->GetUnitsPerPixelX(), upy = view->GetUnitsPerPixelY();
    const bool okX = maxX > minX && view->GetPixelsPerUnitX() != 0;
    const bool okY = maxY > minY && view->GetPixelsPerUnitY() != 0;
    const int wh = view->GetWindowHeight();
    auto wx = [&](int px) { return okX ? minX + px * upx : 0.0; };
    // Pixel rows count down from the top while map y grows upwards, so the row is taken from the
    // window height: height 400, row 100 and 0.5 units per pixel lie 150 units above the lower
    // edge. A view without a usable scale yields 0.
    auto wy = [&](int py) { return okY ? minY + double(wh - py) * upy : 0.0; };
    const double ax = wx(x1), ay = wy(y1), bx = wx(x2), by = wy(y2);
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const int hit = HitTest(ax, ay, bx, by, view, i);
        if (hit < 0) continue;
        out[i] = GetDose(i, hit);
        if (out[i] >= 0) any = true;
    }
    return any;
}
