// The monitor tables ("CF31", "DCF3", "DGCF", "DMS3", "DGMS", "DCMI20",
// "DGMI") and the whole "GBD " record over arbitrary bytes.
//
// Input: one byte choosing the reader (0 configuration, 1 state, 2 identity,
// 3 the "GBD " record of a log), then the stream content.
#include <cstddef>
#include <cstdint>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "seedlog/GPSBinData.h"

using fuzz::Check;

namespace {

template <class T>
void ReadTable(CMemoryStream& ms, size_t recordSize)
{
    CGISProgress sink;
    T table(nullptr);
    table.Progress = &sink;
    table.Read(ms);
    Check(ms.ReadPos >= 0 && uint32_t(ms.ReadPos) <= ms.GetSize());
    // Every record read came from bytes of the stream (older forms are
    // smaller than the current one, never below 32 bytes).
    Check(uint64_t(table.GetCount()) * 32 <= ms.GetSize());
    (void)recordSize;
    CMemoryStream out;
    table.Write(out);
    T back(nullptr);
    Check(back.Read(out));
    Check(back.GetCount() == table.GetCount());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CMemoryStream ms;
    if (size > 1 && !ms.Write(data + 1, size - 1)) return 0;
    switch (data[0] & 3) {
    case 0: ReadTable<CGBDCfgs>(ms, 141); break;
    case 1: ReadTable<CGBDMonStates>(ms, 40); break;
    case 2: ReadTable<CGBDMonInfos>(ms, 60); break;
    default: {
        CGISProgress sink;
        CGPSBinData log;
        log.Progress = &sink;
        log.Read(ms);
        Check(ms.ReadPos >= 0 && uint32_t(ms.ReadPos) <= ms.GetSize());
        log.UpdateCurrentInfo();
        break;
    }
    }
    return 0;
}
