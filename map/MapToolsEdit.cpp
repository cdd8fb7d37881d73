// The dose-area editor's input: picking, vertex drags, re-dosing, moving an
// area to the current product and deleting it.
#include <algorithm>

#include "gis/Polygon.h"
#include "gis/draw/ZoomBitMap.h"
#include "map/EditObj.h"
#include "map/MapTools.h"
#include "map/SeedRateMap.h"
#include "platform/gdi/Graphics.h"
#include "platform/ui/WinUser.h"

namespace {

// World y grows upwards, so top holds the larger y and bottom the smaller. Calls that want minimum
// before maximum therefore pass left, bottom, right, top.
struct WorldBox {
    double left, top, right, bottom;
};

// The world box of a screen box: left and right from the smaller and larger
// x, top from the smaller y and bottom from the larger.
WorldBox ScreenBox(CZoom* view, int x1, int y1, int x2, int y2)
{
    return {ViewPixelToWorldX(view, std::min(x1, x2)), ViewPixelToWorldY(view, std::min(y1, y2)),
            ViewPixelToWorldX(view, std::max(x1, x2)), ViewPixelToWorldY(view, std::max(y1, y2))};
}

// The type tag is checked before the cast, so a null object or another kind of map gives null
// rather than a wrong pointer.
CSeedRateMap* Srm(CGISObject* map)
{
    return map && map->Type == GISOBJ_SEEDRATEMAP ? static_cast<CSeedRateMap*>(map) : nullptr;
}

CGISPolygonLayer* CurrentLayer(CSeedRateMap* srm)
{
    // A negative CurrentProduct means that no product is chosen. It is refused here because the
    // cast below would turn it into a huge index.
    if (!srm || srm->CurrentProduct < 0) return nullptr;
    return srm->Layers.GetAt(uint32_t(srm->CurrentProduct));
}

} // namespace

// Makes one dose area the edited object. The old selection is dropped before the new index is
// tested, so a failed call leaves nothing selected. Kind 2, a dose area, is the one kind accepted.
bool CGBDEditObj::Select(int kind, int index)
{
    if (!IsActive()) return false;
    Unselect();
    Kind = kind;
    ItemIndex = VertexIndex = -1;
    CSeedRateMap* srm = Srm(Map);
    CGISPolygonLayer* layer = kind == 2 ? CurrentLayer(srm) : nullptr;
    // Only an existing area of the current product can be selected.
    if (!layer || index < 0 || uint32_t(index) >= layer->GetCount()) {
        Kind = 0;
        return false;
    }
    DPolygon* area = layer->GetAt(uint32_t(index));
    if (!area) {
        Kind = 0;
        return false;
    }
    // The flag on the area itself is what Draw looks at to choose the highlight colours, so it is
    // set together with the Selected pointer.
    area->Selected = 1;
    Selected = area;
    ItemIndex = index;
    FireSelect();
    return true;
}

// Looks for a vertex of the selected area within 10 pixels of the cursor and keeps its index for a
// later drag, or -1 when there is none. FireChange is called whether or not a vertex was found.
bool CGBDEditObj::HoverTest(int x, int y)
{
    bool found = false;
    if (Kind == 2 && Selected) {
        auto* area = static_cast<DPolygon*>(Selected);
        const WorldBox b = ScreenBox(View, x - 10, y - 10, x + 10, y + 10);
        uint32_t pos = 0;
        found = area->FindInRect(pos, b.left, b.bottom, b.right, b.top);
        VertexIndex = found ? int32_t(pos) : -1;
    }
    FireChange();
    return found;
}

// A vertex is tried first, which also updates VertexIndex; after that the area itself is tested
// with a wider reach of 15 pixels. Callers rely on that side effect to know which vertex was
// pressed.
bool CGBDEditObj::HitSelected(int x, int y)
{
    if (HoverTest(x, y)) return true;
    if (Kind == 2 && Selected) {
        const WorldBox b = ScreenBox(View, x - 15, y - 15, x + 15, y + 15);
        return static_cast<DPolygon*>(Selected)->HitTest(b.left, b.bottom, b.right, b.top, View);
    }
    return false;
}

bool CGBDEditObj::FindAreaAt(int& kind, int& index, int x, int y)
{
    // Both outputs are set to "nothing" before the first return, so a miss leaves 0 and -1 rather
    // than the caller's old values.
    kind = 0;
    index = -1;
    CSeedRateMap* srm = Srm(Map);
    if (!srm) return false;
    const WorldBox b = ScreenBox(View, x - 15, y - 15, x + 15, y + 15);
    const int hit = srm->HitTest(b.left, b.bottom, b.right, b.top, View, -1);
    if (hit < 0) return false;
    kind = 2;
    index = hit;
    return true;
}

// True means that a new area was selected. A press on the area already selected answers false and
// keeps it, with VertexIndex refreshed by HitSelected. A press on empty ground clears the
// selection, tells the listener and also answers false.
bool CGBDEditObj::SelectAt(int x, int y)
{
    if (!IsActive()) return false;
    if (HitSelected(x, y)) return false;
    Unselect();
    int kind = 0, index = -1;
    if (FindAreaAt(kind, index, x, y)) return Select(2, index);
    Kind = 0;
    ItemIndex = VertexIndex = -1;
    Selected = nullptr;
    FireSelect();
    return false;
}

// Lets the OnEdit callback change the selected area, then moves the area to the current product if
// it lies in another one. When the callback declines, nothing is moved.
bool CGBDEditObj::ChangeValue()
{
    CSeedRateMap* srm = Srm(Map);
    if (!OnEdit || !srm || !Selected) return false;
    if (!OnEdit(this, Selected)) return false;
    auto* area = static_cast<DPolygon*>(Selected);
    int product = -1, index = -1;
    if (Kind != 2 || !srm->FindPolygon(product, index, area)) return false;
    // CurrentProduct is read after the callback has run, so a product switched during the edit
    // decides where the area ends up.
    if (product == srm->CurrentProduct) return true;
    CGISPolygonLayer* target = CurrentLayer(srm);
    CGISPolygonLayer* source = srm->Layers.GetAt(uint32_t(product));
    if (!target || !source) return false;
    DPolygon* copy = target->AddCopy(area);
    if (!copy) return false;
    copy->Selected = 1;
    // The selection moves to the copy before the original is removed, so Selected does not point
    // at a polygon that has gone.
    Selected = copy;
    if (srm->FindPolygon(product, index, copy) && product == srm->CurrentProduct) {
        ItemIndex = index;
        // The original goes once the copy has been found in the current product. It lies in
        // another layer, so removing it does not shift the index just stored.
        srm->RemovePolygon(area);
        return true;
    }
    Unselect();
    return false;
}

bool CGBDEditObj::DeleteSelected()
{
    if (!Map || ItemIndex < 0 || !Selected) return false;
    CGISObject* parent = Selected->Parent;
    // The parent's type is checked because the cast below is valid only for a polygon array or
    // layer.
    if (!parent || (parent->Type != GISOBJ_POLYGONARRAY && parent->Type != GISOBJ_POLYGONLAYER)) return false;
    auto* list = static_cast<DPolygonArray*>(parent);
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        if (list->GetAt(i) != Selected) continue;
        // The selection is released before the area leaves its list, so no pointer to it stays
        // behind. The loop ends right after the removal and never walks the changed list.
        Unselect();
        list->RemoveAt(i);
        Reset();
        return true;
    }
    return false;
}

bool CGBDEditObj::OnKeyDown(int key)
{
    if (!IsActive() || !Selected) return false;
    if (key == VK_ESCAPE) return Unselect();
    if (key == VK_DELETE) return DeleteSelected();
    return false;
}

bool CGBDEditObj::OnMouseDown(int x, int y, int, int button)
{
    if (!IsActive()) return false;
    if (button == 1) {
        // The press position becomes the origin from which OnMouseMove measures a drag.
        LastX = x;
        LastY = y;
        if (SelectAt(x, y)) {
            // A newly selected area has no vertex index yet. Testing the same point again finds
            // the vertex under the cursor, so a drag can begin with this very press.
            HoverTest(x, y);
            return true;
        }
        return false;
    }
    if (button == 2) {
        LastX = x;
        LastY = y;
        if (HitSelected(x, y)) {
            // The answer of ChangeValue is ignored: the press counts as handled even if the edit
            // was declined.
            ChangeValue();
            return true;
        }
    }
    return false;
}

bool CGBDEditObj::OnDblClick(int x, int y, int, int button)
{
    if (!IsActive() || button != 1) return false;
    LastX = x;
    LastY = y;
    if (HitSelected(x, y)) {
        ChangeValue();
        return true;
    }
    return false;
}

// Moves the vertex found by HoverTest while bit 0 of keys is set; without that bit the move just
// looks for a vertex. Hover moves leave LastX and LastY alone, so a drag is measured from the last
// press or drag step.
bool CGBDEditObj::OnMouseMove(int x, int y, int keys)
{
    if (!IsActive() || ItemIndex < 0 || (x == LastX && y == LastY)) return false;
    if (!(keys & 1)) {
        HoverTest(x, y);
        return false;
    }
    if (Kind == 2) {
        auto* area = static_cast<DPolygon*>(Selected);
        // The area may have lost points since the vertex was found, so the index is checked
        // against the current count.
        if (!area || VertexIndex < 0 || uint32_t(VertexIndex) >= area->GetCount()) return false;
        const uint32_t v = uint32_t(VertexIndex);
        // The vertex moves by the cursor's travel rather than jumping to the cursor: at 0.5 units
        // per pixel, going from pixel 100 to 110 adds 5 units. A vertex grabbed a few pixels off
        // keeps that offset.
        const double dx = ViewPixelToWorldX(View, x) - ViewPixelToWorldX(View, LastX);
        const double dy = ViewPixelToWorldY(View, y) - ViewPixelToWorldY(View, LastY);
        area->SetXY(v, area->GetX(v) + dx, area->GetY(v));
        area->NotifyGeometryChanged(area);
        // The x just written is read back here, so the y step keeps the first half of the move.
        area->SetXY(v, area->GetX(v), area->GetY(v) + dy);
        area->NotifyGeometryChanged(area);
        // The screen copy is rebuilt so that the next drawing shows the vertex in its new place.
        area->ToScreen(View, 2);
    }
    // Updated after the offsets have been used, so the next move adds just its own travel.
    LastX = x;
    LastY = y;
    return true;
}

// Without a canvas the view's bitmap is used. An area flagged as selected is drawn in white and
// grey, any other in its own colours.
bool CGBDEditObj::Draw(TCanvas* canvas)
{
    if (!View) return false;
    if (!canvas) canvas = View->m_Bitmap.GetCanvas();
    if (Kind != 2 || !Selected) return false;
    auto* area = static_cast<DPolygon*>(Selected);
    if (area->Selected) return area->DrawFilled(canvas, TColor(0xFFFFFF), TColor(0x808080), true);
    return area->DrawFilled(canvas, area->LineColor, area->FillColor, false);
}
