// The seeding record "DGR " (settings, the log list and the area list) over
// arbitrary bytes; what was read is cut into lots again, its selections are
// rebuilt, and it is written and read back.
#include <cstddef>
#include <cstdint>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "seedlog/GBDRecord.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryStream ms;
    if (size > 0 && !ms.Write(data, size)) return 0;
    ms.ReadPos = 0;
    CGISProgress sink;
    CGBDRecord rec;
    rec.Progress = &sink;
    const bool ok = rec.Read(ms);
    Check(ms.ReadPos >= 0 && uint32_t(ms.ReadPos) <= ms.GetSize());
    // Every log and area came from bytes of the stream.
    Check(uint64_t(rec.Logs.GetCount()) + rec.Areas.GetCount() <= size);
    for (uint32_t i = 0; i < rec.Areas.GetCount(); ++i) Check(rec.Areas[i]->Enabled != 0);

    rec.UpdateSelections();
    CGBDRecordSel* sel = rec.GetSelection();
    Check(sel != nullptr);
    sel->Refresh();
    sel->UpdateStatistics();
    sel->GetHectares();

    CMemoryStream out;
    Check(rec.Write(out));
    out.ReadPos = 0;
    CGBDRecord back;
    if (ok) {
        Check(back.Read(out));
        Check(back.Logs.GetCount() == rec.Logs.GetCount());
        Check(back.Areas.GetCount() == rec.Areas.GetCount());
    }

    // The logs read are cut into lots once more.
    const uint32_t logs = rec.Logs.GetCount();
    for (uint32_t i = 0; i < logs && i < 4; ++i) rec.DecodeAreas(rec.Logs[i]);
    rec.UpdateSelections();
    return 0;
}
