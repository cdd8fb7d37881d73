// The two card checks: a sector 0 and a boot sector from any bytes; a boot
// sector that passes describes a FAT16 volume the monitor can read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzUtil.h"
#include "card/Card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t mbr[512] = {}, boot[512] = {};
    std::memcpy(mbr, data, size < 512 ? size : 512);
    if (size > 512) std::memcpy(boot, data + 512, size - 512 < 512 ? size - 512 : 512);
    uint32_t first = 0;
    if (CheckCardMBR(nullptr, mbr, first)) fuzz::Check(first != 0 && first < 0x1000000);
    if (!CheckCardBootSector(nullptr, boot, first)) return 0;
    const uint32_t spf = uint32_t(boot[22] | (boot[23] << 8));
    const uint32_t root = uint32_t(boot[17] | (boot[18] << 8));
    fuzz::Check(boot[16] == 2 && boot[13] != 0 && spf < 256 && root % 16 == 0 && root < 4096);
    return 0;
}
