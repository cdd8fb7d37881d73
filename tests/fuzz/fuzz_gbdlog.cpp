// The monitor-log decoder (block scan, GPS fix group and the record decoders
// of the three generations) over arbitrary bytes taken as a ".gbd" file.
#include <cstddef>
#include <cstdint>

#include "FuzzUtil.h"
#include "seedlog/GPSBinData.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CGPSBinData log;
    // The first byte picks the time zone and the density delay (past 32 on
    // purpose: the reader caps it).
    if (size > 0) {
        log.Points.GMTime = int(data[0] % 27) - 13;
        log.Points.GFSeedDelay = data[0] / 27 * 4;
    }
    Check(log.DecodeLog(data, size));
    const uint32_t n = log.Points.GetPointCount();
    // At most one point per 8 bytes, one record per 8 bytes of any kind.
    Check(uint64_t(n) * 8 <= uint64_t(size) + 512);
    Check(uint64_t(log.GetRecordCount()) * 8 <= uint64_t(size) + 512);
    for (uint32_t i = 0; i < n; ++i) {
        const GBDPOINT* p = log.Points.GetAt(i);
        Check(p->Day <= kLastLogDay && p->Seconds <= 86400);
        Check(p->Kind >= 1 && p->Kind <= 3);
    }
    Check(log.Points.GFSeedDelay >= 0 && log.Points.GFSeedDelay <= 32);
    // (A state may be stamped later with a position beyond its own limits.)
    for (int i = 0; i < log.Infos.GetCount(); ++i) Check(log.Infos[i]->IsValid());
    log.Points.GetStatistics();
    log.Points.BuildTracks(nullptr, nullptr);
    log.Points.BuildWayPoints(nullptr, nullptr);
    return 0;
}
