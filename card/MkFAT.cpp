/*
 * Lays out an empty FAT12, FAT16 or FAT32 file system and hands its sectors to an FsAccess. Format
 * and Plan both start with Reset and then run Setup, which checks the parameters, fills in
 * defaults and builds the boot sector, FAT, root directory and info sector in memory. Plan stops
 * there and keeps only the layout figures. Format can then scan for bad blocks, which marks
 * clusters in the FAT image, and so must come before the images are written. Two units run side by
 * side: blocks are always 512 bytes, while sectors are logical sectors of m_sectorSize bytes.
 */
#include "card/MkFAT.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/Log.h"

namespace {

// Stores the low 16 bits with the low byte first and drops anything above them. Writing byte by
// byte also serves fields at odd offsets, such as the sector size at offset 11 of the boot sector.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Relies on Put16 ignoring the high half: 0x61417272 becomes 72 72, then 41 61.
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The default boot program: print the message at offset 29 (address 7C5Bh
// in bytes 3 and 4), wait for a key, boot again.
//   0E 1F        push cs / pop ds
//   BE 5B 7C     mov si, 7C5Bh
//   AC           lodsb
//   22 C0        and al, al
//   74 0B        jz key
//   56           push si
//   B4 0E        mov ah, 0Eh
//   BB 07 00     mov bx, 0007h
//   CD 10        int 10h
//   5E           pop si
//   EB F0        jmp lodsb
//   32 E4        key: xor ah, ah
//   CD 16        int 16h
//   CD 19        int 19h
//   EB FE        jmp $
constexpr uint8_t kBootCodeBytes[29] = {0x0E, 0x1F, 0xBE, 0x5B, 0x7C, 0xAC, 0x22, 0xC0, 0x74, 0x0B,
                                        0x56, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0x5E, 0xEB,
                                        0xF0, 0x32, 0xE4, 0xCD, 0x16, 0xCD, 0x19, 0xEB, 0xFE};
// The boot program prints up to a zero byte. The literal's own terminator is not copied below; the
// zeroed rest of the 448-byte array ends the text instead.
constexpr char kDefaultMessage[] =
    "This is not a bootable disk.  Please insert a bootable floppy and\r\n"
    "press any key to try again ... \r\n";
// The text follows directly after the 29 bytes of program. With the code at offset 62 of a sector
// loaded at 7C00h, that is 7C00h + 62 + 29 = 7C5Bh, the address built into the program, so
// changing the code's length means changing both.
constexpr uint32_t kMessageStart = 29;
// One past the last byte the text may use. The two bytes left of the 448 stay zero, so even a
// message of full length is terminated.
constexpr uint32_t kMessageEnd = 446;

// Joins program and default text once at start-up; Reset copies the result into each object, where
// PlaceBootMessage may replace the text without touching this shared copy.
struct BootCodeInit {
    uint8_t bytes[448] {};
    BootCodeInit()
    {
        std::memcpy(bytes, kBootCodeBytes, sizeof kBootCodeBytes);
        std::memcpy(bytes + kMessageStart, kDefaultMessage, sizeof kDefaultMessage - 1);
    }
};
const BootCodeInit g_bootCode;

// Rounds up to whole units: 224 root entries of 32 bytes are 7168 bytes, or 14 sectors of 512. The
// divisor must not be zero, and a of zero gives zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

} // namespace

const uint8_t* MkFAT::DefaultBootCode() { return g_bootCode.bytes; }

MkFAT::MkFAT() { Reset(); }

// Puts the layout back to "nothing chosen", where zero mostly means that Setup picks a value.
// Format and Plan call it first so that nothing from an earlier run leaks into the next; m_log and
// m_fs are not touched.
void MkFAT::Reset()
{
    m_atari = m_check = false;
    m_sectorSizeSet = false;
    m_backupBoot = m_reserved = m_badBlocks = 0;
    m_fatSize = 0;
    m_fatSizeSet = false;
    m_clusterSize = m_rootEntries = 0;
    m_userClusterSize = 0;
    m_sectorSize = 512;
    m_numberOfFats = 2;
    m_volumeId = m_createTime = 0;
    m_blocks = m_startData = 0;
    m_fat.clear();
    m_info.clear();
    m_root.clear();
    m_blank.clear();
    // Labels are padded with spaces, not zeros, and eleven spaces are what the later code tests
    // for to recognise a volume without a name.
    std::memset(m_volumeName, ' ', sizeof m_volumeName);
    std::memset(m_boot, 0, sizeof m_boot);
    std::memcpy(m_bootCode, g_bootCode.bytes, sizeof m_bootCode);
    m_heads = m_sectorsPerTrack = 0;
    m_media = 0;
    m_fatLength = m_clusters = 0;
    m_sectors = 0;
}

// Formats here and passes the result on as an argument of "%s", so a percent sign in the finished
// text is not read as a format again. Text beyond 511 bytes is cut, and without a log the call
// does nothing.
void MkFAT::Message(const char* format, ...)
{
    if (!m_log) return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    m_log->AddMessage("%s", line);
}

void MkFAT::Detail(int level, const char* format, ...)
{
    if (!m_log) return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    m_log->AddDetail(level, "%s", line);
}

// Replaces the text behind the boot program, turning it into what the program can print as it
// stands: tabs become spaces and line feeds get a carriage return. The write position never passes
// kMessageEnd; text that does not fit is dropped with a warning, and the result is still true.
bool MkFAT::PlaceBootMessage(const char* message)
{
    uint32_t at = kMessageStart;
    uint32_t column = 0;
    const char* p = message;
    bool truncated = false;
    for (; *p; ++p) {
        if (at >= kMessageEnd) {
            truncated = true;
            break;
        }
        char ch = *p;
        // Pads to the next multiple of eight and writes at least one space: after one character a
        // tab gives seven spaces, at column 8 it gives eight.
        if (ch == '\t') {
            do {
                m_bootCode[at++] = ' ';
                ++column;
            } while (column % 8 != 0 && at < kMessageEnd);
        } else if (ch == '\n') {
            // The carriage return is needed only when the cursor has left column 0, so an empty
            // line costs a single byte: "a\n\nb" is stored as a, CR, LF, LF, b.
            if (column != 0) {
                m_bootCode[at++] = '\r';
                if (at < kMessageEnd) m_bootCode[at++] = '\n';
                else truncated = true;
            } else {
                m_bootCode[at++] = '\n';
            }
            column = 0;
        } else if (ch == '\r') {
            // Carriage returns in the input are dropped because the line feed branch supplies its
            // own; otherwise CR LF input would store them twice.
            continue;
        } else {
            m_bootCode[at++] = uint8_t(ch);
            ++column;
        }
    }
    // Wipes what is left of the default text, which may be longer than the new one, and supplies
    // the zero that stops the print loop.
    std::memset(m_bootCode + at, 0, sizeof m_bootCode - at);
    m_bootCode[447] = 0;
    if (truncated) Message("Warning: message too long; truncated");
    return true;
}

// Sets one entry of the in-memory FAT in the width chosen by m_fatSize. The value is cut to that
// width, so callers can pass one 28-bit mark for all three types: 0xFFFFFF7 becomes FF7, FFF7 or
// 0FFFFFF7. An entry outside the image, or a FAT size not yet set, is reported and gives false.
bool MkFAT::MarkFATCluster(uint32_t cluster, uint32_t value)
{
    uint64_t at;
    switch (m_fatSize) {
    case 12:
        // Two 12-bit entries share three bytes. Cluster 2 starts at byte 3 and cluster 3 at byte
        // 4, so byte 4 holds a nibble of each, and the half belonging to the neighbour has to be
        // preserved.
        at = uint64_t(cluster) * 3 / 2;
        if (at + 1 >= m_fat.size()) break;
        if (cluster & 1) {
            m_fat[at] = uint8_t((m_fat[at] & 0x0F) | ((value & 0x0F) << 4));
            m_fat[at + 1] = uint8_t((value >> 4) & 0xFF);
        } else {
            m_fat[at] = uint8_t(value & 0xFF);
            m_fat[at + 1] = uint8_t((m_fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
        return true;
    case 16:
        at = uint64_t(cluster) * 2;
        if (at + 2 > m_fat.size()) break;
        Put16(&m_fat[at], value);
        return true;
    case 32:
        at = uint64_t(cluster) * 4;
        if (at + 4 > m_fat.size()) break;
        Put32(&m_fat[at], value & 0x0FFFFFFF);
        return true;
    default:
        break;
    }
    Message("Invalid cluster number in MarkFATCluster: probably bug!");
    return false;
}

// Takes a 512-byte block number, not a logical sector, and marks the cluster that contains it.
// Cluster numbers start at 2 at m_startData. With 2048-byte sectors and 4 sectors per cluster, 16
// blocks share a cluster, so blocks 0 to 15 of the data area give cluster 2 and block 16 gives
// cluster 3.
bool MkFAT::MarkFATSector(uint64_t sector, uint32_t value)
{
    // The data area begins after the root directory.
    if (sector < m_startData || m_clusterSize == 0) {
        Message("Invalid cluster number in MarkFATSector: probably bug!");
        return false;
    }
    uint64_t cluster = 2 + (sector - m_startData) / m_clusterSize / (uint32_t(m_sectorSize) / 512);
    // Because numbering starts at 2, the highest valid cluster is m_clusters + 1.
    if (cluster >= uint64_t(m_clusters) + 2) {
        Message("Invalid cluster number in MarkFATSector: probably bug!");
        return false;
    }
    return MarkFATCluster(uint32_t(cluster), value);
}

// Runs the whole job on an opened access. A false from Setup means that nothing has been written
// yet, while a false from WriteTables can leave part of the tables already handed to the access.
// Format does not close the access; that is left to the caller.
bool MkFAT::Format(FsAccess* fs, CLog* log, int32_t sectorSize, int32_t sectorsPerCluster, int32_t reservedSectors,
                   uint8_t fatSize, int32_t numberOfFats, int32_t rootEntries, int32_t backupBootSector,
                   const char* volumeName, uint32_t volumeId, const char* bootMessage, bool check, bool atari,
                   const DISK_GEOMETRY* geometry)
{
    Reset();
    if (!fs || !fs->GetDisk()) return false;
    CDisk* disk = fs->GetDisk();
    // The layout works in 512-byte blocks whatever the device uses: 1000 device sectors of 4096
    // bytes count as 8000 blocks.
    const uint64_t blocks = disk->GetSectorCount() * disk->GetSectorSize() / 512;
    m_fs = fs;
    if (!Setup(log, blocks, sectorSize, sectorsPerCluster, reservedSectors, fatSize, numberOfFats, rootEntries,
               backupBootSector, volumeName, volumeId, bootMessage, check, atari, geometry))
        return false;
    if (m_check && !CheckBlocks()) return false;
    return WriteTables();
}

// Computes the layout for a size alone, without a device. The scan is switched off because there
// is nothing to read, and the large images are released on success and on failure, while the boot
// sector and figures such as m_clusters remain.
bool MkFAT::Plan(uint64_t blocks, CLog* log, int32_t sectorSize, int32_t sectorsPerCluster, int32_t reservedSectors,
                 uint8_t fatSize, int32_t numberOfFats, int32_t rootEntries, int32_t backupBootSector,
                 const char* volumeName, uint32_t volumeId, const char* bootMessage, bool atari,
                 const DISK_GEOMETRY* geometry)
{
    Reset();
    bool ok = Setup(log, blocks, sectorSize, sectorsPerCluster, reservedSectors, fatSize, numberOfFats, rootEntries,
                    backupBootSector, volumeName, volumeId, bootMessage, false, atari, geometry);
    m_fat.clear();
    m_root.clear();
    m_info.clear();
    m_blank.clear();
    return ok;
}

// Checks the parameters in turn and stops with a message at the first bad one. Zero or null means
// "not given" for the sizes, counts, id and texts. SetupDrive must run before SetupTables, which
// starts from the cluster size, root entries, media byte and geometry it fills in.
bool MkFAT::Setup(CLog* log, uint64_t blocks, int32_t sectorSize, int32_t sectorsPerCluster, int32_t reservedSectors,
                  uint8_t fatSize, int32_t numberOfFats, int32_t rootEntries, int32_t backupBootSector,
                  const char* volumeName, uint32_t volumeId, const char* bootMessage, bool check, bool atari,
                  const DISK_GEOMETRY* geometry)
{
    m_log = log;
    m_atari = atari;
    m_check = check;
    SYSTEMTIME st {};
    GetLocalTime(&st);
    // Folds the clock into a millisecond count with every month taken as 31 days and a year as 12
    // * 31 = 372. The value only has to differ from one run to another, so cutting it to 32 bits
    // does no harm; it serves as volume id when the caller gives none.
    uint64_t t = ((uint64_t(st.wYear) * 372 + uint64_t(st.wMonth) * 31 + st.wDay) * 86400000ull +
                  uint64_t(st.wHour) * 3600000ull + uint64_t(st.wMinute) * 60000ull + uint64_t(st.wSecond) * 1000ull +
                  st.wMilliseconds);
    m_createTime = uint32_t(t);

    if (backupBootSector && (backupBootSector < 2 || backupBootSector > 65535)) {
        Message("Bad location for backup boot sector : %d", backupBootSector);
        return false;
    }
    m_backupBoot = uint32_t(backupBootSector);
    if (numberOfFats && (numberOfFats < 1 || numberOfFats > 4)) {
        Message("Bad number of FATs : %d", numberOfFats);
        return false;
    }
    if (numberOfFats) m_numberOfFats = uint32_t(numberOfFats);
    if (fatSize) {
        if (fatSize != 12 && fatSize != 16 && fatSize != 32) {
            Message("Bad FAT type : FAT%d?", fatSize);
            return false;
        }
        m_fatSize = fatSize;
        m_fatSizeSet = true;
    }
    m_volumeId = volumeId ? volumeId : m_createTime;
    if (bootMessage) PlaceBootMessage(bootMessage);
    if (volumeName) {
        // Takes at most 11 bytes and needs no terminator within them; a shorter name keeps the
        // trailing spaces set by Reset.
        size_t n = strnlen(volumeName, 11);
        std::memcpy(m_volumeName, volumeName, n);
    }
    if (rootEntries && (rootEntries < 16 || rootEntries > 32768)) {
        Message("Bad number of root directory entries : %d", rootEntries);
        return false;
    }
    m_rootEntries = uint32_t(rootEntries);
    if (reservedSectors && (reservedSectors < 1 || reservedSectors > 65535)) {
        Message("Bad number of reserved sectors : %d", reservedSectors);
        return false;
    }
    m_reserved = uint32_t(reservedSectors);
    if (sectorsPerCluster) {
        int32_t c = sectorsPerCluster;
        // c & (c - 1) is zero only for powers of two: 8 & 7 is 0 and passes, 12 & 11 is 8 and is
        // refused.
        if (c < 1 || c > 128 || (c & (c - 1))) {
            Message("Bad number of sectors per cluster : %d", sectorsPerCluster);
            return false;
        }
    }
    m_clusterSize = uint32_t(sectorsPerCluster);
    // Kept apart because SetupDrive overwrites a zero m_clusterSize with a default. SetupTables
    // needs to know whether the caller chose the size, since a chosen size is never enlarged.
    m_userClusterSize = m_clusterSize;
    if (sectorSize) {
        int32_t s = sectorSize;
        if (s < 512 || s > 32768 || (s & (s - 1))) {
            Message("Bad logical sector size : %d", sectorSize);
            return false;
        }
        m_sectorSize = sectorSize;
        // Marks the size as fixed, which stops the Atari path from doubling it to make a large
        // volume fit.
        m_sectorSizeSet = true;
    }
    m_blocks = blocks;
    return SetupDrive(geometry) && SetupTables();
}

// Derives geometry, media byte and defaults from the size in blocks. A geometry passed by the
// caller replaces only the heads and sectors per track; the media byte and the other defaults
// still follow the size.
bool MkFAT::SetupDrive(const DISK_GEOMETRY* geometry)
{
    const uint64_t size = m_blocks;
    if (geometry) {
        m_heads = geometry->TracksPerCylinder;
        m_sectorsPerTrack = geometry->SectorsPerTrack;
    } else {
        switch (size) {
        case 5760: m_heads = 2, m_sectorsPerTrack = 36; break;
        case 2880: m_heads = 2, m_sectorsPerTrack = 18; break;
        case 2400: m_heads = 2, m_sectorsPerTrack = 15; break;
        case 1440:
        case 720: m_heads = 2, m_sectorsPerTrack = 9; break;
        default: m_heads = 64, m_sectorsPerTrack = 32; break;
        }
    }
    uint32_t spc, root;
    switch (size) {
    case 720: m_media = 0xFD, spc = 2, root = 112; break;
    case 1440: m_media = 0xF9, spc = 2, root = 112; break;
    case 2400: m_media = 0xF9, spc = m_atari ? 2 : 1, root = 224; break;
    case 2880: m_media = 0xF0, spc = m_atari ? 2 : 1, root = 224; break;
    case 5760: m_media = 0xF0, spc = 2, root = 224; break;
    default:
        // Under 8192 blocks, which is 4 MiB, an unlisted size is treated like a floppy; from there
        // on it gets the hard disk media byte.
        if (size < 8192) {
            m_media = 0xF0, spc = m_atari ? 2 : 1, root = 224;
        } else {
            m_media = 0xF8;
            root = 512;
            // m_fatSize can only be 32 here if the caller asked for it, as the automatic choice is
            // made later. The size is rounded up to whole MiB: 600000 blocks give 293 MiB and so 8
            // sectors per cluster.
            if (m_fatSize == 32) {
                uint64_t mib = (size + 2047) / 2048;
                spc = mib >= 16384 ? 32 : mib >= 8192 ? 16 : mib >= 256 ? 8 : 1;
            } else {
                spc = 4;
            }
        }
        break;
    }
    // Values from the caller win; the defaults only fill in zeros.
    if (!m_clusterSize) m_clusterSize = spc;
    if (!m_rootEntries) m_rootEntries = root;
    return true;
}

// Settles FAT type, cluster count and FAT length, then fills the boot sector and builds the
// images. The two sizing paths differ in what they give way on: the normal one doubles the cluster
// size, the Atari one doubles the logical sector size. Nothing here touches the device, so any
// check may still fail after fields have been filled in.
bool MkFAT::SetupTables()
{
    uint8_t* b = m_boot;
    std::memset(b, 0, sizeof m_boot);
    const uint32_t userClusterSize = m_userClusterSize;
    if (m_atari) {
        b[0] = 0x60;
        b[1] = 0x1C;
        std::memcpy(b + 2, "ATARID", 6);
        // The Atari header has room for only three bytes of the id, which is why the report
        // further down masks it with 0xFFFFFF.
        b[8] = uint8_t(m_volumeId);
        b[9] = uint8_t(m_volumeId >> 8);
        b[10] = uint8_t(m_volumeId >> 16);
    } else {
        std::memcpy(b + 3, "MSWIN4.1", 8);
    }
    // On FAT32 the root directory is an ordinary cluster chain, so the fixed area has no entries
    // and rootSectors comes out as zero in the calculations below.
    if (m_fatSize == 32) m_rootEntries = 0;

    // FAT32 needs one reserved sector for the boot sector and another for the info sector.
    if (m_reserved == 0) m_reserved = m_fatSize == 32 ? 32 : 1;
    else if (m_fatSize == 32 && m_reserved < 2) {
        Message("On FAT32 at least 2 reserved sectors are needed.");
        return false;
    }
    Detail(2, "Using %u reserved sectors", m_reserved);
    const uint64_t F = m_numberOfFats;
    m_sectors = m_blocks * 512 / uint32_t(m_sectorSize);

    if (!m_atari) {
        const uint64_t s = uint32_t(m_sectorSize);
        uint64_t rootSectors = CeilDiv(uint64_t(m_rootEntries) * 32, s);
        // Keeps the unsigned subtraction that follows from wrapping round.
        if (m_sectors < rootSectors + m_reserved) {
            Message("Attempting to create a too large file system");
            return false;
        }
        const uint64_t fatData = m_sectors - rootSectors - m_reserved;
        // With a size chosen by the caller the first doubling already exceeds this limit, so
        // exactly that one size is tried.
        uint32_t maxClusterSize = userClusterSize ? userClusterSize : 128;
        Detail(2, "%llu sectors for FAT+data, starting with %u sectors/cluster", (unsigned long long)fatData,
               m_clusterSize);
        uint64_t clu12 = 0, clu16 = 0, clu32 = 0, len12 = 0, len16 = 0, len32 = 0;
        // Starts from the default and doubles until an allowed FAT type fits. For 1 GiB with
        // 512-byte sectors and two FATs, 4, 8 and 16 sectors per cluster give too many clusters,
        // while 32 gives 65518, which with the two reserved entries just meets the FAT16 limit of
        // 65520.
        uint32_t c = m_clusterSize;
        for (int guard = 0; guard < 16; ++guard) {
            Detail(2, "Trying with %u sectors/cluster:", c);
            // The FAT length is rounded up to whole sectors, so the cluster count is worked out
            // again from what the FATs really leave over.
            auto sub = [&](uint64_t len) -> uint64_t {
                return fatData > F * len ? (fatData - F * len) / c : 0;
            };
            // A cluster costs c * s bytes of data plus one and a half bytes in each FAT; both
            // sides are doubled to stay in integers. The estimate leans high so that the FAT
            // length taken from it suffices. For 2880 blocks, fatData is 2865: the estimate is
            // 2848 clusters, the FAT needs 9 sectors, and 2865 - 18 leaves 2847 clusters.
            clu12 = 2 * (fatData * s + 3 * F) / (2 * c * s + 3 * F);
            len12 = CeilDiv(((clu12 + 2) * 3 + 1) / 2, s);
            clu12 = sub(len12);
            uint64_t max12 = std::min<uint64_t>(len12 * s * 2 / 3, 4080);
            Detail(2, "FAT12: #clu=%llu, fatlen=%llu, maxclu=%llu, limit=%d", (unsigned long long)clu12,
                   (unsigned long long)len12, (unsigned long long)max12, 4080);
            // The two reserved entries count against the FAT's capacity as well. A count of zero
            // stands for "this type does not fit" in the tests that follow.
            if (clu12 + 2 > max12) {
                clu12 = 0;
                Detail(2, "FAT12: too much clusters");
            }
            clu16 = (fatData * s + 4 * F) / (c * s + 2 * F);
            len16 = CeilDiv((clu16 + 2) * 2, s);
            clu16 = sub(len16);
            uint64_t max16 = std::min<uint64_t>(len16 * s / 2, 65520);
            Detail(2, "FAT16: #clu=%llu, fatlen=%llu, maxclu=%llu, limit=%d", (unsigned long long)clu16,
                   (unsigned long long)len16, (unsigned long long)max16, 65520);
            if (clu16 + 2 > max16) {
                Detail(2, "FAT16: too much clusters");
                clu16 = 0;
            }
            // Below 4,085 clusters every reader takes the FAT for FAT12.
            if (clu16 && clu16 < 4085 && !(m_fatSizeSet && m_fatSize == 16)) {
                Detail(2, "FAT16: would be misdetected as FAT12");
                clu16 = 0;
            }
            clu32 = (fatData * s + 8 * F) / (c * s + 4 * F);
            len32 = CeilDiv((clu32 + 2) * 4, s);
            clu32 = sub(len32);
            uint64_t max32 = std::min<uint64_t>(len32 * s / 4, 0xFFFFFF0);
            Detail(2, "FAT32: #clu=%llu, fatlen=%llu, maxclu=%llu, limit=%d", (unsigned long long)clu32,
                   (unsigned long long)len32, (unsigned long long)max32, 0xFFFFFF0);
            if (clu32 > max32) {
                clu32 = 0;
                Detail(2, "FAT32: too much clusters");
            }
            // FAT12 or FAT16 end the search when the type is open, but FAT32 counts only when it
            // was asked for.
            if ((clu12 && (m_fatSize == 0 || m_fatSize == 12)) || (clu16 && (m_fatSize == 0 || m_fatSize == 16)) ||
                (clu32 && m_fatSize == 32))
                break;
            c *= 2;
            // The boot sector keeps the cluster size in one byte, so 256 cannot be stored. Zero
            // records that no size worked and is turned into an error after the boot sector fields
            // are filled.
            if (c > maxClusterSize || c >= 256) {
                c = 0;
                break;
            }
        }
        m_clusterSize = c;
        if (!m_fatSizeSet) {
            m_fatSize = clu16 > clu12 ? 16 : 12;
            // FAT32 is only built when the caller names it: the open choice
            // stays with FAT12 and FAT16, whose fields were set up above.
            Detail(2, "Choosing %d bits for FAT", m_fatSize);
        }
        switch (m_fatSize) {
        case 12:
            m_clusters = uint32_t(clu12);
            m_fatLength = uint32_t(len12);
            std::memcpy(b + 54, "FAT12   ", 8);
            break;
        case 16:
            // A FAT16 requested by the caller keeps its small count through the search and is
            // refused here with an explanation, rather than written with a count that readers take
            // for FAT12.
            if (clu16 && clu16 < 4085) {
                if (!m_fatSizeSet) {
                    Message("This filesystem has an unfortunate size. ");
                    Message("A 12 bit FAT cannot provide enough clusters,");
                    Message("but a 16 bit FAT takes up a little bit more");
                    Message("space so that the total number of clusters ");
                    Message("becomes less than the threshold value for");
                    Message("distinction between 12 and 16 bit FATs.");
                    Message("Make the file system a bit smaller manually.");
                } else {
                    Message("WARNING: Not enough clusters for a 16 bit FAT:");
                    Message(" The filesystem will be misinterpreted as having");
                    Message(" a 12 bit FAT!");
                }
                return false;
            }
            m_clusters = uint32_t(clu16);
            m_fatLength = uint32_t(len16);
            std::memcpy(b + 54, "FAT16   ", 8);
            break;
        case 32:
            m_clusters = uint32_t(clu32);
            m_fatLength = uint32_t(len32);
            std::memcpy(b + 82, "FAT32   ", 8);
            break;
        default:
            Message("FAT not 12, 16 or 32 bits");
            return false;
        }
    } else {
        if (!m_fatSizeSet)
            m_fatSize = (m_sectors == 1440 || m_sectors == 2400 || m_sectors == 2880 || m_sectors == 5760) ? 12 : 16;
        // Replaces the default from SetupDrive; on this path only the caller can choose another
        // cluster size.
        if (!userClusterSize) m_clusterSize = 2;
        Detail(2, "Choosing %d bits for FAT", m_fatSize);
        if (!m_sectorSizeSet) {
            // Halving the count while doubling the size keeps the volume's extent. 262144 sectors
            // of 512 bytes pass through 131072 and 65536 and end as 32768 sectors of 4096.
            while (m_sectors > 65531 && m_sectorSize < 16384) {
                m_sectors /= 2;
                m_sectorSize *= 2;
            }
            Message("Sector size must be %d to have less than %d log. sectors", m_sectorSize, 65531);
        }
        const uint64_t bits = m_fatSize;
        bool done = false;
        for (int guard = 0; guard < 8 && !done; ++guard) {
            const uint64_t s = uint32_t(m_sectorSize);
            uint64_t rootSectors = CeilDiv(uint64_t(m_rootEntries) * 32, s);
            uint64_t fatData = m_sectors > rootSectors + m_reserved ? m_sectors - rootSectors - m_reserved : 0;
            uint64_t c = m_clusterSize;
            // Takes off the FAT space of the two reserved entries, or yields zero when the volume
            // is too small for that, instead of wrapping round.
            uint64_t num = fatData * s > 2 * F * bits / 8 ? fatData * s - 2 * F * bits / 8 : 0;
            uint64_t clusters = 2 * num / (2 * (c * s + F * bits / 8));
            uint64_t fatLen = CeilDiv((clusters + 2) * bits / 8, s);
            clusters = fatData > F * fatLen ? (fatData - F * fatLen) / c : 0;
            uint64_t maxclu = fatLen * s * 8 / bits;
            Detail(2, "ss=%d: #clu=%llu, fat_len=%llu, maxclu=%llu", m_sectorSize, (unsigned long long)clusters,
                   (unsigned long long)fatLen, (unsigned long long)maxclu);
            uint64_t limit = m_fatSize == 32 ? 0xFFFFFF0 : (uint64_t(1) << bits) - 16;
            // Unlike the normal path, this one limits the capacity of the FAT itself, not just the
            // clusters in use. A 16-bit FAT of 256 sectors of 512 bytes has room for 65536
            // entries, above the limit of 65520, so the next larger sector size is tried.
            if (maxclu <= limit && clusters + 2 <= maxclu) {
                m_clusters = uint32_t(clusters);
                m_fatLength = uint32_t(fatLen);
                done = true;
                break;
            }
            Detail(2, clusters + 2 > maxclu ? "Too many clusters" : "FAT too big");
            if (m_sectorSizeSet) {
                Message("With this sector size, the maximum number of FAT entries would be exceeded.");
                return false;
            }
            m_sectors /= 2;
            m_sectorSize *= 2;
            if (m_sectorSize > 16384) {
                Message("Would need a sector size > 16k, which GEMDOS can't work with");
                return false;
            }
        }
        if (!done) return false;
        std::memcpy(b + 54, m_fatSize == 32 ? "FAT32   " : m_fatSize == 16 ? "FAT16   " : "FAT12   ", 8);
    }

    const uint32_t s = uint32_t(m_sectorSize);
    Put16(b + 11, s);
    b[13] = uint8_t(m_clusterSize);
    Put16(b + 14, m_reserved);
    b[16] = uint8_t(m_numberOfFats);
    Put16(b + 17, m_rootEntries);
    b[21] = m_media;
    Put16(b + 24, m_sectorsPerTrack);
    Put16(b + 26, m_heads);
    // Hidden sectors stay 0.
    uint8_t* vi; // volume information: drive number, reserved, 0x29, id, label
    if (m_fatSize == 32) {
        // A zero in the 16-bit length sends readers to the 32-bit one at offset 36. The root
        // cluster 2 and info sector 1 stored here must agree with the FAT entry marked below and
        // with the place where WriteTables puts the info sector.
        Put16(b + 22, 0);
        Put32(b + 36, m_fatLength);
        Put32(b + 44, 2);
        Put16(b + 48, 1);
        // With the default 32 reserved sectors the copy goes to sector 6; with 4 it goes to sector
        // 3. A number from the caller must lie below m_reserved, or the copy would land in the
        // FAT.
        if (m_backupBoot == 0) m_backupBoot = m_reserved >= 7 ? 6 : m_reserved >= 2 ? m_reserved - 1 : 0;
        else if (m_backupBoot == 1) {
            Message("Backup boot sector must be after sector 1");
            return false;
        } else if (m_backupBoot >= m_reserved) {
            Message("Backup boot sector must be a reserved sector");
            return false;
        }
        Detail(2, "Using sector %u as backup boot sector (0 = none)", m_backupBoot);
        Put16(b + 50, m_backupBoot);
        vi = b + 64;
    } else {
        Put16(b + 22, m_fatLength);
        vi = b + 36;
    }
    if (!m_atari) {
        vi[0] = 0;
        vi[1] = 0;
        vi[2] = 0x29;
        Put32(vi + 3, m_volumeId);
        // A volume without a name says so in the boot sector, as every
        // reader expects; the root directory then holds no label entry.
        const bool unnamed = std::memcmp(m_volumeName, "           ", 11) == 0;
        std::memcpy(vi + 7, unnamed ? "NO NAME    " : m_volumeName, 11);
        if (m_fatSize == 32) {
            // The jump is relative to the byte after its two bytes: 2 + 58h = 90 here and 2 + 3Ch
            // = 62 in the other branch, exactly where the boot code is copied.
            b[0] = 0xEB;
            b[1] = 0x58;
            b[2] = 0x90;
            // From offset 90 only 420 bytes remain before the signature, so a long message loses
            // its end. Its last byte is then forced to zero to end the printing.
            if (m_bootCode[419] != 0) Message("Warning: message too long; truncated");
            std::memcpy(b + 90, m_bootCode, 420);
            b[90 + 419] = 0;
            // The program was written for offset 62. Moved to 90, its text lies at 7C77h, so the
            // address in its mov instruction has to be patched after the copy.
            Put16(b + 90 + 3, 0x7C00 + 90 + 29);
        } else {
            b[0] = 0xEB;
            b[1] = 0x3C;
            b[2] = 0x90;
            std::memcpy(b + 62, m_bootCode, 448);
        }
        Detail(2, "Boot jump code is %02x %02x", b[0], b[1]);
    }
    b[510] = 0x55;
    b[511] = 0xAA;

    if (m_atari) {
        if (m_sectors >= 65531) {
            Message("GEMDOS can't handle more than 65531 sectors");
            return false;
        }
        if (m_sectors >= 32765) Message("Warning: More than 32765 sector need TOS 1.04 or higher.");
    }
    // The count goes into the 16-bit field if it fits; otherwise that field is zero and the 32-bit
    // one holds it. A count beyond 32 bits cannot be expressed and is refused.
    if (m_sectors < 65536) {
        Put16(b + 19, uint32_t(m_sectors));
        Put32(b + 32, 0);
    } else {
        Put16(b + 19, 0);
        if (m_sectors > 0xFFFFFFFFu) {
            Message("Attempting to create a too large file system");
            return false;
        }
        Put32(b + 32, uint32_t(m_sectors));
    }
    // This is where a search that found no fitting cluster size is reported. The wording depends
    // on whether the caller fixed the size and could choose a larger one.
    if (m_clusters == 0 || m_clusterSize == 0) {
        if (userClusterSize) Message("Too many clusters for file system - try more sectors per cluster");
        else Message("Attempting to create a too large file system");
        return false;
    }
    const uint64_t k = s / 512;
    const uint64_t rootSectors = CeilDiv(uint64_t(m_rootEntries) * 32, s);
    // Start of the data area in 512-byte blocks, the unit CheckBlocks and MarkFATSector use. A
    // 2880-block floppy has 1 + 2 * 9 + 14 = 33.
    m_startData = (uint64_t(m_reserved) + uint64_t(m_numberOfFats) * m_fatLength + rootSectors) * k;
    if (m_blocks < m_startData + 32) {
        Message("Too few blocks for viable file system");
        return false;
    }

    Detail(1, "Drive has %u head%s and %u sector%s per track,", m_heads, m_heads == 1 ? "" : "s", m_sectorsPerTrack,
           m_sectorsPerTrack == 1 ? "" : "s");
    Detail(1, "logical sector size is %u,", s);
    Detail(1, "using 0x%02x media descriptor, with %llu sectors;", m_media, (unsigned long long)m_sectors);
    Detail(1, "file system has %u %d-bit FAT%s and %u sector%s per cluster.", m_numberOfFats, m_fatSize,
           m_numberOfFats == 1 ? "" : "s", m_clusterSize, m_clusterSize == 1 ? "" : "s");
    Detail(1, "FAT size is %u sector%s, and provides %u cluster%s.", m_fatLength, m_fatLength == 1 ? "" : "s",
           m_clusters, m_clusters == 1 ? "" : "s");
    if (m_fatSize != 32) Detail(1, "Root directory contains %u slots.", m_rootEntries);
    Detail(1, "Volume ID is %08x, ", m_atari ? (m_volumeId & 0xFFFFFF) : m_volumeId);
    if (std::memcmp(m_volumeName, "           ", 11) != 0) Detail(1, "Volume label %.11s.", m_volumeName);
    else Detail(1, "No volume label.");

    try {
        // One image serves all FAT copies. Zero entries mean free clusters, so only the reserved
        // and used ones need marking.
        m_fat.assign(size_t(m_fatLength) * s, 0);
    } catch (const std::bad_alloc&) {
        Message("Unable to allocate space for FAT image in memory");
        return false;
    }
    MarkFATCluster(0, 0xFFFFFFFF);
    MarkFATCluster(1, 0xFFFFFFFF);
    // Must follow the two marks, which set the entries to all ones; only the lowest byte then
    // becomes the media byte, giving F8 FF FF FF at the start of a FAT16 on a hard disk.
    m_fat[0] = m_media;
    // The FAT32 root directory occupies cluster 2 alone, so that entry ends its chain at once.
    if (m_fatSize == 32) MarkFATCluster(2, m_atari ? 0xFFFFFFF : 0xFFFFFF8);

    try {
        m_root.assign(m_fatSize == 32 ? size_t(m_clusterSize) * s : size_t(m_rootEntries) * 32, 0);
    } catch (const std::bad_alloc&) {
        m_fat.clear();
        Message("unable to allocate space for root directory in memory");
        return false;
    }
    // Only a named volume gets a label entry; otherwise the root directory stays entirely zero.
    if (std::memcmp(m_volumeName, "           ", 11) != 0 && m_root.size() >= 32) {
        SYSTEMTIME st {};
        GetLocalTime(&st);
        // Seconds are stored in steps of two: 13:45:30 gives 15 + 45 * 32 + 13 * 2048 = 28079.
        // Years count from 1980, and a clock set earlier is stored as 1980.
        uint32_t time = st.wSecond / 2 + st.wMinute * 32 + st.wHour * 2048;
        uint32_t year = st.wYear >= 1980 ? st.wYear - 1980u : 0;
        uint32_t date = st.wDay + st.wMonth * 32 + year * 512;
        uint8_t* e = m_root.data();
        std::memcpy(e, m_volumeName, 11);
        e[11] = 0x08;
        Put16(e + 14, time);
        Put16(e + 16, date);
        Put16(e + 18, date);
        Put16(e + 22, time);
        Put16(e + 24, date);
    }
    if (m_fatSize == 32) {
        try {
            m_info.assign(s, 0);
        } catch (const std::bad_alloc&) {
            m_fat.clear();
            m_root.clear();
            Message("Out of memory");
            return false;
        }
        std::memcpy(m_info.data(), "RRaA", 4);
        Put32(&m_info[0x1E4], 0x61417272);
        // One cluster fewer than the total, because the root directory already uses cluster 2.
        Put32(&m_info[0x1E8], m_clusters - 1);
        Put32(&m_info[0x1EC], 2);
        Put16(&m_info[0x1FE], 0xAA55);
    }
    try {
        m_blank.assign(s, 0);
    } catch (const std::bad_alloc&) {
        m_fat.clear();
        m_root.clear();
        m_info.clear();
        Message("Out of memory");
        return false;
    }
    return true;
}

// Tests the volume block by block and marks the clusters of unreadable blocks in the FAT image. It
// needs the image and m_startData from SetupTables. An abort, or a bad block ahead of the data
// area, ends it with false before anything is written.
bool MkFAT::CheckBlocks()
{
    Detail(1, "Searching for bad blocks ");
    if (m_log) m_log->BeginStage("Searching for bad blocks", 100);
    uint64_t block = 0;
    // Progress and abort are handled once per batch of up to 16 blocks. After a bad block the
    // batch shrinks to one, so a long damaged stretch still responds to an abort; the next good
    // block restores 16.
    uint64_t tries = 16;
    while (block < m_blocks) {
        tries = std::min<uint64_t>(tries, m_blocks - block);
        if (m_log) {
            m_log->SetProgress(int32_t(block * 100 / m_blocks));
            if (m_log->IsAborted()) return false;
        }
        uint64_t passed = 0;
        while (passed < tries && m_fs->Test((block + passed) * 512, 512)) ++passed;
        // The block reached is now the first failing one, or the start of the next batch. If block
        // 100 is bad, the batch from 96 passes 4, block 100 is marked and the scan resumes at 101.
        block += passed;
        if (passed == tries) {
            tries = 16;
            continue;
        }
        // Boot sector, FATs and root area have fixed places and cannot be moved around a bad
        // block, so the format has to be given up.
        if (block < m_startData) {
            if (m_log) m_log->EndStage();
            Message("bad blocks before data-area: cannot make fs");
            return false;
        }
        if (!MarkFATSector(block, 0xFFFFFF7)) return false;
        ++m_badBlocks;
        ++block;
        tries = 1;
    }
    if (m_log) m_log->EndStage();
    if (m_badBlocks) Message("%u bad block%s", m_badBlocks, m_badBlocks > 1 ? "s" : "");
    if (m_fatSize == 32 && !m_info.empty()) Put32(&m_info[0x1E8], m_clusters - 1 - m_badBlocks);
    return true;
}

// Hands the images to the access in an order that matters: the reserved area is blanked first,
// since doing it later would erase the boot, info and backup sectors. On success the images are
// released, so another run needs a new Setup.
bool MkFAT::WriteTables()
{
    const uint64_t s = uint32_t(m_sectorSize);
    for (uint32_t i = 0; i < m_reserved; ++i)
        if (!m_fs->Write(i * s, uint32_t(s), m_blank.data())) {
            Message("error cleaning a reserved sector");
            return false;
        }
    if (!m_fs->Write(0, 512, m_boot)) {
        Message("Error writing the boot sector");
        return false;
    }
    if (m_fatSize == 32) {
        // The info sector belongs in logical sector 1, so its offset is s and not 512, although
        // only 512 bytes are written.
        if (!m_fs->Write(s, 512, m_info.data())) {
            Message("Error writing the info sector");
            return false;
        }
        if (m_backupBoot && !m_fs->Write(m_backupBoot * s, 512, m_boot)) {
            Message("Error writing the backup boot sector");
            return false;
        }
    }
    // The copies follow each other directly: on the 2880-block floppy the second FAT starts at
    // sector 1 + 9 = 10, byte 5120.
    for (uint32_t k = 0; k < m_numberOfFats; ++k)
        if (!m_fs->Write((uint64_t(m_reserved) + uint64_t(k) * m_fatLength) * s, uint32_t(m_fat.size()), m_fat.data())) {
            Message("Error writing FAT");
            return false;
        }
    // The same offset suits all types: on FAT12 and FAT16 the fixed root area starts here, and on
    // FAT32 it is the start of cluster 2, the root directory's cluster.
    uint64_t rootAt = (uint64_t(m_reserved) + uint64_t(m_numberOfFats) * m_fatLength) * s;
    if (!m_fs->Write(rootAt, uint32_t(m_root.size()), m_root.data())) {
        Message("Error writing root directory");
        return false;
    }
    m_fat.clear();
    m_root.clear();
    m_info.clear();
    m_blank.clear();
    return true;
}
