// The FAT checker's run, its low-level access with media recovery, the boot
// sector with FSINFO and backup, and the FAT tables.
#include "card/ChkFat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/Log.h"
#include "card/MkFAT.h"
#include "platform/win/Clock.h"

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Little-endian byte by byte, so neither the host's byte order nor the alignment of p matters.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Clearing the lowest set bit leaves zero only for a single-bit number: 512 & 511 is 0, while 768
// & 767 is 512. Zero is refused explicitly.
bool PowerOfTwo(uint64_t v) { return v && (v & (v - 1)) == 0; }

// Largest cluster count of each FAT type.
constexpr uint32_t kMaxFat12 = 4084;
// Cluster numbers start at 2, so the highest number is 65525 (0xFFF5), just below the values the
// FAT reserves for bad clusters and chain ends.
constexpr uint32_t kMaxFat16 = 65524;
constexpr uint32_t kMaxFat32 = 0x0FFFFFF5;

// The media byte and geometry a boot sector should carry for a given device size. The floppy flag
// decides whether ReadBoot insists on the geometry or only fills in zeros.
struct MediaRow {
    uint8_t media;
    uint16_t heads;
    uint16_t spt;
    bool floppy;
};

// Takes the device size in 512-byte units. 2880 units are 80 tracks x 2 heads x 18 sectors, the
// 1.44 MB floppy.
MediaRow ExpectedMedia(uint64_t units)
{
    switch (units) {
    case 5760: return {0xF0, 2, 36, true};
    case 2880: return {0xF0, 2, 18, true};
    case 2400: return {0xF9, 2, 15, true};
    case 1440: return {0xF9, 2, 9, true};
    case 720: return {0xFD, 2, 9, true};
    default: break;
    }
    // Sizes without a row of their own: under 8192 units (4 MiB) the device is treated as a
    // floppy, and anything larger as a hard disk with 64 heads and 32 sectors.
    if (units < 8192) return {0xF0, 2, 18, true};
    return {0xF8, 64, 32, false};
}

} // namespace

// ---- memory queue ----

void* ChkFAT::MemQueue::Alloc(size_t n)
{
    // The bound also keeps n + 16 from wrapping around. Callers get null and have to report the
    // failure themselves.
    if (n > (size_t(1) << 40)) return nullptr;
    // calloc matters: ReadFat relies on new tables having null owners and zero visit marks. The
    // first bytes of the block link to the previous block, and the 16-byte header keeps the
    // returned memory suitably aligned.
    auto* block = static_cast<uint8_t*>(std::calloc(1, n + 16));
    if (!block) return nullptr;
    std::memcpy(block, &m_head, sizeof m_head);
    m_head = block;
    return block + 16;
}

// The link is copied out before the block is freed. An empty queue is a no-op, so repeated calls
// do no harm, but pointers into the queue dangle afterwards and the callers have to clear them.
void ChkFAT::MemQueue::FreeAll()
{
    while (m_head) {
        void* next = nullptr;
        std::memcpy(&next, m_head, sizeof next);
        std::free(m_head);
        m_head = next;
    }
}

// ---- object ----

ChkFAT::ChkFAT(FileRecognizer* recognizer) : m_recognizer(recognizer) {}

ChkFAT::~ChkFAT()
{
    Release();
    m_queue.FreeAll();
}

// m_fat and m_visit point into the queue, so they are cleared together with it. Check calls this
// at the start, when it gives up, and before a full restart.
void ChkFAT::Release()
{
    m_queue.FreeAll();
    m_fat = nullptr;
    m_visit = nullptr;
    m_lfnExpected = -1;
    m_lostMarker = m_ancestryMarker = nullptr;
}

// Plain heap memory outside the queue: the caller frees it with free. A size of 0 becomes 1 byte,
// so null means failure and nothing else.
void* ChkFAT::Alloc(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p && m_log) m_log->AddMessage("FATAL ERROR: Not enough memory");
    return p;
}

bool ChkFAT::Aborted() { return m_log && m_log->IsAborted(); }

// Counts the problems that were reported but not repaired, whether by the user's choice or because
// an automatic run does not touch them.
void ChkFAT::Left() { ++m_left; }

// Answers are numbered from 1 in the order of the options. Without interaction, automatic is
// returned and no question appears, so that argument decides what an unattended run does to the
// disk.
int ChkFAT::Ask(std::initializer_list<const char*> options, int automatic, const char* question)
{
    if (!m_interactive || !m_log) return automatic;
    m_log->SetQuestion("%s", question);
    for (const char* o : options) m_log->AddOption("%s", o);
    return m_log->AskOption();
}

// Data clusters are numbered from 2. With 4096-byte clusters, cluster 5 starts 12288 bytes into
// the data area. A number below 2 would wrap around, so callers check the range first.
uint64_t ChkFAT::ClusterStart(uint32_t cluster) const
{
    return m_dataStart + uint64_t(cluster - 2) * m_clusterSize;
}

// Writes pieces of at most 512 bytes from one static buffer, so no cluster-sized memory is needed.
// A failed write stops the loop with part of the cluster already cleared.
bool ChkFAT::ZeroCluster(uint32_t cluster)
{
    static const uint8_t zero[512] = {};
    const uint64_t start = ClusterStart(cluster);
    for (uint32_t done = 0; done < m_clusterSize; done += 512)
        if (!WriteBytes(start + done, std::min<uint32_t>(512, m_clusterSize - done), zero)) return false;
    return true;
}

// Goes through the sectors touched by a range, and zeroes those that cannot be read in the hope
// that the drive makes them readable again. The old contents of such a sector are lost. Returns
// true when each sector is readable at the end.
bool ChkFAT::RecoverRange(uint64_t offset, uint32_t length)
{
    const uint32_t ss = m_access->GetSectorSize();
    // Rounded down to a sector boundary. With 512-byte sectors, offset 1000 and length 100, the
    // loop visits the sectors at 512 and 1024.
    const uint64_t first = offset - offset % ss;
    const uint64_t end = offset + length;
    std::vector<uint8_t> buf;
    try {
        buf.resize(ss);
    } catch (const std::bad_alloc&) {
        return false;
    }
    bool ok = true;
    // A check-only run zeroes nothing: an unreadable sector fails the step.
    const bool mayZero = !m_access->IsCheckOnly();
    for (uint64_t s = first; s < end; s += ss) {
        if (Aborted()) return false;
        if (m_access->Read(s, ss, buf.data())) continue;
        m_log->AddMessage("Error reading sector %llu... Formatting it", (unsigned long long)(s / ss));
        // A second read proves that the zeroing worked. A sector that stays unreadable clears ok,
        // but the loop goes on so the remaining sectors still get their chance.
        if (mayZero && m_access->ZeroSectors(s, ss) && m_access->Read(s, ss, buf.data())) {
            m_log->AddMessage("Recovered sector %llu", (unsigned long long)(s / ss));
        } else {
            ok = false;
        }
    }
    return ok;
}

// On failure the range is repaired sector by sector and read once more as a whole. A true result
// can therefore mean that parts of the buffer are zeros from recovered sectors, and callers have
// to validate what they get.
bool ChkFAT::ReadBytes(uint64_t offset, uint32_t length, void* buffer)
{
    if (m_access->Read(offset, length, buffer)) return true;
    m_log->AddMessage("Error reading at offset %llu ... Trying to recover media", (unsigned long long)offset);
    if (!RecoverRange(offset, length)) return false;
    return m_access->Read(offset, length, buffer);
}

// The same recovery as ReadBytes, but without handing back data. It can alter the disk, because
// recovery zeroes unreadable sectors unless the run is check-only.
bool ChkFAT::TestBytes(uint64_t offset, uint32_t length)
{
    if (m_access->Test(offset, length)) return true;
    m_log->AddMessage("Error testing readability at offset %llu ... Trying to recover media",
                      (unsigned long long)offset);
    if (!RecoverRange(offset, length)) return false;
    return m_access->Test(offset, length);
}

// The write path for the repairs made here. While m_mirrorBoot is set, a change inside the first
// 512 bytes is repeated at the same offset in the backup, so the two sectors stay equal without
// further work by the callers.
bool ChkFAT::WriteBytes(uint64_t offset, uint32_t length, const void* data)
{
    if (!m_access->Write(offset, length, data)) {
        m_log->AddMessage("Error writing at offset %llu", (unsigned long long)offset);
        return false;
    }
    // While the backup boot sector mirrors sector 0, it follows every change.
    if (m_mirrorBoot && m_backupStart && offset < 512) {
        // Clips the part that goes to the backup at the end of the 512 bytes: a write of 100 bytes
        // at offset 500 passes on only 12.
        const uint32_t n = uint32_t(std::min<uint64_t>(length, 512 - offset));
        if (!m_access->Write(m_backupStart + offset, n, data)) {
            m_log->AddMessage("Error writing at offset %llu", (unsigned long long)(m_backupStart + offset));
            return false;
        }
    }
    return true;
}

bool ChkFAT::WriteByte(uint64_t offset, uint8_t value) { return WriteBytes(offset, 1, &value); }

// ---- run ----

bool ChkFAT::Check(FsAccess* access, CLog* log, bool automatic, bool salvage, bool test, bool verify, bool list,
                   bool verbose, bool atari)
{
    // The log is stored first because the other methods report through it. The null tests below
    // are what allow them to use m_log and m_access without testing again.
    m_log = log;
    Release();
    m_access = access;
    m_left = 0;
    m_mirrorBoot = false;
    if (!access || !log || !access->GetDisk() || !access->GetDisk()->Lock()) return false;
    m_atari = atari;
    m_interactive = !automatic;
    m_list = list;
    m_test = test;
    m_verbose = verbose;

    uint32_t restarts = 0;
    bool firstPass = true;
    // One full pass: boot sector, tables, directory tree, bad clusters, lost clusters, boot
    // fields, free count. A break is a failure and falls through to Release and false; the return
    // inside the loop is the only success.
    for (;;) { // step 4: a pass
        m_dirEntries = 0;
        m_lfnExpected = -1;
        m_lfnCount = 0;
        if (!ReadBoot()) break;
        (void)firstPass;
        firstPass = false;
        int r = 1;
        // A positive result from ScanRoot asks for the tables and the tree to be built again from
        // the disk. Zero goes on, negative gives up.
        while (r > 0) {
            if (!ReadFat()) {
                r = -1;
                break;
            }
            r = ScanRoot();
            if (r > 0) {
                // The old tables and nodes are dropped before ReadFat allocates new ones;
                // otherwise each restart would add another full set to the queue.
                m_queue.FreeAll();
                m_fat = nullptr;
                m_visit = nullptr;
                // The limit counts restarts from this loop and from file recovery together, so two
                // repairs that keep undoing each other cannot run forever.
                if (++restarts > kMaxRestarts) {
                    log->AddMessage("The directory tree keeps changing; giving up after %u restarts.", restarts - 1);
                    r = -1;
                }
            }
        }
        if (r < 0) break;
        // Has to follow the tree scan, since clusters are tested by whether they have an owner.
        // m_test may also have been switched on by ReadBoot.
        if (m_test && !FixBad()) break;
        // With salvage, lost clusters go to ReclaimFiles, and a positive result restarts the whole
        // pass, boot sector included. Without it, ReclaimFree simply releases them.
        if (salvage) {
            r = ReclaimFiles();
            if (r < 0) break;
            if (r > 0) {
                Release();
                if (++restarts > kMaxRestarts) {
                    log->AddMessage("The directory tree keeps changing; giving up after %u restarts.", restarts - 1);
                    break;
                }
                continue;
            }
        } else if (!ReclaimFree()) {
            break;
        }
        // Needs the root directory nodes to find the volume label, so it runs before the queue is
        // freed. UpdateFree needs the FAT table for the same reason.
        if (!CheckBootFields()) break;
        int64_t freeCount = 0;
        if (!verify) {
            freeCount = UpdateFree();
            if (freeCount == -2) break;
        }
        m_queue.FreeAll();
        m_fat = nullptr;
        m_visit = nullptr;
        if (verify) {
            log->AddMessage("Starting verification pass.");
            m_dirEntries = 0;
            // The verification pass builds its own tables and tree from the disk and starts its
            // counters again, so the final message describes what was really written. The free
            // count is left to this pass.
            LfnReset();
            m_lfnCount = 0;
            if (!ReadFat() || ScanRoot() < 0 || !ReclaimFree()) break;
            // The free count stored is the one after the last repair.
            freeCount = UpdateFree();
            if (freeCount == -2) break;
            m_queue.FreeAll();
            m_fat = nullptr;
            m_visit = nullptr;
        }
        // freeCount can be subtracted here because -2, the failure value, has already left the
        // loop. Bad clusters are not free, so they count as used.
        log->AddMessage("%u directory entries, %llu clusters used of a total count of %u clusters", m_dirEntries,
                        (unsigned long long)(int64_t(m_clusters) - freeCount), m_clusters);
        return true;
    }
    Release();
    return false;
}

// ---- boot sector ----

uint32_t ChkFAT::NewVolumeId()
{
    // Milliseconds on a simplified calendar with 31 days in each month, cut to 32 bits. The result
    // is a number that changes with time, not a date to be read back; it repeats after about 49.7
    // days.
    SYSTEMTIME t {};
    GetLocalTime(&t);
    uint64_t v = ((uint64_t(t.wYear) * 12 + t.wMonth) * 31 + t.wDay) * 86400000ull + t.wHour * 3600000ull +
                 t.wMinute * 60000ull + t.wSecond * 1000ull + t.wMilliseconds;
    return uint32_t(v);
}

const char* ChkFAT::MediaName(uint8_t media)
{
    switch (media) {
    case 0xF0: return "5.25\" or 3.5\" HD floppy";
    case 0xF8: return "hard disk";
    case 0xF9: return "3,5\" 720k floppy 2s/80tr/9sec or 5.25\" 1.2M floppy 2s/80tr/15sec";
    case 0xFA: return "5.25\" 320k floppy 1s/80tr/8sec";
    case 0xFB: return "3.5\" 640k floppy 2s/80tr/8sec";
    case 0xFC: return "5.25\" 180k floppy 1s/40tr/9sec";
    case 0xFD: return "5.25\" 360k floppy 2s/40tr/9sec";
    case 0xFE: return "5.25\" 160k floppy 1s/40tr/8sec";
    case 0xFF: return "5.25\" 320k floppy 2s/40tr/8sec";
    default: return "undefined";
    }
}

// Reads sector 0, repairs or refuses it, and derives the layout that the other methods use: areas,
// cluster count and FAT width. Sizes are validated before they serve as divisors or factors.
// Changes collect in s and reach the disk near the end, apart from the rebuilt sector and the
// backup and FSINFO fields.
bool ChkFAT::ReadBoot()
{
    uint8_t s[512];
    if (!ReadBytes(0, 512, s)) return false;
    CDisk* disk = m_access->GetDisk();
    const uint64_t deviceBytes = disk->GetSectorCount() * disk->GetSectorSize();
    if (!IsPlausibleBoot(s)) {
        m_log->AddMessage("Seems the bootsector is invalid. Trying to rebuild it");
        if (!RebuildBoot(s)) return false;
        if (!m_interactive || m_log->AskYesNo("Do you want to write the rebuilt bootsector")) {
            m_log->AddMessage("-Writing the reconstructed boot sector to the disk");
            if (!WriteBytes(0, 512, s)) return false;
        } else {
            m_log->AddMessage("-Decided not to reconstruct the bootsector");
            // The rebuilt sector was refused, so s is loaded again and the checks below judge what
            // is really on the disk.
            if (!ReadBytes(0, 512, s)) return false;
        }
    }
    const uint32_t B = Le16(s + 11);
    if (B == 0) {
        m_log->AddMessage("Logical sector size is zero.");
        return false;
    }
    const uint64_t clusterBytes = uint64_t(B) * s[13];
    if (clusterBytes == 0) {
        m_log->AddMessage("Cluster size is zero.");
        return false;
    }
    if (s[16] == 0) {
        m_log->AddMessage("No FATs present!");
        return false;
    }
    if (s[16] > 32) {
        m_log->AddMessage("Too much FATs present (%d)", s[16]);
        return false;
    }
    // Fields that every size below depends on, refused before anything is
    // derived from them.
    if (!PowerOfTwo(B) || B < 512 || B > 32768) {
        m_log->AddMessage("Logical sector size (%u bytes) is not a power of two from 512 to 32768.", B);
        return false;
    }
    if (!PowerOfTwo(s[13])) {
        m_log->AddMessage("Sectors per cluster (%u) is not a power of two.", s[13]);
        return false;
    }
    // One sector per cluster at 32768 bytes passes, and so do two, giving exactly 65536. Four
    // would give 131072 and are refused.
    if (clusterBytes > 65536) {
        m_log->AddMessage("Cluster size (%llu bytes) is larger than 64 KiB.", (unsigned long long)clusterBytes);
        return false;
    }
    m_bps = B;
    m_clusterSize = uint32_t(clusterBytes);
    m_reserved = Le16(s + 14);

    const MediaRow expected = ExpectedMedia(deviceBytes / 512);
    bool changed = false;
    if (s[21] < 0xF0) {
        char q[128];
        std::snprintf(q, sizeof q, "Media ID (=0x%02x) invalid, should be 0x%02x", s[21], expected.media);
        m_log->AddMessage("%s", q);
        if (Ask({"Fix it", "Dont fix it"}, 1, q) == 1) {
            m_log->AddMessage("-Fixed boot sector media Id.");
            s[21] = expected.media;
            changed = true;
        } else {
            Left();
        }
    }
    m_media = s[21];
    uint16_t spt = Le16(s + 24), heads = Le16(s + 26);
    // Hard disk geometry varies, so any non-zero pair such as 63 sectors and 255 heads is accepted
    // there. Floppies have to match the table exactly, and Atari volumes skip the test.
    if (!m_atari && (expected.floppy || spt == 0 || heads == 0) && (spt != expected.spt || heads != expected.heads)) {
        char q[160];
        std::snprintf(q, sizeof q,
                      "Sectors per track and Heads invalid (SPT:0x%02x,Heads:0x%02x), Should be (SPT:0x%02x,Heads:0x%02x)",
                      spt, heads, expected.spt, expected.heads);
        m_log->AddMessage("%s", q);
        if (Ask({"Fix it", "Dont fix it"}, 1, q) == 1) {
            m_log->AddMessage("-Fixed boot sector Sectors per track/heads");
            Put16(s + 24, expected.spt);
            Put16(s + 26, expected.heads);
            spt = expected.spt;
            heads = expected.heads;
            changed = true;
        } else {
            Left();
        }
    }
    m_fats = s[16];
    uint64_t T = Le16(s + 19) ? Le16(s + 19) : Le32(s + 32);
    // Changes the sector total in s and in T together. The 16-bit field holds totals up to 65535;
    // a larger one goes to the 32-bit field and the other is set to zero. 70000 gives 0 at byte 19
    // and 70000 at byte 32.
    auto setTotal = [&](uint64_t t) {
        T = t;
        if (t <= 0xFFFF) {
            Put16(s + 19, uint32_t(t));
            Put32(s + 32, 0);
        } else {
            Put16(s + 19, 0);
            Put32(s + 32, uint32_t(std::min<uint64_t>(t, 0xFFFFFFFFu)));
        }
        changed = true;
    };
    if (deviceBytes < T * B) {
        char q[160];
        std::snprintf(q, sizeof q, "The volume uses more sectors (%llu) than available to it (%llu)",
                      (unsigned long long)T, (unsigned long long)(deviceBytes / B));
        m_log->AddMessage("%s", q);
        // An automatic run does not shrink the volume; it leaves the size alone and counts the
        // problem as left.
        if (m_interactive && Ask({"Reduce volume to the maximum available size", "Leave it as it is"}, 2, q) == 1) {
            m_log->AddMessage("-Reducing volume to %llu bytes (%llu sectors", (unsigned long long)deviceBytes,
                              (unsigned long long)(deviceBytes / B));
            setTotal(deviceBytes / B);
        } else {
            Left();
        }
    }
    // The 16-bit FAT length wins when it is set. FAT32 volumes keep it at zero and use the 32-bit
    // field at byte 36.
    const uint64_t F = Le16(s + 22) ? Le16(s + 22) : Le32(s + 36);
    m_fatStart = uint64_t(m_reserved) * B;
    m_rootStart = (uint64_t(m_reserved) + uint64_t(m_fats) * F) * B;
    m_rootEntries = Le16(s + 17);
    m_dataStart = m_rootStart;
    // The root directory is rounded up to whole logical sectors: 512 entries take 16384 bytes,
    // which is 32 sectors of 512. A FAT32 root in a cluster chain has no entries here and adds
    // nothing.
    if (m_rootEntries && B) m_dataStart += (uint64_t(m_rootEntries) * 32 + B - 1) / B * B;
    // Without this test the unsigned subtraction below would wrap around to a huge cluster count.
    if (m_dataStart >= T * B) {
        m_log->AddMessage("The data area starts at or past the end of the volume.");
        return false;
    }
    uint64_t clusters64 = (T * B - m_dataStart) / m_clusterSize;
    if (clusters64 == 0) {
        m_log->AddMessage("The volume has no data cluster.");
        return false;
    }
    m_rootCluster = 0;
    m_fsinfoStart = 0;
    m_freeClusters = -1;
    m_backupStart = 0;
    // A volume counts as FAT32 when the 16-bit FAT length is zero and the 32-bit one is not. The
    // cluster count then has no say in the type.
    const bool fat32 = !(Le16(s + 22) != 0 || Le32(s + 36) == 0);
    if (!fat32) {
        m_fatBits = clusters64 < 4085 ? 12 : 16;
        // On Atari volumes the cluster count does not settle the type. 16 bits are assumed unless
        // the table is too short for that many 16-bit entries or the volume has one of three
        // floppy sizes.
        if (m_atari) {
            m_fatBits = 16;
            if (F * B * 8 / 16 < clusters64 + 2 || T == 720 || T == 1440 || T == 2880) m_fatBits = 12;
        }
    } else {
        m_fatBits = 32;
        m_rootCluster = Le32(s + 44);
        if (m_rootCluster == 0 && m_rootEntries != 0) {
            m_log->AddMessage("Warning: FAT32 root dir not in cluster chain! Compability mode...");
        } else if (m_rootCluster == 0) {
            m_log->AddMessage("No root directory!");
            return false;
        } else if (m_rootEntries != 0) {
            m_log->AddMessage("Warning: FAT32 root dir is in a cluster chain, but ");
            m_log->AddMessage("a separate root dir area is defined. Cannot fix this");
            m_log->AddMessage("easily.");
        }
    }
    // A FAT32 entry is 32 bits wide but holds a 28-bit number. m_fatBits gives positions in the
    // table, m_effBits gives the masks for values.
    m_effBits = m_fatBits == 32 ? 28 : m_fatBits;
    m_fatSize = F * B;
    const uint32_t limit = m_fatBits == 12 ? kMaxFat12 : m_fatBits == 16 ? kMaxFat16 : kMaxFat32;
    // Entries 0 and 1 describe no cluster, hence the 2. A FAT16 table of 256 sectors of 512 bytes
    // has 65536 entries and serves 65534 clusters. The signed type lets a tiny table come out
    // negative, which then becomes 0.
    const int64_t q64 = int64_t(m_fatSize * 8 / m_fatBits) - 2;
    const uint64_t Q = q64 < 0 ? 0 : uint64_t(q64);
    if (Q < clusters64) {
        char q[160];
        std::snprintf(q, sizeof q, "File system has %llu clusters but only space for %llu FAT entries.",
                      (unsigned long long)clusters64, (unsigned long long)Q);
        m_log->AddMessage("%s", q);
        // Any answer but 1 ends the check, because clusters without a table entry cannot be
        // tracked. An automatic run takes that path too.
        if (Ask({"Reduce volume to the maximum possible size", "Leave it as it is"}, 2, q) == 1 && Q > 0) {
            clusters64 = Q;
            m_log->AddMessage("Reducing volume to %llu bytes as FAT does not heve enough entries for the remaining space",
                              (unsigned long long)(Q * m_clusterSize));
            setTotal((Q * m_clusterSize + m_dataStart) / B);
        } else {
            m_log->AddMessage("Aborting operation");
            return false;
        }
    }
    if (clusters64 > limit && m_fatBits != 32) {
        // More clusters than the type can number: the volume is handled up to the limit.
        clusters64 = limit + (m_fatBits == 16 ? 0 : 0);
    }
    if (clusters64 > kMaxFat32) clusters64 = kMaxFat32;
    m_clusters = uint32_t(clusters64);
    if (deviceBytes > m_dataStart) {
        // The room for clusters is limited three times: by the bytes on the device, by the entries
        // in the table and by the FAT type.
        uint64_t A = std::min<uint64_t>((deviceBytes - m_dataStart) / m_clusterSize, Q);
        A = std::min<uint64_t>(A, limit);
        if (T * B < deviceBytes && m_clusters < A) {
            m_log->AddMessage("Volume uses %llu bytes but there's available %llu bytes for it",
                              (unsigned long long)(T * B - m_dataStart), (unsigned long long)deviceBytes);
            m_log->AddMessage("Using %u FAT entries from a maximum total of %llu entries", m_clusters,
                              (unsigned long long)A);
            char q[160];
            std::snprintf(q, sizeof q, "Using up to %u FAT entries of %llu. Expand volume to use all the available space",
                          m_clusters, (unsigned long long)A);
            // The automatic answer is 1, so an unattended run enlarges the volume whenever the
            // device and the table have room.
            if (Ask({"Expand volume", "Keep it as it is"}, 1, q) == 2) {
                m_log->AddMessage("Leaving it as it is");
            } else {
                m_log->AddMessage("Expanding volume to use all available space");
                m_clusters = uint32_t(A);
                setTotal((A * m_clusterSize + m_dataStart) / B);
            }
        }
    }
    // The FAT copies must lie on the device; this bounds every table kept in memory.
    if (m_fatStart + uint64_t(m_fats) * m_fatSize > deviceBytes ||
        (uint64_t(m_clusters) + 2) * m_fatBits / 8 > m_fatSize + 8) {
        m_log->AddMessage("The FATs extend past the end of the device.");
        return false;
    }
    // Works out which of the two special sectors can be used. Sector 0 is the boot sector itself
    // and numbers from m_reserved on belong to the FATs, so neither will do, nor may both names
    // point at one sector.
    if (m_fatBits == 32) {
        // FSINFO and the backup count only inside the reserved area.
        uint32_t bk = Le16(s + 50), fi = Le16(s + 48);
        auto inReserved = [&](uint32_t n) { return n >= 1 && n < m_reserved; };
        if (bk != 0 && bk != 0xFFFF && (!inReserved(bk) || bk == fi)) {
            m_log->AddMessage("Backup boot sector number %u lies outside the reserved sectors; it is left alone.", bk);
            Left();
            bk = 0xFFFF;
        }
        if (fi != 0 && fi != 0xFFFF && (!inReserved(fi) || fi == Le16(s + 50))) {
            m_log->AddMessage("FSINFO sector number %u lies outside the reserved sectors; it is left alone.", fi);
            Left();
            fi = 0xFFFF;
        }
        // The helpers get a copy with unusable numbers shown as zero, so s and the disk keep the
        // original values.
        uint8_t work[512];
        std::memcpy(work, s, 512);
        // Field numbers that are not usable are seen as none, without touching them on disk.
        Put16(work + 50, bk == 0xFFFF ? 0 : bk);
        Put16(work + 48, fi == 0xFFFF ? 0 : fi);
        // These flags separate a field that is refused from one that is empty. A refused field
        // skips its helper; otherwise the helper would see zero and create a new sector over the
        // old setting.
        const bool bkUnusable = Le16(s + 50) != 0 && bk == 0xFFFF;
        const bool fiUnusable = Le16(s + 48) != 0 && fi == 0xFFFF;
        m_backupStart = uint64_t(Le16(work + 50)) * B;
        m_mirrorBoot = false;
        if (m_backupStart) {
            uint8_t b[512];
            if (!ReadBytes(m_backupStart, 512, b)) return false;
            uint8_t cur[512];
            if (!ReadBytes(0, 512, cur)) return false;
            // Mirroring begins only if both sectors are equal on the disk now. If they differ, the
            // backup stays as it is until CheckBackupBoot has dealt with it.
            m_mirrorBoot = std::memcmp(b, cur, 512) == 0;
        }
        // The backup comes before FSINFO because a new FSINFO sector must not be placed on the
        // backup.
        if (!bkUnusable && !CheckBackupBoot(work, B)) return false;
        if (!fiUnusable && !CheckFsInfo(work, B)) return false;
        if (!bkUnusable) Put16(s + 50, Le16(work + 50));
        if (!fiUnusable) Put16(s + 48, Le16(work + 48));
        if (!m_backupStart && Le16(work + 50)) m_backupStart = uint64_t(Le16(work + 50)) * B;
    }
    if (m_rootEntries == 0 && m_rootCluster == 0) {
        m_log->AddMessage("Root directory has zero size.");
        return false;
    }
    if (m_rootEntries % 16) {
        m_log->AddMessage("Root directory (%u entries) doesn't span an integral number of sectors.", m_rootEntries);
        return false;
    }
    if (!m_atari && (spt == 0 || heads == 0)) {
        m_log->AddMessage("Invalid disk format in boot sector.");
        return false;
    }
    // The data clusters run from 2 to m_clusters + 1, and a root cluster outside them would index
    // past the FAT table.
    if (m_rootCluster && (m_rootCluster < 2 || m_rootCluster > m_clusters + 1)) {
        m_log->AddMessage("Bad FAT32 root directory! (bad start cluster)");
        return false;
    }
    if (m_verbose) m_log->AddMessage("Checking we can access the last sector of the filesystem");
    const uint64_t last = (T & ~uint64_t(1));
    if (last >= 1) {
        const uint64_t lastSector = last - 1;
        if (!TestBytes(lastSector * B, B)) {
            m_log->AddMessage("Couldn't access the last sector (sector %llu of the volume", (unsigned long long)lastSector);
            if (!m_test) {
                char q[160];
                std::snprintf(q, sizeof q, "Couldn't access/read the last sector (sector %llu of the volume",
                              (unsigned long long)lastSector);
                if (m_interactive && Ask({"Search for bad sectors and mark them as bad", "Leave things as they are now"},
                                         2, q) == 1) {
                    // Check reads m_test after ReadBoot returns, so setting it here adds the bad
                    // cluster search to this same run.
                    m_test = true;
                    m_log->AddMessage("Will look for bad sectors and mark them as bad");
                } else {
                    if (!m_interactive)
                        m_log->AddMessage("It is suggested to run ChkDsk again with the \"Look for bad sectors\" options turned on");
                    Left();
                }
            }
        }
    }
    if (changed) {
        // Sector 0 carries the field changes made here on top of what was read.
        uint8_t cur[512];
        // The sector is read again because the helpers may have written the backup and FSINFO
        // numbers since s was loaded. Only the bytes for total sectors, media and geometry are
        // copied over, so those newer fields survive.
        if (!ReadBytes(0, 512, cur)) return false;
        for (int off : {19, 20, 21, 24, 25, 26, 27, 32, 33, 34, 35}) cur[off] = s[off];
        if (!WriteBytes(0, 512, cur)) return false;
    }
    if (m_verbose) DumpBoot(s, B);
    return true;
}

// Builds an empty but valid FSINFO sector. The free count 0xFFFFFFFF means unknown, which
// UpdateFree later sees as negative and replaces, and the search for free clusters is told to
// start at 2.
void ChkFAT::InitFsInfo(uint8_t* sector)
{
    std::memset(sector, 0, 512);
    Put32(sector, 0x41615252);
    Put32(sector + 484, 0x61417272);
    Put32(sector + 488, 0xFFFFFFFF);
    Put32(sector + 492, 2);
    Put16(sector + 510, 0xAA55);
}

// Creates a missing backup or compares an existing one with sector 0. Expects m_backupStart to
// match the field in boot, and puts the number of a new backup there for the caller. False means a
// failed read or write; a problem left alone still returns true.
bool ChkFAT::CheckBackupBoot(uint8_t* boot, uint32_t bps)
{
    if (Le16(boot + 50) == 0) {
        m_log->AddMessage("There is no backup boot sector.");
        if (m_reserved > 2) {
            int a = 1;
            if (m_interactive) a = Ask({"Create one", "Do without a backup"}, 1, "There is no backup boot sector");
            else m_log->AddMessage("-Auto-creating backup boot block.");
            if (a == 2) {
                m_log->AddMessage("-Didn't create a backup of the boot sector.");
                Left();
                return true;
            }
            const uint32_t fsinfo = Le16(boot + 48);
            uint32_t d;
            // Sector 6 is the customary place and is taken if it is reserved and free. Otherwise
            // the last reserved sector serves, or the one before it when FSINFO is there: with 4
            // reserved sectors and FSINFO in 3, the backup goes to 2.
            if (m_reserved >= 7 && fsinfo != 6) {
                d = 6;
            } else {
                d = m_reserved - 1;
                if (m_reserved == fsinfo + 1) --d;
            }
            if (d < 1) {
                m_log->AddMessage("And there is no space for creating one!");
                Left();
                return true;
            }
            m_backupStart = uint64_t(d) * bps;
            Put16(boot + 50, d);
            uint8_t cur[512];
            if (!ReadBytes(0, 512, cur)) return false;
            // The copy already contains its own sector number, so after the field is also written
            // to sector 0 the two are identical and mirroring can begin.
            Put16(cur + 50, d);
            if (!WriteBytes(m_backupStart, 512, cur)) return false;
            uint8_t f[2];
            Put16(f, d);
            if (!WriteBytes(50, 2, f)) return false;
            m_mirrorBoot = true;
            m_log->AddMessage("-Created backup of boot sector in sector %u", d);
        } else {
            m_log->AddMessage("And there is no space for creating one!");
            Left();
        }
        return true;
    }
    uint8_t cur[512], b[512];
    if (!ReadBytes(0, 512, cur) || !ReadBytes(m_backupStart, 512, b)) return false;
    if (std::memcmp(cur, b, 512) == 0) return true;
    m_log->AddMessage("There are differences between boot sector and its backup.");
    m_log->AddMessage("Differences: (offset:original/backup)  ");
    std::string line;
    for (int i = 0; i < 512; ++i) {
        if (cur[i] == b[i]) continue;
        char item[32];
        std::snprintf(item, sizeof item, "%s%d:%02x/%02x", line.empty() ? "" : ", ", i, cur[i], b[i]);
        line += item;
        // Breaks the list into several messages once a line has passed 60 characters.
        if (line.size() > 60) {
            m_log->AddMessage("%s", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) m_log->AddMessage("%s", line.c_str());
    // An automatic run chooses neither side: the difference is reported and counted as left, and
    // mirroring stays off.
    int a = 3;
    if (m_interactive)
        a = Ask({"Copy original to backup", "Copy backup to original", "No action"}, 3,
                "There are differences between boot sector and its backup.");
    else m_log->AddMessage("-Not automatically fixing this.");
    if (a == 1) {
        m_log->AddMessage("-Copied original to backup.");
        if (!WriteBytes(m_backupStart, 512, cur)) return false;
        m_mirrorBoot = true;
    } else if (a == 2) {
        m_log->AddMessage("-Copied backup to original.");
        // Mirroring is off while the backup is copied back, since the write would otherwise be
        // repeated onto the sector it came from.
        m_mirrorBoot = false;
        if (!WriteBytes(0, 512, b)) return false;
        m_mirrorBoot = true;
    } else {
        Left();
    }
    return true;
}

// Offers to create a missing FSINFO sector, checks its three signatures and loads the stored free
// count. On success m_fsinfoStart is zero when there is no usable sector, and UpdateFree then
// stores nothing.
bool ChkFAT::CheckFsInfo(uint8_t* boot, uint32_t bps)
{
    if (Le16(boot + 48) == 0) {
        m_log->AddMessage("No FSINFO sector");
        if (!m_interactive) {
            m_log->AddMessage("-Not automatically creating it.");
            Left();
            return true;
        }
        if (Ask({"Create one", "Do without FSINFO"}, 2, "No FSINFO sector") != 1) {
            Left();
            return true;
        }
        // Takes the first reserved sector after the boot sector that is not the backup. With the
        // backup in sector 6 this is sector 1.
        uint32_t i = 1;
        while (i < m_reserved && uint64_t(i) * bps == m_backupStart) ++i;
        if (i >= m_reserved) {
            m_log->AddMessage("No free reserved sector found -- no space for FSINFO sector!");
            Left();
            return true;
        }
        uint8_t fs[512];
        InitFsInfo(fs);
        if (!WriteBytes(uint64_t(i) * bps, 512, fs)) return false;
        Put16(boot + 48, i);
        uint8_t f[2];
        Put16(f, i);
        if (!WriteBytes(48, 2, f)) return false;
        // With mirroring on, the write to sector 0 has already updated the backup. Otherwise the
        // same two bytes are written there separately, leaving other differences alone.
        if (m_backupStart && !m_mirrorBoot && !WriteBytes(m_backupStart + 48, 2, f)) return false;
    }
    m_fsinfoStart = uint64_t(Le16(boot + 48)) * bps;
    uint8_t fs[512];
    if (!ReadBytes(m_fsinfoStart, 512, fs)) return false;
    const uint32_t s0 = Le32(fs), s1 = Le32(fs + 484);
    const uint16_t s2 = Le16(fs + 510);
    if (s0 != 0x41615252 || s1 != 0x61417272 || s2 != 0xAA55) {
        m_log->AddMessage("FSINFO sector has bad magic number(s):");
        if (s0 != 0x41615252) m_log->AddMessage(" Offset %d: 0x%08x != expected 0x%08x", 0, s0, 0x41615252u);
        if (s1 != 0x61417272) m_log->AddMessage(" Offset %d: 0x%08x != expected 0x%08x", 484, s1, 0x61417272u);
        if (s2 != 0xAA55) m_log->AddMessage(" Offset %d: 0x%04x != expected 0x%04x", 510, s2, 0xAA55u);
        int a = 1;
        if (m_interactive)
            a = Ask({"Correct", "Don't correct (FSINFO invalid then)"}, 1, "FSINFO sector has bad magic number(s):");
        else m_log->AddMessage("-Auto-correcting it.");
        if (a == 1) {
            // Correcting rewrites the whole sector, so the old free count is dropped and
            // UpdateFree sets a new one.
            InitFsInfo(fs);
            if (!WriteBytes(m_fsinfoStart, 512, fs)) return false;
        } else {
            m_fsinfoStart = 0;
            Left();
        }
    }
    // Read as signed, so the unknown mark 0xFFFFFFFF arrives as -1.
    if (m_fsinfoStart) m_freeClusters = int32_t(Le32(fs + 488));
    return true;
}

// Prints from both the sector bytes and the members, so it has to run after ReadBoot has settled
// the layout and made its changes in b.
void ChkFAT::DumpBoot(const uint8_t* b, uint32_t bps)
{
    m_log->AddMessage("Boot sector contents:");
    if (m_atari) m_log->AddMessage("Serial number 0x%x", unsigned(b[8] | (b[9] << 8) | (b[10] << 16)));
    else m_log->AddMessage("System ID \"%.8s\"", reinterpret_cast<const char*>(b + 3));
    m_log->AddMessage("Media byte 0x%02x (%s)", b[21], MediaName(b[21]));
    m_log->AddMessage("%10u bytes per logical sector", bps);
    m_log->AddMessage("%10u bytes per cluster", m_clusterSize);
    m_log->AddMessage("%10u reserved sector%s", m_reserved, m_reserved == 1 ? "" : "s");
    m_log->AddMessage("First FAT starts at byte %llu (sector %llu)", (unsigned long long)m_fatStart,
                      (unsigned long long)(m_fatStart / bps));
    m_log->AddMessage("%10u FATs, %u bit entries", m_fats, m_fatBits);
    m_log->AddMessage("%10llu bytes per FAT (= %llu sectors)", (unsigned long long)m_fatSize,
                      (unsigned long long)(m_fatSize / bps));
    if (m_rootCluster) {
        m_log->AddMessage("Root directory start at cluster %u (arbitrary size)", m_rootCluster);
    } else {
        m_log->AddMessage("Root directory starts at byte %llu (sector %llu)", (unsigned long long)m_rootStart,
                          (unsigned long long)(m_rootStart / bps));
        m_log->AddMessage("%10u root directory entries", m_rootEntries);
    }
    m_log->AddMessage("Data area starts at byte %llu (sector %llu)", (unsigned long long)m_dataStart,
                      (unsigned long long)(m_dataStart / bps));
    m_log->AddMessage("%10u data clusters (%llu bytes)", m_clusters,
                      (unsigned long long)(uint64_t(m_clusters) * m_clusterSize));
    m_log->AddMessage("%u sectors/track, %u heads", Le16(b + 24), Le16(b + 26));
    m_log->AddMessage("%10u hidden sectors", m_atari ? Le16(b + 28) : Le32(b + 28));
    m_log->AddMessage("%10u sectors total", Le16(b + 19) ? Le16(b + 19) : Le32(b + 32));
}

// Checks the type text, volume ID and label of the extended boot record. It depends on the root
// directory tree, so Check calls it after the scan and before the nodes are freed.
bool ChkFAT::CheckBootFields()
{
    uint8_t s[512];
    if (!ReadBytes(0, 512, s)) return false;
    // The extended record has the same shape for each type but starts at byte 36 for FAT12 and
    // FAT16 and at byte 64 for FAT32. The label at r + 7 is therefore at byte 43 or 71.
    uint8_t* r = s + (m_fatBits == 32 ? 64 : 36);
    // 0x29 marks a record that has ID, label and type text. Without it those bytes have no defined
    // meaning and are left alone.
    if (r[2] != 0x29) return true;
    bool changed = false;
    const char* expected = m_fatBits == 12 ? "FAT12   " : m_fatBits == 16 ? "FAT16   " : "FAT32   ";
    if (std::memcmp(r + 18, expected, 8) != 0 && std::memcmp(r + 18, "FAT     ", 8) != 0) {
        char q[160];
        std::snprintf(q, sizeof q, "File system type descriptor is invalid: '%.8s'. should be '%s'",
                      reinterpret_cast<const char*>(r + 18), expected);
        m_log->AddMessage("%s", q);
        if (Ask({"Fix it", "Leave it as it is"}, 1, q) == 1) {
            m_log->AddMessage("-Fixing it");
            std::memcpy(r + 18, expected, 8);
            changed = true;
        } else {
            Left();
        }
    }
    if (Le32(r + 3) == 0) {
        m_log->AddMessage("File system volume ID is zero. It shouldn't");
        if (Ask({"Fix it", "Leave it as it is"}, 1, "File system volume ID is zero. It shouldn't") == 1) {
            m_log->AddMessage("-Fixing it");
            Put32(r + 3, NewVolumeId());
            changed = true;
        } else {
            Left();
        }
    }
    DirNode* label = nullptr;
    for (DirNode* n = m_root.child; n; n = n->next) {
        if (n->entry[0] == 0xE5 || n->entry[0] == 0) continue;
        // A label has the volume bit and not the directory bit. Long name parts carry 0x0F, which
        // contains the volume bit too, so they have to be excluded.
        if ((n->entry[11] & 0x10) == 0 && (n->entry[11] & 0x08) && n->entry[11] != 0x0F) {
            label = n;
            break;
        }
    }
    char disk[12];
    // Both sides are compared as 11 raw bytes padded with spaces. A disk without a label entry
    // counts as "NO NAME", matching what the boot sector holds in that case.
    std::memcpy(disk, label ? reinterpret_cast<const char*>(label->entry) : "NO NAME    ", 11);
    disk[11] = 0;
    if (std::memcmp(disk, r + 7, 11) != 0) {
        char q[200];
        std::snprintf(q, sizeof q,
                      "Volume name on volume descriptor (%.11s) does not match the volume label name on disk (%.11s)",
                      reinterpret_cast<const char*>(r + 7), disk);
        m_log->AddMessage("%s", q);
        int a = Ask({"Change disk's volume name to match volume information",
                     "Change volume name information to match disk's volume name", "Remove volume name",
                     "Leave it as it is"},
                    2, q);
        if (a == 1) {
            m_log->AddMessage("-Setting volume disk name to '%.11s'", reinterpret_cast<const char*>(r + 7));
            // "NO NAME" in the boot sector stands for no label, so matching it means deleting the
            // entry rather than giving it that name.
            if (std::memcmp(r + 7, "NO NAME    ", 11) == 0) {
                if (label) {
                    if (!DeleteEntry(label)) return false;
                    // The node leaves the tree only after the entry has been deleted on disk, so a
                    // failed write does not leave the two out of step.
                    Unlink(label);
                }
            } else if (label) {
                uint8_t e[32];
                std::memcpy(e, label->entry, 32);
                std::memcpy(e, r + 7, 11);
                // The long name goes first, since it would no longer belong to the entry once the
                // short name changes.
                if (!DropLongName(label) || !WriteEntry(label, e)) return false;
            } else {
                uint8_t e[32];
                uint64_t off = AllocRootEntry(e, r + 7, true);
                if (!off) return false;
                e[11] = 0x08;
                if (!WriteBytes(off, 32, e)) return false;
            }
        } else if (a == 2) {
            m_log->AddMessage("-Setting volume disk name to '%.11s'", disk);
            std::memcpy(r + 7, disk, 11);
            changed = true;
        } else if (a == 3) {
            m_log->AddMessage("-Removing the volume name");
            if (label) {
                if (!DeleteEntry(label)) return false;
                Unlink(label);
            }
            if (std::memcmp(r + 7, "NO NAME    ", 11) != 0) {
                std::memcpy(r + 7, "NO NAME    ", 11);
                changed = true;
            }
        } else {
            m_log->AddMessage("-Leaving it as it is");
            Left();
        }
    }
    // The changes to type, ID and label go out in one write of the whole sector, which the mirror
    // passes on to the backup.
    if (changed && !WriteBytes(0, 512, s)) return false;
    return true;
}

// Returns the number of free clusters, or -2 if the summary could not be written. Needs m_fat, so
// it has to run before the queue is freed. The count is returned even when no FSINFO sector
// exists.
int64_t ChkFAT::UpdateFree()
{
    // The count is the number of free table entries as they now stand.
    int64_t free = 0;
    for (uint32_t c = 2; c < m_clusters + 2; ++c)
        if (m_fat[c].value == 0 || Classify(m_fat[c].value) == 0) ++free;
    if (!m_fsinfoStart) return free;
    if (m_verbose) m_log->AddMessage("Checking free cluster summary.");
    bool set = false;
    char q[128];
    if (int32_t(m_freeClusters) < 0) {
        std::snprintf(q, sizeof q, "Free cluster summary uninitialized (should be %lld)", (long long)free);
        m_log->AddMessage("%s", q);
        if (Ask({"Set it", "Leave it uninitialized"}, 1, q) == 1) {
            m_log->AddMessage("-Setting it.");
            set = true;
        } else {
            Left();
        }
    } else if (m_freeClusters != free) {
        std::snprintf(q, sizeof q, "Free cluster summary wrong (%lld vs. really %lld)", (long long)m_freeClusters,
                      (long long)free);
        m_log->AddMessage("%s", q);
        if (Ask({"Correct", "Don't correct"}, 1, q) == 1) {
            m_log->AddMessage("-Correcting it.");
            set = true;
        } else {
            Left();
        }
    }
    if (set) {
        m_freeClusters = free;
        uint8_t b[4];
        Put32(b, uint32_t(free));
        if (!WriteBytes(m_fsinfoStart + 488, 4, b)) return -2;
    }
    return free;
}

// ---- FAT tables ----

uint32_t ChkFAT::EndMark() const
{
    const uint32_t M = ((1u << m_effBits) - 1) & ~0xFu;
    return m_atari ? (M | 0xFFF) : (M | 0xFF8);
}

uint32_t ChkFAT::BadMark() const { return (((1u << m_effBits) - 1) & ~0xFu) | 0xFF7; }

// Entry 0 repeats the media byte below leading ones: media 0xF8 gives 0xFF8, 0xFFF8 or 0x0FFFFFF8.
// m_media has to be set by ReadBoot before this is used.
uint32_t ChkFAT::ExpectedFirst() const { return (((1u << m_effBits) - 1) & ~0xFu) | m_media; }

// Turns a raw entry into one form for each width: -1 for a chain end, -2 for bad, otherwise the
// number itself, where 0 is free. On FAT16, 0xFFF7 gives -2 and 0xFFFF gives -1. The top four bits
// of a FAT32 entry are ignored, so 0xF0000005 gives 5.
int32_t ChkFAT::Classify(uint32_t raw) const
{
    const uint32_t mask = (1u << m_effBits) - 1;
    const uint32_t v = raw & mask;
    const uint32_t M = mask & ~0xFu;
    if (m_atari ? (v >= (M | 0xFF0) && v <= (M | 0xFF7)) : v == (M | 0xFF7)) return -2;
    if (v >= (M | 0xFF8)) return -1;
    return int32_t(v);
}

uint32_t ChkFAT::RawImageEntry(uint32_t c, const uint8_t* image) const
{
    switch (m_fatBits) {
    case 12: {
        // Two 12-bit entries share three bytes. Entry 2 is the low 12 bits of the word at byte 3,
        // and entry 3 the high 12 bits of the word at byte 4. Two bytes are read, so the image
        // needs room after its last entry.
        const uint8_t* p = image + uint64_t(c) * 3 / 2;
        uint32_t w = p[0] | (p[1] << 8);
        return (c & 1) ? (w >> 4) : (w & 0xFFF);
    }
    case 16: return Le16(image + uint64_t(c) * 2);
    default: return Le32(image + uint64_t(c) * 4);
    }
}

// Changes an image in memory only. Accepts -1 and -2 as Classify returns them and writes the
// matching marks.
void ChkFAT::SetImageEntry(uint32_t c, int32_t value, uint8_t* image) const
{
    uint32_t v = value == -1 ? EndMark() : value == -2 ? BadMark() : uint32_t(value);
    switch (m_fatBits) {
    case 12: {
        uint8_t* p = image + uint64_t(c) * 3 / 2;
        v &= 0xFFF;
        if (c & 1) {
            // Only half of this byte belongs to an odd entry, and the other half is kept for its
            // neighbour. Writing 0x123 to entry 3 puts 3 in the high half of byte 4 and 0x12 in
            // byte 5.
            p[0] = uint8_t((p[0] & 0x0F) | ((v & 0x0F) << 4));
            p[1] = uint8_t(v >> 4);
        } else {
            p[0] = uint8_t(v);
            p[1] = uint8_t((p[1] & 0xF0) | (v >> 8));
        }
        break;
    }
    case 16: Put16(image + uint64_t(c) * 2, v); break;
    // The top four bits of a FAT32 entry are reserved, so they are carried over from the old
    // value.
    default: Put32(image + uint64_t(c) * 4, (Le32(image + uint64_t(c) * 4) & 0xF0000000u) | (v & 0x0FFFFFFF));
    }
}

int32_t ChkFAT::FatValue(uint32_t c) const { return Classify(m_fat[c].value); }

// For following chains. A bad cluster inside a chain is reported as an internal error, because
// callers are expected to have ruled it out.
int32_t ChkFAT::NextCluster(uint32_t c)
{
    const int32_t v = FatValue(c);
    if (v == -2) {
        m_log->AddMessage("Internal error: next_cluster on bad cluster");
        return -2;
    }
    return v;
}

bool ChkFAT::IsBadCluster(uint32_t c) const { return FatValue(c) == -2; }
bool ChkFAT::IsFree(uint32_t c) const { return FatValue(c) == 0; }
// A null owner means that no file or directory has claimed the cluster. FixBad and ReclaimFree
// base their decisions on this.
ChkFAT::DirNode* ChkFAT::GetOwner(uint32_t c) const { return m_fat[c].owner; }
void ChkFAT::SetOwner(uint32_t c, DirNode* node) { m_fat[c].owner = node; }

// Sets one entry in memory and in each FAT copy on disk. Value is a cluster number, 0 for free, -1
// for end or -2 for bad. The memory changes first, so after a false result it can be ahead of the
// disk and the run should stop.
bool ChkFAT::SetFat(uint32_t c, int32_t value)
{
    if (c < 2 || c > m_clusters + 1) return false;
    uint32_t v = value == -1 ? EndMark() : value == -2 ? BadMark() : uint32_t(value);
    if (m_fatBits == 32) v = (m_fat[c].value & 0xF0000000u) | (v & 0x0FFFFFFF);
    m_fat[c].value = v;
    // Free and bad clusters belong to nobody, so the owner goes with the old value. Linking or
    // ending a chain keeps the owner.
    if (value == 0 || value == -2) m_fat[c].owner = nullptr;
    uint8_t b[4];
    uint64_t off;
    uint32_t n;
    switch (m_fatBits) {
    case 12: {
        off = uint64_t(c) * 3 / 2;
        n = 2;
        if (c & 1) {
            // A 12-bit entry shares a byte with its neighbour, whose half comes from m_fat and not
            // from the disk. The whole table has to be loaded before the first call.
            b[0] = uint8_t(((m_fat[c - 1].value >> 8) & 0x0F) | ((v & 0x0F) << 4));
            b[1] = uint8_t(v >> 4);
        } else {
            // The last cluster has no entry after it in memory, so zero fills the other half of
            // the byte.
            const uint32_t nextValue = c + 1 <= m_clusters + 1 ? m_fat[c + 1].value : 0;
            b[0] = uint8_t(v);
            b[1] = uint8_t(((v >> 8) & 0x0F) | ((nextValue & 0x0F) << 4));
        }
        break;
    }
    case 16:
        off = uint64_t(c) * 2;
        n = 2;
        Put16(b, v);
        break;
    default:
        off = uint64_t(c) * 4;
        n = 4;
        Put32(b, v);
    }
    for (uint32_t i = 0; i < m_fats; ++i)
        if (!WriteBytes(m_fatStart + uint64_t(i) * m_fatSize + off, n, b)) return false;
    return true;
}

// Loads the FAT copies, settles on one of them or on a reconstruction, makes the copies on disk
// equal and builds m_fat and m_visit. Links out of range are then turned into chain ends. The
// images are temporary and freed on each way out; the two tables live in the queue.
bool ChkFAT::ReadFat()
{
    // Only the part of the table that describes existing clusters is handled. 2849 FAT12 entries
    // take 4273.5 bytes, so one is added to the rounded-down 4273.
    const uint64_t imageBytes64 = (uint64_t(m_clusters) + 2) * m_fatBits / 8 + ((m_fatBits == 12) ? 1 : 0);
    const uint32_t imageBytes = uint32_t(std::min<uint64_t>(imageBytes64, m_fatSize));
    const uint32_t total = m_clusters + 2;
    std::vector<uint8_t*> copies(m_fats, nullptr);
    uint8_t* marks = nullptr;
    uint8_t* rebuilt = nullptr;
    auto freeAll = [&]() {
        for (uint8_t* p : copies) std::free(p);
        std::free(marks);
        std::free(rebuilt);
    };
    // A FAT12 image reads one byte past the last entry; it is kept zeroed.
    const size_t alloc = size_t(imageBytes) + 2;
    for (uint32_t i = 0; i < m_fats; ++i) {
        if (Aborted()) {
            freeAll();
            return false;
        }
        copies[i] = static_cast<uint8_t*>(Alloc(alloc));
        if (!copies[i]) {
            freeAll();
            return false;
        }
        copies[i][imageBytes] = copies[i][imageBytes + 1] = 0;
        if (!ReadBytes(m_fatStart + uint64_t(i) * m_fatSize, imageBytes, copies[i])) {
            freeAll();
            return false;
        }
    }
    marks = static_cast<uint8_t*>(Alloc(total));
    rebuilt = static_cast<uint8_t*>(Alloc(alloc));
    if (!marks || !rebuilt) {
        freeAll();
        return false;
    }
    std::memset(rebuilt, 0, alloc);
    // With a single FAT this stays true, so the vote below runs only when there are at least two
    // copies.
    bool identical = true;
    for (uint32_t i = 1; i < m_fats && identical; ++i)
        identical = std::memcmp(copies[0], copies[i], imageBytes) == 0;

    const uint32_t expectedFirst = ExpectedFirst();
    // Entries 0 and 1 hold the media byte and flags rather than links, so they are compared as raw
    // values.
    auto classifyAt = [&](uint32_t c, const uint8_t* img) -> int64_t {
        const uint32_t raw = RawImageEntry(c, img);
        if (c < 2) return raw;
        return Classify(raw);
    };
    const uint8_t* used = copies[0];
    if (!identical) {
        // Reconstruction by a vote among the copies.
        std::vector<uint32_t> copyErrors(m_fats, 0);
        std::vector<int64_t> values(m_fats);
        std::vector<uint32_t> votes(m_fats);
        std::vector<uint32_t> reps(m_fats);
        // Each entry is decided on its own. Valid links vote; end and bad marks are only
        // remembered; free entries do not count. So a copy saying 7 beats one saying end of chain,
        // and an entry that is free in all copies stays free.
        for (uint32_t c = 0; c < total; ++c) {
            if ((c & 0xFFFF) == 0 && Aborted()) {
                freeAll();
                return false;
            }
            int32_t smallestNeg = 0;
            uint32_t distinct = 0;
            for (uint32_t i = 0; i < m_fats; ++i) {
                const int64_t v = classifyAt(c, copies[i]);
                if (c == 0 && (uint32_t(v) & ((1u << m_effBits) - 1)) != expectedFirst) ++copyErrors[i];
                if (c >= 2 && v < 0) {
                    // Used only if no copy has a valid link. Since -2 is smaller than -1, a bad
                    // mark wins over a chain end.
                    if (v < smallestNeg) smallestNeg = int32_t(v);
                    continue;
                }
                if (c < 2 || (v >= 2 && v <= int64_t(m_clusters) + 1)) {
                    uint32_t k = 0;
                    while (k < distinct && values[k] != v) ++k;
                    if (k == distinct) {
                        values[k] = v;
                        votes[k] = 0;
                        reps[k] = i;
                        ++distinct;
                    } else if (copyErrors[i] < copyErrors[reps[k]]) {
                        reps[k] = i;
                    }
                    ++votes[k];
                } else if (v > int64_t(m_clusters) + 1) {
                    // A link past the last cluster gets no vote and lowers the standing of the
                    // copy for the entries that follow.
                    ++copyErrors[i];
                }
            }
            int32_t result = 0;
            if (distinct) {
                uint32_t best = 0;
                for (uint32_t k = 1; k < distinct; ++k) {
                    if (votes[k] > votes[best] ||
                        (votes[k] == votes[best] && copyErrors[reps[k]] < copyErrors[reps[best]]))
                        best = k;
                }
                result = int32_t(values[best]);
                if (votes[best] == 1 && m_fats > 1 && c >= 2) {
                    // Only worth a note where the copies disagree.
                    bool differ = false;
                    for (uint32_t i = 1; i < m_fats && !differ; ++i)
                        differ = RawImageEntry(c, copies[i]) != RawImageEntry(c, copies[0]);
                    if (differ) m_log->AddMessage("Cluster %u, reconstructed value: 0x%x", c, uint32_t(result));
                }
                if (c < 2) {
                    // Records 0 and 1 are taken raw.
                    uint32_t raw = uint32_t(values[best]);
                    if (m_fatBits == 32) Put32(rebuilt + c * 4, raw);
                    else if (m_fatBits == 16) Put16(rebuilt + c * 2, raw);
                    else SetImageEntry(c, int32_t(raw), rebuilt);
                    continue;
                }
            } else if (smallestNeg) {
                result = smallestNeg;
            }
            SetImageEntry(c, result, rebuilt);
        }
        // The media entry is not left to the vote; the reconstruction gets the value derived from
        // the boot sector.
        SetImageEntry(0, int32_t(expectedFirst), rebuilt);

        // Statistics of every copy and of the reconstruction (last).
        struct Stats {
            uint32_t errors = 0, entries = 0;
            bool mediaValid = false;
        };
        std::vector<Stats> stats(m_fats + 1);
        for (uint32_t t = 0; t <= m_fats; ++t) {
            const uint8_t* img = t < m_fats ? copies[t] : rebuilt;
            Stats& st = stats[t];
            // The marks are shared by the images in turn, so they are cleared before each one is
            // judged.
            std::memset(marks, 0, total);
            const bool media = (RawImageEntry(0, img) & ((1u << m_effBits) - 1)) == (expectedFirst & ((1u << m_effBits) - 1));
            if (!media) ++st.errors;
            st.mediaValid = media;
            enum : uint8_t { kTarget = 1, kWalked = 2, kStart = 4 };
            for (uint32_t c = 2; c < total; ++c) {
                const int32_t v = Classify(RawImageEntry(c, img));
                if (v >= 2 && uint32_t(v) <= m_clusters + 1) {
                    ++st.entries;
                    // A second link to the same cluster means two chains run into each other, and
                    // that counts as an error.
                    if (marks[v] & kTarget) ++st.errors;
                    marks[v] |= kTarget;
                    // Follows the chain from a target that has not been walked yet. Ending in a
                    // free, bad or out-of-range entry is a fault, as is meeting a walked cluster
                    // that is not a start. For 2 to 3 to 4 to end, one walk from 3 covers 4 as
                    // well.
                    if (!(marks[v] & kWalked)) {
                        marks[v] |= kStart;
                        uint32_t cur = uint32_t(v);
                        bool fault = true;
                        // The step limit guarantees an end even if the links run in a circle.
                        for (uint32_t steps = 0; steps < total; ++steps) {
                            marks[cur] |= kWalked;
                            const int32_t n = Classify(RawImageEntry(cur, img));
                            if (n == -1) {
                                fault = false;
                                break;
                            }
                            if (n <= 1 || uint32_t(n) > m_clusters + 1) break;
                            // Meeting a start ends the walk without a fault, since a walk from
                            // there has its own verdict. With 4 to 3 to 2 to end, 2 is walked
                            // first and the later walk from 3 stops on reaching it.
                            if (marks[n] & kStart) {
                                marks[n] |= kWalked;
                                fault = false;
                                break;
                            }
                            if (marks[n] & kWalked) break;
                            cur = uint32_t(n);
                        }
                        if (fault) ++st.errors;
                    }
                } else if (v == -1) {
                    ++st.entries;
                } else if (v == 1 || (v > 1 && uint32_t(v) > m_clusters + 1)) {
                    ++st.errors;
                }
            }
        }
        uint32_t best = 0;
        for (uint32_t t = 1; t <= m_fats; ++t) {
            // Fewest errors win, then most entries in use. Full ties keep the earlier image, so
            // the reconstruction, which comes last, is chosen only when it is strictly better than
            // the copies.
            if (stats[t].errors < stats[best].errors ||
                (stats[t].errors == stats[best].errors && stats[t].entries > stats[best].entries))
                best = t;
        }
        const Stats& rs = stats[m_fats];
        if (m_interactive) {
            m_log->SetQuestion("%s", "FATs are different - Select action");
            m_log->AddOption("%s", "Abort changes");
            m_log->AddOption("Use reconstructed FAT (detected errors:%u, mediaID valid:%s, entries:%u)", rs.errors,
                             rs.mediaValid ? "Yes" : "No", rs.entries);
            for (uint32_t i = 0; i < m_fats; ++i)
                m_log->AddOption("Use FAT%u (detected errors:%u, mediaID valid:%s, entries:%u)", i + 1,
                                 stats[i].errors, stats[i].mediaValid ? "Yes" : "No", stats[i].entries);
            const int a = m_log->AskOption();
            if (a == 2) {
                m_log->AddMessage("Using rebuilt FAT");
                used = rebuilt;
            } else if (a >= 3 && uint32_t(a) <= m_fats + 2) {
                m_log->AddMessage("Using FAT%d as the good one", a - 2);
                uint8_t* chosen = copies[a - 3];
                used = chosen;
                const uint32_t first = RawImageEntry(0, chosen);
                if ((first & ((1u << m_effBits) - 1)) != (expectedFirst & ((1u << m_effBits) - 1))) {
                    m_log->AddMessage("The Media ID stored in that FATs is invalid (=0x%6x)", first);
                    char q[96];
                    std::snprintf(q, sizeof q, "The Media ID stored in that FAT is invalid (=0x%6x)", first);
                    if (Ask({"Fix it", "Dont fix it"}, 1, q) == 1) {
                        m_log->AddMessage("-Setting the MediaID to 0x%02x", m_media);
                        SetImageEntry(0, int32_t(expectedFirst), chosen);
                    } else {
                        m_log->AddMessage("-Leaving it as it is");
                        Left();
                    }
                }
            } else {
                m_log->AddMessage("Aborted");
                freeAll();
                return false;
            }
        } else {
            for (uint32_t i = 0; i < m_fats; ++i)
                m_log->AddMessage("FAT%u: (detected errors:%u, mediaID valid:%s, entries:%u)", i + 1,
                                  stats[i].errors, stats[i].mediaValid ? "Yes" : "No", stats[i].entries);
            m_log->AddMessage("Reconstructed FAT: (detected errors:%u, mediaID valid:%s, entries:%u)", rs.errors,
                              rs.mediaValid ? "Yes" : "No", rs.entries);
            if (best < m_fats) {
                m_log->AddMessage("-Using FAT%u", best + 1);
                used = copies[best];
            } else {
                m_log->AddMessage("-Using reconstructed FAT");
                used = rebuilt;
            }
        }
        // The chosen image goes to each copy, including the one it came from. Bytes after the last
        // cluster's entry are not touched.
        for (uint32_t i = 0; i < m_fats; ++i) {
            if (!WriteBytes(m_fatStart + uint64_t(i) * m_fatSize, imageBytes, used)) {
                freeAll();
                return false;
            }
        }
    } else {
        const uint32_t first = RawImageEntry(0, copies[0]);
        const uint32_t mask = (1u << m_effBits) - 1;
        if ((first & mask) != (expectedFirst & mask)) {
            char q[96];
            std::snprintf(q, sizeof q, "The Media IDs stored in the FATs are invalid (=0x%6x)", first);
            m_log->AddMessage("%s", q);
            if (Ask({"Fix it", "Dont fix it"}, 1, q) == 1) {
                m_log->AddMessage("-Fixing media ID of FATs");
                for (uint32_t i = 0; i < m_fats; ++i) {
                    SetImageEntry(0, int32_t(expectedFirst), copies[i]);
                    // Two bytes cover the first entry of FAT12 and FAT16. For FAT12 the second
                    // byte also holds half of entry 1, which SetImageEntry has preserved.
                    const uint32_t n = m_fatBits == 32 ? 4 : 2;
                    if (!WriteBytes(m_fatStart + uint64_t(i) * m_fatSize, n, copies[i])) {
                        freeAll();
                        return false;
                    }
                }
            } else {
                Left();
            }
        }
    }
    // The queue returns zeroed memory, so the clusters begin without owners and without visit
    // marks.
    m_fat = static_cast<FatEntry*>(m_queue.Alloc(sizeof(FatEntry) * size_t(total)));
    m_visit = static_cast<uint32_t*>(m_queue.Alloc(sizeof(uint32_t) * size_t(total)));
    if (!m_fat || !m_visit) {
        m_log->AddMessage("FATAL ERROR: Not enough memory");
        freeAll();
        return false;
    }
    m_walkId = 0;
    // The values are copied while the images still exist, because used points into them.
    for (uint32_t c = 0; c < total; ++c) m_fat[c].value = RawImageEntry(c, used);
    freeAll();
    // A separate loop, because SetFat needs its FAT12 neighbours in memory already. Afterwards an
    // entry is free, bad, an end or a link from 2 to m_clusters + 1, so later code can use a link
    // as an index.
    for (uint32_t c = 2; c < total; ++c) {
        const int32_t v = FatValue(c);
        if (v > 0 && uint32_t(v) > m_clusters + 1) {
            m_log->AddMessage("Cluster %u out of range (%d > %u). Setting to EOF.", c - 2, v, m_clusters + 1);
            if (!SetFat(c, -1)) return false;
        } else if (v == 1) {
            m_log->AddMessage("Cluster %u out of range (==1). Setting to EOF.", c - 2);
            if (!SetFat(c, -1)) return false;
        }
    }
    return true;
}

// Tests the clusters that no file owns and marks the unreadable ones bad, so they will not be
// handed out. Relies on the owners set by the directory scan. False means an abort or a failed FAT
// write.
bool ChkFAT::FixBad()
{
    if (m_verbose) m_log->AddMessage("Checking for bad clusters.");
    m_log->BeginStage("Checking for bad clusters", int32_t(std::min<uint64_t>(uint64_t(m_clusters) + 2, INT32_MAX)));
    for (uint32_t c = 2; c < m_clusters + 2; ++c) {
        // Clusters in use are skipped here: SetFat would clear their owner and break the chain
        // they belong to.
        if (GetOwner(c) || IsBadCluster(c)) continue;
        m_log->SetProgress(int32_t(c));
        if (Aborted()) {
            m_log->EndStage();
            return false;
        }
        // TestBytes first tries to revive the cluster by zeroing its unreadable sectors. The mark
        // is set only if that fails.
        if (!TestBytes(ClusterStart(c), m_clusterSize)) {
            m_log->AddMessage("Cluster %u is unreadable.", c);
            if (!SetFat(c, -2)) {
                m_log->EndStage();
                return false;
            }
        }
    }
    m_log->EndStage();
    return true;
}

// Frees clusters that the FAT shows as used but no file or directory claims. It has to follow a
// complete directory scan, since without owners each used cluster would look lost. Bad marks are
// kept, and the contents of the clusters are not saved.
bool ChkFAT::ReclaimFree()
{
    m_log->AddMessage("Checking for unused clusters.");
    uint32_t count = 0;
    for (uint32_t c = 2; c < m_clusters + 2; ++c) {
        if (GetOwner(c) || IsFree(c) || IsBadCluster(c)) continue;
        // Each cluster is written to the FAT copies at once, so a failure leaves the earlier ones
        // freed and the rest as they were.
        if (!SetFat(c, 0)) return false;
        ++count;
    }
    if (count > 0)
        m_log->AddMessage("Reclaimed %u unused cluster%s (%llu bytes).", count, count == 1 ? "" : "s",
                          (unsigned long long)count * m_clusterSize);
    return true;
}
