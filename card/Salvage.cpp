/*
 * Finds lost partitions on a raw disk by recognising the first sectors of file systems, and writes
 * a new primary table built from them. PartitionSalvage drives the run: it fills the shared
 * SalvageContext, has TableInError judge the current table, then walks the disk in overlapping
 * chunks and hands sectors to RecognisePartition. That tries one recogniser after another, an
 * answer of 0 meaning no match. Hits are collected in ascending order, stretched over the gaps
 * between them and turned into layout entries. The context must be filled before a recogniser
 * runs, since sizes are scaled by its sector size.
 */
#include "card/Salvage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "card/Disk.h"
#include "card/DiskModel.h"
#include "card/Log.h"

namespace {

// Building values byte by byte keeps these reads independent of alignment, which matters because
// callers pass odd offsets such as d + 11.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
uint32_t Swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

// Sectors examined past each candidate, and read again with the next chunk.
constexpr uint32_t kLookAheadBytes = 16384;
// With 512-byte sectors a chunk is 2048 sectors, of which the last 32 serve as look-ahead, so 2016
// are examined per full read.
constexpr uint32_t kChunkBytes = 1048576;

// The bound i + k <= n keeps memcmp inside the buffer; a text longer than the buffer gives false
// without a comparison.
bool Contains(const uint8_t* s, size_t n, const char* text)
{
    size_t k = std::strlen(text);
    for (size_t i = 0; i + k <= n; ++i)
        if (s[i] == uint8_t(text[0]) && std::memcmp(s + i, text, k) == 0) return true;
    return false;
}

// Names are padded to nine characters so that the report lines stay aligned.
const char* KindName(uint32_t kind)
{
    switch (kind) {
    case 1:
    case 2: return "FAT      ";
    case 3: return "NTFS     ";
    case 4: return "EXT2     ";
    case 5: return "UFS      ";
    case 6: return "BSD Label";
    case 7: return "LinuxSwap";
    default: return "         ";
    }
}

void Say(SalvageContext& ctx, const char* text)
{
    if (ctx.log) ctx.log->AddMessage("%s", text);
}

// Reads one 512-byte piece of the device at a 512-byte block; false when
// unreadable. Without a device (nothing to read) the answer is `skip`.
bool ReadBlock(SalvageContext& ctx, uint64_t block512, uint8_t* out512, bool& skipped)
{
    skipped = false;
    if (!ctx.device) {
        skipped = true;
        return true;
    }
    // The device reads whole sectors, so the one containing the block is fetched and 512 bytes are
    // cut out. With 4096-byte sectors, block 9 is byte 4608: sector 1, offset 512.
    const uint32_t ss = ctx.sectorSize;
    std::vector<uint8_t> buf(ss);
    uint64_t byte = block512 * 512;
    if (ctx.device->Read(byte / ss, 1, buf.data()) != 1) return false;
    std::memcpy(out512, buf.data() + byte % ss, 512);
    return true;
}

// Lengths inside are counted in 512-byte blocks, whatever the volume's logical or the device's
// physical sector size; only the result is converted to device sectors. The boot sector's claims
// are cross-checked against the FAT copies and, on FAT32, the information sector and backup boot
// sector.
uint64_t RecogniseFATPartition(SalvageContext& ctx, FoundPartition& out, uint64_t first, const uint8_t* d,
                               size_t bytes)
{
    if (bytes < 512 || d[21] != 0xF8 || d[510] != 0x55 || d[511] != 0xAA) return 0;
    const uint32_t bps = Le16(d + 11);
    const uint32_t hi = bps >> 8;
    // Accepts the powers of two from 512 to 32768; the high byte of 512 is 2, that of 32768 is
    // 128.
    if (bps == 0 || bps % 512 != 0 || !(hi == 2 || hi == 4 || hi == 8 || hi == 16 || hi == 32 || hi == 64 || hi == 128))
        return 0;
    // Two of four hints are enough. The absence of both boot messages already scores 2, so an
    // unfamiliar jump or formatter name does not reject a volume by itself.
    int score = 0;
    if (d[0] == 0xEB && d[1] >= 0x3C && d[2] == 0x90) ++score;
    if (!Contains(d, 512, "Couldn't find NTLDR")) ++score;
    if (std::memcmp(d + 3, "mkdosfs", 7) == 0 || std::memcmp(d + 3, "MSWIN4.1", 8) == 0 ||
        std::memcmp(d + 3, "OSWIN4.1", 8) == 0 || std::memcmp(d + 5, "DOS", 3) == 0)
        ++score;
    if (!Contains(d, 512, "Please insert a bootable floppy")) ++score;
    if (score < 2) return 0;
    // k is the number of 512-byte blocks in a logical sector. For 2048-byte sectors k is 4, and 8
    // sectors per cluster become spc = 32.
    const uint64_t k = bps / 512;
    const uint64_t spc = uint16_t(d[13] * k);
    const uint32_t fats = d[16];
    const uint32_t reserved = Le16(d + 14);
    if (spc == 0 || fats < 1 || fats > 31 || reserved == 0) return 0;
    const uint32_t rootEntries = Le16(d + 17);
    // FAT32 leaves the 16-bit FAT length zero and uses the 32-bit one. If both are zero the volume
    // is treated as FAT12/16 with fatLen 0, and the addressable test below rejects it.
    const bool fat32 = Le16(d + 22) == 0 && Le32(d + 36) != 0;
    uint64_t fatLen;
    if (fat32) {
        fatLen = uint64_t(Le32(d + 36)) * k;
        const uint32_t fsinfo = Le16(d + 48);
        if (fsinfo != 0) {
            uint64_t at = uint64_t(fsinfo) * bps + 484;
            // The information sector must be among the first 16 logical sectors, and its signature
            // must lie inside the supplied data before it is read.
            if (uint64_t(fsinfo) * bps + 480 >= 16ull * bps || at + 4 > bytes) return 0;
            if (Le32(d + at) != 0x61417272) return 0;
        }
        if (Le32(d + 44) < 2 && rootEntries == 0) return 0;
        const uint32_t backup = Le16(d + 50);
        if (backup != 0) {
            uint8_t b[512];
            bool skipped;
            if (!ReadBlock(ctx, first * ctx.sectorSize / 512 + backup * k, b, skipped)) return 0;
            if (!skipped) {
                // Offset and length of the layout fields that must agree with the backup. Boot
                // code and volume label are left out, so a difference there does not reject the
                // volume.
                static const int fields[][2] = {{13, 1}, {17, 2}, {19, 2}, {32, 4}, {22, 2}, {36, 4},
                                                {16, 1}, {21, 1}, {44, 4}, {42, 2}};
                for (auto& f : fields)
                    if (std::memcmp(b + f[0], d + f[0], size_t(f[1])) != 0) return 0;
            }
        }
    } else {
        fatLen = uint64_t(Le16(d + 22)) * k;
        if (rootEntries == 0) return 0;
    }
    {
        // A FAT starts with the media byte of the boot sector, and one matching copy is enough. A
        // copy that cannot be read rejects the volume; without a device the test is dropped.
        bool any = false, skipped = false;
        for (uint32_t i = 0; i < fats; ++i) {
            uint8_t b[512];
            uint64_t block = first * ctx.sectorSize / 512 + uint64_t(reserved) * k + i * fatLen;
            if (!ReadBlock(ctx, block, b, skipped)) return 0;
            if (skipped) break;
            if (b[0] == d[21]) any = true;
        }
        if (!skipped && !any) return 0;
    }
    // Root entries take 32 bytes: 112 of them fill 7 blocks, rounded up to 8 when k is 4. FAT32
    // normally has none here, giving 0.
    uint64_t rootSectors = (uint64_t(rootEntries) * 32 + 511) / 512;
    rootSectors = (rootSectors + k - 1) / k * k;
    const uint64_t dataStart = uint64_t(reserved) * k + fats * fatLen + rootSectors;
    const uint64_t total = (Le16(d + 19) ? Le16(d + 19) : Le32(d + 32)) * k;
    // Also protects the unsigned subtraction that follows from wrapping.
    if (total <= dataStart) return 0;
    uint64_t clusters = (total - dataStart) / spc;
    // More than 4084 clusters means 16-bit entries. The width decides how many clusters the FAT
    // can describe: 256 blocks of 16-bit entries hold 65536, less the two reserved ones.
    const uint32_t bits = fat32 ? 32 : clusters > 4084 ? 16 : 12;
    const uint64_t addressable = fatLen * 512 * 8 / bits;
    if (addressable < 2) return 0;
    clusters = std::min(clusters, addressable - 2);
    if (rootEntries % 16 != 0 || Le16(d + 24) == 0 || Le16(d + 26) == 0 || clusters * spc < 300) return 0;
    // The size comes from whole clusters after the cap, not from the recorded total, so a tail too
    // short for a cluster is not counted.
    const uint64_t size = (dataStart + clusters * spc) * 512 / ctx.sectorSize;
    if (size < 16 || size > ctx.diskSize) return 0;
    if (ctx.log) ctx.log->AddMessage("Found FAT%d partition", fat32 ? 32 : 16);
    out.kind = fat32 ? 2 : 1;
    return size;
}

uint64_t RecogniseNTFSPartition(SalvageContext& ctx, const uint8_t* d, size_t bytes)
{
    if (bytes < 512 || std::memcmp(d + 3, "NTFS", 4) != 0) return 0;
    // Small negative codes stored in a single byte, such as 0xF6, read as 246 here and pass.
    if (Le32(d + 64) > 256 || Le32(d + 68) > 256) return 0;
    uint64_t total = Le64(d + 40);
    uint32_t bps = Le16(d + 11);
    // Capping the total at 2^48 sectors keeps the product with a 16-bit sector size within 64
    // bits.
    if (total > (uint64_t(1) << 48)) return 0;
    uint64_t size = total * bps / ctx.sectorSize;
    return size <= ctx.diskSize ? size : 0;
}

// The superblock lies 1,024 bytes into the file system.
uint64_t RecogniseEXT2Partition(SalvageContext& ctx, const uint8_t* d, size_t bytes)
{
    if (bytes < 2048) return 0;
    const uint8_t* sb = d + 1024;
    if (Le16(sb + 56) != 0xEF53) return 0;
    uint32_t log = Le32(sb + 24);
    // Block sizes of 1024, 2048 and 4096 bytes are accepted, for log values 0, 1 and 2.
    if (log > 2) return 0;
    uint64_t bs = uint64_t(1) << (log + 10);
    uint32_t rev = Le32(sb + 76);
    uint32_t inode = Le16(sb + 88);
    // Revision 0 has a fixed inode size, so the size field is tested for revision 1 alone.
    if (!(rev == 0 || (rev == 1 && (inode == 128 || inode == 256)))) return 0;
    return uint64_t(Le32(sb + 4)) * bs / ctx.sectorSize;
}

uint64_t RecogniseSwapPartition(SalvageContext& ctx, const uint8_t* d, size_t bytes)
{
    if (bytes < 4096) return 0;
    // The old header carries no length, so one 4096-byte page is reported; the rebuild later
    // stretches a swap partition to its successor or the end of the disk.
    if (std::memcmp(d + 4086, "SWAP-SPACE", 10) == 0) {
        Say(ctx, "Found Linux swap header");
        return 4096 / ctx.sectorSize;
    }
    if (std::memcmp(d + 4086, "SWAPSPACE2", 10) == 0) return uint64_t(Le32(d + 1028)) * 4096 / ctx.sectorSize;
    return 0;
}

// The disk label lies in the second 512-byte block.
uint64_t RecogniseBSDLabel(SalvageContext& ctx, const uint8_t* d, size_t bytes)
{
    if (bytes < 1024) return 0;
    const uint8_t* l = d + 512;
    if (Le32(l) != 0x82564557 || Le32(l + 132) != 0x82564557) return 0;
    const uint8_t* p = l + 148;
    if (p[12] == 0) return 0;
    // The size reaches to the end of the label's first entry, its offset plus its length, both in
    // 512-byte units: 16 and 2048 give 2064.
    return (uint64_t(Le32(p + 4)) + Le32(p)) * 512 / ctx.sectorSize;
}

// The superblock lies 8,192 bytes into the file system.
uint64_t RecogniseUFSPartition(SalvageContext& ctx, const uint8_t* d, size_t bytes)
{
    if (bytes < 8192 + 1376) return 0;
    const uint8_t* sb = d + 8192;
    uint32_t magic = Le32(sb + 1372);
    bool swapped;
    // The magic number also reveals the byte order; a superblock written big-endian has its fields
    // swapped on reading.
    if (magic == 0x00011954) swapped = false;
    else if (magic == 0x54190100) swapped = true;
    else return 0;
    auto field = [&](int off) { uint32_t v = Le32(sb + off); return swapped ? Swap32(v) : v; };
    uint32_t bsize = field(48), fsize = field(52);
    if ((bsize != 4096 && bsize != 8192) || (fsize != 512 && fsize != 1024) || sb[212] != '/') return 0;
    Say(ctx, "Possible UFS partition detected");
    char mount[469];
    size_t n = 0;
    // Stops at 468 characters, leaving room for the terminator. An unprintable character means
    // this is no real mount path, and the match is dropped.
    while (n < 468 && sb[212 + n] != 0) {
        uint8_t ch = sb[212 + n];
        if (ch < 0x20 || ch > 0x7E) return 0;
        mount[n++] = char(ch);
    }
    mount[n] = 0;
    if (ctx.log) ctx.log->AddMessage("Last UFS mount: %s", mount);
    return uint64_t(field(40)) * field(36) / ctx.sectorSize;
}

} // namespace

// Kind 1 gets 0x06 for FAT12 as well as FAT16. The rebuild tests for 0x82 to treat swap specially,
// so that value must stay in step with it.
uint8_t FoundPartitionType(uint32_t kind)
{
    switch (kind) {
    case 1: return 0x06;
    case 2: return 0x0B;
    case 3: return 0x07;
    case 4: return 0x83;
    case 5:
    case 6: return 0xA5;
    case 7: return 0x82;
    default: return 0;
    }
}

// The first recogniser with a non-zero size wins, so the order decides when several would match.
// Results gather in a local record, and out is left untouched when nothing matches.
uint64_t RecognisePartition(SalvageContext& ctx, FoundPartition& out, uint64_t first, const uint8_t* data,
                            size_t bytes)
{
    if (!data || ctx.sectorSize < 512) return 0;
    FoundPartition f;
    uint64_t size = RecogniseFATPartition(ctx, f, first, data, bytes);
    if (!size && (size = RecogniseEXT2Partition(ctx, data, bytes))) f.kind = 4;
    if (!size && (size = RecogniseSwapPartition(ctx, data, bytes))) f.kind = 7;
    if (!size && (size = RecogniseNTFSPartition(ctx, data, bytes))) f.kind = 3;
    if (!size && (size = RecogniseBSDLabel(ctx, data, bytes))) f.kind = 6;
    if (!size && (size = RecogniseUFSPartition(ctx, data, bytes))) f.kind = 5;
    if (!size) return 0;
    f.first = first;
    f.size = size;
    if (ctx.log) {
        ctx.log->AddMessage("%s partition at offset= %llu Sectors, length=%llu Sectors (%llu MB)", KindName(f.kind),
                            (unsigned long long)first, (unsigned long long)size,
                            (unsigned long long)(size * ctx.sectorSize / 1048576));
        ctx.log->AddMessage(" Sectors:    start=%llu, end=%llu, length=%llu", (unsigned long long)first,
                            (unsigned long long)(first + size - 1), (unsigned long long)size);
    }
    out = f;
    return size;
}

namespace {

// A table is in error when it has no entries, when sector 0 carries no
// table at all, or when an entry starts past the end, is empty, or starts
// inside an earlier one.
bool TableInError(SalvageContext& ctx, const DRIVE_LAYOUT_INFORMATION* lay)
{
    // The layout buffer has 50 entries, so a larger count must not be followed.
    uint32_t n = std::min<uint32_t>(lay->PartitionCount, 50);
    if (n == 0) return true;
    std::vector<uint8_t> s0(ctx.sectorSize);
    // A failed read of sector 0 is not held against the table; only a sector that was read and
    // lacks the 55 AA mark is.
    if (ctx.device && ctx.device->Read(0, 1, s0.data()) == 1 && (s0[510] != 0x55 || s0[511] != 0xAA)) return true;
    const uint64_t diskBytes = ctx.diskSize * ctx.sectorSize;
    std::vector<std::pair<uint64_t, uint64_t>> valid;
    for (uint32_t i = 0; i < n; ++i) {
        const PARTITION_INFORMATION& e = LayoutEntries(lay)[i];
        // Unused slots are passed over before the length test, which would otherwise report their
        // zero length as an error.
        if (e.PartitionType == 0 || e.PartitionNumber == 0) continue;
        uint64_t s = uint64_t(e.StartingOffset), l = uint64_t(e.PartitionLength);
        if (s > diskBytes || l == 0) return true;
        // Ranges are half-open: after an entry covering 1 to 101 MiB, a start at 50 MiB is an
        // error and one at 101 MiB is not.
        for (auto& [vs, ve] : valid)
            if (vs <= s && s < ve) return true;
        valid.emplace_back(s, s + l);
    }
    return false;
}

} // namespace

// True means the table was found in order, was written, or was rebuilt but the user declined to
// write it. A check that stops at errors, a cancel, an empty search and a device failure all give
// false.
bool PartitionSalvage(SalvageContext& ctx, CRawDisk* device, CLog* log, bool checkOnly, bool writeWithoutAsking,
                      bool searchAlways)
{
    ctx.device = device;
    ctx.log = log;
    ctx.diskSize = device->GetSectorCount();
    ctx.sectorSize = device->GetSectorSize();
    const uint32_t ss = ctx.sectorSize;
    // The lower limit keeps bytes 510 and 511 inside a sector; the upper one keeps the look-ahead
    // at one sector or more.
    if (ss < 512 || ss > kLookAheadBytes) return false;
    Say(ctx, "Reading the original partition table");
    LAYOUT50 lay {};
    if (!device->GetLayout(lay.get(), 50)) {
        Say(ctx, "Could not read the original partition table");
        return false;
    }
    ReportLayout(log, lay.get(), true);
    const bool inError = TableInError(ctx, lay.get());
    if (!inError && !searchAlways) {
        Say(ctx, "Everything is OK. No need to repair it");
        return true;
    }
    if (checkOnly) {
        Say(ctx, "Found errors, but asked not to repair them");
        return false;
    }

    // Search the disk for the first sectors of file systems.
    const uint32_t chunkSectors = kChunkBytes / ss;
    const uint32_t lookSectors = kLookAheadBytes / ss;
    std::vector<uint8_t> buf(size_t(chunkSectors) * ss);
    std::vector<FoundPartition> found;
    if (log) log->BeginStage("Searching for partitions", int32_t(std::min<uint64_t>(ctx.diskSize * ss / 1048576, 0x7FFFFFFF)));
    uint64_t pos = 0;
    // Sectors left before the pending candidate is accepted. It lives outside the loop because the
    // wait may run across chunks.
    uint32_t countdown = 0;
    uint64_t lastEnd = 0;
    FoundPartition candidate;
    bool aborted = false;
    uint32_t readCount = chunkSectors;
    // The jump below can go backwards when a small file system is accepted, so the number of turns
    // is bounded separately from pos.
    for (uint64_t guard = 0; guard < ctx.diskSize + 1 && found.size() < size_t(kMaxFound); ++guard) {
        if (log) {
            log->SetProgress(int32_t(std::min<uint64_t>(pos * ss / 1048576, 0x7FFFFFFF)));
            if (log->IsAborted()) {
                aborted = true;
                break;
            }
        }
        if (pos >= ctx.diskSize) break;
        if (readCount > ctx.diskSize - pos) readCount = uint32_t(ctx.diskSize - pos);
        if (readCount == 0) break;
        uint32_t got = device->Read(pos, readCount, buf.data());
        // Ends the search at the tail of the disk or on a read too short to examine, and keeps the
        // subtraction below from wrapping. Whatever was found so far is still used.
        if (got <= lookSectors) break;
        const uint32_t examine = got - lookSectors;
        bool jumped = false;
        for (uint32_t i = 0; i < examine; ++i) {
            const uint64_t sector = pos + i;
            FoundPartition f;
            // A file system at sector 0 is a bare volume, not a partition:
            // a table written there would destroy its boot sector.
            uint64_t size = sector == 0 ? 0
                                        : RecognisePartition(ctx, f, sector, buf.data() + size_t(i) * ss,
                                                             size_t(got - i) * ss);
            // Testing size alone first keeps the sum from wrapping. A match that would run past
            // the disk counts as no match.
            if (size && size <= ctx.diskSize && sector + size <= ctx.diskSize) {
                // A later match inside the wait replaces this one and restarts the count.
                // Undisturbed, a match at sector 1000 is accepted at 1255, and the search resumes
                // at its end, so its contents are not scanned further and accepted ranges never
                // overlap.
                candidate = f;
                lastEnd = sector + size;
                countdown = 255;
            } else if (countdown && --countdown == 0) {
                found.push_back(candidate);
                pos = lastEnd;
                jumped = true;
                break;
            }
        }
        // The look-ahead sectors are not skipped: they come first in the next chunk, with enough
        // data behind them.
        if (!jumped) pos += examine;
    }
    if (aborted) return false;
    // The disk may end while a candidate is still waiting; it is accepted here.
    if (countdown && found.size() < size_t(kMaxFound)) found.push_back(candidate);
    if (log) log->EndStage();
    Say(ctx, "Done searching for partitions.");
    if (found.empty()) {
        Say(ctx, "No partitions found");
        return false;
    }

    // Rebuild the primary table over what was found (sectors, 64-bit).
    LAYOUT50 out {};
    out.info.Signature = 0xAA55;
    const size_t nFound = found.size();
    std::vector<uint64_t> starts(nFound), ends(nFound);
    std::vector<PARTITION_INFORMATION> entries(nFound);
    uint64_t prevEnd = 0;
    for (size_t j = 0; j < nFound; ++j) {
        PARTITION_INFORMATION& e = entries[j];
        e.PartitionNumber = uint32_t(j + 1);
        e.RecognizedPartition = 1;
        e.RewritePartition = 1;
        e.PartitionType = FoundPartitionType(found[j].kind);
        const uint64_t start = found[j].first;
        // A swap partition takes the whole gap up to its successor, since its recorded size may be
        // a single page.
        if (j > 0 && entries[j - 1].PartitionType == 0x82) {
            if (start > prevEnd) ends[j - 1] += start - prevEnd;
        } else if (start > prevEnd) {
            uint64_t gap = start - prevEnd;
            if (j == 0) {
                e.HiddenSectors = uint32_t(std::min<uint64_t>(gap, 0xFFFFFFFFu));
            } else if (gap <= 63) {
                // Up to 63 sectors stay free as hidden sectors; a wider gap goes to the previous
                // partition except for 63. With an end at 1000 and the next start at 2000, the end
                // moves to 1937.
                e.HiddenSectors = uint32_t(gap);
            } else {
                e.HiddenSectors = 63;
                ends[j - 1] += gap - 63;
            }
        }
        prevEnd = (j == nFound - 1 && e.PartitionType == 0x82) ? ctx.diskSize : start + found[j].size;
        starts[j] = start;
        ends[j] = prevEnd;
    }
    // The last partition is stretched to the end of the disk, whatever its type.
    if (ends[nFound - 1] < ctx.diskSize) ends[nFound - 1] = ctx.diskSize;
    for (size_t j = 0; j < nFound; ++j) {
        entries[j].StartingOffset = int64_t(starts[j] * ss);
        entries[j].PartitionLength = int64_t((ends[j] - starts[j]) * ss);
    }
    // The first partition is made active; this must precede the copy into the layout below.
    entries[0].BootIndicator = 1;
    // Only four primary entries exist: the rest are listed for the user.
    const uint32_t written = uint32_t(std::min<size_t>(nFound, 4));
    for (uint32_t j = 0; j < written; ++j) LayoutEntries(out.get())[j] = entries[j];
    if (nFound > written) {
        Say(ctx, "Warning!!:");
        Say(ctx, "  There are more than 4 partitions on the disk.");
        Say(ctx, "  This program can only recreate primary partitions.");
        Say(ctx, "  Write down the numbers that it shows, and you might");
        Say(ctx, "  be able to recover using these numbers and fdisk.");
        LAYOUT50 rest {};
        rest.info.PartitionCount = uint32_t(std::min<size_t>(nFound, 50));
        for (size_t j = 0; j < rest.info.PartitionCount; ++j) LayoutEntries(rest.get())[j] = entries[j];
        ReportLayout(log, rest.get(), false);
    }
    // Windows rewrites only entries carrying this flag, so the empty slots need it too, or old
    // entries would survive beside the new ones.
    for (uint32_t j = written; j < 4; ++j) LayoutEntries(out.get())[j].RewritePartition = 1;
    out.info.PartitionCount = 4;
    if (log) log->AddMessage("Partitions: %u", uint32_t(nFound));
    ReportLayout(log, out.get(), false);
    // Without a log there is nobody to ask, so the table is not written unless writeWithoutAsking
    // is set.
    if (!writeWithoutAsking && !(log && log->AskYesNo("Do you wish to write this partition table to disk")))
        return true;
    if (!device->SetLayout(out.get())) {
        Say(ctx, "Failed to save the restored partition table");
        return false;
    }
    Say(ctx, "Successfully wrote salvaged partition table.");
    Say(ctx, "You might want to make sure the last partition takes up");
    Say(ctx, "the entire last portion of the disk since sometimes it is");
    Say(ctx, "recreated a little bit too small.  You can use fdisk to");
    Say(ctx, "delete the partition and recreate it.");
    return true;
}
