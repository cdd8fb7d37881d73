// A project's plain record stream ("DGMT" through "DGR ") over arbitrary
// bytes, read as loading does: a stream that reads writes out and reads
// back to the same bytes; one that fails leaves a project that resets.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "map/GBDPjt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CGBDPjt* pjt = new CGBDPjt;  // one project for the run: its bitmaps load once
    CMemoryStream ms;
    ms.Write(data, size);
    ms.ReadPos = 0;
    pjt->Reset();
    if (!pjt->ReadRecords(ms)) {
        pjt->Reset();
        fuzz::Check(pjt->SeedRateMap.IsEmpty() && pjt->MapType == 0);
        return 0;
    }
    fuzz::Check(pjt->MapType >= 0 && pjt->MapType < GBDMAP_TYPE_COUNT);
    fuzz::Check(pjt->SeedRateMap.Layers.GetCount() <= 4);
    CMemoryStream out;
    pjt->WriteRecords(out);
    out.ReadPos = 0;
    CGBDPjt back;
    fuzz::Check(back.ReadRecords(out));
    CMemoryStream again;
    back.WriteRecords(again);
    fuzz::Check(out.GetSize() == again.GetSize() && std::memcmp(out.GetData(), again.GetData(), out.GetSize()) == 0);
    return 0;
}
