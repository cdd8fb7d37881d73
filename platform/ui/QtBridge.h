// The bridge between layer windows and the toolkit's widgets (for the
// window layer itself, forms built on widgets, and tests).
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/ui/WinUser.h"

// The window of a widget, made on first use: the widget's events become
// messages of the window's procedure from then on. The widget stays owned
// by its creator (DestroyWindow then only sends WM_DESTROY and unbridges).
HWND WindowFromWidget(QWidget* widget);
// Null for a handle that is not a window.
QWidget* WidgetFromWindow(HWND hwnd);
// A copy of what the window shows (its surface).
QImage WindowSurfaceImage(HWND hwnd);
