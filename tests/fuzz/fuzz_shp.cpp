// The shapefile reader over arbitrary file contents: it never crashes, and
// every item it gives is consistent (parts start at 0, never go back and
// start inside the points; Z and M hold none or one value per point).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "formats/ShpReader.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

const std::string& FilePath()
{
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_shp." + std::to_string(getpid()) + ".shp";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = FilePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    CPtrArray<ShapeItem, 1> list;
    bool ok = ReadSHPFile(list, path.c_str());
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
    std::remove(path.c_str());
    return 0;
}
