/*
 * Serves the Win32 raw-disk calls from disk image files and removable Linux block devices, and
 * reads and writes their MBR partition tables. A drive number is looked up in a table rebuilt from
 * the image list and sysfs; CreateFileA opens the entry and registers a DeviceHandle, and the
 * later calls look the handle up in that registry before using it. DeviceIoControl passes
 * partition work to PartitionList, which sees the disk only as sectors behind ISectorIO. g_mutex
 * guards the drive numbering, the registry and the overrides, but is not held during disk
 * transfers.
 */
#include "platform/win/Devices.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/win/Clock.h"

namespace {

// Bytes are combined one by one, so neither host byte order nor alignment matters: 55 AA reads as
// 0xAA55.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

constexpr uint32_t kHandleMagic = 0x4B534944; // "DISK"
constexpr int kMaxDrives = 128;

struct DeviceHandle {
    uint32_t magic = kHandleMagic;
    int fd = -1;
    int exclFd = -1; // the exclusive open of a locked block device
    // Lock state of an image file; a block device is locked through exclFd instead.
    bool flocked = false;
    bool block = false;
    std::string path;
    std::string name; // the block device's sysfs name
    uint64_t size = 0;
    uint32_t sectorSize = 512;
    // The position lives here and not in the descriptor, since transfers use pread and pwrite.
    uint64_t pos = 0;
    // Recorded at open, so it still describes the opened medium after the drive number has passed
    // to another one.
    DeviceIdentity id;
};

struct DriveEntry {
    bool image = false;
    std::string path; // image file or device node
    std::string name; // sysfs name of a block device
};

std::mutex g_mutex;
// The open handles. A HANDLE from a caller is compared with these pointers before it is
// dereferenced.
std::set<DeviceHandle*> g_handles;
std::vector<std::string> g_images;
// While true, g_images replaces the list from the environment.
bool g_imagesSet = false;
// Empty means that the environment variable, or else the default directory, applies.
std::string g_sysfs, g_dev;
std::map<std::string, int> g_blockNumbers; // sysfs name -> disk number
// 0 means no override.
uint64_t g_memOverride = 0;

std::string Env(const char* name, const char* def)
{
    // A variable that is set but empty counts as unset.
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(def);
}

std::string SysfsRoot() { return g_sysfs.empty() ? Env("TELLURION_SYSFS_ROOT", "/sys") : g_sysfs; }
std::string DevRoot() { return g_dev.empty() ? Env("TELLURION_DEV_ROOT", "/dev") : g_dev; }

std::vector<std::string> ImagePaths()
{
    if (g_imagesSet) return g_images;
    std::vector<std::string> out;
    std::string v = Env("TELLURION_DISK_IMAGES", "");
    size_t start = 0;
    // Empty parts are skipped: "a.img::b.img" gives two paths. The start runs one past the end
    // after the last part, which ends the loop.
    while (start <= v.size() && !v.empty()) {
        size_t end = v.find(':', start);
        if (end == std::string::npos) end = v.size();
        if (end > start) out.push_back(v.substr(start, end - start));
        start = end + 1;
    }
    if (out.size() > kMaxDrives) out.resize(kMaxDrives);
    return out;
}

// The first line of a small text file, without the line end.
bool ReadLine(const std::string& path, std::string& out)
{
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    // A longer line is cut at 255 characters.
    char buf[256];
    bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    out = buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return true;
}

// mmcblk devices are accepted by name, without asking the removable attribute, except for their
// boot and rpmb areas. Other devices need the attribute to read "1".
bool IsRemovableBlock(const std::string& name)
{
    if (name.compare(0, 6, "mmcblk") == 0)
        return name.find("boot") == std::string::npos && name.find("rpmb") == std::string::npos;
    std::string v;
    return ReadLine(SysfsRoot() + "/block/" + name + "/removable", v) && v == "1";
}

// The current drive table; g_mutex held.
std::map<int, DriveEntry> Drives()
{
    std::map<int, DriveEntry> out;
    std::vector<std::string> images = ImagePaths();
    int n = 0;
    for (const std::string& p : images) out[n++] = DriveEntry {true, p, {}};
    // Images take the numbers from 0, so with two images the first block device can get number 2.
    const int firstBlock = n;

    std::set<std::string> present;
    std::string dir = SysfsRoot() + "/block";
    if (DIR* d = opendir(dir.c_str())) {
        int guard = 0;
        while (dirent* e = readdir(d)) {
            if (++guard > 4096) break;
            std::string name = e->d_name;
            if (name == "." || name == ".." || name.find('/') != std::string::npos) continue;
            if (IsRemovableBlock(name)) present.insert(name);
        }
        closedir(d);
    }
    // A device keeps its number while present; absent ones free theirs.
    for (auto it = g_blockNumbers.begin(); it != g_blockNumbers.end();) {
        // A number below firstBlock now belongs to an image because the image list has grown; the
        // device loses it and is numbered afresh below.
        if (!present.count(it->first) || it->second < firstBlock) it = g_blockNumbers.erase(it);
        else ++it;
    }
    std::set<int> used;
    for (auto& [name, num] : g_blockNumbers) used.insert(num);
    for (const std::string& name : present) {
        if (g_blockNumbers.count(name)) continue;
        // Takes the lowest free number. With one image and sda at 1, a new sdb gets 2; if sda then
        // goes away, sdb stays 2 and the next new device gets 1.
        int num = firstBlock;
        while (used.count(num)) ++num;
        // Devices beyond the limit get no number; ParseDrivePath could not name them either.
        if (num >= kMaxDrives) break;
        used.insert(num);
        g_blockNumbers[name] = num;
    }
    for (auto& [name, num] : g_blockNumbers) out[num] = DriveEntry {false, DevRoot() + "/" + name, name};
    return out;
}

bool FindDrive(int n, DriveEntry& e)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto drives = Drives();
    auto it = drives.find(n);
    if (it == drives.end()) return false;
    // Copied out, as the table is local to this call.
    e = it->second;
    return true;
}

void FillIdentity(const DriveEntry& e, const struct stat& st, uint64_t size, DeviceIdentity& id)
{
    id = DeviceIdentity {};
    id.path = e.path;
    id.size = size;
    if (e.image) {
        id.kind = 1;
        // An image is identified by its file system and inode.
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return;
    }
    id.kind = 2;
    // For a device node st_rdev is the disk itself; st_dev would be the file system that holds the
    // node.
    id.device = st.st_rdev;
    std::string base = SysfsRoot() + "/block/" + e.name;
    std::string v;
    // diskseq is a kernel counter that tells apart successive disks under the same device number.
    // Without the attribute the field keeps its default.
    if (ReadLine(base + "/diskseq", v)) id.sequence = std::strtoull(v.c_str(), nullptr, 10);
    // The card's cid is read only when there is no serial attribute.
    if (ReadLine(base + "/device/serial", v) || ReadLine(base + "/device/cid", v)) id.serial = v;
}

// Size in bytes and sector size of an open descriptor.
bool DescriptorSize(int fd, bool block, uint64_t& size, uint32_t& sectorSize)
{
    // Images keep 512, and so does a device whose reported size cannot be read or lies outside
    // 512..65536.
    sectorSize = 512;
    if (!block) {
        struct stat st;
        if (fstat(fd, &st) != 0) return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    int ss = 0;
    if (ioctl(fd, BLKSSZGET, &ss) == 0 && ss >= 512 && ss <= 65536) sectorSize = static_cast<uint32_t>(ss);
    size = bytes;
    return true;
}

// Turns a HANDLE into its DeviceHandle, or null for a null, invalid or closed one. The lock ends
// on return, so a handle must not be closed while another call still uses it.
DeviceHandle* Checked(HANDLE h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* d = static_cast<DeviceHandle*>(h);
    if (!d || h == INVALID_HANDLE_VALUE || !g_handles.count(d)) return nullptr;
    return d;
}

// Parses "\\.\PhysicalDriveN"; -1 for anything else.
int ParseDrivePath(const char* path)
{
    if (!path) return -1;
    static const char prefix[] = "\\\\.\\physicaldrive";
    size_t n = sizeof prefix - 1;
    // Allows one to three digits, so the number below stays under 1000 and cannot overflow. A
    // final 7 gives 7; 128 is refused by the limit at the end.
    if (std::strlen(path) <= n || std::strlen(path) > n + 3) return -1;
    for (size_t i = 0; i < n; ++i) {
        char c = path[i];
        // Folds ASCII capitals, so the prefix matches in any case.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return -1;
    }
    int v = 0;
    for (const char* p = path + n; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
    }
    return v < kMaxDrives ? v : -1;
}

// Sector access over an open handle, for the table codec.
class HandleIO : public ISectorIO {
public:
    explicit HandleIO(DeviceHandle* d) : d_(d) {}
    // A partial sector at the end is not counted: 1000 bytes at 512 per sector give 1.
    uint64_t SectorCount() override { return d_->size / d_->sectorSize; }
    uint32_t SectorSize() override { return d_->sectorSize; }
    bool ReadSectors(uint64_t first, uint32_t count, void* buf) override
    {
        uint64_t n = uint64_t(count) * d_->sectorSize;
        // Written as a subtraction because first + count could overflow; the first test keeps the
        // subtraction from going below zero.
        if (first >= SectorCount() || count > SectorCount() - first) return false;
        ssize_t r = pread(d_->fd, buf, n, static_cast<off_t>(first * d_->sectorSize));
        // A short read counts as a failure here; it is not resumed as in MoveWhole.
        return r == static_cast<ssize_t>(n);
    }
    bool WriteSectors(uint64_t first, uint32_t count, const void* buf) override
    {
        uint64_t n = uint64_t(count) * d_->sectorSize;
        if (first >= SectorCount() || count > SectorCount() - first) return false;
        ssize_t r = pwrite(d_->fd, buf, n, static_cast<off_t>(first * d_->sectorSize));
        // Success also requires the flush, so a written table has been handed to the device before
        // the caller goes on.
        return r == static_cast<ssize_t>(n) && fdatasync(d_->fd) == 0;
    }

private:
    DeviceHandle* d_;
};

// Whether any partition of a block device (or the device itself) is mounted.
bool BlockDeviceMounted(const std::string& name)
{
    // Gathers the "major:minor" numbers of the disk and its partitions, which sysfs keeps as
    // subdirectories beginning with the disk's name (sda1 under sda). They are then compared with
    // the third field of each mount line.
    std::set<std::string> devs;
    std::string base = SysfsRoot() + "/block/" + name;
    std::string v;
    if (ReadLine(base + "/dev", v)) devs.insert(v);
    if (DIR* d = opendir(base.c_str())) {
        int guard = 0;
        while (dirent* e = readdir(d)) {
            if (++guard > 4096) break;
            std::string sub = e->d_name;
            if (sub.compare(0, name.size(), name) != 0) continue;
            if (ReadLine(base + "/" + sub + "/dev", v)) devs.insert(v);
        }
        closedir(d);
    }
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return false;
    char line[4096];
    bool mounted = false;
    int guard = 0;
    while (!mounted && std::fgets(line, sizeof line, f) && ++guard < 100000) {
        // "id parent major:minor ..."
        char majmin[64] = {};
        // The width 63 leaves room for the terminator in the 64-byte buffer.
        if (std::sscanf(line, "%*s %*s %63s", majmin) == 1 && devs.count(majmin)) mounted = true;
    }
    std::fclose(f);
    return mounted;
}

} // namespace

// ---- the table codec ----

bool IsFATBootSector(const uint8_t* s)
{
    // Needs at least 512 readable bytes. A partition table carries the same 0xAA55 mark, so the
    // fields of the FAT parameter block have to tell the two apart, beginning with the media byte,
    // which is 0xF0 or above on FAT.
    if (Le16(s + 510) != 0xAA55 || s[21] < 0xF0) return false;
    uint16_t bps = Le16(s + 11);
    uint8_t hi = uint8_t(bps >> 8);
    // The high byte must be a single bit from 2 to 128, which means sector sizes from 512 to
    // 32768; the % 512 test further down rules out stray low bits.
    if ((bps & 1) || !(hi == 2 || hi == 4 || hi == 8 || hi == 16 || hi == 32 || hi == 64 || hi == 128)) return false;
    auto contains = [s](const char* text) {
        size_t n = std::strlen(text);
        for (size_t i = 0; i + n <= 512; ++i)
            if (std::memcmp(s + i, text, n) == 0) return true;
        return false;
    };
    // Two of four hints are needed. A sector with neither boot message has two already; one that
    // holds a single message also needs the jump or a known formatter name, and one that holds
    // both needs both of these.
    int score = 0;
    if (s[0] == 0xEB && s[1] >= 0x3C && s[2] == 0x90) ++score;
    if (!contains("Couldn't find NTLDR")) ++score;
    if (std::memcmp(s + 3, "mkdosfs", 7) == 0 || std::memcmp(s + 3, "MSWIN4.1", 8) == 0) ++score;
    if (!contains("Please insert a bootable floppy")) ++score;
    if (score < 2) return false;
    if (s[16] == 0 || Le16(s + 14) == 0) return false;
    // FAT32 leaves the 16-bit FAT size at 22 zero and uses the 32-bit one at 36. The other FAT
    // types need a fixed root directory, hence the test on its entry count.
    bool fat32 = Le16(s + 22) == 0 && Le32(s + 36) != 0;
    uint16_t rootEntries = Le16(s + 17);
    if (!fat32 && rootEntries == 0) return false;
    if (s[13] == 0 || bps < 512) return false;
    // A root entry takes 32 bytes, so 16 of them fill 512 bytes and the count must be a multiple
    // of 16.
    if (rootEntries % 16 != 0 || bps % 512 != 0 || Le16(s + 24) == 0 || Le16(s + 26) == 0) return false;
    return true;
}

void LbaToChs(uint64_t lba, uint8_t chs[3])
{
    // Assumes the customary geometry of 255 heads and 63 sectors; sectors count from 1. LBA 2048
    // gives cylinder 0, head 32, sector 33, stored as 20 21 00.
    const uint64_t spt = 63, heads = 255;
    uint64_t sector = lba % spt + 1;
    uint64_t head = (lba / spt) % heads;
    uint64_t cyl = lba / spt / heads;
    // The cylinder field has 10 bits. Addresses beyond it are stored as the highest one,
    // 1023/254/63, which gives the bytes FE FF FF.
    if (cyl > 1023) {
        cyl = 1023;
        head = heads - 1;
        sector = spt;
    }
    chs[0] = uint8_t(head);
    // Bits 8 and 9 of the cylinder go into the top two bits of the sector byte: cylinder 300
    // (0x12C) puts 0x40 here and 0x2C in the next byte.
    chs[1] = uint8_t((sector & 0x3F) | ((cyl >> 2) & 0xC0));
    chs[2] = uint8_t(cyl & 0xFF);
}

namespace {
bool IsExtendedType(uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }
// Limits the tables visited in one pass, so a chain that links back to itself comes to an end.
constexpr int kMaxTables = 128;
} // namespace

// Drops the earlier contents, then either describes the disk as a single partition or follows the
// tables from sector 0. False means an unsupported sector size or an unreadable first sector;
// damage further along the chain only shortens the list.
bool PartitionList::Read(ISectorIO& io)
{
    entries.clear();
    signature = 0;
    wholeDisk = false;
    writeSignature_ = false;
    uint32_t ss = io.SectorSize();
    // The lower limit also guarantees the 512 bytes that the fixed offsets below rely on.
    if (ss < 512 || ss > 65536) return false;
    std::vector<uint8_t> buf(ss);
    if (io.SectorCount() == 0 || !io.ReadSectors(0, 1, buf.data())) return false;
    const uint8_t* s = buf.data();
    if (Le16(s + 510) != 0xAA55 || IsFATBootSector(s)) {
        // No table: one partition over the whole disk, a bare volume when FAT.
        wholeDisk = true;
        PARTITION_INFORMATION e {};
        e.StartingOffset = 0;
        e.PartitionLength = static_cast<int64_t>(io.SectorCount() * ss);
        e.PartitionNumber = 1;
        e.RecognizedPartition = 1;
        // Type 0x0B for FAT32 and 0x06 for other FAT volumes; a disk that is not FAT keeps type 0.
        if (IsFATBootSector(s)) e.PartitionType = (Le16(s + 22) == 0 && Le32(s + 36) != 0) ? 0x0B : 0x06;
        entries.push_back(e);
        return true;
    }
    signature = Le32(s + 440);
    int counter = 0;
    tables_ = 0;
    return ReadChain(io, 0, 0, 0, counter);
}

// Appends the four slots of one table and then descends into its extended links. extBase is the
// start of the outermost extended partition and stays the same down the chain, while sector moves
// from table to table.
bool PartitionList::ReadChain(ISectorIO& io, uint64_t sector, int depth, uint64_t extBase, int& counter)
{
    if (++tables_ > kMaxTables) return true;
    uint32_t ss = io.SectorSize();
    std::vector<uint8_t> buf(ss);
    // A link past the end or an unreadable extended table ends the chain:
    // the tables before it are still listed (and can be repaired).
    if (sector >= io.SectorCount() || !io.ReadSectors(sector, 1, buf.data())) return depth > 0;
    const uint8_t* s = buf.data();
    if (Le16(s + 510) != 0xAA55) return true;
    uint64_t links[4];
    int nlinks = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* t = s + 446 + 16 * i;
        PARTITION_INFORMATION e {};
        uint8_t type = t[4];
        if (type != 0) {
            // Example: an extended partition starts at 1000000. A link of 500000 in its first
            // table leads to 1500000, and a logical partition with start 2048 in that second table
            // begins at 1502048.
            uint32_t start = Le32(t + 8);
            uint32_t length = Le32(t + 12);
            bool ext = IsExtendedType(type);
            // Links in the extended chain count from the extended partition's start.
            uint64_t abs = (ext && depth > 0) ? extBase + start : sector + start;
            // Extended entries take no number. The slots of a table are numbered before its links
            // are followed, so after two primaries the first logical partition is 3.
            e.PartitionNumber = ext ? 0 : uint32_t(++counter);
            e.PartitionType = type;
            e.BootIndicator = t[0] == 0x80;
            e.RecognizedPartition = 1;
            e.StartingOffset = static_cast<int64_t>(abs * ss);
            e.PartitionLength = static_cast<int64_t>(uint64_t(length) * ss);
            e.HiddenSectors = start;
            // At the depth limit the link is still listed but no longer followed.
            if (ext && depth < kMaxDepth) links[nlinks++] = abs;
        }
        // Empty slots are kept too, because WriteChain finds table and slot from the position in
        // entries.
        entries.push_back(e);
    }
    // Links wait until the four slots are stored, which keeps the slots of one table together.
    for (int i = 0; i < nlinks; ++i) {
        uint64_t base = depth == 0 ? links[i] : extBase;
        if (!ReadChain(io, links[i], depth + 1, base, counter)) return false;
    }
    return true;
}

void PartitionList::SetEntry(uint32_t i, const PARTITION_INFORMATION& e)
{
    // Room for one table of four slots at each depth; a higher index is ignored.
    if (i >= 4u * (kMaxDepth + 1)) return;
    while (entries.size() <= i) entries.push_back(PARTITION_INFORMATION {});
    entries[i] = e;
}

void PartitionList::SetSignature(uint32_t sig)
{
    // A disk without a table has signature 0 in memory only, so the write is forced there even
    // when the new signature is 0 as well.
    if (sig != signature || wholeDisk) writeSignature_ = true;
    signature = sig;
}

bool PartitionList::Commit(ISectorIO& io)
{
    // With neither a new signature nor an entry marked for rewriting, the disk is not touched.
    bool any = writeSignature_;
    for (const auto& e : entries)
        if (e.RewritePartition) any = true;
    if (!any) return true;
    tables_ = 0;
    return WriteChain(io, 0, 0, 0);
}

// Reads each table, changes only the marked slots and writes it back, so boot code and unmarked
// slots survive.
bool PartitionList::WriteChain(ISectorIO& io, uint64_t sector, int depth, uint64_t extBase)
{
    if (++tables_ > kMaxTables) return true;
    uint32_t ss = io.SectorSize();
    if (ss < 512 || ss > 65536) return false;
    std::vector<uint8_t> buf(ss);
    if (sector >= io.SectorCount() || !io.ReadSectors(sector, 1, buf.data())) return false;
    uint8_t* s = buf.data();
    // A sector without the mark becomes a table. In an extended table the bytes before the slots
    // are cleared as well; in sector 0 they are kept.
    if (Le16(s + 510) != 0xAA55) {
        s[510] = 0x55;
        s[511] = 0xAA;
        if (depth != 0) std::memset(s, 0, 446);
    }
    if (depth == 0 && writeSignature_) {
        Put32(s + 440, signature);
        s[444] = s[445] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        // The table at depth d owns entries 4d to 4d+3, so the first extended table uses 4 to 7.
        size_t idx = size_t(4 * depth + i);
        if (idx >= entries.size()) break;
        const PARTITION_INFORMATION& e = entries[idx];
        if (!e.RewritePartition) continue;
        uint8_t* t = s + 446 + 16 * i;
        std::memset(t, 0, 16);
        // A marked entry of type 0 deletes the partition: its slot stays zeroed.
        if (e.PartitionType == 0) continue;
        bool ext = IsExtendedType(e.PartitionType);
        uint64_t first = uint64_t(e.StartingOffset) / ss;
        uint64_t count = uint64_t(e.PartitionLength) / ss;
        // The reverse of the sum in ReadChain. A logical partition at 1502048 in the table at
        // 1500000 stores 2048; a link to 1500000 with the extended partition at 1000000 stores
        // 500000.
        uint64_t rel = first - ((ext && depth > 0) ? extBase : sector);
        t[0] = e.BootIndicator ? 0x80 : 0;
        t[4] = e.PartitionType;
        Put32(t + 8, uint32_t(rel));
        Put32(t + 12, uint32_t(count));
        LbaToChs(first, t + 1);
        // The end address is inclusive; an empty partition repeats its start, as subtracting 1
        // would fall before it.
        LbaToChs(count ? first + count - 1 : first, t + 5);
    }
    if (!io.WriteSectors(sector, 1, s)) return false;
    // Stops when no entries belong to a deeper table.
    if (depth >= kMaxDepth || entries.size() <= size_t(4 * (depth + 1))) return true;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* t = s + 446 + 16 * i;
        if (!IsExtendedType(t[4])) continue;
        // Links come from the sector just written and not from entries, so unmarked links are
        // followed and new ones already count.
        uint32_t start = Le32(t + 8);
        uint64_t abs = depth == 0 ? start : extBase + start;
        uint64_t base = depth == 0 ? abs : extBase;
        if (!WriteChain(io, abs, depth + 1, base)) return false;
    }
    return true;
}

// ---- enumeration and identity ----

void SetDiskImagePaths(const std::vector<std::string>& paths)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_images = paths;
    if (g_images.size() > kMaxDrives) g_images.resize(kMaxDrives);
    // An empty list hands control back to the environment variable.
    g_imagesSet = !paths.empty();
}

void SetDeviceRoots(const std::string& sysfs, const std::string& dev)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sysfs = sysfs;
    g_dev = dev;
    // The remembered numbers belong to names under the old root; the next lookup assigns new ones.
    g_blockNumbers.clear();
}

std::vector<int> ListPhysicalDrives()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<int> out;
    for (auto& [n, e] : Drives()) out.push_back(n);
    return out;
}

bool GetPhysicalDriveIdentity(int n, DeviceIdentity& id)
{
    DriveEntry e;
    if (!FindDrive(n, e)) return false;
    struct stat st;
    // Works from the path alone, without opening the drive.
    if (stat(e.path.c_str(), &st) != 0) return false;
    uint64_t size = 0;
    if (e.image) {
        size = static_cast<uint64_t>(st.st_size);
    } else {
        std::string v;
        // sysfs gives this size in 512-byte units whatever the sector size of the device: 2048
        // means 1 MiB.
        if (ReadLine(SysfsRoot() + "/block/" + e.name + "/size", v)) size = std::strtoull(v.c_str(), nullptr, 10) * 512;
    }
    FillIdentity(e, st, size, id);
    return true;
}

bool GetHandleIdentity(HANDLE h, DeviceIdentity& id)
{
    DeviceHandle* d = Checked(h);
    if (!d) return false;
    id = d->id;
    return true;
}

// ---- the file and device calls ----

namespace {
// Separate from g_mutex, so the hook may list the drives. It runs with this lock held and must not
// install another hook, which would deadlock.
std::mutex g_deniedMutex;
std::function<bool(int)> g_denied;
bool AccessDenied(int disk)
{
    std::lock_guard<std::mutex> lock(g_deniedMutex);
    return g_denied && g_denied(disk);
}
} // namespace

void SetDeviceAccessDeniedHook(std::function<bool(int disk)> hook)
{
    std::lock_guard<std::mutex> lock(g_deniedMutex);
    g_denied = std::move(hook);
}

// Opens existing drives by number and creates nothing. Of the Win32 options only the access mask
// has an effect.
HANDLE CreateFileA(const char* path, DWORD access, DWORD /*share*/, void* /*security*/, DWORD /*disposition*/,
                   DWORD /*flags*/, HANDLE /*templ*/)
{
    int n = ParseDrivePath(path);
    DriveEntry e;
    if (n < 0 || !FindDrive(n, e)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (AccessDenied(n)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int mode = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    int fd = open(e.path.c_str(), mode | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A write-protected medium (EROFS) is reported as denied access, like missing rights.
        SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    bool block = false;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    block = S_ISBLK(st.st_mode);
    if (block == e.image) {
        // An image that is a device node, or a device that is a plain file.
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto* d = new (std::nothrow) DeviceHandle;
    if (!d) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    d->fd = fd;
    d->block = block;
    d->path = e.path;
    d->name = e.name;
    if (!DescriptorSize(fd, block, d->size, d->sectorSize)) {
        close(fd);
        delete d;
        SetLastError(ERROR_NOT_READY);
        return INVALID_HANDLE_VALUE;
    }
    // st comes from the open descriptor, so the device and inode numbers are those of what was
    // really opened.
    FillIdentity(e, st, d->size, d->id);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Registered last, once the handle is completely filled in; from here on Checked accepts it.
    g_handles.insert(d);
    SetLastError(0);
    return d;
}

BOOL CloseHandle(HANDLE h)
{
    DeviceHandle* d = Checked(h);
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Leaves the registry before it is freed, so a later call with the same pointer is refused
        // without touching the memory.
        g_handles.erase(d);
    }
    if (d->flocked) flock(d->fd, LOCK_UN);
    if (d->exclFd >= 0) close(d->exclFd);
    close(d->fd);
    d->magic = 0;
    delete d;
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG low, LONG* high, DWORD method)
{
    DeviceHandle* d = Checked(h);
    if (!d || method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // The cast to unsigned prevents sign extension: low = -512 with high = 1 gives 0x1FFFFFE00.
    uint64_t pos = uint32_t(low);
    if (high) pos |= uint64_t(uint32_t(*high)) << 32;
    // Not checked against the size; a position past the end makes the next transfer fail.
    d->pos = pos;
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER; a last error of 0 lets
    // the caller tell the two apart.
    SetLastError(0);
    return uint32_t(low);
}

namespace {

// Checks a transfer of n bytes at the handle's position (never past the end:
// an image does not grow) and moves them whole, resuming short transfers.
// TRUE with the bytes moved; FALSE with the last error set.
BOOL MoveWhole(DeviceHandle* d, uint8_t* readBuf, const uint8_t* writeBuf, DWORD n, size_t& moved)
{
    moved = 0;
    // The subtraction cannot overflow. With size 1024 and position 512, 512 bytes pass and 513
    // fail; zero bytes exactly at the end succeed.
    if (d->pos > d->size || n > d->size - d->pos) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    while (moved < n) {
        const off_t at = static_cast<off_t>(d->pos + moved);
        // A null readBuf selects writing. ReadFile lets a null buffer through only for zero bytes,
        // when this loop does not run.
        const ssize_t r = readBuf ? pread(d->fd, readBuf + moved, n - moved, at)
                                  : pwrite(d->fd, writeBuf + moved, n - moved, at);
        if (r < 0 && errno == EINTR) continue;
        // Zero bytes moved also ends the transfer, as retrying could loop forever.
        if (r <= 0) {
            SetLastError(r < 0 ? DWORD(errno) : ERROR_HANDLE_EOF);
            return FALSE;
        }
        moved += size_t(r);
    }
    return TRUE;
}

} // namespace

BOOL ReadFile(HANDLE h, void* buf, DWORD n, DWORD* done, void* /*overlapped*/)
{
    if (done) *done = 0;
    DeviceHandle* d = Checked(h);
    if (!d || (!buf && n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t got = 0;
    // On failure the position stays and the count remains 0, even if some bytes were moved.
    if (!MoveWhole(d, static_cast<uint8_t*>(buf), nullptr, n, got)) return FALSE;
    d->pos += got;
    if (done) *done = DWORD(got);
    SetLastError(0);
    return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buf, DWORD n, DWORD* done, void* /*overlapped*/)
{
    if (done) *done = 0;
    DeviceHandle* d = Checked(h);
    if (!d || (!buf && n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t put = 0;
    if (!MoveWhole(d, nullptr, static_cast<const uint8_t*>(buf), n, put)) return FALSE;
    // The flush comes before the position moves, so a success covers it too. If it fails, the
    // bytes may be on the disk although the position has not changed.
    if (fdatasync(d->fd) != 0) {
        SetLastError(DWORD(errno));
        return FALSE;
    }
    d->pos += put;
    if (done) *done = DWORD(put);
    SetLastError(0);
    return TRUE;
}

namespace {

void FillGeometry(const DeviceHandle* d, DISK_GEOMETRY& g)
{
    g.BytesPerSector = d->sectorSize;
    g.SectorsPerTrack = 63;
    g.TracksPerCylinder = 255;
    g.MediaType = RemovableMedia;
    // Whole cylinders only, rounded down: 1 GiB with 512-byte sectors gives 130, a little less
    // than the real size. IOCTL_DISK_GET_LENGTH_INFO returns the exact length.
    g.Cylinders = static_cast<int64_t>(d->size / (uint64_t(255) * 63 * d->sectorSize));
}

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

} // namespace

BOOL DeviceIoControl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, void* /*overlapped*/)
{
    if (returned) *returned = 0;
    DeviceHandle* d = Checked(h);
    if (!d) return Fail(ERROR_INVALID_PARAMETER);
    switch (code) {
    case IOCTL_STORAGE_CHECK_VERIFY:
    case IOCTL_DISK_CHECK_VERIFY:
        if (d->size == 0) return Fail(ERROR_NOT_READY);
        SetLastError(0);
        return TRUE;
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        if (!out || outSize < sizeof(DISK_GEOMETRY)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        DISK_GEOMETRY g {};
        FillGeometry(d, g);
        // Copied bytewise, since the caller's buffer need not be aligned for the structure.
        std::memcpy(out, &g, sizeof g);
        if (returned) *returned = sizeof g;
        SetLastError(0);
        return TRUE;
    }
    case IOCTL_DISK_GET_MEDIA_TYPES:
    case IOCTL_STORAGE_GET_MEDIA_TYPES: {
        if (!out || outSize < sizeof(DISK_GEOMETRY)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        DISK_GEOMETRY g {};
        FillGeometry(d, g);
        std::memcpy(out, &g, sizeof g);
        if (returned) *returned = sizeof g;
        SetLastError(0);
        return TRUE;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        if (!out || outSize < sizeof(GET_LENGTH_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        GET_LENGTH_INFORMATION li {static_cast<int64_t>(d->size)};
        std::memcpy(out, &li, sizeof li);
        if (returned) *returned = sizeof li;
        SetLastError(0);
        return TRUE;
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT: {
        if (!out || outSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
        HandleIO io(d);
        PartitionList list;
        if (!list.Read(io)) return Fail(ERROR_NOT_READY);
        // Entries that do not fit are left out and the call still succeeds; the count in the
        // 8-byte header (count, signature) is that of the entries copied.
        uint32_t cap = (outSize - 8) / sizeof(PARTITION_INFORMATION);
        uint32_t n = uint32_t(std::min<size_t>(list.entries.size(), cap));
        auto* lay = static_cast<uint8_t*>(out);
        uint32_t sig = list.signature;
        std::memcpy(lay, &n, 4);
        std::memcpy(lay + 4, &sig, 4);
        if (n) std::memcpy(lay + 8, list.entries.data(), n * sizeof(PARTITION_INFORMATION));
        if (returned) *returned = 8 + n * uint32_t(sizeof(PARTITION_INFORMATION));
        SetLastError(0);
        return TRUE;
    }
    case IOCTL_DISK_SET_DRIVE_LAYOUT: {
        if (!in || inSize < 8) return Fail(ERROR_INVALID_PARAMETER);
        const auto* lay = static_cast<const uint8_t*>(in);
        uint32_t n, sig;
        std::memcpy(&n, lay, 4);
        std::memcpy(&sig, lay + 4, 4);
        // Dividing the buffer size avoids the overflow that multiplying the caller's count could
        // cause.
        if (n > (inSize - 8) / sizeof(PARTITION_INFORMATION) || n > 4u * (PartitionList::kMaxDepth + 1))
            return Fail(ERROR_INVALID_PARAMETER);
        HandleIO io(d);
        PartitionList list;
        // Starts from the table on the disk, so entries beyond the caller's n stay as they were
        // read.
        if (!list.Read(io)) return Fail(ERROR_NOT_READY);
        if (list.wholeDisk) {
            // A bare FAT volume: its boot sector is not a table to write into.
            std::vector<uint8_t> s0(d->sectorSize);
            if (!io.ReadSectors(0, 1, s0.data())) return Fail(ERROR_NOT_READY);
            if (IsFATBootSector(s0.data())) return Fail(ERROR_INVALID_PARAMETER);
            // Removes the entry that Read made up for the whole disk, which stands for no slot.
            list.entries.clear();
        }
        for (uint32_t i = 0; i < n; ++i) {
            PARTITION_INFORMATION e;
            std::memcpy(&e, lay + 8 + i * sizeof e, sizeof e);
            list.SetEntry(i, e);
        }
        list.SetSignature(sig);
        // Commit can fail without setting errno, hence the fallback to EIO.
        if (!list.Commit(io)) return Fail(DWORD(errno ? errno : EIO));
        if (d->block) ioctl(d->fd, BLKRRPART); // the kernel re-reads the table
        SetLastError(0);
        return TRUE;
    }
    case FSCTL_LOCK_VOLUME: {
        if (!d->block) {
            if (d->flocked) return TRUE;
            // Does not wait: a lock held through another open of the image fails at once. flock is
            // advisory and stops only those who also use it.
            if (flock(d->fd, LOCK_EX | LOCK_NB) != 0) return Fail(ERROR_LOCK_VIOLATION);
            d->flocked = true;
            SetLastError(0);
            return TRUE;
        }
        if (d->exclFd >= 0) return TRUE;
        // On a block device O_EXCL without O_CREAT claims it exclusively and fails if the kernel
        // or another opener holds such a claim. The second descriptor lets the claim be dropped
        // while d->fd stays open.
        int fd = open(d->path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) return Fail(ERROR_BUSY);
        if (BlockDeviceMounted(d->name)) {
            close(fd);
            return Fail(ERROR_BUSY);
        }
        d->exclFd = fd;
        SetLastError(0);
        return TRUE;
    }
    // Harmless on a handle that is not locked; it succeeds as well.
    case FSCTL_UNLOCK_VOLUME:
        if (d->flocked) flock(d->fd, LOCK_UN);
        d->flocked = false;
        if (d->exclFd >= 0) close(d->exclFd);
        d->exclFd = -1;
        SetLastError(0);
        return TRUE;
    case FSCTL_DISMOUNT_VOLUME:
        // Nothing may be mounted on a locked disk; nothing to dismount.
        SetLastError(0);
        return TRUE;
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

DWORD GetVersion() { return 0x0A000006u; }
// An empty bit mask: no drive letters exist here.
DWORD GetLogicalDrives() { return 0; }

void SetAvailableMemoryOverride(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_memOverride = bytes;
}

void GlobalMemoryStatus(MEMORYSTATUS* ms)
{
    if (!ms) return;
    std::memset(ms, 0, sizeof *ms);
    ms->dwLength = sizeof *ms;
    struct sysinfo si {};
    if (sysinfo(&si) == 0) {
        // sysinfo counts in units of mem_unit bytes; the cast widens before the multiplication. If
        // the call fails, these fields stay 0.
        ms->dwTotalPhys = SIZE_T(si.totalram) * si.mem_unit;
        ms->dwAvailPhys = SIZE_T(si.freeram + si.bufferram) * si.mem_unit;
        // Win32 page file figures include physical memory, so it is added to the swap space.
        ms->dwTotalPageFile = SIZE_T(si.totalswap) * si.mem_unit + ms->dwTotalPhys;
        ms->dwAvailPageFile = SIZE_T(si.freeswap) * si.mem_unit + ms->dwAvailPhys;
    }
    ms->dwTotalVirtual = SIZE_T(1) << 47;
    ms->dwAvailVirtual = ms->dwTotalVirtual;
    uint64_t over;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        over = g_memOverride;
    }
    // The override replaces both available figures and leaves the totals alone.
    if (over) ms->dwAvailPhys = ms->dwAvailVirtual = SIZE_T(over);
}

void DeviceSleep(DWORD ms)
{
    // A manual clock is moved forward instead of waiting, so code that polls with a timeout sees
    // the time pass at once.
    if (auto* manual = dynamic_cast<TManualClock*>(&GetClock())) {
        manual->Advance(ms);
        return;
    }
    Sleep(ms);
}
