// The FAT checker run in-process over images held by a fake device: damage
// that hides the volume from the device layer (a bad media byte, a zeroed
// FAT32 boot sector), the interactive questions answered by a script, the
// check-only guarantee over unreadable sectors, and a partitioned card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "CardTestUtil.h"
#include "card/ChkFat.h"
#include "card/FsAccess.h"
#include "common/TestDirs.h"

using namespace card_test;
namespace fs = std::filesystem;

namespace {

// Records questions and options; answers from queues (options, then names).
class ScriptedLog : public RecordingLog {
public:
    void SetQuestion(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, format);
        char b[1024];
        std::vsnprintf(b, sizeof b, format, ap);
        va_end(ap);
        questions.push_back(b);
        options.emplace_back();
    }
    void AddOption(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, format);
        char b[1024];
        std::vsnprintf(b, sizeof b, format, ap);
        va_end(ap);
        if (!options.empty()) options.back().push_back(b);
    }
    int32_t AskOption() override
    {
        if (choices.empty()) return 2; // a harmless default in every question used here
        const int32_t c = choices.front();
        choices.pop_front();
        return c;
    }
    bool AskString(const char*, char* buffer, int32_t size) override
    {
        if (names.empty()) return false;
        std::snprintf(buffer, size_t(size), "%s", names.front().c_str());
        names.pop_front();
        return true;
    }
    bool Saw(const std::string& text) const
    {
        for (auto& m : messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::vector<std::string>> options;
    std::deque<int32_t> choices;
    std::deque<std::string> names;
};

bool ToolsPresent()
{
    return HaveTool("mkfs.fat") && HaveTool("fsck.fat") && HaveTool("mcopy") && HaveTool("python3");
}

fs::path MakeVolume(const fs::path& dir, int type)
{
    std::string several;
    for (int i = 0; i < 7000; ++i) several += char('a' + (i * 5) % 26);
    return MakeFatVolume(dir, type, several, "text of a long-named file\n");
}

void Corrupt(const fs::path& img, const char* kind)
{
    const std::string tool = std::string(TELLURION_SOURCE_DIR) + "/tests/tools/fat_corrupt.py";
    ASSERT_EQ(RunPython({tool, img.string(), kind}), 0);
}

// The damaged copy starts from the pristine volume, holes kept.
void Restore(const fs::path& base, const fs::path& img)
{
    CopyRange(base, 0, fs::file_size(base), img);
}

struct CheckRun {
    bool ok = false;
    bool changed = false;
    uint32_t left = 0;
};

// One check over the image in a device that reads and writes the file in
// place.
CheckRun CheckImage(const fs::path& img, ScriptedLog& log, bool automatic, bool checkOnly = false,
               const std::set<uint64_t>& badSectors = {})
{
    ImageFileDisk disk(img);
    EXPECT_TRUE(disk.IsOpen()) << img;
    disk.badRead = badSectors;
    FsAccess access;
    EXPECT_TRUE(access.Open(&disk, false, false));
    access.SetCheckOnly(checkOnly);
    ChkFAT chk;
    CheckRun r;
    r.ok = chk.Check(&access, &log, automatic, true, false, true, false, false, false);
    r.changed = access.Changed();
    r.left = chk.GetFindingsLeft();
    EXPECT_TRUE(access.Close(r.ok && !checkOnly) || !r.changed || checkOnly || !r.ok);
    return r;
}

std::string Fsck(const fs::path& img, int* status)
{
    std::string out;
    *status = RunTool({"fsck.fat", "-n", img.string()}, &out);
    return out;
}

std::string Extract(const fs::path& img, const std::string& name, const fs::path& dir)
{
    const fs::path out = dir / "extracted";
    fs::remove(out);
    if (RunTool({"mcopy", "-n", "-i", img.string(), "::" + name, out.string()}) != 0) return {};
    return test_common::ReadFileBytes(out);
}

struct BootCase {
    int type;
    const char* kind;
    const char* message;
};

// Damage to the boot sector checked only, repaired with the given report,
// then judged by fsck.fat and mcopy; a second run changes nothing.
void CheckBootSectorRepair(const BootCase* cases, size_t count)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    for (size_t i = 0; i < count; ++i) {
        const BootCase& c = cases[i];
        SCOPED_TRACE(c.kind);
        const fs::path base = MakeVolume(dir / (std::string(c.kind) + std::to_string(c.type)), c.type);
        const fs::path img = dir / "w.img";
        Restore(base, img);
        Corrupt(img, c.kind);
        const std::string damaged = Fingerprint(img);
        ScriptedLog check;
        CheckRun r = CheckImage(img, check, true, true);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.changed || r.left);
        EXPECT_EQ(Fingerprint(img), damaged);
        ScriptedLog repair;
        r = CheckImage(img, repair, true);
        ASSERT_TRUE(r.ok) << repair.All();
        EXPECT_TRUE(repair.Saw(c.message)) << repair.All();
        int status = 0;
        const std::string out = Fsck(img, &status);
        EXPECT_EQ(status, 0) << out;
        for (const char* f : {"a.bin", "pic.jpg", "sub/deep/x.txt"})
            EXPECT_TRUE(Extract(img, f, dir) == Extract(base, f, dir)) << f;
        ScriptedLog again;
        r = CheckImage(img, again, true);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.changed) << again.All();
    }
}

TEST(ChkFatDirect, Fat32BootSectorFromItsBackup)
{
    const BootCase cases[] = {
        {32, "media_byte", "-Copying the backup to the original"},
        {32, "zero_boot", "-Copying the backup to the original"},
    };
    CheckBootSectorRepair(cases, std::size(cases));
}

TEST(ChkFatDirect, MediaByteBelowF0RebuildsTheBootSector)
{
    // A media byte below 0xF0 makes the sector implausible: rebuilt from the layout.
    const BootCase cases[] = {
        {16, "media_byte", "-Writing the reconstructed boot sector to the disk"},
        {12, "media_byte", "-Writing the reconstructed boot sector to the disk"},
    };
    CheckBootSectorRepair(cases, std::size(cases));
}

TEST(ChkFatDirect, ZeroedBootSectorRebuiltWithoutABackup)
{
    // No backup: the layout is found again from the root, the FATs and the chains.
    const BootCase cases[] = {
        {16, "zero_boot", "-Writing the reconstructed boot sector to the disk"},
        {12, "zero_boot", "-Writing the reconstructed boot sector to the disk"},
    };
    CheckBootSectorRepair(cases, std::size(cases));
}

TEST(ChkFatDirect, InteractiveAnswersDecide)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    const fs::path base = MakeVolume(dir, 16);
    const fs::path img = dir / "w.img";

    // FATs that differ: the options name the reconstruction and both copies;
    // "Abort changes" stops the check.
    Restore(base, img);
    Corrupt(img, "fats_differ");
    {
        ScriptedLog log;
        log.choices = {1};
        EXPECT_FALSE(CheckImage(img, log, false).ok);
        ASSERT_FALSE(log.questions.empty());
        EXPECT_EQ(log.questions[0], "FATs are different - Select action");
        ASSERT_EQ(log.options[0].size(), 4u);
        EXPECT_EQ(log.options[0][0], "Abort changes");
        EXPECT_EQ(log.options[0][2].rfind("Use FAT1 (detected errors:", 0), 0u);
        EXPECT_TRUE(log.Saw("Aborted"));
    }
    {
        ScriptedLog log;
        log.choices = {3}; // FAT1, whose link is the right one
        CheckRun r = CheckImage(img, log, false);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(log.Saw("Using FAT1 as the good one"));
        int status = 0;
        EXPECT_EQ((Fsck(img, &status), status), 0);
        EXPECT_TRUE(Extract(img, "a.bin", dir) == Extract(base, "a.bin", dir));
    }

    // A duplicate name renamed by hand: a refused name is asked again.
    Restore(base, img);
    Corrupt(img, "duplicate_name");
    {
        ScriptedLog log;
        log.choices = {4};
        log.names = {"a.b.c", "  pic2.jpg  "};
        CheckRun r = CheckImage(img, log, false);
        EXPECT_TRUE(r.ok) << log.All();
        EXPECT_TRUE(log.Saw("Duplicate dots in name."));
        EXPECT_TRUE(log.Saw("-Renamed to '\\PIC2.JPG'")) << log.All();
        EXPECT_EQ(Extract(img, "pic2.jpg", dir), Extract(base, "pic.jpg", dir));
        int status = 0;
        EXPECT_EQ((Fsck(img, &status), status), 0);
    }

    // Broken long names mended by the answers; the file is then read by the name the answer left.
    struct LfnCase {
        const char* kind;
        std::deque<int32_t> choices;
        const char* message;
        const char* name;
        std::string bytes;
    } lfnCases[] = {
        {"lfn_gap", {1}, "-Deleting LFN", "a_long~1.txt", "three slots of long name\n"},
        {"lfn_first_gone", {1, 1}, "-Deleting fragment", "a_long~1.txt", "three slots of long name\n"},
        // The two slots left are numbered again and stay the file's long name.
        {"lfn_overwritten", {3}, "-Fixing numbering", "panning_three_slots.txt", "three slots of long name\n"},
        {"lfn_checksum", {3}, "-Correcting Checksum", "long_name_file.txt", "text of a long-named file\n"},
    };
    for (const LfnCase& c : lfnCases) {
        SCOPED_TRACE(c.kind);
        Restore(base, img);
        Corrupt(img, c.kind);
        ScriptedLog log;
        log.choices = c.choices;
        CheckRun r = CheckImage(img, log, false);
        EXPECT_TRUE(r.ok) << log.All();
        EXPECT_TRUE(log.Saw(c.message)) << log.All();
        EXPECT_EQ(r.left, 0u) << log.All();
        int status = 0;
        const std::string out = Fsck(img, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(Extract(img, c.name, dir), c.bytes);
        ScriptedLog again;
        r = CheckImage(img, again, true);
        EXPECT_FALSE(r.changed || r.left) << again.All();
    }
    {
        // Deleting an unfinished long name that cannot be written fails the
        // check: it is not reported as done.
        Restore(base, img);
        Corrupt(img, "lfn_overwritten");
        ImageFileDisk disk(img);
        FsAccess access;
        ASSERT_TRUE(access.Open(&disk, false, true));
        ScriptedLog log;
        log.choices = {1};
        ChkFAT chk;
        EXPECT_FALSE(chk.Check(&access, &log, false, true, false, true, false, false, false)) << log.All();
        EXPECT_TRUE(log.Saw("-Deleting LFN")) << log.All();
    }
    {
        // The question of a gap offers the renumbering when the checksums agree.
        Restore(base, img);
        Corrupt(img, "lfn_gap");
        ScriptedLog log;
        log.choices = {2};
        CheckImage(img, log, false);
        ASSERT_FALSE(log.questions.empty());
        EXPECT_EQ(log.questions[0].rfind("Unexpected long filename sequence number (1 vs. expected 2).", 0), 0u)
            << log.questions[0];
        ASSERT_EQ(log.options[0].size(), 3u);
        EXPECT_EQ(log.options[0][2], "Correct sequence number");
    }

    // The boot record's label put on the disk: a label entry is made in the root.
    Restore(base, img);
    Corrupt(img, "label_mismatch");
    {
        ScriptedLog log;
        log.choices = {1};
        CheckRun r = CheckImage(img, log, false);
        EXPECT_TRUE(r.ok) << log.All();
        EXPECT_TRUE(log.Saw("Volume name on volume descriptor (WRONGLABEL ) does not match the volume label name on "
                            "disk (NO NAME    )"))
            << log.All();
        int status = 0;
        const std::string out = Fsck(img, &status);
        EXPECT_EQ(status, 0) << out;
        std::string label;
        EXPECT_EQ(RunTool({"mlabel", "-s", "-i", img.string(), "::"}, &label), 0);
        EXPECT_NE(label.find("WRONGLABEL"), std::string::npos) << label;
        ScriptedLog again;
        r = CheckImage(img, again, true);
        EXPECT_FALSE(r.changed || r.left) << again.All();
    }

    // A FAT too small for the volume: "Reduce volume" keeps the clusters the FAT numbers.
    Restore(base, img);
    Corrupt(img, "fat_too_small");
    {
        ScriptedLog log;
        log.choices = {1};
        CheckRun r = CheckImage(img, log, false);
        EXPECT_TRUE(r.ok) << log.All();
        EXPECT_TRUE(log.Saw("Reducing volume to")) << log.All();
        int status = 0;
        const std::string out = Fsck(img, &status);
        EXPECT_EQ(status, 0) << out;
        for (const char* f : {"a.bin", "long_name_file.txt", "pic.jpg", "sub/deep/x.txt"})
            EXPECT_TRUE(Extract(img, f, dir) == Extract(base, f, dir)) << f;
        ScriptedLog again;
        r = CheckImage(img, again, true);
        EXPECT_FALSE(r.changed || r.left) << again.All();
    }

    // A chain longer than the size: "Truncate" keeps the size and frees the tail.
    Restore(base, img);
    Corrupt(img, "chain_longer");
    {
        ScriptedLog log;
        log.choices = {1};
        CheckRun r = CheckImage(img, log, false);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(log.Saw("-Truncating file to 1024 bytes.")) << log.All();
        int status = 0;
        EXPECT_EQ((Fsck(img, &status), status), 0);
        EXPECT_EQ(Extract(img, "a.bin", dir), Extract(base, "a.bin", dir).substr(0, 1024));
    }
}

TEST(ChkFatDirect, RenamedEntryStaysWhereItStandsPastADeletedEntry)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    for (int type : {12, 32}) {
        SCOPED_TRACE(type);
        const fs::path img = MakeVolume(dir / std::to_string(type), type);
        Corrupt(img, "lfn_split_bad_name");
        ScriptedLog log;
        CheckRun r = CheckImage(img, log, true);
        ASSERT_TRUE(r.ok) << log.All();
        EXPECT_TRUE(log.Saw("-Auto-renaming it to RENAMED0.TXT.")) << log.All();
        // One entry, renamed in place: no second entry left behind with the old name.
        EXPECT_EQ(Extract(img, "renamed0.txt", dir), "three slots of long name\n");
        EXPECT_EQ(Extract(img, "renamed1.txt", dir), "");
        std::string listing;
        ASSERT_EQ(RunTool({"mdir", "-b", "-i", img.string(), "::"}, &listing), 0);
        EXPECT_EQ(listing.find("?"), std::string::npos) << listing;
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 5) << listing;
        ScriptedLog again;
        r = CheckImage(img, again, true);
        EXPECT_FALSE(r.changed || r.left) << again.All();
    }
}

TEST(ChkFatDirect, LinkIntoAFreeClusterKeepsBothParts)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    const fs::path img = MakeVolume(dir, 12);
    const std::string whole = test_common::ReadFileBytes(dir / "src" / "a.bin");
    Corrupt(img, "link_free");
    ScriptedLog log;
    CheckRun r = CheckImage(img, log, true);
    ASSERT_TRUE(r.ok) << log.All();
    // A.BIN ends where its chain met the free cluster (two clusters of 512
    // bytes); the rest of its chain is saved with its bytes.
    EXPECT_EQ(Extract(img, "a.bin", dir), whole.substr(0, 1024));
    const std::string tail = Extract(img, "RECOVER0.CHK/FILE0000.TXT", dir);
    ASSERT_EQ(tail.size(), 12u * 512) << log.All();
    EXPECT_EQ(tail.substr(0, whole.size() - 1024), whole.substr(1024));
    int status = 0;
    const std::string out = Fsck(img, &status);
    EXPECT_EQ(status, 0) << out;
}

TEST(ChkFatDirect, CheckOnlyNeverZeroesAnUnreadableSector)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    const fs::path img = MakeVolume(dir, 12);
    const std::string before = Fingerprint(img);
    ScriptedLog log;
    // Sector 1 holds the first FAT: its read fails, and check only zeroes nothing.
    CheckRun r = CheckImage(img, log, true, true, {1});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(log.Saw("Error reading sector 1... Formatting it"));
    EXPECT_FALSE(log.Saw("Recovered sector"));
    EXPECT_EQ(Fingerprint(img), before);
}

TEST(ChkFatDirect, DamagedPartitionOfACardLeavesTheSectorsBeforeIt)
{
    if (!ToolsPresent() || !HaveTool("sfdisk")) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    const fs::path card = dir / "card.img";
    MakeImage(card, 2048 + 40960);
    ASSERT_EQ(RunTool({"sh", "-c", "printf 'start=2048, type=6\\n' | sfdisk -q " + card.string()}), 0);
    const fs::path vol = MakeVolume(dir, 16);
    ASSERT_EQ(fs::file_size(vol), 20480u * 1024);
    Corrupt(vol, "lost_chain");
    // The damaged volume goes into partition 1.
    const std::string v = test_common::ReadFileBytes(vol);
    WriteAt(card, 2048 * 512, v);
    const std::string head = ReadAt(card, 0, 2048 * 512);
    const fs::path tool = "card/fatcheck/tellurion-fatcheck";
    if (!fs::exists(tool)) GTEST_SKIP();
    std::string out;
    EXPECT_EQ(RunTool({tool.string(), card.string(), "--check-only"}, &out), 4) << out;
    EXPECT_EQ(RunTool({tool.string(), card.string()}, &out), 5) << out;
    EXPECT_EQ(ReadAt(card, 0, 2048 * 512), head);
    CopyRange(card, 2048 * 512, 20480ull * 1024, dir / "part.img");
    int status = 0;
    const std::string fsck = Fsck(dir / "part.img", &status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_FALSE(Extract(dir / "part.img", "RECOVER0.CHK/FILE0000.TXT", dir).empty() &&
                 Extract(dir / "part.img", "RECOVER0.CHK/FILE0000.BIN", dir).empty());
    EXPECT_EQ(RunTool({tool.string(), card.string()}, &out), 0) << out;
}

TEST(ChkFatDirect, VolumeLargerThanItsImageIsLeftAndNotGrown)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    const fs::path img = MakeVolume(dir, 16);
    fs::resize_file(img, fs::file_size(img) - 64 * 1024);
    const uint64_t size = fs::file_size(img);
    const fs::path tool = "card/fatcheck/tellurion-fatcheck";
    if (!fs::exists(tool)) GTEST_SKIP();
    std::string out;
    EXPECT_EQ(RunTool({tool.string(), img.string()}, &out), 4) << out;
    EXPECT_NE(out.find("The volume uses more sectors"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(img), size);

    // The image ends inside a subdirectory's cluster: reading it fails, the
    // recovery's zeroing past the end fails too, and the image neither grows
    // nor changes.
    const fs::path cut = MakeVolume(dir / "cut", 16);
    std::string where;
    ASSERT_EQ(
        RunPython({"-c",
                   "import sys; sys.path.insert(0, sys.argv[1]); import fat_corrupt as f; v = f.Volume(sys.argv[2]); "
                   "o, e = v.find(f.short('SUB')); print(v.cstart(f.Volume.start_of(e)))",
                   std::string(TELLURION_SOURCE_DIR) + "/tests/tools", cut.string()},
                  &where),
        0);
    fs::resize_file(cut, std::stoull(where) + 1024);
    const std::string before = Fingerprint(cut);
    EXPECT_EQ(RunTool({tool.string(), cut.string(), "--check-only"}, &out), 1) << out;
    EXPECT_EQ(Fingerprint(cut), before);
    EXPECT_EQ(RunTool({tool.string(), cut.string()}, &out), 1) << out;
    EXPECT_NE(out.find("Trying to recover media"), std::string::npos) << out;
    EXPECT_EQ(Fingerprint(cut), before);
}

TEST(ChkFatDirect, VolumeSmallerThanItsImageGrowsUpToWhatItsFatNumbers)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    const fs::path img = dir / "s.img";
    ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", "16", "-s", "4", "-R", "1", "-r", "512", img.string(), "16384"}), 0);
    test_common::WriteFileBytes(dir / "a.bin", std::string(7000, 'q'));
    ASSERT_EQ(RunTool({"mcopy", "-i", img.string(), (dir / "a.bin").string(), "::"}), 0);
    fs::resize_file(img, 20ull << 20);
    const fs::path tool = "card/fatcheck/tellurion-fatcheck";
    if (!fs::exists(tool)) GTEST_SKIP();
    const std::string before = Fingerprint(img);
    std::string out;
    EXPECT_EQ(RunTool({tool.string(), img.string(), "--check-only"}, &out), 4) << out;
    EXPECT_EQ(Fingerprint(img), before);
    EXPECT_EQ(RunTool({tool.string(), img.string()}, &out), 5) << out;
    // The FAT of the 16,384-sector volume numbers 8,190 clusters: the growth stops there.
    EXPECT_NE(out.find("8190 clusters"), std::string::npos) << out;
    int status = 0;
    const std::string fsck = Fsck(img, &status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_EQ(Extract(img, "a.bin", dir), std::string(7000, 'q'));
    EXPECT_EQ(RunTool({tool.string(), img.string()}, &out), 0) << out;
    EXPECT_EQ(fs::file_size(img), 20ull << 20);
}

TEST(ChkFatDirect, FullVolumeSavesLostChainsInTheRoot)
{
    if (!ToolsPresent()) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("chkfat");
    const fs::path img = MakeVolume(dir, 12);
    std::string listing;
    ASSERT_EQ(RunTool({"mdir", "-i", img.string(), "::"}, &listing), 0);
    const size_t at = listing.find("bytes free");
    ASSERT_NE(at, std::string::npos);
    std::string digits;
    for (size_t i = listing.rfind('\n', at) + 1; i < at; ++i)
        if (listing[i] >= '0' && listing[i] <= '9') digits += listing[i];
    test_common::WriteFileBytes(dir / "fill.bin", std::string(size_t(std::stoull(digits)), 'f'));
    ASSERT_EQ(RunTool({"mcopy", "-i", img.string(), (dir / "fill.bin").string(), "::"}), 0);
    Corrupt(img, "lost_chain");
    const fs::path tool = "card/fatcheck/tellurion-fatcheck";
    if (!fs::exists(tool)) GTEST_SKIP();
    std::string out;
    // No free cluster for a recovery folder: the chain is saved as a file in the root.
    EXPECT_EQ(RunTool({tool.string(), img.string()}, &out), 5) << out;
    int status = 0;
    const std::string fsck = Fsck(img, &status);
    EXPECT_EQ(status, 0) << fsck;
    const std::string saved = Extract(img, "FILE0000.TXT", dir);
    ASSERT_GE(saved.size(), 7000u);
    EXPECT_EQ(saved.substr(0, 7000), test_common::ReadFileBytes(dir / "src" / "a.bin"));
    EXPECT_EQ(RunTool({tool.string(), img.string()}, &out), 0) << out;
}

} // namespace
