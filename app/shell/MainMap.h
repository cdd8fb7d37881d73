// The map panel of the main window: the project, its view on the panel's
// window and the jobs the window runs on it. Draws the project into the
// view's back bitmap and copies that onto the window when it paints.
#pragma once

#include <functional>

#include "app/core/JobRunner.h"
#include "foundation/Config.h"
#include "map/GBDPjt.h"
#include "platform/ui/WinUser.h"

class CMainMap : public IGBDJobTarget {
public:
    // settingsFile: the settings file read now and written at destruction
    // (empty: the program's own settings file).
    explicit CMainMap(const AnsiString& settingsFile = AnsiString());
    ~CMainMap() override;
    CMainMap(const CMainMap&) = delete;
    CMainMap& operator=(const CMainMap&) = delete;

    CGBDPjt& Project() { return pjt_; }

    // The window the map is drawn on (its procedure is taken over).
    void Attach(HWND hwnd);
    HWND Window() const { return hwnd_; }
    void SetSize(int width, int height);

    // A new empty project (the processing settings kept).
    void NewProject();
    // Screen points of every selection shown.
    void UpdateScreen();
    // The view that shows the whole current selection and the dose areas.
    void ZoomAll();
    void ZoomAt(double factor, int x, int y);
    // Draws the map again at the present view with the project's map type
    // and line style.
    void Refresh();
    void Redraw() { Refresh(); }
    // Draws the map with the type and line style given.
    bool DrawMap(int mapType, int lineStyle, float scale);

    void SetTool(int tool) { tool_ = tool; }
    int Tool() const { return tool_; }
    // Keys that move the view: arrows, + and −, Home (whole map).
    void KeyDown(int vk, int shift);
    void MouseWheel(int x, int y, int delta, int shift);

    // Number of completed draws (for tests and the benchmark).
    int DrawCount() const { return draws_; }
    int PaintCount() const { return paints_; }

    // Jobs (worker thread).
    bool ReadGBDFiles(TStrings* files) override;
    bool LoadFile(const AnsiString& file) override;
    bool SaveFile(const AnsiString& file) override;
    bool ExportKML(const AnsiString& file, int mapType, int lineStyle, float scale) override;

    std::function<void(int cursor)> OnCursor;
    std::function<void(const AnsiString& text)> OnStatusText;

private:
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void Invalidate();

    CGBDPjt pjt_;
    IObjCfgArray settings_;
    AnsiString settingsFile_;
    HWND hwnd_ = nullptr;
    WNDPROC prev_ = nullptr;
    int tool_ = 1;
    int draws_ = 0;
    int paints_ = 0;
};
