// Integer screen points (pixels of a map view) split into parts, with their
// drawing as polylines, polygons, filled polygons and vertex marks. Every
// world point list is one of these: its base part is its screen copy.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "gis/GISObject.h"
#include "platform/vcl/Types.h"

class TCanvas;

class TPointArray : public CGISObject {
public:
    explicit TPointArray(CGISObject* parent = nullptr);
    ~TPointArray() override;
    TPointArray(const TPointArray&) = delete;
    TPointArray& operator=(const TPointArray&) = delete;

    // 0 empties the array; otherwise exactly n points, new ones zero. False,
    // nothing changed, when memory is out.
    bool SetCapacity(uint32_t n);
    // Grows in steps of 64 points and shrinks only when more than 64 slots
    // would stay empty; answers the count (the old one when memory is out).
    uint32_t SetCount(uint32_t n);
    void RemoveAll();
    // Clamps to +-16383, drops an exact repeat of the last point, stores the
    // truncated values; answers the count.
    uint32_t Add(double x, double y);
    // The other's points part by part, each part that holds points starting
    // a new part here; answers the number of points added.
    uint32_t Append(const TPointArray* source);
    // Records a part starting at the given point.
    void AddPart(uint32_t start) { m_Parts.Add(start); }

    TPoint* GetPoints() { return m_pPoints; }
    const TPoint* GetPoints() const { return m_pPoints; }
    uint32_t GetCount() const { return m_nCount; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    const CArray<uint32_t>& GetParts() const { return m_Parts; }

    // Drawing (defined with the drawing library, DrawFilled with the polygon
    // filler of the map). Each answers false and draws nothing for a null
    // canvas or an empty array.
    bool DrawVertices(TCanvas* canvas, int size) const;
    bool DrawPolyline(TCanvas* canvas, bool marks);
    bool DrawLines(TCanvas* canvas, TColor color, int width, bool marks);
    bool DrawPolygon(TCanvas* canvas, bool marks) const;
    bool DrawFilled(TCanvas* canvas, TColor lineColor, TColor fillColor, bool marks);

protected:
    TPoint* m_pPoints = nullptr;
    uint32_t m_nCount = 0;
    CArray<uint32_t> m_Parts;
    uint32_t m_nCapacity = 0;

    bool Resize(uint32_t n);
};
