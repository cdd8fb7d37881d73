/*
 * Turns a prescription map into a palette image for the monitor. PlanMonImage fixes the grid
 * first: pixel size, whole tiles and a corner in header units. ExportSRMGBM then works on a copy
 * of the map in degrees, fills each dose polygon into a 24-bit image on that grid, reduces the
 * colours and hands the result to the file writer with the same grid values. Drawing and header
 * must keep using one grid, or the image would be placed wrongly.
 */
#include "map/MonitorExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/GbmFile.h"
#include "formats/MonImage.h"
#include "gis/GISObjectArea.h"
#include "gis/Projection.h"
#include "map/PolyFill.h"
#include "map/Raster.h"
#include "map/SeedRateMap.h"

namespace {

// Adapter between the polygon filler and the blender: ctx is the RASTERTARGET that ExportSRMGBM
// passes as the last argument of ScanFillPolygon.
void BlendCentreSpan(void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    // A reversed span holds no pixel centre.
    if (xs > xe) return;
    BlendSpan(*static_cast<const RASTERTARGET*>(ctx), xs, y, xe, y2);
}

// Number of steps of size d in span, rounded to nearest by adding half a step: span 10 with d 4
// gives 12 / 4 = 3. Negative or undefined results become 0, and the cap keeps the conversion to
// int64_t in range.
int64_t Sixteenths(double span, double d)
{
    const double v = (span + d * 0.5) / d;
    if (!(v >= 0)) return 0;
    return v >= 1.0e15 ? int64_t(1.0e15) : int64_t(v);
}

} // namespace

bool PlanMonImage(double minX, double minY, double maxX, double maxY, double pixelSize, MONIMAGEGRID& grid)
{
    if (!(pixelSize > 0) || pixelSize > 25.5) return false;
    // The comparisons are written as negated positives so that a value that is not a number fails
    // them too.
    if (!(maxX > minX) || !(maxY > minY) || !(std::fabs(minX) <= 360) || !(std::fabs(maxX) <= 360) ||
        !(std::fabs(minY) <= 180) || !(std::fabs(maxY) <= 180))
        return false;
    double d = pixelSize / 3600.0;
    int64_t w = Sixteenths(maxX - minX, d), h = Sixteenths(maxY - minY, d);
    // Doubling the pixel size halves both sides. For a box of 2 by 2 degrees at 1 arc-second, 7200
    // x 7200 is 51,840,000 pixels, too many; one round gives 3600 x 3600 = 12,960,000 at 2
    // arc-seconds.
    while (w * h > kMonImageMaxPixels || w > kMonImageMaxSide || h > kMonImageMaxSide) {
        d *= 2;
        pixelSize *= 2;
        w /= 2;
        h /= 2;
    }
    // Tenths of an arc-second, so 2 becomes 20. The upper limit is tested again because the
    // doubling may have passed it: 20 arc-seconds doubled to 40 would be 400.
    const int64_t cell = int64_t(pixelSize * 10 + 0.5);
    if (cell < 1 || cell > 255) return false;
    // Whole tiles of 32 pixels, at least four a side.
    w = std::max<int64_t>((w + 31) / 32 * 32, 128);
    // Rounds up to the next multiple of 32: 3600 becomes 113 * 32 = 3616.
    h = std::max<int64_t>((h + 31) / 32 * 32, 128);
    // The header's pixel size and corner are what is drawn: the image is
    // widened evenly about the box's centre, its corner on a whole unit.
    const double cx = (minX + maxX) / 2 * 36000.0, cy = (minY + maxY) / 2 * 36000.0;
    // A tenth of an arc-second is 1/36000 degree, so cell and corner share one unit. With the
    // centre at -60 degrees, width 3616 and cell 20, west is -2160000 - 36160 = -2196160.
    grid.west = int32_t(std::llround(cx - double(w * cell) / 2));
    grid.north = int32_t(std::llround(cy + double(h * cell) / 2));
    grid.pixelSize = int32_t(cell);
    grid.width = w;
    grid.height = h;
    return true;
}

bool ExportSRMGBM(const CSeedRateMap& source, const CProjection& viewProjection, AnsiString fileName,
                  double pixelSize, CGISObjectArea* extent)
{
    if (!(pixelSize > 0) || pixelSize > 25.5) return false;
    CProjection geographic;
    geographic.SetType(PRJ_GEOGRAPHIC);
    CSeedRateMap map;
    // The reprojection and the product choice below alter the map, so they are done on a copy and
    // the source stays as it was.
    map.Copy(source);
    if (!map.SetProjection(&geographic)) return false;
    if (extent && !extent->Transform(&viewProjection, &geographic)) return false;
    map.Enabled = 1;
    const int product = map.SelectProduct();

    double minX, minY, maxX, maxY;
    if (extent) {
        if (extent->GeometryDirty) extent->UpdateExtents();
        minX = extent->MinX, minY = extent->MinY, maxX = extent->MaxX, maxY = extent->MaxY;
    } else {
        if (!map.UpdateExtents()) return false;
        minX = map.MinX, minY = map.MinY, maxX = map.MaxX, maxY = map.MaxY;
    }
    MONIMAGEGRID grid;
    if (!PlanMonImage(minX, minY, maxX, maxY, pixelSize, grid)) return false;

    try {
        CGBM image(int(grid.width), int(grid.height), 24);
        uint8_t* pixels = image.EditPixels();
        if (!pixels) return false;
        // Pixels that no polygon covers keep this zero fill and come out black.
        std::memset(pixels, 0, size_t(image.GetStride()) * size_t(grid.height));
        RASTERTARGET t{};
        t.alpha = 99 * 256 / 100;
        t.width = int32_t(grid.width);
        t.height = int32_t(grid.height);
        t.bitsPerPixel = 24;
        t.stride = image.GetStride();
        t.bits = pixels;
        const FILLCLIP clip{0.0, 0.0, double(grid.width - 1), double(grid.height - 1)};
        // Pixels per degree: a cell of 20 gives 1800.
        const double scale = 36000.0 / grid.pixelSize;
        // The half pixel puts coordinate 0 on the centre of the first column and row rather than
        // on the image edge, which is what a fill by pixel centres needs.
        const double x0 = double(grid.west) / grid.pixelSize + 0.5, y0 = double(grid.north) / grid.pixelSize - 0.5;
        // Must run before the loop, which reads a base, a largest dose and a step for each product
        // from DoseParams, at offsets 0, 4 and 8. That layout is why the loop stops after four
        // layers.
        map.CalcDoseParams();
        std::vector<double> xy;
        for (uint32_t i = 0; i < map.Layers.GetCount() && i < 4; ++i) {
            // A chosen product skips the other layers; a negative value draws them all.
            if (product >= 0 && int(i) != product) continue;
            const CGISPolygonLayer* layer = map.Layers[i];
            const unsigned base = map.DoseParams[i], step = map.DoseParams[8 + i];
            // The largest dose is limited to what an int can hold and then encoded. The result is
            // kept at 1 or more, so the colour scale never has a top of zero.
            const unsigned top = std::max(
                CSeedRateMap::EncodeDose(int(std::min<uint32_t>(map.DoseParams[4 + i], 0x7FFFFFFF)), base, step), 1u);
            for (uint32_t j = 0; j < layer->GetCount(); ++j) {
                const DPolygon* p = layer->GetAt(j);
                if (!p || p->GetCount() < 3) continue;
                const TColor c = CSeedRateMap::DisplayColor(CSeedRateMap::EncodeDose(p->Value, base, step), top);
                // Pixels hold blue, green, red.
                t.c0 = int32_t((c >> 16) & 0xFF);
                t.c1 = int32_t((c >> 8) & 0xFF);
                t.c2 = int32_t(c & 0xFF);
                const uint32_t n = p->GetCount();
                xy.resize(size_t(n) * 2);
                for (uint32_t k = 0; k < n; ++k) {
                    xy[2 * k] = p->GetX(k) * scale - x0;
                    // Image rows run southwards while latitude grows northwards, so y is
                    // subtracted from the top edge.
                    xy[2 * k + 1] = y0 - p->GetY(k) * scale;
                }
                const CArray<uint32_t>& parts = p->GetParts();
                // A polygon without a parts list is passed as a single part that starts at point
                // 0.
                const uint32_t whole = 0;
                ScanFillPolygon(clip, parts.GetCount() ? int(parts.GetCount()) : 1, int(n),
                                parts.GetCount() ? parts.GetData() : &whole, xy.data(), BlendCentreSpan, &t);
            }
        }
        map.Reset();
        CImg captured;
        captured.Assign(image);
        const CGBM quantised = captured.Quantize(0, 0, true, true);
        // The header receives the values the polygons were drawn with, so position and scale on
        // the monitor agree with the pixels.
        GBMPARAMS params{grid.west, grid.north, grid.pixelSize, int32_t(grid.width), int32_t(grid.height)};
        return CGBMFile().SaveFile(quantised, params, fileName);
    } catch (...) {
        // Running out of memory or another exception while drawing or saving is reported as a
        // plain false.
        return false;
    }
}
