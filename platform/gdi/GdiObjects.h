// The records behind the GDI object handles. Complete here so that a
// bitmap, pen, brush or font handle converts to HGDIOBJ; their fields are
// the drawing layer's own business.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/Gdi.h"

class QFont;

enum class GdiKind : uint8_t { Bitmap, Pen, Brush, Font, Region };

struct GdiObject {
    explicit GdiObject(GdiKind k) : kind(k) {}
    virtual ~GdiObject() = default;
    GdiKind kind;
    bool stock = false;
    bool deletePending = false;   // DeleteObject while selected
    int selected = 0;             // number of DCs that hold it
};

// Pixel storage: 1, 4, 8, 16, 24 or 32 bits per pixel. Rows are bottom-up in
// memory unless topDown is set (window surfaces).
struct GdiBitmap : GdiObject {
    GdiBitmap() : GdiObject(GdiKind::Bitmap) {}
    ~GdiBitmap() override;

    int width = 0;
    int height = 0;
    int bpp = 32;
    int stride = 0;               // bytes per row, a multiple of 4
    bool topDown = false;
    bool dibSection = true;
    bool ownsBits = true;
    uint8_t* bits = nullptr;      // the first row in memory
    std::vector<RGBQUAD> colors;  // the colour table of 1/4/8-bit bitmaps
    bool rgb565 = false;          // 16 bits: 5-6-5 instead of 5-5-5
    DeviceContext* selectedIn = nullptr;

    uint8_t* Row(int y) const
    {
        return bits + static_cast<ptrdiff_t>(topDown ? y : height - 1 - y) * stride;
    }
    size_t ImageSize() const { return static_cast<size_t>(stride) * static_cast<size_t>(height); }
};

struct GdiPen : GdiObject {
    GdiPen() : GdiObject(GdiKind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct GdiBrush : GdiObject {
    GdiBrush() : GdiObject(GdiKind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
};

struct GdiFont : GdiObject {
    GdiFont();
    ~GdiFont() override;
    LOGFONT lf{};
    std::unique_ptr<QFont> qfont;    // made on first use (needs the toolkit)
    int ascent = 0;
    int descent = 0;
    int avgWidth = 0;
    int maxWidth = 0;
    int internalLeading = 0;
};

struct GdiRegion : GdiObject {
    GdiRegion() : GdiObject(GdiKind::Region) {}
    RECT rect{};
};

