// The disks the card tools work on: a CDiskList of CDiskStruct snapshots,
// each with its size, geometry and one CPARTITIONINFO per partition, and the
// disk-level operations on them (object reads and writes, partition
// creation and deletion, formatting, the partition-table check).
#pragma once

#include <cstdint>

#include "card/ChkFat.h"
#include "card/Disk.h"
#include "foundation/Containers.h"
#include "platform/vcl/AnsiString.h"

class CLog;

struct VOLUME_INFO {
    char rootPath[4];
    char volumeName[260];
    uint32_t serialNumber;
    uint32_t maxComponentLength;
    uint32_t fileSystemFlags;
    char fileSystemName[260];
    uint64_t freeBytesToCaller;
    uint64_t totalBytes;
    uint64_t totalFreeBytes;
};

struct CPARTITIONINFO {
    int32_t diskNumber;
    int32_t sizeMiB;
    char driveLetter;
    uint32_t dataClusters;
    uint32_t fatType;
    uint8_t fatRecognised;
    uint8_t bootSector[512];
    PARTITION_INFORMATION entry;
    VOLUME_INFO volume;
};

// The texts of the device error codes.
AnsiString GetDiskErrorText(uint32_t code, bool aborted);
AnsiString GetDiskOperationErrorText(CDisk* device, bool aborted);
AnsiString GetSystemErrorText();
// No drive letters exist here: always false, the block zero-filled.
bool GetVolumeInfo(int32_t drive, VOLUME_INFO* info);
// Data clusters and FAT type (12, 16, 32) of a FAT boot sector.
void GetFatGeometry(const uint8_t* boot, uint32_t& clusters, uint32_t& fatType);

class CPartitionList : public CArray<CPARTITIONINFO> {
public:
    CPARTITIONINFO& Record(size_t i) { return (*this)[i]; }
    const CPARTITIONINFO& Record(size_t i) const { return (*this)[i]; }
};

struct LAYOUT50 {
    DRIVE_LAYOUT_INFORMATION info;
    PARTITION_INFORMATION more[49];
    DRIVE_LAYOUT_INFORMATION* get() { return &info; }
};

class CDiskStruct : public CPartitionList {
public:
    CDiskStruct() { Reset(); }

    void Reset();
    bool Read(CLog* log, int32_t number, int32_t mediaFilter);
    int BuildLetters();
    bool IsUnpartitioned() const { return GetCount() == 1 && (*this)[0].entry.StartingOffset == 0; }
    int FindPartitionIndex(uint32_t number) const;
    uint32_t FirstFreeNumber() const;
    bool FindFreeSpace(CLog* log, PARTITION_INFORMATION& range);
    bool FindFreeSpaceSectors(CLog* log, uint64_t& first, uint64_t& count, uint32_t* number = nullptr);
    bool CreatePartition(CLog* log, uint64_t first, uint64_t count, uint8_t type, bool bootable, bool check);
    bool DeletePartition(CLog* log, int index);
    bool IsPhysical() const { return number > 127; }
    uint64_t GetBytes() const { return size * bytesPerSector; }

    // Ties the disk to the device its number names now, so a later
    // operation never reaches another device given the same number.
    bool Pin();
    bool IsPinned() const { return m_pinned; }
    // New devices for this disk (pinned when the disk is); null when memory runs out.
    CRawDisk* NewRawDisk() const;
    CPartition* NewPartition() const;

    int32_t number = -1;
    uint32_t mediaType = 0;
    uint64_t size = 0;
    uint32_t bytesPerSector = 512;
    int32_t sizeMiB = 0;
    int32_t sizeKiB = 0;
    DISK_GEOMETRY geometry {};
    CPARTITIONINFO volume {};
    uint32_t driveMask = 0;
    char driveLetters[97] {};
    uint32_t signature = 0;
    uint32_t lastError = 0;

private:
    DeviceIdentity m_identity;
    bool m_pinned = false;
};

class CDiskList : public CPtrArray<CDiskStruct, 1> {
public:
    int Refresh(CLog* log, bool physical, int32_t mediaFilter);
    int IndexOf(int32_t number) const;

    uint8_t logicalDrives = 0;
    uint32_t lastError = 0;
};

// Checks a new range against the disk's partitions and bounds.
bool CheckPartitionRange(CDiskStruct* disk, CLog* log, const PARTITION_INFORMATION& range);
bool NormalizeLayout(CLog* log, DRIVE_LAYOUT_INFORMATION* layout);
bool FormatVolume(CDiskStruct* disk, int index, bool ask, CLog* log, int32_t bytesPerSector,
                  int32_t sectorsPerCluster, int32_t reservedSectors, uint8_t fatBits, int32_t numberOfFats,
                  int32_t rootEntries, int32_t backupBootSector, const char* label, uint32_t volumeId,
                  const char* bootMessage, bool badSectorCheck, bool atari, const DISK_GEOMETRY* geometry);

const char* GetObjectName(int type);
bool GetObjectRange(CDiskStruct* disk, int index, int type, uint64_t& first, uint64_t& count);

struct ObjectRequest {
    CDiskStruct* disk = nullptr;
    CLog* log = nullptr;
    int index = -1;
    void* buffer = nullptr;
    uint32_t* readSize = nullptr; // read: in/out byte count
    uint32_t writeSize = 0;       // write: byte count
    uint64_t first = 0;
    uint64_t count = 0;
    int type = 0;
};
bool ReadObjectSectors(ObjectRequest& r);
bool WriteObjectSectors(ObjectRequest& r);

// Results of the check drivers.
enum { kScanOk = 0, kScanFailed = 1, kScanNoAccess = 2, kScanNoMemory = 3, kScanErrorsLeft = 4,
       kScanCorrected = 5, kScanCancelled = 7 };
int ScanPartition(CDiskStruct* disk, CLog* progress, CLog* messages, bool checkOnly, bool writeWithoutAsking,
                  bool searchAlways);
// Checks (and unless check only, repairs) the FAT file system of a partition
// record; the last seven are the checker's options and its file recogniser.
int ScanDisk(CDiskStruct* disk, int index, CLog* progress, CLog* messages, bool checkOnly, bool automatic,
             bool salvage, bool test, bool verify, bool list, bool verbose, bool atari,
             ChkFAT::FileRecognizer* recognizer = nullptr);

// Checks (and unless check only, repairs, without asking) the FAT file
// system of the first physical disk, as the card check tool does with the
// image it is given: partition 1 of a partitioned card, else the bare volume.
// Reports to log; answers ScanDisk's result, or kScanNoAccess when the disk
// cannot be read or holds neither.
int ScanFirstDisk(CLog* log, bool checkOnly);

// The report lines of a layout ("Partitions Table:", header, one per entry).
void ReportLayout(CLog* log, const DRIVE_LAYOUT_INFORMATION* layout, bool skipEmpty);
