// The partition-table salvage over card images whose tables were zeroed or
// broken, with the file systems made by the real tools; sfdisk reads back
// what was written.
#include <gtest/gtest.h>

#include <cstdio>

#include "CardTestUtil.h"
#include "card/DiskModel.h"
#include "card/Salvage.h"
#include "common/TestDirs.h"

using namespace card_test;
namespace fs = std::filesystem;

namespace {

// Checks that a card's partition table is rebuilt from the volumes found on it, and that runs
// which may not repair leave the image alone. Helpers lay real file systems into a blank image at
// chosen sectors; then sector 0 is zeroed or given a bad entry, so the volumes are the only clue
// left. Salvage scans that image through substituted disks, Dump reads the result back with
// sfdisk, and fingerprints taken before and after show whether a run wrote anything. The order
// matters: volumes first, damage second, fingerprint third.
constexpr uint64_t kDisk = 400000; // sectors

struct Part {
    uint64_t start, size;
    std::string type;
    bool bootable;
};

// The partitions sfdisk lists, in order.
std::vector<Part> Dump(const fs::path& image, std::string& text)
{
    std::vector<Part> out;
    // A failed sfdisk gives an empty list; the caller's size check then fails and prints text,
    // which holds the tool's output.
    if (RunTool({"sfdisk", "--dump", image.string()}, &text) != 0) return out;
    for (size_t at = text.find(": start="); at != std::string::npos; at = text.find(": start=", at + 1)) {
        unsigned long long s = 0, n = 0;
        char type[8] = {};
        // The blanks in the format absorb the padding sfdisk puts before its numbers, and %7
        // leaves room for the terminator in type[8]. A line that does not parse ends the loop, so
        // the list comes out short instead of holding zeros.
        if (std::sscanf(text.c_str() + at, ": start= %llu, size= %llu, type=%7[0-9a-f]", &s, &n, type) != 3) break;
        const size_t eol = text.find('\n', at);
        // The flag is looked for in this partition's line only, or a later one's would count. On a
        // last line without a newline eol is npos, and substr stops at the end of the text.
        const bool boot = text.substr(at, eol - at).find("bootable") != std::string::npos;
        out.push_back(Part {s, n, type, boot});
    }
    return out;
}

void Mkfs(const std::vector<std::string>& argv)
{
    std::string out;
    // A fatal assertion needs a void function and leaves only this one: the calling test carries
    // on.
    ASSERT_EQ(RunTool(argv, &out), 0) << out;
}

void FatAt(const fs::path& image, uint64_t start, uint64_t sectors, const char* bits)
{
    // mkfs.fat takes the offset in sectors but the size in blocks of 1024 bytes: 100000 sectors
    // are passed as 50000.
    Mkfs({"mkfs.fat", "-F", bits, "--offset=" + std::to_string(start), image.string(), std::to_string(sectors / 2)});
}

void SwapAt(const fs::path& image, const fs::path& dir, uint64_t start, uint64_t sectors)
{
    const fs::path swap = dir / "swap.img";
    MakeImage(swap, sectors);
    Mkfs({"mkswap", swap.string()});
    // The swap header lies in the first memory page, so with pages of 4096 bytes these 8192 bytes
    // carry all that identifies the area.
    WriteAt(image, start * 512, ReadAt(swap, 0, 8192));
}

int Salvage(const fs::path& image, const fs::path& dir, bool checkOnly, RecordingLog& log, bool searchAlways = false)
{
    ImageDisks disks({image}, dir);
    CDiskStruct disk;
    // 128 is the number of the first image. A fatal assertion is not possible in a function that
    // returns a value.
    EXPECT_TRUE(disk.Read(nullptr, 128, -1));
    return ScanPartition(&disk, &log, &log, checkOnly, true, searchAlways);
}

} // namespace

TEST(Salvage, RebuildsZeroedOrBrokenTables)
{
    if (!HaveTool("sfdisk") || !HaveTool("mkfs.fat") || !HaveTool("mkfs.ext2") || !HaveTool("mkswap"))
        GTEST_SKIP() << "sfdisk, mkfs.fat, mkfs.ext2 or mkswap missing";
    struct Case {
        const char* name;
        void (*make)(const fs::path& image, const fs::path& dir);
        bool broken; // an entry past the end instead of a zeroed sector 0
        // In each case the last entry runs to the end of the card, whatever the size of its
        // volume: 400000 - 2048 = 397952 sectors for a FAT16 volume of 100000. Only the first
        // entry is bootable.
        std::vector<Part> expected;
    };
    const Case cases[] = {
        {"FAT16", [](const fs::path& i, const fs::path&) { FatAt(i, 2048, 100000, "16"); }, false,
         {{2048, kDisk - 2048, "6", true}}},
        {"FAT32", [](const fs::path& i, const fs::path&) { FatAt(i, 2048, 300000, "32"); }, true,
         {{2048, kDisk - 2048, "b", true}}},
        // A gap of 100 sectors: the first grows by 37 sectors, 63 stay hidden.
        {"two volumes with a gap",
         [](const fs::path& i, const fs::path&) {
             FatAt(i, 2048, 100000, "16");
             FatAt(i, 102148, 100000, "16");
         },
         false, {{2048, 100037, "6", true}, {102148, kDisk - 102148, "6", false}}},
        {"ext2 and swap",
         [](const fs::path& i, const fs::path& d) {
             // This offset is in bytes, unlike the one for mkfs.fat: 4096 * 512 = 2097152.
             Mkfs({"mkfs.ext2", "-q", "-F", "-E", "offset=" + std::to_string(4096 * 512), i.string(), "20000"});
             SwapAt(i, d, 100000, 8192);
         },
         // The ext2 entry reaches 63 sectors before the swap area.
         false, {{4096, 100000 - 4096 - 63, "83", true}, {100000, kDisk - 100000, "82", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_common::ScratchDir("card_salvage", c.name);
        const fs::path image = dir / "card.img";
        MakeImage(image, kDisk);
        c.make(image, dir);
        if (c.broken) {
            std::string mbr(512, '\0');
            // The first table entry begins at byte 446, with its type at +4 and its start as a
            // little-endian number at +8 to +11. With 0x10 in the highest byte the start is
            // 0x10000000 = 268435456, on a card of 400000 sectors.
            mbr[446 + 4] = 6;
            mbr[446 + 8] = 0;
            mbr[446 + 11] = 0x10; // starts far past the end
            mbr[446 + 12] = 1;
            mbr[510] = '\x55';
            mbr[511] = '\xAA';
            WriteAt(image, 0, mbr);
        } else {
            WriteAt(image, 0, std::string(512, '\0'));
        }
        const std::string before = Fingerprint(image);
        RecordingLog check;
        EXPECT_EQ(Salvage(image, dir, true, check), kScanErrorsLeft) << check.All();
        EXPECT_TRUE(check.Has("Found errors, but asked not to repair them")) << check.All();
        EXPECT_EQ(Fingerprint(image), before) << "a check-only run writes nothing";

        RecordingLog log;
        EXPECT_EQ(Salvage(image, dir, false, log), kScanCorrected) << log.All();
        EXPECT_TRUE(log.Has("Successfully wrote salvaged partition table.")) << log.All();
        std::string text;
        const auto parts = Dump(image, text);
        // Fatal, as the loop below indexes both lists with the same i.
        ASSERT_EQ(parts.size(), c.expected.size()) << text;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].start, c.expected[i].start) << text;
            EXPECT_EQ(parts[i].size, c.expected[i].size) << text;
            EXPECT_EQ(parts[i].type, c.expected[i].type) << text;
            EXPECT_EQ(parts[i].bootable, c.expected[i].bootable) << text;
        }
        std::string out;
        EXPECT_EQ(RunTool({"sfdisk", "-V", image.string()}, &out), 0) << out;
        RecordingLog again;
        // The written table must satisfy the scan itself, although its entries are larger than the
        // volumes inside them.
        EXPECT_EQ(Salvage(image, dir, true, again), kScanOk) << again.All();
        EXPECT_TRUE(again.Has("Everything is OK. No need to repair it")) << again.All();
    }
}

TEST(Salvage, ABareVolumeIsNeverCoveredByATable)
{
    if (!HaveTool("mkfs.fat")) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("card_salvage");
    const fs::path image = dir / "bare.img";
    MakeImage(image, 100000);
    // The volume starts at sector 0, so its boot sector lies where a partition table would go, and
    // writing one would damage it.
    Mkfs({"mkfs.fat", "-F", "16", image.string()});
    const std::string before = Fingerprint(image);
    RecordingLog log;
    EXPECT_EQ(Salvage(image, dir, false, log, true), kScanErrorsLeft) << log.All();
    EXPECT_TRUE(log.Has("No partitions found")) << log.All();
    EXPECT_EQ(Fingerprint(image), before);
}

TEST(Salvage, AnsweringNoWritesNothingAndAbortStops)
{
    if (!HaveTool("mkfs.fat")) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("card_salvage");
    const fs::path image = dir / "card.img";
    MakeImage(image, 100000);
    FatAt(image, 2048, 60000, "16");
    WriteAt(image, 0, std::string(512, '\0'));
    const std::string before = Fingerprint(image);
    ImageDisks disks({image}, dir);
    CRawDisk* raw = CreateRawDisk();
    ASSERT_TRUE(raw->Open(128));
    RecordingLog no;
    no.answers = {false};
    SalvageContext ctx;
    // Declining is a completed run and returns true; the aborted run below returns false.
    EXPECT_TRUE(PartitionSalvage(ctx, raw, &no, false, false, false));
    EXPECT_EQ(no.questions, std::vector<std::string> {"Do you wish to write this partition table to disk"});
    EXPECT_TRUE(no.Has("Partitions: 1")) << no.All();
    RecordingLog abort;
    abort.abortAfterChecks = 0;
    EXPECT_FALSE(PartitionSalvage(ctx, raw, &abort, false, true, false));
    delete raw;
    EXPECT_EQ(Fingerprint(image), before);
}
