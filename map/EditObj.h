// The dose-area editor's binding to its prescription map: the edited map,
// the selection and the callbacks the map view and main window install.
#pragma once

#include <cstdint>
#include <functional>

class CGISObject;
class CZoomBitMap;
class DPolygon;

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
