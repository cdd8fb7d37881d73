// The monitor's prescription file of a prescription map: the dose areas
// rasterised into a grid of one dose code per product and cell, and such a
// grid read back into square dose areas.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "formats/BinFile.h"
#include "formats/SrmFile.h"
#include "foundation/Files.h"
#include "foundation/Strings.h"
#include "foundation/draw/Bitmap.h"
#include "gis/GISObjectArea.h"
#include "map/PolyFill.h"
#include "map/Raster.h"
#include "map/SeedRateMap.h"
#include "map/SRMGen.h"

namespace {

// Grid units (tenths of an arc-second) per degree.
constexpr double kUnitsPerDegree = 36000.0;

// Travels through ScanFillPolygon's untyped context pointer to ChannelSpan. The caller rewrites
// the channel for each layer and the target's colour values for each polygon, so one instance
// serves a whole rasterisation.
struct SpanContext {
    RASTERTARGET target;
    int channel;
};

void ChannelSpan(void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    // A stretch between two crossings that holds no cell centre comes as a
    // reversed span (start right of end): no cell of it lies in the area.
    if (xs > xe) return;
    const SpanContext* c = static_cast<const SpanContext*>(ctx);
    FillSpanChannel(c->target, c->channel, xs, y, xe, y2);
}

} // namespace

// Rounds to the nearest whole number of cells: with 10-unit cells a span of 364 units gives (364 +
// 5) / 10 = 36, a span of 365 gives 37. The size must not be zero; PlanSRMGrid checks that before
// calling.
int64_t SRMGridCount(double span, int cellSize)
{
    const double v = (span * kUnitsPerDegree + cellSize * 0.5) / cellSize;
    // Written as a negated comparison so that an undefined span (NaN), which fails every
    // comparison, also ends up here.
    if (!(v >= 0)) return 0;
    // Converting a double outside the int64 range is undefined, so huge values stop at a limit
    // well inside it.
    return v >= 4.0e18 ? int64_t(4.0e18) : int64_t(v);
}

bool PlanSRMGrid(double minX, double minY, double maxX, double maxY, int cellSize, SRMGRID& grid)
{
    if (cellSize < 1 || cellSize > 255) return false;
    // The negated tests refuse NaN edges along with empty and reversed boxes.
    if (!(maxX > minX) || !(maxY > minY)) return false;
    // These limits also keep the corner within int32: 360 degrees are 12,960,000 grid units.
    if (!(std::fabs(minX) <= 360) || !(std::fabs(maxX) <= 360) || !(std::fabs(minY) <= 180) ||
        !(std::fabs(maxY) <= 180))
        return false;
    int64_t c = cellSize;
    int64_t cols = SRMGridCount(maxX - minX, int(c)), rows = SRMGridCount(maxY - minY, int(c));
    // Halving the counts only estimates the coarser grid; 3000 x 3000 cells of 10 units become
    // 1500 x 1500 of 20. Doubling stops once the size reaches 128, so the largest result is 254
    // (from 127) and the size stays within 255. A very large box can therefore still exceed the
    // cell limit.
    while (cols * rows > kSRMMaxCells && c < 128) {
        cols /= 2;
        rows /= 2;
        c *= 2;
    }
    grid.cellSize = int32_t(c);
    // Counted afresh from the spans, because the halved estimates have lost their remainders. A
    // box narrower than half a cell would count 0 and still gets one column.
    grid.columns = std::max<int64_t>(1, SRMGridCount(maxX - minX, int(c)));
    grid.rows = std::max<int64_t>(1, SRMGridCount(maxY - minY, int(c)));
    // The corner on a whole grid unit; the cells run east and south of it.
    grid.west = int32_t(std::llround(minX * kUnitsPerDegree));
    grid.north = int32_t(std::llround(maxY * kUnitsPerDegree));
    return true;
}

bool RasterizeSRMLayers(const CGISPolygonLayerArray& layers, const SRMGRID& grid, const uint32_t* params,
                        CBitMap& raster)
{
    const uint32_t products = layers.GetCount();
    if (products == 0 || products > 4) return false;
    // Two products also take 24 bits; no layer fills the third byte then, so it keeps the 255 of
    // the initial fill.
    const unsigned bits = products == 1 ? 8 : products == 4 ? 32 : 24;
    // The counts are 64-bit in the grid but int in the bitmap, so larger ones are refused before
    // the casts below.
    if (grid.columns <= 0 || grid.rows <= 0 || grid.columns > 0x7FFFFFFF || grid.rows > 0x7FFFFFFF) return false;
    try {
        if (!raster.Create(int(grid.columns), int(grid.rows), bits) || !raster.GetBits() ||
            raster.GetBitsPerPixel() != bits)
            return false;
        // 255 is the code for no dose, so each cell starts uncovered in each product and only
        // filled spans change it.
        std::memset(raster.GetBits(), 0xFF, size_t(raster.GetStride()) * size_t(grid.rows));
        SpanContext ctx{};
        if (!MakeRasterTarget(&raster, 0, 100, ctx.target)) return false;
        // The clip names the last cell's centre, not its outer edge, hence the minus one.
        const FILLCLIP clip{0.0, 0.0, double(grid.columns - 1), double(grid.rows - 1)};
        const double scale = kUnitsPerDegree / grid.cellSize;
        // The half cell puts integer coordinates on cell centres. With west at 360000 units and
        // 10-unit cells x0 is 36000.5; the first centre, at 360005 units, scales to 36000.5 and
        // lands on column 0. Latitude is subtracted from y0 instead, so rows grow southwards.
        const double x0 = double(grid.west) / grid.cellSize + 0.5;
        const double y0 = double(grid.north) / grid.cellSize - 0.5;
        std::vector<double> xy;
        for (uint32_t i = 0; i < products; ++i) {
            const CGISPolygonLayer* layer = layers.GetAt(i);
            if (!layer) continue;
            ctx.channel = int(i);
            for (uint32_t j = 0; j < layer->GetCount(); ++j) {
                const DPolygon* p = layer->GetAt(j);
                // An area without a dose prescribes nothing: its cells keep 255.
                if (!p || p->Value < 0 || p->GetCount() < 3) continue;
                // A dose of 0 passes the test above and is coded 0, so an area drawn with no seed
                // stays distinct from uncovered ground at 255. The params slots are the bases at
                // 0-3 and the steps at 8-11, one per layer.
                const unsigned code = CSeedRateMap::EncodeDose(p->Value, params[i], params[8 + i]);
                // The four colour values get the same code, so the choice of channel does not
                // affect the value written.
                ctx.target.c0 = ctx.target.c1 = ctx.target.c2 = ctx.target.c3 = int32_t(code);
                // Raster coordinates: integer values at the cells' centres.
                const uint32_t n = p->GetCount();
                xy.resize(size_t(n) * 2);
                const double* w = p->GetXY();
                for (uint32_t k = 0; k < n; ++k) {
                    xy[2 * k] = w[2 * k] * scale - x0;
                    xy[2 * k + 1] = y0 - w[2 * k + 1] * scale;
                }
                const CArray<uint32_t>& parts = p->GetParts();
                // A polygon without a parts list is passed as a single ring starting at point 0.
                // This start index has to outlive the fill call, which reads it through a pointer.
                const uint32_t whole = 0;
                const uint32_t* starts = parts.GetCount() ? parts.GetData() : &whole;
                const int rings = parts.GetCount() ? int(std::min<uint32_t>(parts.GetCount(), 0x7FFFFFFF)) : 1;
                ScanFillPolygon(clip, rings, int(std::min<uint32_t>(n, 0x7FFFFFFF)), starts, xy.data(), ChannelSpan,
                                &ctx);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Works in stages that each may refuse: arguments, reprojection to degrees, extent, dose range,
// grid, raster. The file is written only after the whole raster exists, so a refusal up to that
// point leaves the disk alone.
bool CSeedRateMap::GenerateSRMFile(AnsiString fileName, int cellSize, const CGISObjectArea* box)
{
    if (cellSize < 1 || cellSize > 255 || fileName.IsEmpty()) return false;
    if (!Enabled || ProductCount <= 0 || uint32_t(ProductCount) != Layers.GetCount()) return false;
    if (Layers.GetPolygonCount() == 0) return false;

    // The layers in degrees: the map's own, or a reprojected copy. The map
    // and the caller's box are never changed.
    CProjection geographic;
    geographic.SetType(PRJ_GEOGRAPHIC);
    CGISPolygonLayerArray reprojected(nullptr);
    const CGISPolygonLayerArray* layers = &Layers;
    const bool isGeographic = Projection.Type == PRJ_GEOGRAPHIC;
    if (!isGeographic) {
        reprojected.Copy(Layers);
        if (!ReprojectLayers(&Projection, &geographic, &reprojected)) return false;
        layers = &reprojected;
    }

    CGISObjectArea area;
    if (box) {
        area.Copy(*box);
        // A caller's box is in the map's own projection. It is tested for emptiness before the
        // transform; a box already in degrees is tested by the edge comparison further down.
        if (!isGeographic && (area.IsEmpty() || !area.Transform(&Projection, &geographic))) return false;
    } else {
        // The polygons' own box in degrees, grown by a tenth on every side.
        CGISPolygonLayerArray& measured = const_cast<CGISPolygonLayerArray&>(*layers);
        // The stored extents are recomputed before they are read, since polygons may have changed
        // or just been reprojected. UpdateExtents is not const, hence the cast.
        measured.UpdateExtents();
        area.MinX = measured.MinX;
        area.MinY = measured.MinY;
        area.MaxX = measured.MaxX;
        area.MaxY = measured.MaxY;
        if (!area.Inflate(0.1)) return false;
    }
    if (!(area.MaxX > area.MinX) || !(area.MaxY > area.MinY)) return false;
    // The limit is one degree per side, compared in whole arc-seconds: 3600.9 is cut to 3600 and
    // passes, 3601 does not. The margin added around the polygons counts too.
    if (std::trunc((area.MaxX - area.MinX) * 3600) > 3600 || std::trunc((area.MaxY - area.MinY) * 3600) > 3600) {
        ::SetErrorText("No se puede generar una prescipci\363n en un \341rea tan extensa\r\n"
                     "Divida el mapa en regiones mas peque\361as.");
        return false;
    }

    uint32_t params[12];
    // The codes come from a local table, so the map's DoseParams stay as they are.
    CalcDoseParams(layers, params);
    // The file takes steps up to 255. With the lowest dose 100, a highest of 4132 gives (4032 * 16
    // + 252) / 253 = 255 and passes; 4133 gives 256 and is refused.
    for (uint32_t i = 0; i < layers->GetCount() && i < 4; ++i)
        if (params[i] > 255 || params[8 + i] > 255) {
            AnsiString text;
            text.sprintf("El rango de dosis del producto %d es demasiado amplio para la "
                                            "computadora de siembra.\r\nReduzca la diferencia entre la dosis "
                                            "m\355nima y la m\341xima.",
                                            int(i + 1));
            ::SetErrorText(text);
            return false;
        }

    SRMGRID grid;
    if (!PlanSRMGrid(area.MinX, area.MinY, area.MaxX, area.MaxY, cellSize, grid)) return false;
    CBitMap raster(pf8bit);
    if (!RasterizeSRMLayers(*layers, grid, params, raster)) return false;

    // The writer takes the centre of the north-west cell and moves half a
    // cell (truncated) back to the corner.
    SRMPARAMS info{};
    info.cellSize = grid.cellSize;
    info.x = grid.west + grid.cellSize / 2;
    info.y = grid.north - grid.cellSize / 2;
    info.width = int32_t(grid.columns);
    info.height = int32_t(grid.rows);
    for (int i = 0; i < 4; ++i) {
        info.base[i] = int32_t(params[i]);
        info.step[i] = int32_t(params[8 + i]);
    }
    CSRMFile file;
    return file.SaveFile(raster, info, fileName);
}

namespace {

// One cell of one product read from a prescription file, before it becomes
// a square: the product, the dose and the corners (west, north, east,
// south).
struct ImportedCell {
    uint32_t product;
    int32_t dose;
    // Four x, y pairs going round the square: north-west, north-east, south-east, south-west. They
    // are transformed in place and then added as polygon points in the same order.
    double xy[8];
};

} // namespace

// Reads and reprojects each cell before touching a layer, so a bad file or failed transform leaves
// the areas unchanged. A file whose cells hold no dose succeeds without adding anything. Each
// coded cell becomes its own square; neighbours of equal dose are not joined.
bool CSeedRateMap::ImportSRMFile(AnsiString fileName)
{
    if (fileName.IsEmpty()) return false;
    fileName = ReplaceFileExtension(fileName, ".srm");
    CBinFile file;
    if (!file.Open(fileName, true) || !file.LockExclusive()) return false;
    SRMHEADER h{};
    CSRMFile reader;
    if (!reader.ReadHeader(&file, &h)) return false;
    // Every field the tiles depend on is checked before a tile is read.
    if (h.cellsAcross <= 0 || h.cellsDown <= 0 || h.cellsAcross % 8 || h.cellsDown % 8 ||
        h.cellsAcross != 8 * h.tilesAcross || h.cellsDown != 8 * h.tilesDown || !(h.cellSize > 0))
        return false;
    // Widened before multiplying, because the product of two int32 counts can overflow.
    const int64_t tiles = int64_t(h.tilesAcross) * h.tilesDown;
    const int64_t size = file.GetSize();
    // A 512-byte header is followed by tiles of 8 x 8 cells at 8 bytes a cell, again 512 bytes.
    // Extra bytes at the end are tolerated.
    if (size < 512 + tiles * 512) return false;

    std::vector<ImportedCell> cells;
    std::vector<uint8_t> row;
    try {
        // One row of tiles is held at a time, so this buffer depends on the grid's width only.
        row.resize(size_t(h.tilesAcross) * 512);
        const double cell = h.cellSize / 3600.0;
        for (int32_t tr = 0; tr < h.tilesDown; ++tr) {
            const uint64_t offset = 512 + uint64_t(tr) * row.size();
            if (file.ReadAt(offset, row.data(), row.size()) != row.size()) return false;
            for (int32_t tc = 0; tc < h.tilesAcross; ++tc) {
                const uint8_t* tile = row.data() + size_t(tc) * 512;
                for (int i = 0; i < 8; ++i)
                    for (int j = 0; j < 8; ++j) {
                        // Cells run row by row within a tile: row 2, column 3 starts at byte (2 *
                        // 8 + 3) * 8 = 152. Only the first four of its eight bytes are read, one
                        // code per product.
                        const uint8_t* codes = tile + (i * 8 + j) * 8;
                        const int64_t column = int64_t(tc) * 8 + j, line = int64_t(tr) * 8 + i;
                        for (uint32_t p = 0; p < 4; ++p) {
                            if (codes[p] == 255) continue;
                            ImportedCell c;
                            c.product = p;
                            // Code 0 decodes to dose 0, so such cells do become squares.
                            c.dose = int32_t(DecodeDose(codes[p], uint32_t(h.base[p]), uint32_t(h.step[p])));
                            // Edges are computed from the column number, not accumulated, so a
                            // cell's east edge is exactly its neighbour's west edge and no gaps
                            // build up.
                            const double x0 = h.west + double(column) * cell, x1 = h.west + double(column + 1) * cell;
                            const double y0 = h.north - double(line) * cell, y1 = h.north - double(line + 1) * cell;
                            const double sq[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
                            std::memcpy(c.xy, sq, sizeof sq);
                            cells.push_back(c);
                        }
                    }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    file.Close();

    // Every corner is carried into the map's system before anything is added.
    CProjection geographic;
    geographic.SetType(PRJ_GEOGRAPHIC);
    if (!Projection.IsEqual(&geographic)) {
        CCS2CS transform;
        if (!transform.SetSource(&geographic) || !transform.SetTarget(&Projection)) return false;
        for (ImportedCell& c : cells)
            if (!transform.Transform(c.xy, 4)) return false;
    }
    if (cells.empty()) return true;

    // A code may belong to any of the four products, so their layers must exist before the
    // indexing below. The second test catches layers that could not be made.
    if (Layers.GetCount() < uint32_t(kMaxProducts)) SetProductCount(kMaxProducts);
    if (Layers.GetCount() < uint32_t(kMaxProducts)) return false;
    uint32_t added[4] = {}, before[4];
    for (const ImportedCell& c : cells) ++added[c.product];
    for (uint32_t p = 0; p < 4; ++p) {
        before[p] = Layers[p]->GetCount();
        // The room is reserved before the first square is added, and the bound keeps the total
        // within the 32-bit count.
        if (uint64_t(before[p]) + added[p] > 0xFFFFFFF0u || !Layers[p]->SetCapacity(before[p] + added[p])) {
            return false;
        }
    }
    bool ok = true;
    for (const ImportedCell& c : cells) {
        // The new polygon is counted at once, so a half-built one also goes when the counts are
        // set back after a failure.
        DPolygon* polygon = Layers[c.product]->Add();
        if (!polygon || !polygon->SetCapacity(4) || polygon->AddPoints(c.xy, 4) != 4) {
            ok = false;
            break;
        }
        polygon->Value = c.dose;
    }
    if (!ok) {
        // Out of memory part-way: the map goes back to what it held.
        for (uint32_t p = 0; p < 4; ++p) Layers[p]->SetCount(before[p]);
        return false;
    }
    // One report for the whole import, after the last dose is in place.
    OnModified();
    return true;
}
