// The FAT formatter: derives the file-system parameters from the device
// size and the caller's choices, optionally scans for bad blocks, and writes
// the reserved sectors, boot sector (with FSINFO and backup on FAT32), the
// FATs and the root directory through an FsAccess. It reports in English
// through a CLog: errors with AddMessage, the summary with AddDetail level 1
// and the parameter search with level 2.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/Devices.h"

class CLog;
class FsAccess;

class MkFAT {
public:
    MkFAT();

    // 0 or null leaves a choice to the formatter. True when the file system
    // was written through fs; the caller then closes fs with write set.
    bool Format(FsAccess* fs, CLog* log, int32_t sectorSize, int32_t sectorsPerCluster, int32_t reservedSectors,
                uint8_t fatSize, int32_t numberOfFats, int32_t rootEntries, int32_t backupBootSector,
                const char* volumeName, uint32_t volumeId, const char* bootMessage, bool check, bool atari,
                const DISK_GEOMETRY* geometry);

    // Settles the parameters for a device of `blocks` 512-byte blocks
    // without writing anything (the Get... results then tell the outcome).
    bool Plan(uint64_t blocks, CLog* log, int32_t sectorSize, int32_t sectorsPerCluster, int32_t reservedSectors,
              uint8_t fatSize, int32_t numberOfFats, int32_t rootEntries, int32_t backupBootSector,
              const char* volumeName, uint32_t volumeId, const char* bootMessage, bool atari,
              const DISK_GEOMETRY* geometry);

    bool MarkFATCluster(uint32_t cluster, uint32_t value);
    bool MarkFATSector(uint64_t sector, uint32_t value);

    // What the last run settled on (for the caller's report and tests).
    uint8_t GetFatSize() const { return m_fatSize; }
    uint32_t GetSectorsPerCluster() const { return m_clusterSize; }
    uint32_t GetClusters() const { return m_clusters; }
    uint32_t GetFatLength() const { return m_fatLength; }
    uint32_t GetReservedSectors() const { return m_reserved; }
    uint32_t GetBadBlocks() const { return m_badBlocks; }
    const uint8_t* GetBootSector() const { return m_boot; }

    // The default 448-byte boot program with its message.
    static const uint8_t* DefaultBootCode();

private:
    void Reset();
    bool Setup(CLog* log, uint64_t blocks, int32_t sectorSize, int32_t sectorsPerCluster, int32_t reservedSectors,
               uint8_t fatSize, int32_t numberOfFats, int32_t rootEntries, int32_t backupBootSector,
               const char* volumeName, uint32_t volumeId, const char* bootMessage, bool check, bool atari,
               const DISK_GEOMETRY* geometry);
    void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Detail(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool PlaceBootMessage(const char* message);
    bool SetupDrive(const DISK_GEOMETRY* geometry);
    bool SetupTables();
    bool CheckBlocks();
    bool WriteTables();

    FsAccess* m_fs = nullptr;
    CLog* m_log = nullptr;
    bool m_atari = false;
    bool m_check = false;
    uint32_t m_volumeId = 0;
    uint32_t m_createTime = 0;
    char m_volumeName[11];
    uint64_t m_blocks = 0;
    int32_t m_sectorSize = 512;
    bool m_sectorSizeSet = false;
    uint32_t m_backupBoot = 0;
    uint32_t m_reserved = 0;
    uint32_t m_badBlocks = 0;
    uint32_t m_numberOfFats = 2;
    uint8_t m_fatSize = 0;
    bool m_fatSizeSet = false;
    uint8_t m_boot[512];
    uint64_t m_startData = 0; // first sector of the data area, 512-byte blocks
    std::vector<uint8_t> m_fat;
    std::vector<uint8_t> m_info;
    std::vector<uint8_t> m_root;
    std::vector<uint8_t> m_blank;
    uint32_t m_clusterSize = 0; // sectors per cluster (caller's choice, then the result)
    uint32_t m_userClusterSize = 0;
    uint32_t m_rootEntries = 0;
    uint8_t m_bootCode[448];

    // Drive parameters.
    uint32_t m_heads = 0, m_sectorsPerTrack = 0;
    uint8_t m_media = 0;
    uint32_t m_fatLength = 0;
    uint32_t m_clusters = 0;
    uint64_t m_sectors = 0; // logical sectors
};
