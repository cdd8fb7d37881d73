// The prescription map's import of a prescription file over arbitrary
// contents: a file it refuses leaves the map byte for byte; a file it takes
// adds one square of four points per cell and product whose code is not 255,
// and nothing else changes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "gis/DPoints.h"
#include "map/SeedRateMap.h"

namespace {

using fuzz::Check;

// Non-255 codes of the cells the header describes, or -1 when the file
// is not one the import may take.
int64_t ExpectedSquares(const uint8_t* d, size_t n)
{
    if (n < 512 || !((d[0] == 0xB8 && d[1] == 0x43) || (d[0] == 0xB9 && d[1] == 0x45))) return -1;
    const uint32_t tilesAcross = d[11] | d[12] << 8, tilesDown = d[13] | d[14] << 8;
    const uint32_t w8 = d[21] | d[22] << 8, h8 = d[23] | d[24] << 8;
    if (d[8] == 0 || w8 == 0 || h8 == 0 || w8 != 8 * tilesAcross || h8 != 8 * tilesDown) return -1;
    const uint64_t tiles = uint64_t(tilesAcross) * tilesDown;
    if (n < 512 + tiles * 512) return -1;
    int64_t count = 0;
    for (uint64_t t = 0; t < tiles; ++t)
        for (int c = 0; c < 64; ++c)
            for (int p = 0; p < 4; ++p) count += d[512 + t * 512 + uint64_t(c) * 8 + uint64_t(p)] != 255;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::InputFile file("fuzz_srmimport", ".srm");
    if (!file.Write(data, size)) return 0;

    CSeedRateMap map;
    DPoints area;
    area.Add(-60.6, -33.9);
    area.Add(-60.5, -33.9);
    area.Add(-60.5, -33.8);
    Check(map.AddArea(1, 120, &area));
    CMemoryStream before;
    map.Write(before);
    const uint32_t polygons = map.Layers.GetPolygonCount();

    const bool ok = map.ImportSRMFile(file.Path().c_str());
    const int64_t expected = ExpectedSquares(data, size);
    Check(ok == (expected >= 0));
    if (!ok) {
        CMemoryStream after;
        map.Write(after);
        Check(after.GetSize() == before.GetSize() &&
              std::memcmp(after.GetData(), before.GetData(), size_t(after.GetSize())) == 0);
    } else {
        Check(int64_t(map.Layers.GetPolygonCount()) == int64_t(polygons) + expected);
        Check(map.Layers.GetCount() == 4 && map.ProductCount == 4);
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = i == 1 ? 1 : 0; j < map.Layers[i]->GetCount(); ++j) {
                const DPolygon* p = map.Layers[i]->GetAt(j);
                Check(p->GetCount() == 4 && p->Value >= 0);
            }
    }
    file.Remove();
    return 0;
}
