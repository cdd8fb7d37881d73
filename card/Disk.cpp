/*
 * Gives sector-level access to whole disks and single partitions through Win32 device handles. A
 * disk number of 128 or more means PhysicalDrive(number - 128); a lower one means a drive letter
 * counted from A. Open comes first, since it fills the geometry and sector range that transfers
 * are checked against. Reads and writes go through Transfer, which takes the lock when the request
 * needs it, then MoveSectors, which trims the range and does the I/O. Lock claims the device and
 * its lettered volumes, and the claim lasts until Close. On failure m_error holds the reason, such
 * as 3 for a refused lock.
 */
#include "card/Disk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr DWORD kDeviceAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kDeviceShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Unbuffered access demands offsets and lengths in whole sectors, so MoveSectors builds both by
// multiplying sector counts by the sector size.
constexpr DWORD kDeviceFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS;
constexpr int kLockTries = 20;
constexpr DWORD kLockPauseMs = 500;

// The native interface: the ten entry points of "ntdll.dll". The module is
// never loaded on this system, so every native open fails and the objects go
// on over the Win32 calls.
bool NtInterfaceLoaded() { return GetModuleHandle("ntdll.dll") != nullptr; }

HANDLE OpenDevicePath(const char* path)
{
    return CreateFileA(path, kDeviceAccess, kDeviceShare, nullptr, OPEN_EXISTING, kDeviceFlags, nullptr);
}

// The Win32 open failure as a device code; 0 when the system gave none.
int32_t OpenErrorCode()
{
    // Must run straight after the failed open, because another Win32 call could replace the
    // thread's last error.
    DWORD e = GetLastError();
    if (e == 0) return 0;
    return e == ERROR_ACCESS_DENIED ? 2 : 1;
}

// Drops the returned byte count; callers that need it, such as GetMediaTypes, call DeviceIoControl
// directly.
bool Ioctl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize)
{
    DWORD ret = 0;
    return DeviceIoControl(h, code, in, inSize, out, outSize, &ret, nullptr) != FALSE;
}

// Locks one volume handle: up to 20 tries half a second apart, then dismounts.
bool LockAndDismount(HANDLE h)
{
    for (int i = 0; i < kLockTries; ++i) {
        if (Ioctl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0))
            return Ioctl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0);
        // With 20 tries of 500 ms a busy volume holds the caller for about ten seconds, and a
        // disk's Lock can pay that for each volume it claims.
        DeviceSleep(kLockPauseMs);
    }
    return false;
}

bool SeekAndMove(HANDLE h, uint64_t offset, void* buf, DWORD len, bool write)
{
    // The offset is passed as two halves: 0x100000200 gives high 1 and low 0x200.
    LONG high = LONG(offset >> 32);
    DWORD r = SetFilePointer(h, LONG(uint32_t(offset)), &high, FILE_BEGIN);
    // INVALID_SET_FILE_POINTER is also a legal low half of a position, so only a nonzero last
    // error makes it a failure.
    if (r == INVALID_SET_FILE_POINTER && GetLastError() != 0) return false;
    DWORD done = 0;
    BOOL ok = write ? WriteFile(h, buf, len, &done, nullptr) : ReadFile(h, buf, len, &done, nullptr);
    // A short transfer counts as a failure, so MoveSectors never has to report part of a request.
    return ok && done == len;
}

// Finds the letter by asking each existing drive where it lives, since there is no direct lookup
// from partition to letter. Here disk is the physical number from 0, without the 128 bias. Returns
// 0 when no letter matches.
char FindPartitionLetter(int32_t useNative, uint8_t disk, uint8_t partition)
{
    DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i))) continue;
        uint8_t d = 0, p = 0;
        if (FindVolumeDisk(useNative, char('A' + i), d, p) && d == disk && p == partition) return char('A' + i);
    }
    return 0;
}

// Unlocks a volume claimed by LockAndDismount and closes it.
void UnlockAndClose(HANDLE& v)
{
    // The handle is reset after closing, so a second call on the same slot does nothing.
    if (v == INVALID_HANDLE_VALUE) return;
    Ioctl(v, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
    CloseHandle(v);
    v = INVALID_HANDLE_VALUE;
}

// Moves up to count sectors from sector first of a range of total sectors
// that starts at sector base of the device; the count is cut at the range's
// end and at 4 GiB - 1 bytes. Two attempts. The sectors moved; 0 with failed
// set when both attempts failed, 0 alone when nothing lies at first.
uint32_t MoveSectors(HANDLE h, uint64_t base, uint64_t total, uint32_t ss, uint64_t first, uint32_t count,
                     void* buf, bool write, bool& failed)
{
    failed = false;
    // This test also keeps total - first below from wrapping. With total 100, first 98 and count
    // 5, the count becomes 2.
    if (first >= total || count == 0) return 0;
    if (count > total - first) count = uint32_t(total - first);
    uint64_t len64 = uint64_t(count) * ss;
    if (len64 > 0xFFFFFFFFu) {
        // Rounds down to whole sectors: with 512-byte sectors the limit is 8388607 sectors, or
        // 4294966784 bytes. The caller sees the smaller count in the result and must ask again for
        // the rest.
        count = 0xFFFFFFFFu / ss;
        len64 = uint64_t(count) * ss;
    }
    const uint64_t offset = (base + first) * ss;
    // Each attempt seeks again, because a failed or short transfer may have moved the file
    // pointer.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (SeekAndMove(h, offset, buf, DWORD(len64), write)) return count;
    failed = true;
    return 0;
}

} // namespace

// Checks that an opened handle still leads to the device that was pinned. With no pin set every
// handle passes; with one set, a failed identity query counts as a mismatch.
bool CDisk::PinMatches(HANDLE h) const
{
    if (!m_pinned) return true;
    DeviceIdentity now;
    return GetHandleIdentity(h, now) && now == m_pin;
}

// Maps a drive letter to its physical disk and partition number in two steps: the volume gives its
// disk, start and length, then that disk's layout is searched for an entry with the same start and
// length. Only the first extent is used. The outputs are written only on success.
bool FindVolumeDisk(int32_t /*useNative*/, char letter, uint8_t& disk, uint8_t& partition)
{
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    // Access 0 is enough to query the media types, so floppies are turned away before the
    // read/write open below. If this probe fails, the search simply goes on.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DISK_GEOMETRY types[20] {};
        DWORD ret = 0;
        bool floppy = false;
        if (DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, types, 480, &ret, nullptr))
            for (DWORD i = 0; i < ret / sizeof(DISK_GEOMETRY) && i < 20; ++i)
                if (types[i].MediaType >= 1 && types[i].MediaType <= 10) floppy = true;
        CloseHandle(h);
        if (floppy) return false;
    }
    h = OpenDevicePath(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    uint8_t extents[1024] {};
    bool ok = Ioctl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents, sizeof extents);
    CloseHandle(h);
    uint32_t count = 0;
    std::memcpy(&count, extents, 4);
    if (!ok || count == 0) return false;
    // VOLUME_DISK_EXTENTS: count, padding, then {disk number, padding, offset, length}.
    uint32_t diskNo = 0;
    int64_t start = 0, length = 0;
    std::memcpy(&diskNo, extents + 8, 4);
    std::memcpy(&start, extents + 16, 8);
    std::memcpy(&length, extents + 24, 8);
    std::snprintf(path, sizeof path, "\\\\.\\PHYSICALDRIVE%u", diskNo);
    h = OpenDevicePath(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Eight bytes of header (count and signature), then room for 50 entries. The loop below is
    // bounded by both the reported count and this 50.
    std::vector<uint8_t> lay(8 + 50 * sizeof(PARTITION_INFORMATION));
    ok = Ioctl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, lay.data(), DWORD(lay.size()));
    CloseHandle(h);
    if (!ok) return false;
    uint32_t n = 0;
    std::memcpy(&n, lay.data(), 4);
    for (uint32_t i = 0; i < n && i < 50; ++i) {
        PARTITION_INFORMATION e;
        std::memcpy(&e, lay.data() + 8 + i * sizeof e, sizeof e);
        if (e.PartitionType && e.PartitionNumber && e.StartingOffset == start && e.PartitionLength == length) {
            disk = uint8_t(diskNo);
            partition = uint8_t(e.PartitionNumber);
            return true;
        }
    }
    return false;
}

// ---- whole disk ----

CNTRawDisk::CNTRawDisk()
{
    // The empty mark is INVALID_HANDLE_VALUE, not zero, and UnlockAndClose skips a slot only when
    // it holds that mark.
    for (HANDLE& v : m_volumes) v = INVALID_HANDLE_VALUE;
}

CNTRawDisk::~CNTRawDisk() { Close(); }

// Refuses a closed device, so the query methods report their usual error without testing the
// handle themselves.
bool CNTRawDisk::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize)
{
    return m_handle != INVALID_HANDLE_VALUE && Ioctl(m_handle, code, in, inSize, out, outSize);
}

// Opens the disk, checks its pin and medium, and works out its size. Number 2 opens C: and 128
// opens PhysicalDrive0. Any earlier handle and its locks are released first, and a failure after
// the open closes the new handle again.
bool CNTRawDisk::Open(uint8_t disk)
{
    Close();
    m_error = 0;
    m_disk = disk;
    char path[32];
    if (disk < 128) std::snprintf(path, sizeof path, "\\\\.\\%c:", char('A' + disk));
    else std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", disk - 128);
    if (m_useNative) {
        if (!NtInterfaceLoaded()) {
            // The native open failed: the Win32 calls for good.
            m_useNative = 0;
            // Recurses once only, since m_useNative is now 0.
            return Open(disk);
        }
    }
    m_handle = OpenDevicePath(path);
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_error = OpenErrorCode();
        return false;
    }
    if (!PinMatches(m_handle)) {
        Close();
        m_error = 1;
        return false;
    }
    // A device may answer just one of the two check codes, so either is accepted.
    bool verified = Control(IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0) ||
                    Control(IOCTL_DISK_CHECK_VERIFY, nullptr, 0, nullptr, 0);
    if (!verified || !Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &m_geometry, sizeof m_geometry)) {
        Close();
        m_error = m_useNative ? 1 : 4;
        return false;
    }
    GET_LENGTH_INFORMATION li {};
    if (!Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &li, sizeof li)) li.Length = 0;
    // Must come before the size calculation, which divides by it.
    if (m_geometry.BytesPerSector == 0) m_geometry.BytesPerSector = 512;
    if (li.Length > 0) m_sectors = uint64_t(li.Length) / m_geometry.BytesPerSector;
    else
        m_sectors = uint64_t(m_geometry.Cylinders) * m_geometry.TracksPerCylinder * m_geometry.SectorsPerTrack;
    return true;
}

bool CNTRawDisk::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE) return true;
    // Volumes are released before the disk, the reverse of the order in Lock.
    if (m_locked) {
        for (HANDLE& v : m_volumes) UnlockAndClose(v);
        Ioctl(m_handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
    }
    m_locked = 0;
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return true;
}

bool CNTRawDisk::Lock()
{
    if (m_locked) return true;
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_error = 1;
        return false;
    }
    // The disk itself first: an exclusive claim that no other program holds
    // (and, for a block device, no partition of it mounted).
    if (!LockAndDismount(m_handle)) {
        m_error = 3;
        return false;
    }
    // Below 128 the handle is itself the drive letter's volume, so there are no further volumes to
    // claim.
    if (m_disk >= 128) {
        DWORD drives = GetLogicalDrives();
        int next = 0;
        for (int i = 0; i < 26; ++i) {
            if (!(drives & (1u << i))) continue;
            uint8_t d = 0, p = 0;
            if (!FindVolumeDisk(m_useNative, char('A' + i), d, p) || d != m_disk - 128) continue;
            char path[16];
            std::snprintf(path, sizeof path, "\\\\.\\%c:", char('A' + i));
            HANDLE v = OpenDevicePath(path);
            if (v == INVALID_HANDLE_VALUE || next >= 32 || !LockAndDismount(v)) {
                if (v != INVALID_HANDLE_VALUE) CloseHandle(v);
                // All or nothing: m_locked is still 0, so Close would not release the volumes
                // already claimed, and they must be let go here.
                for (HANDLE& kept : m_volumes) UnlockAndClose(kept);
                Ioctl(m_handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
                m_error = 3;
                return false;
            }
            m_volumes[next++] = v;
        }
    }
    m_locked = 1;
    return true;
}

bool CNTRawDisk::Reopen()
{
    // Saved first because Close clears the flag. Open then repeats the pin check, so a pinned
    // object does not carry on with a different device.
    bool wasLocked = m_locked != 0;
    Close();
    if (!Open(m_disk)) return false;
    return !wasLocked || Lock();
}

uint32_t CNTRawDisk::Transfer(uint64_t first, uint32_t count, void* buf, bool write)
{
    m_error = 0;
    // Only the first two sectors, which every tool reads before it decides
    // anything, are read without the lock.
    bool needLock = write || first > 1 || count > 2 - first;
    if (needLock && !Lock()) return 0;
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_error = write ? 5 : 4;
        return 0;
    }
    bool failed = false;
    const uint32_t moved = MoveSectors(m_handle, 0, m_sectors, GetSectorSize(), first, count, buf, write, failed);
    // A result of 0 with m_error 0 means the request was empty or began past the end.
    if (!failed) return moved;
    Reopen();
    // Set after Reopen, because Open and Lock write m_error themselves. The failed transfer is not
    // repeated on the new handle.
    m_error = write ? 5 : 4;
    return 0;
}

uint32_t CNTRawDisk::ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf)
{
    return Transfer((uint64_t(hi) << 32) | lo, count, buf, false);
}

uint32_t CNTRawDisk::WriteSectors(uint32_t lo, uint32_t hi, uint32_t count, const void* buf)
{
    return Transfer((uint64_t(hi) << 32) | lo, count, const_cast<void*>(buf), true);
}

uint32_t CNTRawDisk::GetDriveMask()
{
    m_error = 0;
    // Bit 0 stands for A:, so disk 2 gives 4. The drive is not checked for existence.
    if (m_disk < 128) return 1u << (m_disk & 31);
    uint32_t mask = 0;
    DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i))) continue;
        uint8_t d = 0, p = 0;
        if (FindVolumeDisk(m_useNative, char('A' + i), d, p) && d == m_disk - 128) mask |= 1u << i;
    }
    return mask;
}

bool CNTRawDisk::IsMediaPresent()
{
    m_error = 0;
    if (Control(IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0) ||
        Control(IOCTL_DISK_CHECK_VERIFY, nullptr, 0, nullptr, 0))
        return true;
    m_error = 4;
    return false;
}

bool CNTRawDisk::GetGeometry(DISK_GEOMETRY* out)
{
    m_error = 0;
    if (!out || !Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, out, sizeof *out)) {
        m_error = 4;
        return false;
    }
    if (out->BytesPerSector == 0) out->BytesPerSector = 512;
    return true;
}

// Takes capacity in entries but returns bytes, so divide by sizeof(DISK_GEOMETRY) to get the
// number of entries.
uint32_t CNTRawDisk::GetMediaTypes(DISK_GEOMETRY* out, uint32_t capacity)
{
    m_error = 0;
    DWORD ret = 0;
    DWORD size = DWORD(uint64_t(capacity) * sizeof(DISK_GEOMETRY));
    if (out && m_handle != INVALID_HANDLE_VALUE &&
        (DeviceIoControl(m_handle, IOCTL_STORAGE_GET_MEDIA_TYPES, nullptr, 0, out, size, &ret, nullptr) ||
         DeviceIoControl(m_handle, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, out, size, &ret, nullptr)))
        return ret;
    m_error = 4;
    return 0;
}

// The buffer must hold the 8-byte header plus capacity entries, not just the declared structure.
bool CNTRawDisk::GetLayout(DRIVE_LAYOUT_INFORMATION* out, uint32_t capacity)
{
    m_error = 0;
    DWORD size = DWORD(uint64_t(capacity) * sizeof(PARTITION_INFORMATION) + 8);
    if (!out || !Control(IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, out, size)) {
        m_error = 4;
        return false;
    }
    return true;
}

bool CNTRawDisk::SetLayout(const DRIVE_LAYOUT_INFORMATION* layout)
{
    m_error = 0;
    if (!layout || m_disk < 128 || layout->Signature != 0xAA55) {
        m_error = 5;
        return false;
    }
    // An empty layout succeeds without locking or touching the disk.
    if (layout->PartitionCount == 0) return true;
    if (!Lock()) return false;
    bool rewrite = false;
    for (uint32_t i = 0; i < 4 && i < layout->PartitionCount; ++i)
        if (LayoutEntries(layout)[i].RewritePartition) rewrite = true;
    if (rewrite) {
        uint32_t ss = GetSectorSize();
        std::vector<uint8_t> s0;
        try {
            s0.resize(ss);
        } catch (const std::bad_alloc&) {
            m_error = 5;
            return false;
        }
        if (Read(0, 1, s0.data()) != 1) {
            m_error = 4;
            return false;
        }
        bool printable = false;
        // One printable character among the 446 boot code bytes is enough to take the sector as
        // holding a boot program.
        for (int i = 0; i < 446 && !printable; ++i) printable = s0[i] >= 0x20 && s0[i] <= 0x7E;
        if (s0[510] != 0x55 || s0[511] != 0xAA || !printable) {
            // Bytes from 446 on, where the partition table starts, go back as they were read.
            std::memcpy(s0.data(), kStandardBootProgram, 446);
            Write(0, 1, s0.data());
            m_error = 0;
        }
    }
    DWORD size = DWORD(uint64_t(layout->PartitionCount) * sizeof(PARTITION_INFORMATION) + 8);
    if (!Control(IOCTL_DISK_SET_DRIVE_LAYOUT, layout, size, nullptr, 0)) {
        m_error = 5;
        return false;
    }
    return true;
}

bool CNTRawDisk::FormatTracks(const FORMAT_PARAMETERS* params)
{
    m_error = 0;
    // The lock stays held after this call, even when the format fails.
    if (!Lock()) return false;
    if (!params || !Control(IOCTL_DISK_FORMAT_TRACKS, params, sizeof *params, nullptr, 0)) {
        m_error = 5;
        return false;
    }
    return true;
}

// ---- partition ----

CNTPartition::CNTPartition() = default;
CNTPartition::~CNTPartition() { Close(); }

// Opens the whole physical disk and records where the partition lies on it; transfers add that
// start themselves. Partition number 0 marks an unused entry and cannot be opened.
bool CNTPartition::Open(uint8_t disk, uint8_t partition)
{
    m_error = 0;
    Close();
    m_disk = disk;
    m_partition = partition;
    if (disk < 128) {
        m_error = 1;
        return false;
    }
    if (m_useNative && !NtInterfaceLoaded()) m_useNative = 0;
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", disk - 128);
    m_handle = OpenDevicePath(path);
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_error = OpenErrorCode();
        return false;
    }
    if (!PinMatches(m_handle)) {
        Close();
        m_error = 1;
        return false;
    }
    std::vector<uint8_t> lay(8 + 50 * sizeof(PARTITION_INFORMATION));
    if (!Ioctl(m_handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, lay.data(), DWORD(lay.size())) ||
        !Ioctl(m_handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &m_geometry, sizeof m_geometry)) {
        Close();
        m_error = 4;
        return false;
    }
    if (m_geometry.BytesPerSector == 0) m_geometry.BytesPerSector = 512;
    uint32_t n = 0;
    std::memcpy(&n, lay.data(), 4);
    for (uint32_t i = 0; i < n && i < 50; ++i) {
        PARTITION_INFORMATION e;
        std::memcpy(&e, lay.data() + 8 + i * sizeof e, sizeof e);
        if (e.PartitionType != 0 && e.PartitionNumber != 0 && e.PartitionNumber == partition) {
            // Byte positions become sectors: a start of 1048576 with 512-byte sectors gives 2048.
            m_first = uint64_t(e.StartingOffset) / m_geometry.BytesPerSector;
            m_count = uint64_t(e.PartitionLength) / m_geometry.BytesPerSector;
            return true;
        }
    }
    Close();
    m_error = 1;
    return false;
}

bool CNTPartition::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE) return true;
    if (m_locked) {
        UnlockAndClose(m_volume);
        Ioctl(m_handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
    }
    m_locked = 0;
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return true;
}

bool CNTPartition::Lock()
{
    if (m_locked) return true;
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_error = 1;
        return false;
    }
    // The disk that holds the partition is claimed as a whole.
    if (!LockAndDismount(m_handle)) {
        m_error = 3;
        return false;
    }
    char letter = FindPartitionLetter(m_useNative, uint8_t(m_disk - 128), m_partition);
    // A partition without a letter has no volume to claim, and the disk lock alone is enough.
    if (letter) {
        char path[16];
        std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
        HANDLE v = OpenDevicePath(path);
        if (v == INVALID_HANDLE_VALUE || !LockAndDismount(v)) {
            if (v != INVALID_HANDLE_VALUE) CloseHandle(v);
            // The disk claim is undone here because m_locked is not yet set.
            Ioctl(m_handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
            m_error = 3;
            return false;
        }
        m_volume = v;
    }
    m_locked = 1;
    return true;
}

bool CNTPartition::Reopen()
{
    bool wasLocked = m_locked != 0;
    Close();
    if (!Open(m_disk, m_partition)) return false;
    return !wasLocked || Lock();
}

uint32_t CNTPartition::Transfer(uint64_t first, uint32_t count, void* buf, bool write)
{
    m_error = 0;
    // Only sector 0 of the partition can be read without the lock, against two sectors on a whole
    // disk.
    bool needLock = write || first != 0 || count > 1;
    if (needLock && !Lock()) return 0;
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_error = write ? 5 : 4;
        return 0;
    }
    bool failed = false;
    // The sector numbers are relative to m_first, and m_count cuts the request so it cannot run
    // past the partition.
    const uint32_t moved = MoveSectors(m_handle, m_first, m_count, GetSectorSize(), first, count, buf, write, failed);
    if (!failed) return moved;
    Reopen();
    m_error = write ? 5 : 4;
    return 0;
}

uint32_t CNTPartition::ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf)
{
    return Transfer((uint64_t(hi) << 32) | lo, count, buf, false);
}

uint32_t CNTPartition::WriteSectors(uint32_t lo, uint32_t hi, uint32_t count, const void* buf)
{
    return Transfer((uint64_t(hi) << 32) | lo, count, const_cast<void*>(buf), true);
}

char CNTPartition::GetDriveLetter()
{
    m_error = 0;
    return FindPartitionLetter(m_useNative, uint8_t(m_disk - 128), m_partition);
}

CRawDisk* CreateRawDisk()
{
    // The top bit of GetVersion is set on Windows 9x. Callers must check for null, which also
    // results when memory runs out.
    if (GetVersion() & 0x80000000u) return nullptr; // no Windows 9x back-end here
    return new (std::nothrow) CNTRawDisk;
}

CPartition* CreatePartition()
{
    if (GetVersion() & 0x80000000u) return nullptr;
    return new (std::nothrow) CNTPartition;
}
