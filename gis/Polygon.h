// Polygons (named point lists with rings as parts, a value, colours and a
// selected flag), owning lists of them, named polygon layers, and lists of
// layers addressed through one global index; with their "DPL ", "DPLS",
// "LPL " and "LPLS" records.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Containers.h"
#include "foundation/Files.h"
#include "gis/DPoints.h"

class CCS2CS;
class CMemoryStream;
class CZoom;

class DPolygon : public DPoints {
public:
    explicit DPolygon(CGISObject* parent = nullptr);
    ~DPolygon() override;

    // All or nothing: the points and both extra points, or nothing.
    bool Reproject(const CCS2CS* transform);
    // True when the centre of the rectangle lies inside.
    bool HitTest(double x1, double y1, double x2, double y2, CZoom* view);
    // Every field but the selected flag, then the points.
    bool Copy(const DPolygon* source);
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);

    AnsiString Name;
    double Extra1X = 0, Extra1Y = 0;
    int32_t Value = -1;
    int32_t Reserved1 = 0, Reserved2 = 0;
    double Extra2X = 0, Extra2Y = 0;
    double Spare1 = 0, Spare2 = 0;   // the editor shows Spare1 as an area in square metres
    TColor FillColor = 0x00C83200;   // -1: no fill
    TColor LineColor = 0x0064FF00;
    uint8_t Selected = 0;

    // Reprojection in two steps: the new coordinates of the points and the
    // two extra points (2 * count + 4 doubles), then their commit.
    bool Stage(const CCS2CS* transform, std::vector<double>& out) const;
    void Commit(const std::vector<double>& staged);
};

class DPolygonArray : public CGISObject {
public:
    explicit DPolygonArray(CGISObject* parent = nullptr);
    ~DPolygonArray() override;
    DPolygonArray(const DPolygonArray&) = delete;
    DPolygonArray& operator=(const DPolygonArray&) = delete;

    bool SetCapacity(uint32_t n);
    bool SetCount(uint32_t n);
    DPolygon* Add();
    uint32_t RemoveAt(uint32_t index);
    void RemoveAll();
    void AddExtents(DPolygon* polygon);
    void UpdateExtents();
    void Refresh()
    {
        if (GeometryDirty) UpdateExtents();
    }
    // All or nothing over every polygon.
    bool Reproject(const CCS2CS* transform);
    DPolygon* AddCopy(const DPolygon* source);
    DPolygon* AddPoints(const DPoints* source);
    bool AddAll(const DPolygonArray* source);
    bool IntersectsRect(double x1, double y1, double x2, double y2);
    int HitTest(double x1, double y1, double x2, double y2, CZoom* view);
    bool ToScreen(CZoom* view);
    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);

    uint32_t GetCount() const { return m_nCount; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    DPolygon* GetAt(uint32_t i) const { return i < m_nCount ? m_pItems[i] : nullptr; }
    DPolygon* operator[](uint32_t i) const { return GetAt(i); }

    double MaxX, MaxY, MinX, MinY;

    // Reprojection in two steps, posting its progress level while staging.
    using Staged = std::vector<std::vector<double>>;
    bool Stage(const CCS2CS* transform, Staged& out);
    void Commit(const Staged& staged);

protected:
    DPolygon** m_pItems = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nCapacity = 0;

    bool Resize(uint32_t n);
    void DeleteFrom(uint32_t n);
    void ResetExtents();
    // Reads the list part of a "DPLS" record (after its tag).
    bool ReadItems(CMemoryStream& s);
};

class CGISPolygonLayer : public DPolygonArray {
public:
    explicit CGISPolygonLayer(CGISObject* parent = nullptr);
    ~CGISPolygonLayer() override = default;

    void SetName(const AnsiString& name);
    void Copy(const CGISPolygonLayer& source);
    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);

    CFileName FileName;
    AnsiString LayerName;
    int32_t LayerNumber = 0;
};

class CGISPolygonLayerArray : public CGISObject {
public:
    explicit CGISPolygonLayerArray(CGISObject* parent = nullptr);
    ~CGISPolygonLayerArray() override;
    CGISPolygonLayerArray(const CGISPolygonLayerArray&) = delete;
    CGISPolygonLayerArray& operator=(const CGISPolygonLayerArray&) = delete;

    CGISPolygonLayer* Add();
    void RemoveAt(uint32_t index);
    void RemoveAll();
    void Copy(const CGISPolygonLayerArray& source);
    uint32_t GetPolygonCount() const;
    void AddExtents(CGISPolygonLayer* layer);
    void UpdateExtents();
    // All or nothing over every layer.
    bool Reproject(const CCS2CS* transform);
    int HitTest(double x1, double y1, double x2, double y2, CZoom* view);
    bool FindItem(uint32_t global, uint32_t& layer, uint32_t& item) const;
    DPolygon* GetItem(uint32_t global) const;
    void SetSelected(uint32_t global, uint8_t value);
    bool ToScreen(CZoom* view);
    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);

    uint32_t GetCount() const { return Layers.GetCount(); }
    CGISPolygonLayer* GetAt(uint32_t i) const { return i < Layers.GetCount() ? Layers[i] : nullptr; }
    CGISPolygonLayer* operator[](uint32_t i) const { return GetAt(i); }

    CPtrArray<CGISPolygonLayer, 1> Layers;
    double MaxX, MaxY, MinX, MinY;
    int32_t Total = 0;

private:
    void Detach(CGISPolygonLayer* layer);
};
