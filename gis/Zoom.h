// The world-to-screen transform of a view: zoom and pan state, window size,
// scale and the world limits that bound the view. x grows to the right; world
// y grows upwards and screen y downwards.
#pragma once

#include <cstdint>

class CProjection;

class CZoom {
public:
    CZoom();
    ~CZoom() = default;

    void Reset();
    void SetWindowSize(int width, int height);
    bool SetUnitsPerPixel(double units);
    bool ZoomAt(double factor, int px, int py);
    bool Zoom(double factor);
    bool ScrollX(int pixels);
    bool ScrollY(int pixels);
    bool ExtendLimits(double x1, double y1, double x2, double y2);
    // Sets the world limits as given (an owner empties them this way before
    // extending them again).
    void SetLimits(double minX, double minY, double maxX, double maxY)
    {
        m_LimMinX = minX, m_LimMinY = minY, m_LimMaxX = maxX, m_LimMaxY = maxY;
    }
    void ZoomToRect(int px, int py, int width, int height);
    void UpdateVisibleX();
    void UpdateVisibleY();

    // Saturated to the int32 range; 0 when the visible window of the axis is
    // empty or the value is not a number.
    int WorldToScreenX(double x);
    int WorldToScreenY(double y);
    bool ScreenToWorldX(int px, double& x);
    bool ScreenToWorldY(int py, double& y);

    void Copy(const CZoom& other);

    // Reads of an axis recompute its scale first when it is dirty.
    double GetUnitsPerPixelX();
    double GetUnitsPerPixelY();
    double GetPixelsPerUnitX();
    double GetPixelsPerUnitY();
    double GetCenterX();
    double GetCenterY();
    double GetVisibleMinX();
    double GetVisibleMaxX();
    double GetVisibleMinY();
    double GetVisibleMaxY();
    double GetShownWidth() const { return m_ShownW; }
    double GetShownHeight() const { return m_ShownH; }
    int GetWindowWidth() const { return m_WinW; }
    int GetWindowHeight() const { return m_WinH; }
    double GetLimitMinX() const { return m_LimMinX; }
    double GetLimitMaxX() const { return m_LimMaxX; }
    double GetLimitMinY() const { return m_LimMinY; }
    double GetLimitMaxY() const { return m_LimMaxY; }
    bool GetKeepScale() const { return m_KeepScale != 0; }
    void SetKeepScale(bool keep) { m_KeepScale = keep ? 1 : 0; }

protected:
    double m_UnitsPerPixelX;
    double m_UnitsPerPixelY;
    double m_PixelsPerUnitX;
    double m_PixelsPerUnitY;
    int32_t m_WinW;
    int32_t m_WinH;
    double m_CenterX;
    double m_CenterY;
    double m_ShownW;
    double m_ShownH;
    double m_VisMinX;
    double m_VisMaxX;
    double m_VisMinY;
    double m_VisMaxY;
    double m_LimMinX;
    double m_LimMaxX;
    double m_LimMinY;
    double m_LimMaxY;
    double m_MinShownW;
    double m_MinShownH;
    uint8_t m_DirtyX;
    uint8_t m_DirtyY;
    uint8_t m_KeepScale;
    double m_Aspect;

private:
    void FitX();
    void FitY();
    void UpdateVisible();
    void ReadX()
    {
        if (m_DirtyX) UpdateVisibleX();
    }
    void ReadY()
    {
        if (m_DirtyY) UpdateVisibleY();
    }
};

// CZoom with the coordinate system that turns screen distances into ground
// distances (set and kept alive by the owner; not owned).
class CGISZoom : public CZoom {
public:
    CGISZoom() = default;
    ~CGISZoom() = default;

    // Metres between two pixels; -1 without a coordinate system. A pixel
    // that does not convert counts as world coordinate 0.
    double GetDistance(int px1, int py1, int px2, int py2);
    // Pixels covered by a world length starting at x.
    int LengthToPixels(double length, double x);
    // Shares the other's coordinate system.
    void Copy(const CGISZoom& other)
    {
        m_pProjection = other.m_pProjection;
        CZoom::Copy(other);
    }

    CProjection* m_pProjection = nullptr;
};
