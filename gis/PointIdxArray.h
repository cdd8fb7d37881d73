// The screen copy of a track: pixel positions, each paired with the index of
// the log point it shows. Tracks fill it when they are converted to the
// screen; the seeded-track drawing walks it and the hit tests search it.
#pragma once

#include <cstdint>
#include <utility>

#include "gis/GISObject.h"
#include "platform/vcl/Types.h"

class TCanvas;

class TPointIdxArray : public CGISObject {
public:
    explicit TPointIdxArray(CGISObject* parent = nullptr);
    ~TPointIdxArray() override;
    TPointIdxArray(const TPointIdxArray&) = delete;
    TPointIdxArray& operator=(const TPointIdxArray&) = delete;

    void RemoveAll();
    // Count 0, the blocks kept for the next filling.
    void Clear() { m_nCount = 0; }
    // 0 empties the array. Otherwise both blocks get exactly n entries; the
    // entries beyond the count are zero. Exhausted memory empties the array
    // and raises Exception.
    bool SetCapacity(uint32_t n);
    // Grows the blocks to 2n entries when needed; on exhausted memory the
    // count stays. Answers the count.
    uint32_t SetCount(uint32_t n);
    void Copy(const TPointIdxArray& other);
    // Exchanges the points (and their blocks) with another array.
    void Swap(TPointIdxArray& other)
    {
        std::swap(m_pPoints, other.m_pPoints);
        std::swap(m_pIndexes, other.m_pIndexes);
        std::swap(m_nCount, other.m_nCount);
        std::swap(m_nCapacity, other.m_nCapacity);
    }
    // Clamps to +-16383 and drops a point equal to the last one; answers the
    // count.
    uint32_t Add(int64_t x, int64_t y, int32_t sourceIndex);

    uint32_t GetCount() const { return m_nCount; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    TPoint* GetPoints() { return m_pPoints; }
    const TPoint* GetPoints() const { return m_pPoints; }
    int32_t* GetIndexes() { return m_pIndexes; }
    const int32_t* GetIndexes() const { return m_pIndexes; }

    // Bounds included; false for an index not below the count.
    bool IsPointInRect(uint32_t i, int x1, int y1, int x2, int y2) const;
    // From the position down to 0, the last entry inside the rectangle
    // (corners in any order); on a miss the position becomes the count.
    bool FindInRect(uint32_t& position, int x1, int y1, int x2, int y2) const;

    // Drawing (defined with the drawing library).
    bool DrawPoints(TCanvas* canvas, uint32_t first, uint32_t n, int size) const;
    bool DrawAllPoints(TCanvas* canvas, int size) const { return DrawPoints(canvas, 0, m_nCount, size); }
    bool DrawLines(TCanvas* canvas, uint32_t first, uint32_t n, bool marks) const;
    bool DrawAllLines(TCanvas* canvas, bool marks) const { return DrawLines(canvas, 0, m_nCount, marks); }
    bool DrawPolyline(TCanvas* canvas, TColor color, int penWidth, bool marks) const;

private:
    TPoint* m_pPoints = nullptr;
    int32_t* m_pIndexes = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nCapacity = 0;

    bool Realloc(uint32_t n);
};
