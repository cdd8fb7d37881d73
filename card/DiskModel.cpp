/*
 * Takes snapshots of drives and their partitions, edits partition tables, and formats, checks or
 * copies parts of the FAT volumes on them. CDiskList::Refresh builds a CDiskStruct for each drive
 * it can read, and CDiskStruct::Read fills it with the size, the layout and a record per used
 * partition. The other operations take their numbers and ranges from that snapshot but open a new
 * device for the work itself. Disk numbers below 128 stand for drive letters (0 is A), and 128
 * plus n for physical disk n. Changes made on the disk are not read back here, so Read has to run
 * again after them.
 */
#include "card/DiskModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "card/ChkFat.h"
#include "card/FsAccess.h"
#include "card/Log.h"
#include "card/MkFAT.h"
#include "card/Salvage.h"
#include "platform/win/Clock.h"
#include "platform/ui/UiHost.h"

namespace {

// Both helpers assemble the value byte by byte, so the field may lie at an odd address and the
// result does not depend on the processor's byte order. The bytes 55 AA give 0xAA55.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

void Msg(CLog* log, const AnsiString& text)
{
    // The text goes in as an argument of "%s" and not as the format itself, so a percent sign in a
    // system message or label is printed as it stands.
    if (log) log->AddMessage("%s", text.c_str());
}

// The device-error report: the device's code becomes the disk's, and the
// channel shows its text.
void DeviceError(CDiskStruct* disk, CLog* log, CDisk* device)
{
    // A null device means it could not be created. The disk's lastError then keeps the value the
    // caller gave it and nothing is logged.
    if (!device) return;
    disk->lastError = uint32_t(device->m_error);
    // With a device code of 0 the text comes from GetLastError, so this has to run before other
    // system calls replace that value.
    if (log) Msg(log, GetDiskOperationErrorText(device, log->IsAborted()));
}

void CopyText(char* dst, size_t n, const char* src)
{
    // Cuts text that is too long to n - 1 characters and still ends it with a zero, which strncpy
    // would not do.
    std::snprintf(dst, n, "%s", src);
}

// Label, serial, total and free bytes of a FAT volume, read from the
// volume itself (there are no drive letters to ask).
void FillVolumeFromPartition(CDisk* dev, CPARTITIONINFO& r)
{
    // Works from the boot sector already stored in the record and goes to the device just for the
    // FAT. It gives up quietly at the first problem, and the fields filled up to then stay: a FAT
    // that can't be read still leaves label, serial and total size, with the free space at zero.
    const uint8_t* b = r.bootSector;
    VOLUME_INFO& v = r.volume;
    std::memset(&v, 0, sizeof v);
    if (!r.fatRecognised) return;
    const bool fat32 = r.fatType == 32;
    // The extended boot record starts at byte 36 on FAT12 and FAT16 and at byte 64 on FAT32. Its
    // signature 0x29 at offset 2 tells that the serial number (offset 3) and the label (offset 7)
    // are present.
    const uint8_t* vi = b + (fat32 ? 64 : 36);
    if (vi[2] == 0x29) {
        v.serialNumber = Le32(vi + 3);
        char label[12];
        std::memcpy(label, vi + 7, 11);
        label[11] = 0;
        // Labels are padded with blanks to 11 characters. The trimming also makes the comparison
        // with "NO NAME", the filler for a volume without a label, work on the bare text.
        for (int i = 10; i >= 0 && label[i] == ' '; --i) label[i] = 0;
        if (std::strcmp(label, "NO NAME") != 0) CopyText(v.volumeName, sizeof v.volumeName, label);
    }
    v.maxComponentLength = 255;
    CopyText(v.fileSystemName, sizeof v.fileSystemName, fat32 ? "FAT32" : "FAT");
    const uint32_t bps = Le16(b + 11);
    const uint32_t spc = b[13];
    const uint32_t reserved = Le16(b + 14);
    const uint32_t dss = dev->GetSectorSize();
    // The reads below count in device sectors, so a volume sector must be a whole number of them.
    // The zero tests come first because both values are used as divisors.
    if (bps == 0 || dss == 0 || bps % dss != 0) return;
    v.totalBytes = uint64_t(r.dataClusters) * spc * bps;
    // Free clusters: zero entries of the first FAT, clusters 2 .. n + 1.
    const uint64_t entries = uint64_t(r.dataClusters) + 2;
    // A FAT12 entry takes a byte and a half, rounded up to whole bytes. With 2847 clusters there
    // are 2849 entries, so (8547 + 1) / 2 = 4274 bytes, which the resize below rounds up to 9
    // sectors of 512.
    const uint64_t fatBytes = r.fatType == 12 ? (entries * 3 + 1) / 2 : entries * (r.fatType / 8);
    // The reserved count is in volume sectors and becomes device sectors here: 1 reserved sector
    // of 2048 bytes on a device with 512-byte sectors puts the FAT at sector 4.
    const uint64_t firstSector = uint64_t(reserved) * (bps / dss);
    std::vector<uint8_t> fat;
    try {
        fat.resize(size_t((fatBytes + dss - 1) / dss * dss));
    } catch (...) {
        // The size comes from fields on the card and may be very large. Failing to get the memory
        // just leaves the free space unknown and does not end the scan of the disk.
        return;
    }
    const uint32_t chunk = 128;
    for (uint64_t done = 0; done < fat.size() / dss;) {
        uint32_t n = uint32_t(std::min<uint64_t>(chunk, fat.size() / dss - done));
        // A short read ends the count altogether, because entries left at zero in the buffer would
        // be counted as free clusters.
        if (dev->Read(firstSector + done, n, fat.data() + done * dss) != n) return;
        done += n;
    }
    uint64_t freeCount = 0;
    for (uint64_t c = 2; c < entries; ++c) {
        uint32_t e;
        if (r.fatType == 12) {
            // Two FAT12 entries share three bytes. Entry 2 starts at byte 3 and is the low 12 bits
            // of the word there; entry 3 starts at byte 4 and is the high 12 bits of its word.
            uint64_t at = c * 3 / 2;
            uint16_t w = uint16_t(fat[at] | (fat[at + 1] << 8));
            e = (c & 1) ? (w >> 4) : (w & 0xFFF);
        } else if (r.fatType == 16) {
            e = Le16(&fat[c * 2]);
        } else {
            // The top four bits of a FAT32 entry are reserved and not part of the cluster number,
            // so an entry of 0xF0000000 still means a free cluster.
            e = Le32(&fat[c * 4]) & 0x0FFFFFFF;
        }
        if (e == 0) ++freeCount;
    }
    v.totalFreeBytes = v.freeBytesToCaller = freeCount * spc * bps;
}

} // namespace

// ---- texts ----

AnsiString GetDiskErrorText(uint32_t code, bool aborted)
{
    // Codes 1 to 5 are the device classes' error codes. Code 0 means that no device error was
    // recorded, so the text depends on whether the user stopped the operation. A code outside the
    // list is shown as a number.
    switch (code) {
    case 0: return aborted ? "Cancelado por el usuario." : "Error interno.";
    case 1: return "La tarjeta fue retirada.";
    case 2:
        return "No tiene derechos administrativos.\n\rEste programa debe ejecutarse desde una cuenta de usuario con "
               "derechos administrativos.";
    case 3:
        return "La tarjeta est\341 siendo usada por otro programa.\n\rEste programa requiere acceso exclusivo a la "
               "tarjeta.\n\rPor favor cierre todos los programas que puedan estar usando la tarjeta";
    case 4: return "Error de lectura.\n\rSe retir\363 la tarjeta o la misma est\341 da\361ada.";
    case 5: return "Error de escritura.\n\rSe retir\363 la tarjeta o la misma est\341 da\361ada.";
    default: {
        AnsiString s;
        s.sprintf("Error interno: %03u", code);
        return s;
    }
    }
}

// Reads the calling thread's last error at the moment of the call, so it must follow the failed
// system call directly.
AnsiString GetSystemErrorText()
{
    char buf[4096];
    // If FormatMessage fails it may leave the buffer untouched, and the caller then gets an empty
    // text. FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are passed for the
    // placeholders that some system messages contain.
    buf[0] = 0;
    FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(),
                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    return buf;
}

// Picks the text in order of precedence: the user's cancellation, then the device's own code, then
// the system's last error. A cancelled operation is therefore reported as such even when the
// device also failed.
AnsiString GetDiskOperationErrorText(CDisk* device, bool aborted)
{
    if (aborted) return "Cancelado por el usuario";
    if (device && device->m_error) return GetDiskErrorText(uint32_t(device->m_error), aborted);
    return GetSystemErrorText();
}

bool GetVolumeInfo(int32_t drive, VOLUME_INFO* info)
{
    if (!info) return false;
    std::memset(info, 0, sizeof *info);
    if (drive < 0 || drive > 25) return false;
    return (GetLogicalDrives() & (1u << drive)) != 0 && false;
}

// Derives the FAT type from the cluster count, which is what defines it, and not from the type
// text in the boot sector. The caller passes a sector of at least 512 bytes that was already
// recognised as a FAT boot sector.
void GetFatGeometry(const uint8_t* b, uint32_t& clusters, uint32_t& fatType)
{
    uint32_t bps = Le16(b + 11);
    if (bps == 0) bps = 512;
    uint32_t rootSectors = (uint32_t(Le16(b + 17)) * 32 + bps - 1) / bps;
    // Total sectors and sectors per FAT each have a 16-bit field, and zero there means that the
    // value is in the 32-bit field further on.
    uint32_t total = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
    uint32_t spf = Le16(b + 22) ? Le16(b + 22) : Le32(b + 36);
    // A volume of 2880 sectors with 1 reserved sector, 2 FATs of 9 and 224 root entries (14
    // sectors) uses 1 + 18 + 14 = 33. With one sector per cluster that leaves 2847 clusters, hence
    // FAT12. The sum is kept in 64 bits because a damaged sectors-per-FAT field could overflow 32.
    uint64_t used = uint64_t(Le16(b + 14)) + uint64_t(b[16]) * spf + rootSectors;
    // A zero cluster size or a total no larger than the used area gives 0 clusters, which avoids a
    // division by zero and a wrapped subtraction. The type then comes out as 12.
    clusters = (b[13] && total > used) ? uint32_t((total - used) / b[13]) : 0;
    fatType = clusters <= 4084 ? 12 : clusters <= 65524 ? 16 : 32;
}

// Lists the entries with offsets and lengths in bytes. The limit of 50 matches the room in the
// LAYOUT50 buffers used here, whatever count the layout claims. With skipEmpty, entries of type 0
// or number 0 are left out.
void ReportLayout(CLog* log, const DRIVE_LAYOUT_INFORMATION* layout, bool skipEmpty)
{
    if (!log || !layout) return;
    log->AddMessage("Partitions Table:");
    log->AddMessage("--# Boot --ID ----------Start ---------Lenght --Hidden Rec WRT ");
    for (uint32_t i = 0; i < layout->PartitionCount && i < 50; ++i) {
        const PARTITION_INFORMATION& e = LayoutEntries(layout)[i];
        if (skipEmpty && (e.PartitionType == 0 || e.PartitionNumber == 0)) continue;
        log->AddMessage("%3u %s  0x%02x %15lld %15lld %8u %s %s", e.PartitionNumber,
                        e.BootIndicator ? "Yes" : "No ", e.PartitionType, (long long)e.StartingOffset,
                        (long long)e.PartitionLength, e.HiddenSectors, e.RecognizedPartition ? "Yes" : "No ",
                        e.RewritePartition ? "Yes" : "No ");
    }
}

// ---- CDiskStruct ----

void CDiskStruct::Reset()
{
    // Empties the snapshot but leaves the pin alone. The sector size goes back to 512 and not to
    // zero, since offsets are divided by it elsewhere.
    SetCount(0);
    number = -1;
    signature = 0;
    mediaType = 0;
    size = 0;
    sizeMiB = sizeKiB = 0;
    bytesPerSector = 512;
    std::memset(&geometry, 0, sizeof geometry);
    std::memset(&volume, 0, sizeof volume);
    driveMask = 0;
    std::memset(driveLetters, 0, sizeof driveLetters);
    lastError = 0;
}

bool CDiskStruct::Pin()
{
    // Remembers the identity of the physical disk now behind this number, so that devices made
    // later refuse another disk that took its place. If the identity can't be read the disk ends
    // up unpinned, even when it was pinned before.
    m_pinned = GetPhysicalDriveIdentity(number - 128, m_identity);
    return m_pinned;
}

CRawDisk* CDiskStruct::NewRawDisk() const
{
    CRawDisk* d = CreateRawDisk();
    // The pin has to be set before the caller opens the device, because the open is what compares
    // the identity. The caller owns the returned object and must expect null.
    if (d && m_pinned) d->Pin(m_identity);
    return d;
}

CPartition* CDiskStruct::NewPartition() const
{
    // The leading :: is needed: without it the name would be looked up in the class first and find
    // the member CreatePartition that writes a partition table.
    CPartition* p = ::CreatePartition();
    if (p && m_pinned) p->Pin(m_identity);
    return p;
}

int CDiskStruct::BuildLetters()
{
    // Writes three characters per drive, so a mask of 0x0C gives "C: D: " and returns 2. The
    // longest result is 26 letters, 78 characters and the closing zero.
    int n = 0;
    char* p = driveLetters;
    for (int i = 0; i < 26 && n < 32; ++i) {
        if (!(driveMask & (1u << i))) continue;
        *p++ = char('A' + i);
        *p++ = ':';
        *p++ = ' ';
        ++n;
    }
    *p = 0;
    return n;
}

// Refreshes the snapshot of drive n. A drive letter is read as one volume without partition
// records, a physical disk as its layout with a record per used entry. A negative mediaFilter
// accepts any medium. True means that the drive could be opened, not that everything on it could
// be read, so lastError may be set all the same.
bool CDiskStruct::Read(CLog* log, int32_t n, int32_t mediaFilter)
{
    // The pin survives the refresh: it names the device, not the snapshot.
    Reset();
    number = n;
    // The device classes take the disk number as a uint8_t, so a larger one would wrap round to
    // another disk.
    if (n < 0 || n > 255) {
        if (log) log->AddMessage("%d no es un disco v\341lido", n);
        number = -1;
        return false;
    }
    CAutoPtr<CRawDisk> dev(NewRawDisk());
    if (!dev) {
        lastError = 0;
        return false;
    }
    if (!dev->Open(uint8_t(n))) {
        if (log) {
            if (n < 128) log->AddMessage("No se puede acceder a la unidad: %c.", char('A' + n));
            else log->AddMessage("No se puede acceder al disco: %d.", n);
        }
        DeviceError(this, log, dev.get());
        return false;
    }
    dev->GetGeometry(&geometry);
    mediaType = geometry.MediaType;
    if (mediaFilter >= 0 && uint32_t(mediaFilter) != mediaType) {
        // A disk of the wrong medium is not an error: the reset leaves lastError at 0, and Refresh
        // then drops the disk without noting a failure.
        Reset();
        return false;
    }
    bytesPerSector = dev->GetSectorSize();
    size = dev->GetSectorCount();
    // The size in KiB is capped at the largest int32_t, just under 2 TiB. The size in MiB comes
    // from it and so stops at 2097151 for bigger disks; exact sizes have to come from the sector
    // count.
    sizeKiB = int32_t(std::min<uint64_t>(size * bytesPerSector / 1024, 0x7FFFFFFF));
    sizeMiB = sizeKiB >> 10;
    if (n < 128) {
        volume.diskNumber = n;
        volume.driveLetter = char('A' + n);
        volume.sizeMiB = sizeMiB;
        uint8_t s0[512];
        // The buffer holds 512 bytes and the device transfers whole sectors, so a larger sector
        // would overrun it.
        if (bytesPerSector == 512 && dev->Read(0, 1, s0) == 1) {
            signature = Le16(s0 + 510);
            std::memcpy(volume.bootSector, s0, 512);
            if (IsFATBootSector(s0)) {
                volume.fatRecognised = 1;
                GetFatGeometry(s0, volume.dataClusters, volume.fatType);
            }
        }
        GetVolumeInfo(n, &volume.volume);
        dev->Close();
        return true;
    }
    driveMask = dev->GetDriveMask();
    BuildLetters();
    LAYOUT50 lay {};
    bool ok = dev->GetLayout(lay.get(), 50);
    signature = lay.info.Signature;
    // Taken before Close, while the code still belongs to the layout request.
    lastError = uint32_t(dev->m_error);
    if (!ok && log) Msg(log, GetDiskOperationErrorText(dev.get(), log->IsAborted()));
    dev->Close();
    // Without a layout the disk is still reported as present, with its size and letters but no
    // partition records. The reason is in lastError.
    if (!ok) return true;
    ReportLayout(log, lay.get(), false);
    const uint32_t count = std::min<uint32_t>(lay.info.PartitionCount, 50);
    if (log) log->BeginStage("Buscando particiones...", int32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        if (log) log->SetProgress(int32_t(i));
        const PARTITION_INFORMATION& e = LayoutEntries(lay.get())[i];
        if (e.PartitionType == 0) continue;
        CPARTITIONINFO r;
        // Zero is the meaningful default here: no drive letter, not recognised as FAT, no
        // clusters. A partition that can't be opened is still added in this state, so it shows up
        // in the list with its table entry.
        std::memset(&r, 0, sizeof r);
        r.diskNumber = n;
        r.entry = e;
        r.sizeMiB = int32_t(std::min<uint64_t>(uint64_t(e.PartitionLength) / 1048576, 0x7FFFFFFF));
        CAutoPtr<CPartition> part(NewPartition());
        // The partition number is also passed as a uint8_t, so 256 would arrive as 0. The range is
        // tested before the cast.
        if (part && e.PartitionNumber > 0 && e.PartitionNumber < 256 && part->Open(uint8_t(n), uint8_t(e.PartitionNumber))) {
            r.driveLetter = part->GetDriveLetter();
            if (r.driveLetter) GetVolumeInfo(r.driveLetter - 'A', &r.volume);
            // The buffer follows the partition's sector size, which may exceed 512, and the first
            // 512 bytes of it are then kept as the boot sector.
            std::vector<uint8_t> s0(part->GetSectorSize());
            if (s0.size() >= 512 && part->Read(0, 1, s0.data()) == 1) {
                std::memcpy(r.bootSector, s0.data(), 512);
                if (IsFATBootSector(r.bootSector)) {
                    r.fatRecognised = 1;
                    GetFatGeometry(r.bootSector, r.dataClusters, r.fatType);
                    if (!r.driveLetter) FillVolumeFromPartition(part.get(), r);
                }
            } else {
                // A failing partition does not end the loop. Its code is kept for the caller and
                // the remaining partitions are still read.
                lastError = uint32_t(part->m_error);
                if (log) Msg(log, GetDiskErrorText(lastError, log->IsAborted()));
            }
        } else if (part) {
            lastError = uint32_t(part->m_error);
            if (log) Msg(log, GetDiskErrorText(lastError, log->IsAborted()));
        }
        if (part) part->Close();
        Add(r);
    }
    if (log) log->EndStage();
    return true;
}

// Translates a partition number from the table into a position in this snapshot. The two differ as
// soon as an entry is empty or skipped. Returns -1 when there is none.
int CDiskStruct::FindPartitionIndex(uint32_t num) const
{
    for (uint32_t i = 0; i < GetCount(); ++i)
        if ((*this)[i].entry.PartitionNumber == num) return int(i);
    return -1;
}

// Returns the lowest number from 1 to 4, the slots of a primary table, that no record holds, or 0
// when they are taken. It looks at the snapshot and not at the disk, and a record cleared by
// DeletePartition keeps its number, so the number becomes free with the next Read.
uint32_t CDiskStruct::FirstFreeNumber() const
{
    for (uint32_t num = 1; num <= 4; ++num)
        if (FindPartitionIndex(num) < 0) return num;
    return 0;
}

// Looks for a gap from range.StartingOffset onwards and returns its start and length in bytes,
// with a free partition number. The range runs up to the next partition or the end of the disk.
bool CDiskStruct::FindFreeSpace(CLog* log, PARTITION_INFORMATION& range)
{
    if (!IsPhysical()) {
        if (log) log->AddMessage("Debe trabajar sobre un disco f\355sico.");
        return false;
    }
    range.PartitionNumber = FirstFreeNumber();
    if (range.PartitionNumber == 0) {
        if (log) log->AddMessage("No hay entradas libres.");
        return false;
    }
    const uint64_t diskBytes = GetBytes();
    // The search starts no lower than one sector into the disk, because sector 0 holds the
    // partition table.
    uint64_t start = std::max<uint64_t>(uint64_t(range.StartingOffset), bytesPerSector);
    uint64_t length = diskBytes > start ? diskBytes - start : 0;
    range.HiddenSectors = 0;
    // The partitions in the order they lie on the disk.
    std::vector<std::pair<uint64_t, uint64_t>> recs;
    for (uint32_t i = 0; i < GetCount(); ++i)
        recs.emplace_back(uint64_t((*this)[i].entry.StartingOffset), uint64_t((*this)[i].entry.PartitionLength));
    // The pass below goes over the partitions once and moves the start forward as it goes, so it
    // depends on this order; a partition visited too early would not be checked again.
    std::sort(recs.begin(), recs.end());
    for (auto& [rs, rl] : recs) {
        uint64_t re = rs + rl;
        // A partition beyond the start cuts the gap short. On a disk of 1000 sectors with a
        // partition at 63 to 499, a start at sector 1 gives a length of 62.
        if (start < rs && start + length > rs) length = rs - start;
        // A start inside a partition moves to its end, and the length is measured again to the end
        // of the disk. In the same example a start at sector 100 becomes 500, with 500 sectors
        // left.
        if (re > start && start + length >= re && rs <= start) {
            start = re;
            length = diskBytes > start ? diskBytes - start : 0;
        }
    }
    if (start >= diskBytes) {
        if (log) log->AddMessage("No hay espacio para otra partici\363n");
        return false;
    }
    if (start + length > diskBytes) length = diskBytes - start;
    if (length < 16ull * bytesPerSector) {
        if (log) log->AddMessage("La partici\363n es demaciado peque\361a.");
        return false;
    }
    range.StartingOffset = int64_t(start);
    range.PartitionLength = int64_t(length);
    return true;
}

// The same search in sectors: with 512-byte sectors a first of 63 goes in as byte 32256. first,
// count and num are changed just on success, and num may be null.
bool CDiskStruct::FindFreeSpaceSectors(CLog* log, uint64_t& first, uint64_t& count, uint32_t* num)
{
    PARTITION_INFORMATION r {};
    r.StartingOffset = int64_t(first * bytesPerSector);
    r.PartitionLength = int64_t(count * bytesPerSector);
    if (!FindFreeSpace(log, r)) return false;
    first = uint64_t(r.StartingOffset) / bytesPerSector;
    count = uint64_t(r.PartitionLength) / bytesPerSector;
    if (num) *num = r.PartitionNumber;
    return true;
}

bool CheckPartitionRange(CDiskStruct* disk, CLog* log, const PARTITION_INFORMATION& range)
{
    if (!disk || !disk->IsPhysical()) {
        if (log) log->AddMessage("Debe trabajar sobre un disco f\355sico.");
        return false;
    }
    // The ranges are half open, with the end being the first byte after the partition. Two
    // partitions that merely touch therefore do not overlap, and the test at the loop's end needs
    // no +1.
    const uint64_t s = uint64_t(range.StartingOffset), e = s + uint64_t(range.PartitionLength);
    for (uint32_t i = 0; i < disk->GetCount(); ++i) {
        const PARTITION_INFORMATION& r = (*disk)[i].entry;
        // The entry with the same number is the one being replaced, so its old place must not
        // count as a collision.
        if (r.PartitionNumber == range.PartitionNumber) continue;
        uint64_t rs = uint64_t(r.StartingOffset), re = rs + uint64_t(r.PartitionLength);
        if (s < re && rs < e) {
            if (log) log->AddMessage("Hay solapamiento con la particion %u", r.PartitionNumber);
            return false;
        }
    }
    if (e > disk->GetBytes()) {
        if (log) log->AddMessage("La partici\363n cae fuera del disco.");
        return false;
    }
    if (s < 512) {
        if (log) log->AddMessage("La partici\363n pisa el sector 0");
        return false;
    }
    return true;
}

bool NormalizeLayout(CLog* log, DRIVE_LAYOUT_INFORMATION* layout)
{
    if (!layout) return false;
    uint32_t n = std::min<uint32_t>(layout->PartitionCount, 50);
    for (uint32_t i = 0; i < n; ++i) {
        PARTITION_INFORMATION& e = LayoutEntries(layout)[i];
        // A used entry that starts at byte 0 would claim the sector of the partition table itself.
        // Clearing its rewrite mark takes it out of the entries to be written, while its other
        // fields stay.
        if (e.PartitionType != 0 && e.StartingOffset == 0 && e.RewritePartition) {
            e.RewritePartition = 0;
            if (log) log->AddMessage("Entrada inv\341lida anulada.");
        }
    }
    if (layout->Signature != 0xAA55) {
        // The other entries are kept: only the missing ones of the primary
        // table are added, empty and marked for writing.
        layout->Signature = 0xAA55;
        // With two entries present, numbers 2 and 3 are cleared and the count becomes 4. The
        // buffer must have room for at least four entries, whatever count it came with.
        for (uint32_t i = n; i < 4; ++i) {
            std::memset(&LayoutEntries(layout)[i], 0, sizeof(PARTITION_INFORMATION));
            LayoutEntries(layout)[i].RewritePartition = 1;
        }
        layout->PartitionCount = std::max<uint32_t>(n, 4);
    }
    return true;
}

// Adds an entry to the table on the disk. The range can be checked against the snapshot, but the
// table that gets changed is read afresh from the device, so entries already there are carried
// over. Nothing is written before the user's answer; a null log means that no question is asked.
bool CDiskStruct::CreatePartition(CLog* log, uint64_t first, uint64_t count, uint8_t type, bool bootable, bool check)
{
    lastError = 0;
    if (!IsPhysical()) {
        if (log) log->AddMessage("Debe indicar un disco f\355sico.");
        return false;
    }
    uint32_t num = FirstFreeNumber();
    if (num == 0) {
        if (log) log->AddMessage("No hay entradas libres.");
        return false;
    }
    PARTITION_INFORMATION e {};
    e.StartingOffset = int64_t(first * bytesPerSector);
    e.PartitionLength = int64_t(count * bytesPerSector);
    // Hidden sectors are those in front of the partition, which is its first sector.
    e.HiddenSectors = uint32_t(first);
    e.PartitionNumber = num;
    e.PartitionType = type;
    e.BootIndicator = bootable ? 1 : 0;
    e.RecognizedPartition = 1;
    e.RewritePartition = 1;
    if (check && !CheckPartitionRange(this, log, e)) {
        if (log) log->AddMessage("Verifique los par\341metros de la partici\363n");
        return false;
    }
    CAutoPtr<CRawDisk> dev(NewRawDisk());
    if (!dev || !dev->Open(uint8_t(number))) {
        if (log) log->AddMessage("No se puede acceder al disco");
        DeviceError(this, log, dev.get());
        return false;
    }
    LAYOUT50 lay {};
    if (!dev->GetLayout(lay.get(), 50)) {
        DeviceError(this, log, dev.get());
        return false;
    }
    uint32_t n = std::min<uint32_t>(lay.info.PartitionCount, 50);
    // Starts as "append after the last entry", and an empty entry found in the loop replaces it.
    // This way the table grows just when it has no hole, and the limit of 50 is tested on the
    // final position.
    uint32_t at = n;
    for (uint32_t i = 0; i < n; ++i)
        if (LayoutEntries(lay.get())[i].PartitionType == 0) {
            at = i;
            break;
        }
    if (at >= 50) {
        if (log) log->AddMessage("ERROR: Demaciadas particiones???.");
        return false;
    }
    LayoutEntries(lay.get())[at] = e;
    if (at == n) lay.info.PartitionCount = n + 1;
    if (log && !log->AskYesNo("Realmente desea crear la partici\363n.")) return false;
    NormalizeLayout(log, lay.get());
    if (!dev->SetLayout(lay.get())) {
        if (log) log->AddMessage("ERROR: no se pudo actualizar la tabla de partici\363n.");
        lastError = uint32_t(dev->m_error);
        return false;
    }
    dev->Close();
    return true;
}

bool CDiskStruct::DeletePartition(CLog* log, int index)
{
    lastError = 0;
    if (!IsPhysical()) {
        if (log) log->AddMessage("Debe indicar un disco f\355sico.");
        return false;
    }
    if (index < 0 || uint32_t(index) >= GetCount()) {
        if (log) log->AddMessage("Debe indicar la partici\363n a eliminar.");
        return false;
    }
    CPARTITIONINFO& r = Record(size_t(index));
    // Saved for the search in the table read from the device, where an entry's position need not
    // match its index in the snapshot.
    const uint32_t num = r.entry.PartitionNumber;
    r.entry.StartingOffset = 0;
    r.entry.PartitionLength = 0;
    r.entry.HiddenSectors = 0;
    r.entry.PartitionType = 0;
    r.entry.BootIndicator = 0;
    r.entry.RecognizedPartition = 0;
    r.entry.RewritePartition = 1;
    CAutoPtr<CRawDisk> dev(NewRawDisk());
    if (!dev || !dev->Open(uint8_t(number))) {
        if (log) log->AddMessage("No se puede acceder al disco");
        DeviceError(this, log, dev.get());
        return false;
    }
    LAYOUT50 lay {};
    if (!dev->GetLayout(lay.get(), 50)) {
        DeviceError(this, log, dev.get());
        return false;
    }
    uint32_t n = std::min<uint32_t>(lay.info.PartitionCount, 50);
    uint32_t at = n;
    for (uint32_t i = 0; i < n; ++i)
        if (LayoutEntries(lay.get())[i].PartitionNumber == num) {
            at = i;
            break;
        }
    // Empty entries can carry the number 0, so a match on it would not identify a partition.
    if (at == n || num == 0) {
        if (log) log->AddMessage("ERROR: No se encontr\363 la partici\363n.");
        return false;
    }
    // The entry stays in its place in the table, now with type 0, no extent and the rewrite mark
    // set. Removing it would shift the entries behind it.
    PARTITION_INFORMATION cleared = r.entry;
    cleared.PartitionNumber = num;
    LayoutEntries(lay.get())[at] = cleared;
    if (log) {
        bool yes = r.driveLetter
                       ? log->AskYesNo("Est\341 a punto de eliminar la partici\363n de la unidad %c: [%s] (disco %d)",
                                       r.driveLetter, r.volume.volumeName, number - 128)
                       : log->AskYesNo("Est\341 a punto de eliminar la partici\363n de su disco %d", number - 128);
        if (!yes) return false;
    }
    if (!NormalizeLayout(log, lay.get()) || !dev->SetLayout(lay.get())) {
        if (log) log->AddMessage("ERROR: no se pudo actualizar la tabla de partici\363n.");
        lastError = uint32_t(dev->m_error);
        return false;
    }
    dev->Close();
    return true;
}

bool FormatVolume(CDiskStruct* disk, int index, bool ask, CLog* log, int32_t bytesPerSector,
                  int32_t sectorsPerCluster, int32_t reservedSectors, uint8_t fatBits, int32_t numberOfFats,
                  int32_t rootEntries, int32_t backupBootSector, const char* label, uint32_t volumeId,
                  const char* bootMessage, bool badSectorCheck, bool atari, const DISK_GEOMETRY* geometry)
{
    if (!disk) return false;
    disk->lastError = 0;
    const bool valid = index >= 0 && uint32_t(index) < disk->GetCount();
    const uint32_t num = valid ? (*disk)[size_t(index)].entry.PartitionNumber : 0;
    CAutoPtr<CDisk> device;
    char letter = 0;
    const char* name = "";
    // An invalid index gives num 0. That is right for a drive letter, which has no partition
    // records and is formatted whole, but on a physical disk it would mean formatting over the
    // partition table, so it is refused.
    if (num < 1 || !disk->IsPhysical()) {
        if (disk->IsPhysical()) {
            if (log) log->AddMessage("ERROR INTERNO: no puede ser un disco logico con particiones o SUPERFLOPY NO SOPORTADO");
            return false;
        }
        CRawDisk* raw = disk->NewRawDisk();
        // The smart pointer takes the device before it is opened, so each of the early returns
        // below frees it.
        device = raw;
        if (!raw || !raw->Open(uint8_t(disk->number))) {
            DeviceError(disk, log, raw);
            return false;
        }
        letter = disk->volume.driveLetter;
        name = disk->volume.volume.volumeName;
    } else {
        CPartition* part = disk->NewPartition();
        device = part;
        if (!part || num > 255 || !part->Open(uint8_t(disk->number), uint8_t(num))) {
            DeviceError(disk, log, part);
            return false;
        }
        letter = (*disk)[size_t(index)].driveLetter;
        name = (*disk)[size_t(index)].volume.volumeName;
    }
    if (log && ask) {
        bool yes = letter ? log->AskYesNo("Est\341 a punto de formatear la unidad %c: [%s]", letter, name)
                          : log->AskYesNo("Est\341 a punto de formatear el disco %d, partici\363n #%u", disk->number, num);
        if (!yes) return false;
    }
    // Declared after the device and therefore destroyed before it, so the device still exists for
    // as long as fs refers to it.
    FsAccess fs;
    if (!fs.Open(device.get(), false, false)) {
        if (log) log->AddMessage("No hay memoria suficiente.");
        return false;
    }
    MkFAT mk;
    if (mk.Format(&fs, log, bytesPerSector, sectorsPerCluster, reservedSectors, fatBits, numberOfFats, rootEntries,
                  backupBootSector, label, volumeId, bootMessage, badSectorCheck, atari, geometry)) {
        // Formatting counts as done just when closing with true succeeds as well; a failure to
        // write at that point is reported like any other write error. After a failed format the
        // close gets false.
        if (!fs.Close(true)) {
            if (log) log->AddMessage("No se pudo escribir en el disco.");
            disk->lastError = uint32_t(device->m_error);
            return false;
        }
        return true;
    }
    fs.Close(false);
    DeviceError(disk, log, device.get());
    return false;
}

// ---- objects ----

const char* GetObjectName(int type)
{
    // The numbers are the object types that GetObjectRange and the sector transfers use.
    switch (type) {
    case 0: return "DISCO";
    case 1: return "BOOT";
    case 2: return "FAT";
    case 3: return "ROOT";
    case 4: return "Datos";
    default: return "Objecto Inv\341lido";
    }
}

// Gives the place of an object in sectors, type 0 from the start of the disk and the others from
// the start of their volume. The disk must not be null. Types other than 0 rely on the stored boot
// sector, so the volume has to be recognised as FAT first, which OpenObject checks.
bool GetObjectRange(CDiskStruct* disk, int index, int type, uint64_t& first, uint64_t& count)
{
    first = 0;
    count = disk->size;
    if (type == 0) return true;
    const CPARTITIONINFO* r;
    if (disk->IsPhysical()) {
        if (index < 0 || uint32_t(index) >= disk->GetCount()) return false;
        r = &(*disk)[size_t(index)];
    } else {
        r = &disk->volume;
    }
    const uint8_t* b = r->bootSector;
    const uint64_t bps = disk->bytesPerSector ? disk->bytesPerSector : 512;
    const uint64_t reserved = Le16(b + 14);
    const uint64_t fats = b[16];
    const uint64_t spf16 = Le16(b + 22);
    const uint64_t spf = r->fatType == 32 ? Le32(b + 36) : spf16;
    const uint64_t rootSectors = uint64_t(Le16(b + 17)) * 32 / bps;
    const uint64_t total = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
    switch (type) {
    // This object covers the volume from its boot sector to its end, not the boot sector alone.
    case 1: first = 0; count = total; return true;
    // The areas follow one another: with 1 reserved sector, 2 FATs of 9 and a root of 14 sectors,
    // the FATs are at 1 (18 sectors), the root at 19 and the data at 33.
    case 2: first = reserved; count = fats * spf; return true;
    case 3: first = reserved + fats * spf; count = rootSectors; return true;
    case 4: {
        first = reserved + fats * spf + rootSectors;
        uint64_t used = reserved + fats * spf16 + rootSectors;
        uint64_t rest = total > used ? total - used : 0;
        count = std::min<uint64_t>(uint64_t(b[13]) * r->dataClusters, rest);
        return true;
    }
    default: return false;
    }
}

namespace {

// Opens the device that holds an object and checks the requested range;
// `first` becomes absolute on the device.
bool OpenObject(CDiskStruct* disk, CLog* log, uint32_t partNo, CAutoPtr<CDisk>& device, int index, uint64_t& first,
                uint64_t& count, int type)
{
    // The whole disk (type 0) needs a physical disk, while the parts of a volume need a drive
    // letter or a partition of a physical disk. On success the caller holds an open device and a
    // range that lies inside the object.
    const bool physical = disk->IsPhysical();
    if (type != 0 && physical && partNo < 1) {
        if (log) log->AddMessage("ERROR: Debe indicar un disco l\363gico o una partici\363n.");
        return false;
    }
    if (type == 0 && !physical) {
        if (log) log->AddMessage("ERROR: Debe indicar un disco f\355sico.");
        return false;
    }
    if (type != 0 && physical) {
        CPartition* p = disk->NewPartition();
        device = p;
        if (!p || partNo > 255 || !p->Open(uint8_t(disk->number), uint8_t(partNo))) {
            if (log) log->AddMessage("No se tiene acceso al disco");
            DeviceError(disk, log, p);
            return false;
        }
    } else {
        CRawDisk* r = disk->NewRawDisk();
        device = r;
        if (!r || disk->number < 0 || disk->number > 255 || !r->Open(uint8_t(disk->number))) {
            if (log) log->AddMessage("No se tiene acceso al disco");
            DeviceError(disk, log, r);
            return false;
        }
    }
    const uint64_t devSize = device->GetSectorCount();
    // Written as a subtraction because first + count could overflow; the first test makes sure
    // that devSize - first does not wrap.
    if (first > devSize || count > devSize - first) {
        if (log) log->AddMessage("ERROR en par\341metro de sectores requeridos.");
        return false;
    }
    uint64_t objFirst = 0, objCount = devSize;
    if (type != 0) {
        const CPARTITIONINFO& r = physical ? (*disk)[size_t(index)] : disk->volume;
        if (r.fatType != 12 && r.fatType != 16 && r.fatType != 32) {
            if (log) log->AddMessage("Formato de volumen desconocido");
            return false;
        }
        if (!GetObjectRange(disk, index, type, objFirst, objCount)) {
            if (log) log->AddMessage("Objeto desconocido");
            return false;
        }
    } else {
        objCount = devSize;
    }
    // A count of 0 asks for the rest of the object. For FATs at sector 1 with 18 sectors, first 4
    // and count 0 become 14 sectors, and first ends up as 5 on the device.
    if (count == 0) count = objCount > first ? objCount - first : 0;
    if (first >= objCount || count > objCount - first) {
        if (log) log->AddMessage("Sector no v\341lido %llu: %llu", (unsigned long long)first, (unsigned long long)count);
        return false;
    }
    if (log) {
        if (!physical) log->AddMessage("Unidad:%c %uMb", char('A' + disk->number), unsigned(disk->sizeMiB));
        else log->AddMessage("DISCO:%d %uMb", disk->number - 128, unsigned(disk->sizeMiB));
        log->AddMessage("%s=%llu:%llu <-> %llu:%llu", GetObjectName(type), (unsigned long long)objFirst,
                        (unsigned long long)objCount, (unsigned long long)first, (unsigned long long)count);
    }
    first += objFirst;
    return true;
}

// Moves sectors between the caller's buffer and an object in either direction. In a read, readSize
// gives the buffer's size on entry and the bytes read on return.
bool TransferObject(ObjectRequest& r, bool write)
{
    if (!r.disk) return false;
    r.disk->lastError = 0;
    const bool valid = r.index >= 0 && uint32_t(r.index) < r.disk->GetCount();
    const uint32_t partNo = valid ? (*r.disk)[size_t(r.index)].entry.PartitionNumber : 0;
    CAutoPtr<CDisk> dev;
    uint64_t first = r.first, count = r.count;
    if (!OpenObject(r.disk, r.log, partNo, dev, r.index, first, count, r.type)) return false;
    const uint64_t bps = dev->GetSectorSize();
    if (!write) {
        if (!r.buffer) {
            // A read without a buffer is a question for the size needed. The caller can allocate
            // that much and call again.
            if (r.readSize) *r.readSize = uint32_t(std::min<uint64_t>(count * bps, 0xFFFFFFFFu));
            return true;
        }
        // Never more than the caller's buffer holds, nor more than asked.
        uint64_t fit = r.readSize ? *r.readSize / bps : 0;
        count = std::min(count, fit);
    } else {
        if (!r.buffer || r.writeSize == 0) {
            if (r.log) r.log->AddMessage("Par\341metro no v\341lido.");
            return false;
        }
        // Just whole sectors are written: 1300 bytes with 512-byte sectors give 2 sectors, and the
        // last 276 bytes are left out.
        count = std::min<uint64_t>(count, r.writeSize / bps);
    }
    if (count == 0) {
        if (r.log) r.log->AddMessage("No hay espacio suficiente en el buffer");
        return false;
    }
    // Larger transfers go in pieces of 1024 sectors, smaller ones in about eight pieces: 100
    // sectors go 12 at a time. The lower limit of 1 matters below 8 sectors, where count / 8 is 0
    // and the loop would not advance.
    uint64_t chunk = count < 1024 ? std::max<uint64_t>(1, count / 8) : 1024;
    uint64_t steps = std::clamp<uint64_t>(count / chunk, 1, 200);
    uint64_t stepSize = std::max<uint64_t>(1, count / steps);
    if (r.log) r.log->BeginStage("Guardando im\341genen en disco", int32_t(steps));
    uint64_t done = 0, counter = 0, step = 0;
    DWORD lastReport = GetTickCount();
    auto* buf = static_cast<uint8_t*>(r.buffer);
    while (done < count) {
        uint32_t n = uint32_t(std::min(chunk, count - done));
        uint32_t moved = write ? dev->Write(first + done, n, buf + done * bps) : dev->Read(first + done, n, buf + done * bps);
        // A short transfer is not an error: the loop goes on from where it stopped. Just a
        // transfer of nothing ends it.
        if (moved == 0) {
            if (r.log) {
                r.log->EndStage();
                // The sector shown counts from the start of the object, as the caller gave it, and
                // not from the start of the device.
                if (write) r.log->AddMessage("Error al escribir en disco: sector %llu", (unsigned long long)(r.first + done));
                else r.log->AddMessage("Error al leer en disco: sector %llu", (unsigned long long)(r.first + done));
            }
            DeviceError(r.disk, r.log, dev.get());
            return false;
        }
        done += moved;
        if (++counter >= stepSize) {
            counter = 0;
            ++step;
            if (r.log) r.log->SetProgress(int32_t(step));
        }
        // The difference of two unsigned tick counts stays right when the counter wraps round to
        // zero.
        if (r.log && GetTickCount() - lastReport > 1000) {
            lastReport = GetTickCount();
            r.log->SetProgress(int32_t(step));
        }
    }
    if (r.log) {
        r.log->EndStage();
        r.log->AddMessage("%llu Sectores Guardados.", (unsigned long long)count);
    }
    if (!write && r.readSize) *r.readSize = uint32_t(count * bps);
    dev->Close();
    return true;
}

} // namespace

bool ReadObjectSectors(ObjectRequest& r) { return TransferObject(r, false); }
bool WriteObjectSectors(ObjectRequest& r) { return TransferObject(r, true); }

// Checks or repairs the partition table of the whole disk and turns the outcome into a scan code.
// Progress and messages are separate channels, and both may be null.
int ScanPartition(CDiskStruct* disk, CLog* progress, CLog* messages, bool checkOnly, bool writeWithoutAsking,
                  bool searchAlways)
{
    if (!disk) return kScanFailed;
    disk->lastError = 0;
    CAutoPtr<CRawDisk> dev(disk->NewRawDisk());
    if (!dev || disk->number < 0 || disk->number > 255 || !dev->Open(uint8_t(disk->number))) {
        if (messages) messages->AddMessage("No tiene acceso al disco.");
        DeviceError(disk, messages, dev.get());
        return kScanNoAccess;
    }
    SalvageContext ctx;
    bool ok = PartitionSalvage(ctx, dev.get(), progress, checkOnly, writeWithoutAsking, searchAlways);
    if (ok) {
        if (messages) messages->AddMessage(checkOnly ? "No se detectaron errores." : "Se corrigieron los errores.");
        return checkOnly ? kScanOk : kScanCorrected;
    }
    // The order of the tests decides what a failure means: a device error first, then a
    // cancellation, and what remains is a table with errors left in it.
    if (dev->m_error) {
        if (messages) messages->AddMessage("ERROR al ejecutar ScanPartition.");
        DeviceError(disk, messages, dev.get());
        return kScanFailed;
    }
    if (progress && progress->IsAborted()) {
        if (messages) messages->AddMessage("Cancelado por el usuario.");
        return kScanCancelled;
    }
    if (messages) messages->AddMessage(checkOnly ? "Se detectaron errores." : "No se pudo reparar.");
    return kScanErrorsLeft;
}

// Runs the FAT check on one partition and decides what becomes of its changes. They are written in
// automatic mode or after the user agrees, and dropped in a check-only run. The index is a
// position in the snapshot, not a partition number.
int ScanDisk(CDiskStruct* disk, int index, CLog* progress, CLog* messages, bool checkOnly, bool automatic,
             bool salvage, bool test, bool verify, bool list, bool verbose, bool atari,
             ChkFAT::FileRecognizer* recognizer)
{
    if (!messages) messages = progress;
    if (!disk) return kScanFailed;
    disk->lastError = 0;
    if (index < 0 || uint32_t(index) >= disk->GetCount()) {
        if (messages) messages->AddMessage("Par\341metro no v\341lido.");
        return kScanErrorsLeft;
    }
    const CPARTITIONINFO& rec = disk->Record(size_t(index));
    if (rec.entry.PartitionNumber < 1) {
        if (messages) messages->AddMessage("No se encontr\363 la partici\363n.");
        return kScanFailed;
    }
    CAutoPtr<CPartition> dev(disk->NewPartition());
    if (!dev || disk->number < 0 || disk->number > 255 ||
        !dev->Open(uint8_t(disk->number), uint8_t(rec.entry.PartitionNumber))) {
        DeviceError(disk, messages, dev.get());
        return kScanNoAccess;
    }
    FsAccess fs;
    if (!fs.Open(dev.get(), false, false)) {
        if (messages) messages->AddMessage("No hay memoria suficiente.");
        return kScanNoMemory;
    }
    // A check-only run writes nothing, not even the recovery of an unreadable sector.
    fs.SetCheckOnly(checkOnly);
    ChkFAT chk(recognizer);
    const bool ok = chk.Check(&fs, progress, checkOnly || automatic, salvage, test, verify, list, verbose, atari);
    if (!ok) {
        // Taken before the close, so the choice between cancelled and failed rests on what
        // happened during the check.
        const int32_t err = dev->m_error;
        fs.Close(false);
        if (!err && progress && progress->IsAborted()) {
            if (messages) messages->AddMessage("Cancelado por el usuario.");
            return kScanCancelled;
        }
        if (messages) messages->AddMessage("ERROR al ejecutar ScanDisk.");
        if (err) DeviceError(disk, messages, dev.get());
        return kScanFailed;
    }
    // Findings that were reported and left make the result "errors left".
    const bool left = chk.GetFindingsLeft() > 0;
    if (checkOnly) {
        // In a check-only run a change means that the check would have repaired something, so it
        // counts as an error found, together with the findings it reported and left.
        const bool found = fs.Changed() || left;
        fs.Close(false);
        if (messages) messages->AddMessage(found ? "Se detectaron errores." : "No se detectaron errores.");
        return found ? kScanErrorsLeft : kScanOk;
    }
    if (!fs.Changed()) {
        fs.Close(false);
        if (left && messages) messages->AddMessage("Se detectaron errores.");
        return left ? kScanErrorsLeft : kScanOk;
    }
    // The question comes after the whole check, when the changes are known but not yet committed.
    // Refusing them closes with false and returns "errors left".
    if (automatic || MessageBox(nullptr, "Guardar cambios en disco?", "Atenci\363n", MB_OKCANCEL | MB_TOPMOST) == IDOK) {
        if (!fs.Close(true)) {
            DeviceError(disk, messages, dev.get());
            return kScanErrorsLeft;
        }
        // Even after a successful write the result is "corrected" just when no finding was left
        // behind.
        if (left) {
            if (messages) messages->AddMessage("Se detectaron errores.");
            return kScanErrorsLeft;
        }
        if (messages) messages->AddMessage("Se corrigieron los errores.");
        return kScanCorrected;
    }
    fs.Close(false);
    if (messages) messages->AddMessage("Se cancelaron los cambios.");
    return kScanErrorsLeft;
}

int ScanFirstDisk(CLog* log, bool checkOnly)
{
    CDiskStruct disk;
    // Number 128 is the first physical disk and -1 accepts any medium. The null log keeps the
    // reading of the disk silent.
    if (!disk.Read(nullptr, 128, -1)) {
        if (log) log->AddMessage("No tiene acceso al disco.");
        return kScanNoAccess;
    }
    int index = disk.FindPartitionIndex(1);
    if (index < 0 && disk.GetCount() == 0) {
        // Neither a volume nor a partition table the device layer knows: nothing was checked.
        if (log) log->AddMessage("No se encontr\363 la partici\363n.");
        return kScanNoAccess;
    }
    // Without a partition number 1 the first record is taken, since the disk does have at least
    // one.
    if (index < 0) index = 0;
    // Automatic is on, so with checkOnly off the repairs are written without a question.
    return ScanDisk(&disk, index, log, log, checkOnly, true, true, false, true, false, false, false);
}

// ---- CDiskList ----

int CDiskList::Refresh(CLog* log, bool physical, int32_t mediaFilter)
{
    lastError = 0;
    RemoveAll();
    logicalDrives = physical ? 0 : 1;
    if (log) log->AddMessage(physical ? "Escaneando Discos..." : "Escaneando Unidades L\363gicas...");
    if (!physical) {
        DWORD mask = GetLogicalDrives();
        if (log) log->BeginStage("Buscando unidades l\363gicas...", 32);
        for (int i = 0; i < 32; ++i) {
            if (mask & (1u << i)) {
                // The list takes over the snapshots that are added; those that could not be read
                // or do not pass the filter are deleted here.
                auto* d = new CDiskStruct;
                if (d->Read(log, i, mediaFilter)) Add(d);
                else delete d;
            }
            if (log) log->SetProgress(i);
        }
    } else {
        if (log) log->BeginStage("Buscando discos f\355sicos...", 32);
        for (int i = 0; i < 32; ++i) {
            auto* d = new CDiskStruct;
            // The 32 numbers are tried one by one, with no stop at the first that fails, because
            // the numbers of physical disks can have gaps after a device was removed.
            if (d->Read(log, 128 + i, mediaFilter)) {
                Add(d);
            } else {
                // Access denied (2) is kept once it has been seen. Numbers without a disk fail
                // later in the loop, and their codes would otherwise hide the error the user can
                // act on.
                if (lastError != 2 && d->lastError) lastError = d->lastError;
                delete d;
            }
            if (log) log->SetProgress(i);
        }
    }
    if (log) log->EndStage();
    return int(GetCount());
}

// Searches by disk number, 128 and up for physical disks, and returns the position in the list,
// which changes when disks come or go. Returns -1 when the number is not listed.
int CDiskList::IndexOf(int32_t num) const
{
    for (uint32_t i = 0; i < GetCount(); ++i)
        if ((*this)[i]->number == num) return int(i);
    return -1;
}
