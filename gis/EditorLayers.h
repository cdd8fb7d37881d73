// The item kinds and layer collections that the dose editor can edit besides
// the prescription map: polylines, symbols and images with their layers and
// lists of layers, and the two containers that group layer lists (map layers,
// GPS layers). The program builds none of them; the editor's code paths for
// them rest on the hit tests, extents and global lookups given here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/Containers.h"
#include "gis/DPoints.h"
#include "gis/GisUtil.h"
#include "gis/Polygon.h"
#include "gis/Track.h"
#include "gis/WayPoint.h"

class CZoom;
class TGraphic;

// A point list with a selected byte.
class DPolyLine : public DPoints {
public:
    explicit DPolyLine(CGISObject* parent = nullptr) : DPoints(parent) {}
    // Whether any segment meets the rectangle; the view is not used.
    bool HitTest(double x1, double y1, double x2, double y2, CZoom* view);
    // Grows the extent by this line's extent.
    void AddToExtent(double& minX, double& minY, double& maxX, double& maxY);

    uint8_t Selected = 0;
};

// A point symbol of a world size.
class DSymbol : public CGISObject {
public:
    explicit DSymbol(CGISObject* parent = nullptr) : CGISObject(parent, GISOBJ_NONE) {}
    // Inside the visible window (borders included) and at least 10 pixels wide.
    bool IsVisible(CZoom* view) const;
    bool ContainsPoint(double x1, double y1, double x2, double y2) const;
    bool HitTest(double x1, double y1, double x2, double y2, CZoom* view) const;
    void AddToExtent(double& minX, double& minY, double& maxX, double& maxY) const;

    double Size = 0;  // map units
    double x = 0, y = 0;
    uint8_t Selected = 0;
};

// A georeferenced image. The graphic is the owner's; its size in pixels is
// kept beside it (0 without a graphic).
class DImage : public CGISObject {
public:
    explicit DImage(CGISObject* parent = nullptr) : CGISObject(parent, GISOBJ_NONE) {}
    void SetGraphic(TGraphic* graphic, int32_t width, int32_t height)
    {
        Graphic = graphic;
        GraphicWidth = graphic ? width : 0;
        GraphicHeight = graphic ? height : 0;
    }
    double Right() const { return Left + GraphicWidth * PixelWidth; }
    double Bottom() const { return Top - GraphicHeight * PixelHeight; }
    // The image rectangle meets the rectangle (x1 <= x2, y1 <= y2), borders
    // included; the view is not used.
    bool HitTest(double x1, double y1, double x2, double y2, CZoom* view) const;
    void AddToExtent(double& minX, double& minY, double& maxX, double& maxY) const;

    double Left = 0, Top = 0;
    double PixelWidth = 0, PixelHeight = 0;
    TGraphic* Graphic = nullptr;
    int32_t GraphicWidth = 0, GraphicHeight = 0;
    uint8_t Selected = 0;
};

// An owning list of items of one kind with a lazily kept extent.
template <class Item>
class CGISItemLayer : public CGISObject {
public:
    explicit CGISItemLayer(CGISObject* parent = nullptr) : CGISObject(parent, GISOBJ_NONE) { ResetExtents(); }
    ~CGISItemLayer() override { Items.RemoveAll(); }

    Item* Add()
    {
        auto* it = new Item(this);
        Items.Add(it);
        it->Index = int32_t(Items.GetCount() - 1);
        GeometryDirty = 1;
        return it;
    }
    uint32_t GetCount() const { return Items.GetCount(); }
    Item* GetAt(uint32_t i) const { return i < Items.GetCount() ? Items[i] : nullptr; }
    void UpdateExtents()
    {
        GeometryDirty = 1;
        ResetExtents();
        for (uint32_t i = 0; i < Items.GetCount(); ++i)
            if (Items[i]) Items[i]->AddToExtent(MinX, MinY, MaxX, MaxY);
        if (MinX < MaxX && MinY < MaxY) GeometryDirty = 0;
    }

    CPtrArray<Item, 1> Items;
    double MaxX, MaxY, MinX, MinY;

private:
    void ResetExtents()
    {
        MaxX = MaxY = DPOINTS_EMPTY_MAX;
        MinX = MinY = DPOINTS_EMPTY_MIN;
    }
};

using CGISPolyLineLayer = CGISItemLayer<DPolyLine>;
using CGISSymbolLayer = CGISItemLayer<DSymbol>;
using CGISImageLayer = CGISItemLayer<DImage>;

// A list of layers of one kind: the extent and total item count as of the
// last UpdateExtents, and one global index over all items (layer order, then
// item order).
template <class Layer>
class CGISItemLayerArray : public CGISObject {
public:
    explicit CGISItemLayerArray(CGISObject* parent = nullptr) : CGISObject(parent, GISOBJ_NONE)
    {
        MaxX = MaxY = DPOINTS_EMPTY_MAX;
        MinX = MinY = DPOINTS_EMPTY_MIN;
    }
    ~CGISItemLayerArray() override { Layers.RemoveAll(); }

    Layer* Add()
    {
        auto* l = new Layer(this);
        Layers.Add(l);
        l->Index = int32_t(Layers.GetCount() - 1);
        return l;
    }
    void UpdateExtents()
    {
        GeometryDirty = 1;
        MaxX = MaxY = DPOINTS_EMPTY_MAX;
        MinX = MinY = DPOINTS_EMPTY_MIN;
        Total = 0;
        for (uint32_t i = 0; i < Layers.GetCount(); ++i) {
            Layer* l = Layers[i];
            if (!l) continue;
            if (l->GeometryDirty) l->UpdateExtents();
            if (l->MinX <= l->MaxX && l->MinY <= l->MaxY) {
                MinX = std::min(MinX, l->MinX), MaxX = std::max(MaxX, l->MaxX);
                MinY = std::min(MinY, l->MinY), MaxY = std::max(MaxY, l->MaxY);
            }
            Total += int32_t(l->GetCount());
        }
        if (MinX < MaxX && MinY < MaxY) GeometryDirty = 0;
    }
    bool FindItem(uint32_t global, uint32_t& layer, uint32_t& item) const
    {
        return FindLayerItem(Layers, global, layer, item);
    }
    auto* GetItem(uint32_t global) const
    {
        uint32_t l, i;
        return FindItem(global, l, i) ? Layers[l]->GetAt(i) : nullptr;
    }

    CPtrArray<Layer, 1> Layers;
    double MaxX, MaxY, MinX, MinY;
    int32_t Total = 0;
};

using CGISPolyLineLayerArray = CGISItemLayerArray<CGISPolyLineLayer>;
using CGISSymbolLayerArray = CGISItemLayerArray<CGISSymbolLayer>;
using CGISImageLayerArray = CGISItemLayerArray<CGISImageLayer>;

// The editor's container of four layer lists: polylines, polygons, symbols
// and images, in that order.
class CGISMapLayers : public CGISObject {
public:
    explicit CGISMapLayers(CGISObject* parent = nullptr)
        : CGISObject(parent, GISOBJ_MAPLAYERS), PolyLines(this), Polygons(this), Symbols(this), Images(this)
    {
    }
    CGISPolyLineLayerArray PolyLines;
    CGISPolygonLayerArray Polygons;
    CGISSymbolLayerArray Symbols;
    CGISImageLayerArray Images;
};

// The editor's container of a track layer list and a waypoint layer list.
class CGISGPSLayers : public CGISObject {
public:
    explicit CGISGPSLayers(CGISObject* parent = nullptr)
        : CGISObject(parent, GISOBJ_GPSLAYERS), Tracks(this), WayPoints(this)
    {
    }
    CGISTrackLayerArray Tracks;
    CGISWayPointLayerArray WayPoints;
};
