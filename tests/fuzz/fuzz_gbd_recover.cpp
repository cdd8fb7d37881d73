// The recovery's sector recogniser over any bytes: every candidate moves the
// offset on, a time found is a plausible date, and the sector's time agrees
// with the records FindRecord walks through.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzUtil.h"
#include "card/Recover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CGBDRecover rec(AnsiString(""));
    uint8_t sector[512] = {};
    std::memcpy(sector, data, size < 512 ? size : 512);

    uint32_t offset = size > 512 ? data[512] : 0;
    uint64_t firstDated = 0;
    for (int rounds = 0; rec.FindRecord(sector, offset); ++rounds) {
        fuzz::Check(rounds < 64 && offset <= 512 && offset % 8 == 0);
        const uint64_t t = rec.GetCurrentTime();
        if (t) {
            const uint64_t days = t / 86400;
            fuzz::Check(days / 416 <= 99 && (days / 32) % 13 >= 1 && days % 32 >= 1 && t % 86400 < 86400);
        }
        if (!firstDated && t > 2851200 && size <= 512) firstDated = t;
    }
    fuzz::Check(offset == 512);

    const uint64_t time = rec.GetSectorTime(sector);
    if (size <= 512) fuzz::Check(time == firstDated);
    fuzz::Check((rec.GetExtension(sector, 512) != nullptr) == (time != 0));
    fuzz::Check(rec.GetExtension(sector, 511) == nullptr);
    return 0;
}
