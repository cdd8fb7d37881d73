// The FAT boot-sector test and the cluster count derived from an accepted
// sector.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzUtil.h"
#include "card/DiskModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Short input is padded with zeros, so fewer than 512 bytes can never supply the 0xAA required
    // at byte 511.
    uint8_t s[512] = {};
    std::memcpy(s, data, size < 512 ? size : 512);
    if (!IsFATBootSector(s)) return 0;
    const uint32_t bps = uint32_t(s[11] | (s[12] << 8));
    fuzz::Check(bps >= 512 && bps % 512 == 0 && s[13] != 0 && s[16] != 0 && s[510] == 0x55 && s[511] == 0xAA);
    uint32_t clusters = 0, type = 0;
    GetFatGeometry(s, clusters, type);
    fuzz::Check(type == 12 || type == 16 || type == 32);
    // The type follows from the cluster count alone: 4084 clusters is still FAT12, 4085 is not.
    fuzz::Check((type == 12) == (clusters <= 4084));
    return 0;
}
