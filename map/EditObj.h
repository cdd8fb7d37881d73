// The dose-area editor's binding to its prescription map: the edited map,
// the selection and the callbacks the map view and main window install.
#pragma once

#include <cstdint>
#include <functional>

class CGISObject;
class CZoomBitMap;
class DPolygon;
class TCanvas;

class CGBDEditObj {
public:
    using ChangeEvent = std::function<void(CGBDEditObj* owner, CGISObject* selected, int kind, int item, int vertex)>;
    using EditEvent = std::function<bool(CGBDEditObj* owner, CGISObject* selected)>;
    using SelectEvent = std::function<void(CGBDEditObj* owner, CGISObject* selected)>;

    CGBDEditObj() = default;
    ~CGBDEditObj() { Reset(); }
    CGBDEditObj(const CGBDEditObj&) = delete;
    CGBDEditObj& operator=(const CGBDEditObj&) = delete;

    void SetView(CZoomBitMap* view);
    void SetMap(CGISObject* map);
    // Forgets the selection (the area's selected flag untouched); fires
    // OnSelect when an area was selected.
    void Reset();
    // Clears the area's selected flag and the selection, fires OnSelect;
    // false when inactive or nothing was selected.
    bool Unselect();
    // The map and the view are set, the map is a prescription map and enabled.
    bool IsActive() const;
    // Null without a map or without a selection.
    CGISObject* GetSelected() const;
    void FireChange();
    void FireSelect();

    // Input of the edit tool (key flags and buttons: 1 left, 2 right, 4
    // Shift, 8 Ctrl, 16 middle). True tells the map view to redraw.
    //
    // Selects area index (kind 2) of the current product; false, nothing
    // selected, for any index outside 0..count-1.
    bool Select(int kind, int index);
    bool SelectAt(int x, int y);
    // A vertex of the selected area within 10 pixels, or the point inside it.
    bool HitSelected(int x, int y);
    bool FindAreaAt(int& kind, int& index, int x, int y);
    // The first vertex of the selected area within 10 pixels of the point
    // becomes the vertex index (-1 when none); OnChange fires.
    bool HoverTest(int x, int y);
    bool ChangeValue();
    bool DeleteSelected();
    bool OnKeyDown(int key);
    bool OnMouseDown(int x, int y, int keys, int button);
    bool OnMouseMove(int x, int y, int keys);
    bool OnDblClick(int x, int y, int keys, int button);
    bool OnMouseUp() { return false; }
    // The selected area on the canvas (null = the view's back bitmap).
    bool Draw(TCanvas* canvas);

    CGISObject* Map = nullptr;
    CGISObject* Selected = nullptr;
    int32_t Kind = 0;            // 0 nothing, 2 an area
    int32_t ItemIndex = -1;
    int32_t VertexIndex = -1;
    CZoomBitMap* View = nullptr;
    ChangeEvent OnChange;
    EditEvent OnEdit;
    SelectEvent OnSelect;
    int32_t LastX = 0;
    int32_t LastY = 0;
};
