// An owning list of logs (or of the areas cut from them) that is also an
// extent: the box of their tracks, the sum of their seeded areas, the track
// and waypoint rebuilding over all of them, their text exports, and the
// "GBD " array record of project files.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "gis/GBDPoint.h"
#include "gis/GISObjectArea.h"
#include "platform/vcl/AnsiString.h"
#include "seedlog/GPSBinData.h"

class CMemoryStream;
class CProjection;

class CGPSBinDataArray : public CGISObjectArea {
public:
    explicit CGPSBinDataArray(CGISObject* parent = nullptr);
    CGPSBinDataArray(const CGPSBinDataArray&) = delete;
    CGPSBinDataArray& operator=(const CGPSBinDataArray&) = delete;
    ~CGPSBinDataArray() override;

    uint32_t GetCount() const { return m_Logs.GetCount(); }
    CGPSBinData* GetAt(uint32_t i) const { return i < GetCount() ? m_Logs[i] : nullptr; }
    CGPSBinData* operator[](uint32_t i) const { return GetAt(i); }

    // A new log whose parent is this array, appended; null when memory is out.
    CGPSBinData* AddNew();
    // As AddNew, the new log a copy of the given one.
    CGPSBinData* AddCopy(const CGPSBinData* source);
    // Nothing for an index at or beyond the count.
    void RemoveAt(uint32_t index);
    // count logs from start (clipped to the list).
    void RemoveRange(uint32_t start, uint32_t count);
    void RemoveAll();
    void Copy(const CGPSBinDataArray& other);

    // The box of the enabled logs' track layers.
    void UpdateExtents() override;
    int64_t GetRecordCount() const;

    bool BuildTracks(const GBDPOINT* lower, const GBDPOINT* upper);
    bool BuildWayPoints(const GBDPOINT* lower, const GBDPOINT* upper);
    // The sum of the logs' seeded areas (m²), kept in SeededArea.
    double GetSeededArea(const CProjection* projection);

    // All tracks (".trk") or waypoints (".wpt") of the logs in one text file
    // named after the given one; no file and false when there is nothing.
    bool ExportTracks(const AnsiString& file);
    bool ExportWayPoints(const AnsiString& file);

    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);

    uint8_t Enabled;
    AnsiString Name;
    double SeededArea;  // m²

private:
    CGPSBinData* Append(CGPSBinData* log);

    CPtrArray<CGPSBinData, 1> m_Logs;
};
