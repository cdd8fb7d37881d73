// The shapefile reader over arbitrary file contents: it never crashes, and
// every item it gives is consistent (parts start at 0, never go back and
// start inside the points; Z and M hold none or one value per point).
#include <cstddef>
#include <cstdint>

#include "FuzzUtil.h"
#include "formats/ShpReader.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPtrArray<ShapeItem, 1> list;
    bool ok = ReadSHPMemory(list, data, size);
    if (!ok) Check(size < 100 || list.GetCount() <= size / 8);
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        const ShapeItem& it = *list[i];
        const uint32_t n = it.Points.GetCount();
        Check(n > 0);
        Check(uint64_t(n) * 16 <= size);
        const uint32_t parts = it.Parts.GetCount();
        if (parts) {
            Check(it.Parts[0] == 0);
            for (uint32_t k = 1; k < parts; ++k)
                Check(it.Parts[k] >= it.Parts[k - 1] && it.Parts[k] < n);
        }
        Check(it.PartTypes.GetCount() == 0 || it.PartTypes.GetCount() == parts);
        Check(it.Z.GetCount() == 0 || it.Z.GetCount() == n);
        Check(it.M.GetCount() == 0 || it.M.GetCount() == n);
    }
    return 0;
}
