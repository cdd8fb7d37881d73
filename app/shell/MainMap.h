// The map panel of the main window: the map view control with its project,
// and the jobs the window runs on it.
#pragma once

#include <functional>

#include "app/core/JobRunner.h"
#include "map/GBDMap.h"

class CMainMap : public IGBDJobTarget {
public:
    // saveSettings: the control writes the settings file when destroyed.
    explicit CMainMap(bool saveSettings = true);
    ~CMainMap() override = default;
    CMainMap(const CMainMap&) = delete;
    CMainMap& operator=(const CMainMap&) = delete;

    CGBDMap& Control() { return map_; }
    CGBDPjt& Project() { return map_; }

    // The window the map is drawn on.
    void Attach(HWND hwnd) { map_.Attach(hwnd); }
    HWND Window() const { return map_.GetHandle(); }
    void SetSize(int width, int height) { map_.SetSize(width, height); }

    void NewProject() { map_.NewProject(); }
    void UpdateScreen() { map_.UpdateScreen(&map_); }
    void ZoomAll();
    void ZoomAt(double factor, int x, int y);
    void Refresh();
    void Redraw();
    bool DrawMap(int mapType, int lineStyle, float scale);
    void SetTool(int tool) { map_.SetTool(tool); }
    int Tool() const { return map_.GetTool(); }
    void KeyDown(int vk, int shift) { map_.OnKeyDown(vk, 0, shift); }
    bool MouseWheel(int x, int y, int delta, int shift) { return map_.OnMouseWheel(x, y, delta, shift); }

    // Number of draws asked of the control (for tests and the benchmark).
    int DrawCount() const { return draws_; }

    // Jobs (worker thread).
    bool ReadGBDFiles(TStrings* files) override;
    bool LoadFile(const AnsiString& file) override;
    bool SaveFile(const AnsiString& file) override;
    bool ExportKML(const AnsiString& file, int mapType, int lineStyle, float scale) override;

private:
    CGBDMap map_;
    int draws_ = 0;
};
