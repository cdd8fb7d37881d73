#include "map/SeedRateMap.h"

#include <cmath>
#include <limits>

#include "foundation/MemStream.h"
#include "gis/DPoints.h"
#include "platform/vcl/SysUtils.h"

namespace {

constexpr double kHuge = 3.4028235e38;

} // namespace

CSeedRateMap::CSeedRateMap(CGISObject* parent) : CGISObject(parent, GISOBJ_SEEDRATEMAP), Layers(nullptr)
{
    WireLayers();
    Editor.SetMap(this);
    ResetExtents();
    SetProductCount(kMaxProducts);
    GeometryDirty = AttributesDirty = 0;
}

CSeedRateMap::~CSeedRateMap()
{
    Editor.OnSelect = nullptr;
    Layers.OnGeometryChanged = nullptr;
    Layers.OnAttributesChanged = nullptr;
}

void CSeedRateMap::WireLayers()
{
    Layers.Parent = nullptr;
    auto modified = [this](CGISObject*, CGISObject*, int64_t) { OnModified(); };
    Layers.OnGeometryChanged = modified;
    Layers.OnAttributesChanged = modified;
}

void CSeedRateMap::OnModified()
{
    AttributesDirty = 1;
    GeometryDirty = 1;
    if (OnChange) OnChange(this);
}

void CSeedRateMap::ResetExtents()
{
    MinX = MinY = std::numeric_limits<double>::max();
    MaxX = MaxY = -std::numeric_limits<double>::max();
    GeometryDirty = 1;
}

bool CSeedRateMap::UpdateExtents()
{
    ResetExtents();
    for (uint32_t i = 0; i < Layers.GetCount(); ++i) {
        if (CurrentProduct >= 0 && int64_t(i) != CurrentProduct) continue;
        CGISPolygonLayer* layer = Layers[i];
        if (!layer) continue;
        layer->Refresh();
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

int CSeedRateMap::SetProductCount(unsigned n)
{
    if (n > unsigned(kMaxProducts)) n = kMaxProducts;
    while (Layers.GetCount() > n) Layers.RemoveAt(Layers.GetCount() - 1);
    while (Layers.GetCount() < n)
        if (!Layers.Add()) break;
    ProductCount = int32_t(Layers.GetCount());
    return int(Layers.GetCount());
}

bool CSeedRateMap::AddArea(unsigned product, unsigned dose, const DPoints* points)
{
    if (product > 3 || !points || points->GetCount() < 3 || dose > 9999) return false;
    if (Layers.GetCount() < product + 1) SetProductCount(product + 1);
    CGISPolygonLayer* layer = Layers[product];
    if (!layer) return false;
    DPolygon* polygon = layer->AddPoints(points);
    if (!polygon) return false;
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
    OnChange = source.OnChange;
    for (int i = 0; i < 12; ++i) DoseParams[i] = source.DoseParams[i];
    MinX = source.MinX;
    MaxX = source.MaxX;
    MinY = source.MinY;
    MaxY = source.MaxY;
}

bool CSeedRateMap::ReprojectLayers(const CProjection* from, const CProjection* to, CGISPolygonLayerArray* layers)
{
    if (!from || !to || !layers) return false;
    CCS2CS transform;
    if (!transform.SetSource(from) || !transform.SetTarget(to)) return false;
    return layers->Reproject(&transform);
}

bool CSeedRateMap::SetProjection(const CProjection* projection)
{
    if (!projection || Projection.IsEqual(projection)) return true;
    // The layer list reprojects all or nothing.
    if (!ReprojectLayers(&Projection, projection, &Layers)) return false;
    Projection.Copy(projection);
    return true;
}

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

bool CSeedRateMap::Write(CMemoryStream& ms)
{
    ms.WriteStr("SRM ");
    ms.WriteByte(Enabled ? 1 : 0);
    Projection.Write(ms);
    Layers.Write(ms);
    ms.WriteDWord(uint32_t(ProductCount));
    return true;
}

bool CSeedRateMap::Read(CMemoryStream& ms)
{
    Reset();
    if (ms.Compare("SRM ", 4) != 0) return false;
    ms.ReadPos += 5;
    uint8_t enabled = 1;
    if (ms.ReadByte(enabled)) Enabled = enabled ? 1 : 0;
    Projection.Read(ms);
    Layers.Read(ms);
    uint32_t stored = 0;
    ms.ReadDWord(stored);
    // The map holds one layer per product, four at most.
    while (Layers.GetCount() > unsigned(kMaxProducts)) Layers.RemoveAt(Layers.GetCount() - 1);
    ProductCount = int32_t(Layers.GetCount());
    OnModified();
    return true;
}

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
    const int32_t v = SaturateToInt32(std::trunc(dose));
    if (p->Value == v) return;
    p->Value = v;
    p->NotifyAttributesChanged(p, 0);
}

unsigned CSeedRateMap::EncodeDose(int dose, unsigned base, unsigned step)
{
    if (dose <= 0) return 0;
    uint64_t d = uint64_t(dose);
    if (d < base) d = base;
    uint64_t code = step == 0 ? d - base : ((d - base) * 16 + step - 1) / step;
    if (code > 254) code = 254;
    if (code < 1) code = 1;
    return unsigned(code);
}
