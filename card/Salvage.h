// The partition-table salvage: checks the primary partition table of a whole
// disk and, when it is damaged, rebuilds it from the file systems found by
// searching the raw disk. Reports in English through a CLog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CLog;
class CRawDisk;

struct FoundPartition {
    uint32_t kind = 0; // 1 FAT12/16, 2 FAT32, 3 NTFS, 4 EXT2, 5 UFS, 6 BSD label, 7 Linux swap
    uint64_t first = 0;
    uint64_t size = 0;
};

struct SalvageContext {
    CRawDisk* device = nullptr;
    uint64_t diskSize = 0; // sectors
    uint32_t sectorSize = 512;
    CLog* log = nullptr;
};

constexpr int kMaxFound = 50;

bool PartitionSalvage(SalvageContext& ctx, CRawDisk* device, CLog* log, bool checkOnly, bool writeWithoutAsking,
                      bool searchAlways);

// The size in sectors of the file system whose first sector is at `first`
// (0 when none is recognised). `data` holds `bytes` bytes from that sector
// on; the recognisers look at most 16 sectors into it. A recogniser's
// structure that lies inside the file system (EXT2, UFS, BSD label) is
// reported with the file system's true first sector.
uint64_t RecognisePartition(SalvageContext& ctx, FoundPartition& out, uint64_t first, const uint8_t* data,
                            size_t bytes);
// The partition type of a found kind.
uint8_t FoundPartitionType(uint32_t kind);
