// Raw disks: "\\.\PhysicalDriveN" opened with CreateFileA, whole-sector
// transfers, and the disk device-control codes the card tools use.
//
// Disk N is first each card image named by SetDiskImagePaths (or, when none
// was set, by the environment variable TELLURION_DISK_IMAGES, paths separated
// by ':'), then each removable block device found under the sysfs root
// (TELLURION_SYSFS_ROOT, default "/sys"; device nodes under
// TELLURION_DEV_ROOT, default "/dev"). Fixed disks are never exposed. A block
// device keeps its number while it is present. No drive letters exist.
//
// The drive layout is read from and written to the MBR and the chain of
// extended tables (PartitionList). Sector 0 with the 0x55AA signature that is
// not a FAT boot sector is a partition table; any other sector 0 presents one
// partition numbered 1 over the whole disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/Windows.h"

// ---- records exchanged through the device-control calls ----
// Natural alignment, as the system lays them out.
struct DISK_GEOMETRY {
    int64_t Cylinders;
    uint32_t MediaType;
    uint32_t TracksPerCylinder;
    uint32_t SectorsPerTrack;
    uint32_t BytesPerSector;
};
struct PARTITION_INFORMATION {
    int64_t StartingOffset;
    int64_t PartitionLength;
    uint32_t HiddenSectors;
    uint32_t PartitionNumber;
    uint8_t PartitionType;
    uint8_t BootIndicator;
    uint8_t RecognizedPartition;
    uint8_t RewritePartition;
    uint8_t Padding[4]; // the record's alignment to 8 bytes
};
struct DRIVE_LAYOUT_INFORMATION {
    uint32_t PartitionCount;
    uint32_t Signature;
    PARTITION_INFORMATION PartitionEntry[1];
};
struct FORMAT_PARAMETERS {
    uint32_t MediaType;
    uint32_t StartCylinderNumber;
    uint32_t EndCylinderNumber;
    uint32_t StartHeadNumber;
    uint32_t EndHeadNumber;
};
struct GET_LENGTH_INFORMATION {
    int64_t Length;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(offsetof(DISK_GEOMETRY, MediaType) == 8 && offsetof(DISK_GEOMETRY, BytesPerSector) == 20);
static_assert(sizeof(PARTITION_INFORMATION) == 32);
static_assert(offsetof(PARTITION_INFORMATION, HiddenSectors) == 16);
static_assert(offsetof(PARTITION_INFORMATION, PartitionType) == 24);
static_assert(offsetof(PARTITION_INFORMATION, RewritePartition) == 27);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8);
static_assert(sizeof(FORMAT_PARAMETERS) == 20);

// The entries of a layout record (the record is followed by as many as its
// buffer holds).
inline PARTITION_INFORMATION* LayoutEntries(DRIVE_LAYOUT_INFORMATION* l)
{
    return reinterpret_cast<PARTITION_INFORMATION*>(reinterpret_cast<uint8_t*>(l) + 8);
}
inline const PARTITION_INFORMATION* LayoutEntries(const DRIVE_LAYOUT_INFORMATION* l)
{
    return reinterpret_cast<const PARTITION_INFORMATION*>(reinterpret_cast<const uint8_t*>(l) + 8);
}

constexpr uint32_t RemovableMedia = 11;
constexpr uint32_t FixedMedia = 12;

// ---- device-control codes ----
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400C;
constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT = 0x0007C010;
constexpr DWORD IOCTL_DISK_FORMAT_TRACKS = 0x0007C018;
constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;
constexpr DWORD IOCTL_DISK_CHECK_VERIFY = 0x00074800;
constexpr DWORD IOCTL_DISK_GET_MEDIA_TYPES = 0x00070C00;
constexpr DWORD IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
constexpr DWORD IOCTL_STORAGE_GET_MEDIA_TYPES = 0x002D0C00;
constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000;
constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;

// ---- file and device calls ----
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD ERROR_NOT_READY = 21;     // ENODEV stand-in
constexpr DWORD ERROR_BUSY = 16;          // EBUSY
constexpr DWORD ERROR_LOCK_VIOLATION = 11; // EAGAIN
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 105;

// Only "\\.\PhysicalDriveN" (any case) opens; anything else fails with
// ERROR_FILE_NOT_FOUND. A device that exists but may not be opened for
// reading and writing fails with ERROR_ACCESS_DENIED.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templ);
BOOL CloseHandle(HANDLE h);
DWORD SetFilePointer(HANDLE h, LONG low, LONG* high, DWORD method);
// Whole transfers at the file pointer. A transfer that runs past the end of
// the device moves nothing and fails; a write answers only once its bytes
// reached the device.
BOOL ReadFile(HANDLE h, void* buf, DWORD n, DWORD* done, void* overlapped);
BOOL WriteFile(HANDLE h, const void* buf, DWORD n, DWORD* done, void* overlapped);
BOOL DeviceIoControl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, void* overlapped);

// Never sets the high bit: the NT family.
DWORD GetVersion();
// No drive letters: 0.
DWORD GetLogicalDrives();

struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};
void GlobalMemoryStatus(MEMORYSTATUS* ms);
// Tests: make GlobalMemoryStatus report this many free bytes (0 = the real figures).
void SetAvailableMemoryOverride(uint64_t bytes);

// Sleeps on the replaceable clock: a hand-set clock is advanced instead.
void DeviceSleep(DWORD ms);

// ---- where the disks come from ----
// Replaces the list of card images (an empty list falls back to the
// environment variable).
void SetDiskImagePaths(const std::vector<std::string>& paths);
// The sysfs root and device-node folder (empty: the environment or the default).
void SetDeviceRoots(const std::string& sysfs, const std::string& dev);
// Test hook: opens of disk n fail with access denied while the hook answers
// true for n (tests may run as root, who is never denied); null removes it.
void SetDeviceAccessDeniedHook(std::function<bool(int disk)> hook);

// What a disk number stands for, so a disk chosen by the user can be told
// apart from another one that later gets the same number.
struct DeviceIdentity {
    uint32_t kind = 0; // 0 none, 1 image, 2 block device
    uint64_t device = 0; // st_dev of an image, st_rdev of a block device
    uint64_t inode = 0;
    uint64_t sequence = 0; // the block device's disk sequence number
    uint64_t size = 0;     // bytes
    std::string serial;    // sysfs serial or CID
    std::string path;
    bool operator==(const DeviceIdentity& o) const
    {
        return kind == o.kind && device == o.device && inode == o.inode && sequence == o.sequence &&
               size == o.size && serial == o.serial;
    }
    bool operator!=(const DeviceIdentity& o) const { return !(*this == o); }
};
// The device that physical disk n names now; false when none.
bool GetPhysicalDriveIdentity(int n, DeviceIdentity& id);
// The identity of an open device handle; false for a bad handle.
bool GetHandleIdentity(HANDLE h, DeviceIdentity& id);
// The physical disk numbers that exist now, in order.
std::vector<int> ListPhysicalDrives();

// ---- the partition tables ----
// Sector access for the table codec.
class ISectorIO {
public:
    virtual ~ISectorIO() = default;
    virtual uint64_t SectorCount() = 0;
    virtual uint32_t SectorSize() = 0;
    // Whole sectors; false unless all of them moved.
    virtual bool ReadSectors(uint64_t first, uint32_t count, void* buf) = 0;
    virtual bool WriteSectors(uint64_t first, uint32_t count, const void* buf) = 0;
};

// A FAT boot sector as the card tools recognise it.
bool IsFATBootSector(const uint8_t* sector);

// The MBR and extended chain as a list of partition entries, four per table
// in chain order (primary table first).
class PartitionList {
public:
    static constexpr int kMaxDepth = 32;

    // Reads the tables; false when a sector cannot be read.
    bool Read(ISectorIO& io);
    // Stores entry i, appending empty entries up to it.
    void SetEntry(uint32_t i, const PARTITION_INFORMATION& e);
    // Writes every table holding an entry marked for rewrite, and the disk
    // id when it differs; false when a sector cannot be read or written.
    bool Commit(ISectorIO& io);
    // Sets the disk id; a changed id is written by Commit.
    void SetSignature(uint32_t sig);

    std::vector<PARTITION_INFORMATION> entries;
    uint32_t signature = 0; // the disk id at byte 440 of sector 0
    bool wholeDisk = false; // no table: one entry for the whole disk

private:
    bool ReadChain(ISectorIO& io, uint64_t sector, int depth, uint64_t extBase, int& counter);
    bool WriteChain(ISectorIO& io, uint64_t sector, int depth, uint64_t extBase);
    bool writeSignature_ = false;
    int tables_ = 0;
};

// CHS fields of an LBA under the geometry the layer reports (255 heads, 63
// sectors per track); cylinders above 1023 give 1023/last head/last sector.
void LbaToChs(uint64_t lba, uint8_t chs[3]);
