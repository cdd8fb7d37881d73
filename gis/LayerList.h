// Extents, lookups and selection over a list of layers that the list does not
// own (the track and waypoint layers of a project).
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "gis/DPoints.h"
#include "gis/GISObject.h"
#include "gis/GisUtil.h"

// Layer: the layer class kept in the list; Items: the item list it derives
// from (what AddExtents takes).
template <class Layer, class Items>
class CGISLayerList : public CGISObject {
public:
    explicit CGISLayerList(CGISObject* parent = nullptr) : CGISObject(parent, GISOBJ_NONE)
    {
        MaxX = MaxY = DPOINTS_EMPTY_MAX;
        MinX = MinY = DPOINTS_EMPTY_MIN;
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
            AddExtents(l);
            Total += int32_t(l->GetCount());
        }
        if (MinX < MaxX && MinY < MaxY) GeometryDirty = 0;
    }
    // Folds one layer's box into the list's; the layer's extents are a cache
    // that is brought up to date first.
    void AddExtents(const Items* layer)
    {
        if (!layer) return;
        auto* l = const_cast<Items*>(layer);
        l->Refresh();
        FoldLayerExtents(*this, *l);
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
    void SetSelected(uint32_t global, uint8_t value)
    {
        if (auto* item = GetItem(global)) item->Selected = value;
    }

    CPtrArray<Layer, 0> Layers;
    double MaxX, MaxY, MinX, MinY;
    int32_t Total = 0;
};
