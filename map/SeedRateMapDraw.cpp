// Drawing of the prescription map: dose colours blended over a canvas, or
// raw dose codes one byte per product.
#include "map/SeedRateMap.h"

#include <algorithm>
#include <cstring>

#include "foundation/draw/Bitmap.h"
#include "gis/PointArray.h"
#include "map/Raster.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Graphics.h"

namespace {

// The ten display colours, from the lowest dose code to the highest.
constexpr uint8_t kDoseRGB[10][3] = {{0, 0, 204},   {0, 127, 204}, {0, 212, 204}, {0, 212, 102}, {0, 212, 0},
                                     {102, 212, 0}, {204, 0, 204}, {204, 212, 0}, {204, 127, 0}, {204, 0, 0}};

// The screen points of a polygon moved by (-dx, -dy) when the drawing does
// not start at the canvas origin.
const TPointArray* Shifted(const TPointArray* source, int dx, int dy, TPointArray& store)
{
    // The result is either the source itself or store, so it stays valid just until store is
    // refilled for the next polygon.
    if (dx == 0 && dy == 0) return source;
    store.RemoveAll();
    if (!store.SetCapacity(source->GetCount())) return source;
    const TPoint* p = source->GetPoints();
    for (uint32_t i = 0; i < source->GetCount(); ++i) store.Add(double(p[i].x - dx), double(p[i].y - dy));
    // Ring starts are indexes into the point list, which a shift leaves as they are.
    const CArray<uint32_t>& parts = source->GetParts();
    for (uint32_t i = 0; i < parts.GetCount(); ++i) store.AddPart(parts[i]);
    return &store;
}

} // namespace

TColor CSeedRateMap::DisplayColor(unsigned code, unsigned top)
{
    // A top of 0 would divide by zero below.
    if (top == 0) top = 1;
    // Adding top / 20 moves the class limits down by about half a class. With top 254, code 128
    // gives (128 + 12) * 9 / 254 = 4 and code 254 gives 9; the limit of 9 catches codes above top.
    const unsigned index = std::min(((code + top / 20) * 9) / top, 9u);
    const uint8_t* c = kDoseRGB[index];
    return TColor(c[0] | (c[1] << 8) | (c[2] << 16));
}

bool CSeedRateMap::Draw(TCanvas* canvas, int left, int top, int right, int bottom, int mode,
                        const CGISPolygonLayerArray* layers, int product)
{
    if (!Enabled || !canvas || right == left || bottom == top || ProductCount == 0) return false;
    if (!layers) layers = &Layers;
    if (uint32_t(ProductCount) != layers->GetCount()) return false;
    if (product == -2) product = CurrentProduct;
    // Taken in 64 bits because right - left can overflow an int; reversed rectangles are refused
    // here too.
    const int64_t w64 = int64_t(right) - left, h64 = int64_t(bottom) - top;
    if (w64 <= 0 || h64 <= 0 || w64 > 0x7FFFFFFF || h64 > 0x7FFFFFFF) return false;
    const int w = int(w64), h = int(h64);
    const bool raw = mode < 0 || mode > 2;
    const int percent = mode == 0 ? 99 : mode == 1 ? 80 : mode == 2 ? 60 : 100;
    try {
        // Four products need four bytes per pixel in raw mode; up to three fit in 24 bits.
        const unsigned bits = ProductCount == 4 ? 32 : 24;
        CBitMap raster(CBitMap::BitsToPixelFormat(bits));
        if (!raster.Create(w, h, bits) || !raster.GetBits()) return false;
        // Raw mode starts with 255 in all bytes, the code for no area. The blended modes start
        // from the canvas picture, so that the colours mix with what is already there.
        if (raw)
            std::memset(raster.GetBits(), 0xFF, size_t(raster.GetStride()) * size_t(h));
        else
            BitBlt(raster.GetDC(), 0, 0, w, h, canvas->GetHandle(), left, top, SRCCOPY);
        // Refills the map's own DoseParams even when the caller passes other layers, so later
        // DoseColor calls work with these values.
        CalcDoseParams(layers, DoseParams);
        TPointArray shifted(nullptr);
        for (uint32_t i = 0; i < layers->GetCount() && i < uint32_t(kMaxProducts); ++i) {
            if (!raw && product >= 0 && int(i) != product) continue;
            const CGISPolygonLayer* layer = layers->GetAt(i);
            if (!layer) continue;
            const unsigned base = DoseParams[i], step = DoseParams[8 + i];
            // The maximum is held to the int range, since a larger value would turn negative in
            // EncodeDose. At least 1 keeps the colour scale usable for a product with a single
            // dose.
            const unsigned topCode =
                std::max(EncodeDose(int(std::min<uint32_t>(DoseParams[4 + i], 0x7FFFFFFF)), base, step), 1u);
            for (uint32_t j = 0; j < layer->GetCount(); ++j) {
                const DPolygon* p = layer->GetAt(j);
                // An area without a dose prescribes nothing: its cells keep 255.
                if (!p || (raw && p->Value < 0)) continue;
                // In the blended modes an area without a dose still gets code 0 and so the lowest
                // colour.
                const unsigned code = EncodeDose(p->Value, base, step);
                const TPointArray* points = Shifted(&p->Screen(), left, top, shifted);
                if (raw) {
                    // The code moves to the product's own byte: code 5 of product index 2 becomes
                    // 0x050000.
                    FillPolygonRaster(&raster, int(i), points, TColor(code << (8 * i)), false, 100);
                } else {
                    // The raster holds blue, green, red: the colour's bytes swapped.
                    const TColor c = DisplayColor(code, topCode);
                    const TColor bgr = TColor(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
                    FillPolygonRaster(&raster, 0, points, bgr, false, percent);
                }
            }
        }
        // The canvas is written just here, so an exception thrown while the raster is built leaves
        // it unchanged.
        BitBlt(canvas->GetHandle(), left, top, w, h, raster.GetDC(), 0, 0, SRCCOPY);
    } catch (...) {
        return false;
    }
    return true;
}
