/*
 * Hands the window's requests to the one map control it owns and counts the draw requests on the
 * way. Opening monitor files also refreshes what depends on them, then marks the project as saved.
 */
#include "app/shell/MainMap.h"

#include "update/UpdateSettings.h"

CMainMap::CMainMap(bool saveSettings) : map_(saveSettings)
{
    // The update client's settings live in the same settings file.
    map_.IObjCfgArray::Add(&UpdateSettings(), "UPDATE");
    // Comes after the Add, so the update section is already registered when the settings are read.
    map_.IObjCfgArray::LoadFile(AnsiString());
}

void CMainMap::ZoomAll()
{
    map_.ZoomAll();
    ++draws_;
}

void CMainMap::ZoomAt(double factor, int x, int y)
{
    map_.ZoomAt(factor, x, y);
    ++draws_;
}

void CMainMap::Refresh()
{
    map_.Refresh();
    ++draws_;
}

void CMainMap::Redraw()
{
    map_.Redraw();
    ++draws_;
}

bool CMainMap::DrawMap(int mapType, int lineStyle, float scale)
{
    // Counted before the call, so a draw that answers false counts too.
    ++draws_;
    return map_.DrawMap(mapType, lineStyle, scale);
}

bool CMainMap::ReadGBDFiles(TStrings* files)
{
    if (!map_.ReadGBDFiles(files)) return false;
    map_.UpdateSelections();
    map_.UpdateColorScales(8);
    map_.MarkSaved();
    return true;
}

// The qualified name picks the project's LoadFile, not the settings one used in the constructor.
bool CMainMap::LoadFile(const AnsiString& file) { return map_.CGBDPjt::LoadFile(file); }

bool CMainMap::SaveFile(const AnsiString& file) { return map_.CGBDPjt::SaveFile(file); }

bool CMainMap::ExportKML(const AnsiString& file, int mapType, int lineStyle, float scale)
{
    return map_.CGBDPjt::ExportKML(file, mapType, lineStyle, scale);
}
