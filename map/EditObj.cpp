/*
 * Keeps the dose-area selection of one map and view; SetView and SetMap call Unselect before
 * replacing their pointer, since it clears the flag and fires OnSelect only while the old pair is
 * still active.
 */
#include "map/EditObj.h"

#include "gis/GISObject.h"
#include "gis/Polygon.h"
#include "map/SeedRateMap.h"

void CGBDEditObj::SetView(CZoomBitMap* view)
{
    Unselect();
    View = view;
}

void CGBDEditObj::SetMap(CGISObject* map)
{
    Unselect();
    Map = map;
}

void CGBDEditObj::Reset()
{
    // Read before the fields are cleared; OnSelect then fires with a null selection, from the
    // destructor as well.
    const bool hadArea = Kind == 2 && Selected;
    Selected = nullptr;
    Kind = 0;
    ItemIndex = -1;
    VertexIndex = -1;
    LastX = LastY = 0;
    if (hadArea) FireSelect();
}

bool CGBDEditObj::IsActive() const
{
    return Map && View && Map->Type == GISOBJ_SEEDRATEMAP && static_cast<const CSeedRateMap*>(Map)->Enabled;
}

bool CGBDEditObj::Unselect()
{
    if (!IsActive() || !Selected) return false;
    if (Kind == 2) static_cast<DPolygon*>(Selected)->Selected = 0;
    Selected = nullptr;
    Kind = 0;
    ItemIndex = -1;
    VertexIndex = -1;
    FireSelect();
    return true;
}

CGISObject* CGBDEditObj::GetSelected() const { return Map && ItemIndex >= 0 ? Selected : nullptr; }

void CGBDEditObj::FireChange()
{
    if (OnChange) OnChange(this, Selected, Kind, ItemIndex, VertexIndex);
}

void CGBDEditObj::FireSelect()
{
    if (OnSelect) OnSelect(this, Selected);
}
