// The view transform with the back bitmap a view is drawn into.
#pragma once

#include "foundation/draw/Bitmap.h"
#include "gis/Zoom.h"

// CGISZoom with the back bitmap a view is drawn into.
class CZoomBitMap : public CGISZoom {
public:
    CZoomBitMap() = default;
    ~CZoomBitMap() = default;

    // Sizes the bitmap (current pixel format) and the window.
    bool SetSize(int width, int height)
    {
        const bool ok = m_Bitmap.Create(width, height, 0);
        SetWindowSize(width, height);
        return ok;
    }
    // -1 fills with the background colour.
    bool Erase(TColor color = -1)
    {
        m_Bitmap.Fill(color == -1 ? m_BackColor : color);
        return m_Bitmap.IsValid();
    }
    void Copy(const CZoomBitMap& other)
    {
        CGISZoom::Copy(other);
        m_Bitmap = other.m_Bitmap;
        m_BackColor = other.m_BackColor;
    }

    CBitMap m_Bitmap;
    TColor m_BackColor = clWhite;
};
