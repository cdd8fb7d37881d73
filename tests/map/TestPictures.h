// Helpers of the drawing tests of this folder: a blank bitmap, the bounds of
// the pixels of one colour, and a PNG of a bitmap for people to look at.
#pragma once

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <string>

#include "foundation/draw/Bitmap.h"

namespace map_test {

inline void Blank(CBitMap& bmp, int w, int h, TColor c = clWhite)
{
    bmp.Create(w, h, 32);
    bmp.Fill(c);
}

// The smallest rectangle holding every pixel for which pred(colour) holds;
// (0, 0, 0, 0) when there is none.
template <class Pred>
TRect Bounds(const CBitMap& bmp, Pred pred)
{
    int l = bmp.GetWidth(), t = bmp.GetHeight(), r = -1, b = -1;
    for (int y = 0; y < bmp.GetHeight(); ++y)
        for (int x = 0; x < bmp.GetWidth(); ++x)
            if (pred(TColor(bmp.GetPixel(x, y) & 0xFFFFFF))) {
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            }
    return r < 0 ? TRect(0, 0, 0, 0) : TRect(l, t, r + 1, b + 1);
}

inline TRect BoundsOf(const CBitMap& bmp, TColor c)
{
    return Bounds(bmp, [c](TColor p) { return p == c; });
}

inline int Count(const CBitMap& bmp, const TRect& area, TColor c)
{
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) n += TColor(bmp.GetPixel(x, y) & 0xFFFFFF) == c;
    return n;
}

// Writes the bitmap to <build>/test-tmp/pictures/<name>.png.
inline void SavePng(const CBitMap& bmp, const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(TELLURION_TEST_TMP) / "pictures";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    QImage img(bmp.GetWidth(), bmp.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < bmp.GetHeight(); ++y)
        for (int x = 0; x < bmp.GetWidth(); ++x) {
            const uint32_t c = uint32_t(bmp.GetPixel(x, y));
            img.setPixel(x, y, qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        }
    img.save(QString::fromStdString((dir / (name + ".png")).string()));
}

} // namespace map_test
