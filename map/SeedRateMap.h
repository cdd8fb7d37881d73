// The prescription (dose) map of a project: areas of constant dose for up
// to four products, one polygon layer per product, each polygon's first
// value field holding its dose (-1 = none). Stored as the "SRM " record.
#pragma once

#include <cstdint>
#include <functional>

#include "gis/GISObject.h"
#include "gis/Polygon.h"
#include "gis/Projection.h"
#include "map/EditObj.h"

class CMemoryStream;
class DPoints;

class CSeedRateMap : public CGISObject {
public:
    static constexpr int kMaxProducts = 4;

    explicit CSeedRateMap(CGISObject* parent = nullptr);
    ~CSeedRateMap() override;
    CSeedRateMap(const CSeedRateMap&) = delete;
    CSeedRateMap& operator=(const CSeedRateMap&) = delete;

    // Marks both dirty bytes, then calls OnChange.
    void OnModified();
    void ResetExtents();
    // True when the polygons (of the current product, when one is current)
    // span a box of some width and height.
    bool UpdateExtents();
    bool IsEmpty() const;
    // At most four; layers removed from the end or appended. Answers the
    // layer count.
    int SetProductCount(unsigned n);
    // A polygon of the points with a dose of at most 9999 for product 0..3.
    bool AddArea(unsigned product, unsigned dose, const DPoints* points);
    // A deep copy of the source. The copy's editor is bound to the copy,
    // with nothing selected and no callbacks.
    void Copy(const CSeedRateMap& source);
    // All or nothing: false (nothing changed) when any layer cannot be
    // reprojected into the new system.
    bool SetProjection(const CProjection* projection);
    static bool ReprojectLayers(const CProjection* from, const CProjection* to, CGISPolygonLayerArray* layers);
    void Reset();
    bool Write(CMemoryStream& ms);
    // False only for another tag; at most four layers are kept.
    bool Read(CMemoryStream& ms);
    // The polygon's dose; -1 for a product or index out of range.
    double GetDose(int product, int index) const;
    void SetDose(int product, int index, double dose);
    // The one-byte code of a dose for a product's base and step.
    static unsigned EncodeDose(int dose, unsigned base, unsigned step);

    uint8_t Enabled = 1;
    int32_t CurrentProduct = -1;
    CProjection Projection;
    CGISPolygonLayerArray Layers;
    int32_t ProductCount = 0;
    CGBDEditObj Editor;
    std::function<void(CSeedRateMap* map)> OnChange;
    uint32_t DoseParams[12] = {};   // bases, maximums and steps of products 1-4
    double MinX, MaxX, MinY, MaxY;

private:
    void WireLayers();
};
