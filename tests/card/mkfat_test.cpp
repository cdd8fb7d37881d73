// The FAT formatter on a table of sizes and choices; what it writes is
// checked by fsck.fat.
#include <gtest/gtest.h>

#include <cstring>

#include "CardTestUtil.h"
#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/MkFAT.h"
#include "common/TestDirs.h"

using namespace card_test;
namespace fs = std::filesystem;

namespace {

// Formats volumes with MkFAT and judges the result from the bytes that reach the image or the
// memory disk. The table test queues the format in FsAccess, commits or drops it through Close
// according to the result of Format, and then reads the boot sector, the start of the FAT and, on
// FAT32, the sectors behind them. The boot message test calls Plan without a device and looks at
// the boot sector held in memory. The bad block test formats a disk with one unreadable sector and
// follows it to its FAT entry.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }

struct Choice {
    const char* name;
    uint64_t blocks;
    uint8_t fat = 0;
    int32_t spc = 0, reserved = 0, root = 0, backup = 0, fats = 0, sectorSize = 0;
    const char* label = "TEST";
    // Expected: 0 for a refusal.
    uint8_t fatOut = 0;
    uint32_t spcOut = 0, rootOut = 0, reservedOut = 0, backupOut = 0;
    uint8_t media = 0;
    const char* message = nullptr;
};

} // namespace

TEST(MkFAT, SizesAndChoices)
{
    const Choice cases[] = {
        {"floppy 1.44M", 2880, 0, 0, 0, 0, 0, 0, 0, nullptr, 12, 1, 224, 1, 0, 0xF0},
        {"floppy 720K", 1440, 0, 0, 0, 0, 0, 0, 0, "FLOPPY", 12, 2, 112, 1, 0, 0xF9},
        {"open choice 10M", 20480, 0, 0, 0, 0, 0, 0, 0, "TEST", 16, 4, 512, 1, 0, 0xF8},
        {"FAT16 named 64M", 131072, 16, 0, 0, 512, 0, 2, 512, "KESTRA", 16, 4, 512, 1, 0, 0xF8},
        {"FAT16 one FAT, 8 spc", 100000, 16, 8, 4, 256, 0, 1, 0, "TEST", 16, 8, 256, 4, 0, 0xF8},
        {"FAT32 named 600M", 1228800, 32, 0, 0, 0, 0, 0, 0, "BIG", 32, 8, 0, 32, 6, 0xF8},
        {"FAT32 4 reserved", 1228800, 32, 0, 4, 0, 0, 0, 0, "BIG", 32, 8, 0, 4, 3, 0xF8},
        {"FAT32 explicit backup", 1228800, 32, 0, 16, 0, 9, 0, 0, "BIG", 32, 8, 0, 16, 9, 0xF8},
        {"FAT16 named, too few clusters", 8192, 16, 4, 0, 0, 0, 0, 0, "T", 0, 0, 0, 0, 0, 0,
         "WARNING: Not enough clusters for a 16 bit FAT:"},
        {"FAT32 one reserved", 1228800, 32, 0, 1, 0, 0, 0, 0, "T", 0, 0, 0, 0, 0, 0,
         "On FAT32 at least 2 reserved sectors are needed."},
        {"backup not reserved", 1228800, 32, 0, 8, 0, 8, 0, 0, "T", 0, 0, 0, 0, 0, 0,
         "Backup boot sector must be a reserved sector"},
        {"backup at 1", 1228800, 32, 0, 8, 0, 1, 0, 0, "T", 0, 0, 0, 0, 0, 0, "Bad location for backup boot sector : 1"},
        {"bad type", 20480, 13, 0, 0, 0, 0, 0, 0, "T", 0, 0, 0, 0, 0, 0, "Bad FAT type : FAT13?"},
        {"bad cluster size", 20480, 0, 3, 0, 0, 0, 0, 0, "T", 0, 0, 0, 0, 0, 0, "Bad number of sectors per cluster : 3"},
        {"bad root", 20480, 0, 0, 0, 8, 0, 0, 0, "T", 0, 0, 0, 0, 0, 0, "Bad number of root directory entries : 8"},
        {"bad sector size", 20480, 0, 0, 0, 0, 0, 0, 1000, "T", 0, 0, 0, 0, 0, 0, "Bad logical sector size : 1000"},
        {"bad FAT count", 20480, 0, 0, 0, 0, 0, 5, 0, "T", 0, 0, 0, 0, 0, 0, "Bad number of FATs : 5"},
        {"too small", 40, 0, 0, 0, 0, 0, 0, 0, "T", 0, 0, 0, 0, 0, 0, "Too few blocks for viable file system"},
    };
    const bool haveFsck = HaveTool("fsck.fat");
    for (const Choice& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_common::ScratchDir("card_mkfat", c.name);
        const fs::path image = dir / "vol.img";
        MakeImage(image, c.blocks);
        // Taken before the format, so that a refusal can be shown to have left the image as it
        // was.
        const std::string empty = Fingerprint(image);
        ImageDisks disks({image}, dir);
        CNTRawDisk disk;
        ASSERT_TRUE(disk.Open(128));
        FsAccess fsa;
        ASSERT_TRUE(fsa.Open(&disk, false, false));
        RecordingLog log;
        MkFAT mk;
        const bool ok = mk.Format(&fsa, &log, c.sectorSize, c.spc, c.reserved, c.fat, c.fats, c.root, c.backup,
                                  c.label, 0x12345678, nullptr, false, false, nullptr);
        // The format was queued, so this Close decides its fate: true writes it to the image,
        // false drops it. The image must not be read for results before this point.
        ASSERT_TRUE(fsa.Close(ok));
        disk.Close();
        // A refusal needs its own message in the log as well as the false result, so a row cannot
        // pass by failing for another reason.
        if (!c.fatOut) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(log.Has(c.message)) << log.All();
            EXPECT_EQ(Fingerprint(image), empty) << "a refused format writes nothing";
            continue;
        }
        ASSERT_TRUE(ok) << log.All();
        const std::string boot = ReadAt(image, 0, 512);
        const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
        EXPECT_EQ(mk.GetFatSize(), c.fatOut);
        EXPECT_EQ(b[13], c.spcOut);
        EXPECT_EQ(Le16(b + 17), c.rootOut);
        EXPECT_EQ(Le16(b + 14), c.reservedOut);
        EXPECT_EQ(b[21], c.media);
        EXPECT_TRUE(IsFATBootSector(b));
        // The backup must equal the boot sector byte for byte. The free count at 0x1E8 of sector 1
        // is one less than the cluster count because the FAT32 root directory takes a cluster of
        // its own.
        if (c.fatOut == 32) {
            EXPECT_EQ(Le16(b + 50), c.backupOut);
            EXPECT_EQ(ReadAt(image, uint64_t(c.backupOut) * 512, 512), boot);
            const std::string info = ReadAt(image, 512, 512);
            const auto* in = reinterpret_cast<const uint8_t*>(info.data());
            EXPECT_EQ(Le32(in + 0x1E8), mk.GetClusters() - 1);
            EXPECT_EQ(std::memcmp(b + 82, "FAT32   ", 8), 0);
        }
        // The floppy geometry must multiply out to the size: 18 sectors per track, 2 heads and 80
        // tracks make 2880.
        if (c.blocks == 2880) {
            EXPECT_EQ(Le16(b + 24), 18u);
            EXPECT_EQ(Le16(b + 26), 2u);
        }
        const std::string fat = ReadAt(image, uint64_t(mk.GetReservedSectors()) * 512, 4);
        if (c.fatOut == 16) {
            EXPECT_EQ(fat, "\xF8\xFF\xFF\xFF");
        }
        // FAT12 packs its first two entries into three bytes. With media byte 0xF0 they are 0xFF0
        // and 0xFFF, stored as F0 FF FF.
        if (c.fatOut == 12) {
            EXPECT_EQ(fat.substr(0, 3), std::string(1, char(c.media)) + "\xFF\xFF");
        }
        const bool labelled = c.label && std::strlen(c.label);
        EXPECT_EQ(log.Has("No volume label."), !labelled);
        // A missing fsck.fat drops this check alone; the byte checks above still count. With -n
        // the tool changes nothing in the image.
        if (haveFsck) {
            std::string out;
            EXPECT_EQ(RunTool({"fsck.fat", "-n", image.string()}, &out), 0) << out;
        }
    }
}

TEST(MkFAT, BootMessagePlacement)
{
    MkFAT mk;
    ASSERT_TRUE(mk.Plan(20480, nullptr, 0, 0, 0, 16, 0, 0, 0, nullptr, 1, "A\tB\nC", false, nullptr));
    const uint8_t* code = mk.GetBootSector() + 62;
    // The tab pads to column 8, so "A" is followed by seven spaces, and the newline becomes CR LF.
    // The 13 bytes compared include the zero that ends the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code + 29), 13), std::string("A       B\r\nC\0\0", 13));
    // Code bytes 3 and 4 point at the message.
    EXPECT_EQ(Le16(code + 3), 0x7C5Bu);
    // An overlong message is no error: Plan still succeeds and the cut shows in the log alone.
    RecordingLog log;
    std::string longText(500, 'x');
    ASSERT_TRUE(mk.Plan(20480, &log, 0, 0, 0, 16, 0, 0, 0, nullptr, 1, longText.c_str(), false, nullptr));
    EXPECT_TRUE(log.Has("Warning: message too long; truncated"));
}

TEST(MkFAT, BadBlocksLandInTheirOwnCluster)
{
    struct Case { uint64_t bad; bool ok; };
    for (const Case c : {Case {5000, true}, Case {3, false}, Case {1 + 2 * 20 + 10, false}}) {
        SCOPED_TRACE(c.bad);
        FakeDisk d(20480);
        d.badRead = {c.bad};
        FsAccess fsa;
        // Set before Open, because the cache takes its capacity from the free memory found there.
        SetAvailableMemoryOverride(1);
        ASSERT_TRUE(fsa.Open(&d, false, false));
        RecordingLog log;
        MkFAT mk;
        bool ok = mk.Format(&fsa, &log, 0, 0, 0, 16, 0, 0, 0, "T", 1, nullptr, true, false, nullptr);
        SetAvailableMemoryOverride(0);
        EXPECT_EQ(ok, c.ok) << log.All();
        fsa.Close(ok);
        if (!ok) {
            EXPECT_TRUE(log.Has("bad blocks before data-area: cannot make fs")) << log.All();
            continue;
        }
        EXPECT_EQ(mk.GetBadBlocks(), 1u);
        // FAT16 of 20 sectors each, 512 root entries (32 sectors), 4 per cluster.
        const uint64_t dataStart = 1 + 2 * mk.GetFatLength() + 32;
        // Data clusters count from 2. With dataStart = 1 + 2 * 20 + 32 = 73, sector 5000 gives 2 +
        // 4927 / 4 = 1233, the cluster of sectors 4997 to 5000. Sectors 3 and 51 lie before 73, in
        // the first FAT and the root directory, where no cluster can be marked bad.
        const uint64_t cluster = 2 + (c.bad - dataStart) / mk.GetSectorsPerCluster();
        const uint8_t* fat = d.data.data() + 512;
        // 0xFFF7 marks a bad FAT16 cluster. The free neighbours show that the mark is not off by
        // one.
        EXPECT_EQ(Le16(fat + cluster * 2), 0xFFF7);
        EXPECT_EQ(Le16(fat + (cluster - 1) * 2), 0);
        EXPECT_EQ(Le16(fat + (cluster + 1) * 2), 0);
    }
}
