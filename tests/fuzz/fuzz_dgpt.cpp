// The point-set record "DGPT" (every stored layout) over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "seedlog/GBDPoints.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryStream ms;
    if (size && !ms.Write(data, size)) return 0;
    CGISProgress sink;
    CGBDPoints pts;
    pts.Progress = &sink;
    const bool ok = pts.Read(ms);
    Check(ms.ReadPos >= 0 && uint32_t(ms.ReadPos) <= ms.GetSize());
    // Never more points than the bytes could hold in the smallest layout.
    Check(uint64_t(pts.GetPointCount()) * 89 <= size);
    if (!ok && sink.Status == GISSTATUS_ERROR) Check(pts.GetPointCount() == 0 || ms.ReadPos == int32_t(ms.GetSize()));
    pts.GetStatistics();
    pts.GetMaxPoint();
    // What was read is written back and read again to the same points.
    CMemoryStream again;
    pts.Write(again);
    CGBDPoints copy;
    Check(copy.Read(again));
    Check(copy.GetPointCount() == pts.GetPointCount());
    return 0;
}
