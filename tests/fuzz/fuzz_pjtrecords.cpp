// The project file's seeding-information ("CSDI") and prescription-map
// ("SRM ") records over arbitrary bytes, read one after the other as the
// project reader meets them. A record read back writes out and reads again
// to the same bytes; a failed seeding record leaves the texts as they were.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "map/ReportBlocks.h"
#include "map/SeedRateMap.h"

namespace {

bool SameBytes(const CMemoryStream& a, const CMemoryStream& b)
{
    return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryStream ms;
    ms.Write(data, size);
    ms.ReadPos = 0;
    // Bounded: every pass reads a record or stops.
    for (int pass = 0; pass < 64 && ms.ReadPos < int32_t(ms.GetSize()); ++pass) {
        const int32_t before = ms.ReadPos;
        if (ms.Compare("CSDI", 4) == 0) {
            CSeedInfo info;
            info.PlaceName = "sin cambios";
            if (info.Read(ms)) {
                CMemoryStream out, again;
                info.Write(out);
                out.ReadPos = 0;
                CSeedInfo back;
                fuzz::Check(back.Read(out) && !back.Differs(info));
                back.Write(again);
                fuzz::Check(SameBytes(out, again));
            } else {
                fuzz::Check(info.PlaceName == AnsiString("sin cambios"));
                if (ms.ReadPos == before) break;
            }
        } else if (ms.Compare("SRM ", 4) == 0) {
            CSeedRateMap map;
            fuzz::Check(map.Read(ms));
            fuzz::Check(map.Layers.GetCount() <= 4 && map.ProductCount == int32_t(map.Layers.GetCount()));
            map.UpdateExtents();
            CMemoryStream out, again;
            map.Write(out);
            out.ReadPos = 0;
            CSeedRateMap back;
            fuzz::Check(back.Read(out));
            back.Write(again);
            fuzz::Check(SameBytes(out, again));
            if (ms.ReadPos == before) break;
        } else {
            break;
        }
    }
    return 0;
}
