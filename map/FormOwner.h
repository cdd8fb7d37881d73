// What the prescription forms need of the main window: the project of its
// map control, a redraw of that map, its product tab set and the panel the
// dose editor is placed against. The main window fills it from its own
// controls; tests fill it with a project alone.
#pragma once

#include <functional>

#include "platform/vcl/Types.h"

class CGBDPjt;

struct TMapOwner {
    CGBDPjt* Project = nullptr;
    std::function<void()> Redraw;
    // Shows tab `tab` of the product tab set (product + 1).
    std::function<void(int tab)> ShowProductTab;
    // The data panel's rectangle in screen coordinates.
    std::function<TRect()> DataPanelRect;
};
