// The FAT checker over damaged volumes made at test time: mkfs.fat images
// filled by mcopy, damaged by tests/tools/fat_corrupt.py, checked and
// repaired by the tellurion-fatcheck process or by its check run in the
// test's process, and judged by fsck.fat and mcopy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "CardTestUtil.h"
#include "card/ChkFat.h"
#include "card/DiskModel.h"
#include "card/Log.h"
#include "common/TestDirs.h"

using namespace card_test;
namespace fs = std::filesystem;

namespace {

const char* kTool = "card/fatcheck/tellurion-fatcheck";

bool ToolsPresent()
{
    return HaveTool("mkfs.fat") && HaveTool("fsck.fat") && HaveTool("mcopy") && HaveTool("python3") &&
           fs::exists(kTool);
}

// A FAT12 floppy, a FAT16 volume with the card's choices, or a FAT32 volume,
// holding a tree, a long name, a JPEG header and a file of several clusters.
fs::path MakeVolume(const fs::path& dir, int type)
{
    std::string several;
    for (int i = 0; i < 7000; ++i) several += char('a' + (i * 7) % 26);
    std::string text;
    for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + "\n";
    return MakeFatVolume(dir, type, several, text);
}

// The report lines, as the tool prints them.
class ReportLog : public CReportLineLog {
public:
    std::string text;

protected:
    void ReportLine(const char* line) override { text += std::string(line) + "\n"; }
};

// One check of the image, answered as the tool's exit status: through the
// tellurion-fatcheck process, or as the tool's own check run in this process
// (under the sanitizers a process start costs more than the check of these
// small volumes). In this process the image is the first disk and no block
// device is seen, as in the tool.
int Check(const fs::path& img, const fs::path& dir, bool checkOnly, bool viaTool, std::string* out = nullptr)
{
    if (viaTool) {
        std::vector<std::string> argv = {kTool, img.string()};
        if (checkOnly) argv.push_back("--check-only");
        return RunTool(argv, out);
    }
    ImageDisks disks({img}, dir / "devices");
    ReportLog log;
    const int r = ScanFirstDisk(&log, checkOnly);
    if (out) *out = log.text;
    return r;
}

// The files' bytes as mcopy reads them from the image; empty for a file that
// is missing or that mcopy fails to read. One run reads them all (their last
// components differ); when it fails, each file is read in a run of its own.
std::map<std::string, std::string> Extract(const fs::path& img, const std::vector<std::string>& names,
                                           const fs::path& dir)
{
    const fs::path out = dir / "extracted";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> argv = {"mcopy", "-n", "-i", img.string()};
    for (const std::string& n : names) argv.push_back("::" + n);
    argv.push_back(out.string() + "/");
    const bool whole = RunTool(argv) == 0;
    std::map<std::string, std::string> files;
    for (const std::string& n : names) {
        const fs::path file = out / fs::path(n).filename();
        if (!whole) {
            fs::remove(file);
            if (RunTool({"mcopy", "-n", "-i", img.string(), "::" + n, file.string()}) != 0) {
                files[n].clear();
                continue;
            }
        }
        files[n] = test_common::ReadFileBytes(file);
    }
    return files;
}

struct DamageRow {
    const char* kind;
    // 5 corrected, 4 when automatic mode leaves the finding, 1 when the check
    // gives up (then neither run writes a byte).
    int repairResult;
    bool fat32Only;
    std::vector<std::string> untouched; // files that come back byte-identical
    bool fsckClean = true;              // what automatic mode leaves, fsck.fat may still report
};

// The three-slot long name is named by its short name: rows that leave it
// without its long name still give its bytes back.
const std::vector<std::string> kAll = {"a.bin", "long_name_file.txt", "a_long~1.txt", "pic.jpg", "sub/deep/x.txt"};
const std::vector<std::string> kAllButA = {"long_name_file.txt", "a_long~1.txt", "pic.jpg", "sub/deep/x.txt"};

const DamageRow kRows[] = {
    {"fat_first", 5, false, kAll},
    {"fats_differ", 5, false, kAll},
    {"link_out_of_range", 5, false, kAllButA},
    {"link_one", 5, false, kAllButA},
    // A.BIN is cut where its chain meets the free cluster; its tail is saved as a lost chain.
    {"link_free", 5, false, kAllButA},
    {"start_free", 5, false, kAllButA},
    {"circular", 5, false, kAll},
    {"chain_longer", 5, false, kAllButA},
    // A.BIN's size shrinks to its chain.
    {"chain_shorter", 5, false, kAllButA},
    {"crosslink_first", 5, false, {"a.bin", "long_name_file.txt", "sub/deep/x.txt"}},
    // PIC.JPG ran past its one cluster into A.BIN: it is cut back, A.BIN keeps its chain.
    {"crosslink_further", 5, false, kAll},
    {"bad_name", 5, false, {"a.bin", "long_name_file.txt", "sub/deep/x.txt"}},
    {"duplicate_name", 5, false, {"long_name_file.txt", "sub/deep/x.txt"}},
    {"missing_dots", 5, false, kAll},
    {"root_dot", 5, false, kAll},
    {"labels", 5, false, kAll},
    {"subdir_label", 5, false, kAll},
    {"bad_time", 5, false, kAll},
    // Automatic mode leaves a long name with a wrong checksum: errors left.
    {"lfn_checksum", 4, false, {"a.bin", "a_long~1.txt", "pic.jpg", "sub/deep/x.txt"}},
    // A slot missing in the middle of a long name: reported and left, the entry keeps its short name.
    {"lfn_gap", 4, false, kAll, false},
    {"lfn_first_gone", 4, false, kAll},
    // The short entry written over the slot next to it: the name is left unfinished.
    {"lfn_overwritten", 4, false, kAll},
    // A deleted entry between the slots and a short entry with a bad name:
    // the renamed entry is written where it stands.
    {"lfn_split_bad_name", 4, false, {"a.bin", "long_name_file.txt", "pic.jpg", "sub/deep/x.txt"}},
    // A start slot numbered 0 has no place in the name: a fragment like the others.
    {"lfn_number_zero", 4, false, kAll},
    {"lfn_slot_fields", 5, false, kAll},
    {"lost_chain", 5, false, kAllButA},
    {"lost_dir", 5, false, {"a.bin", "long_name_file.txt", "pic.jpg"}},
    {"free_cycle", 5, false, kAll},
    {"fs_type", 5, false, kAll},
    {"volume_id", 5, false, kAll},
    // The boot record's label follows the root (which holds none).
    {"label_mismatch", 5, false, kAll},
    // The FAT numbers fewer clusters than the volume holds: automatic mode gives up.
    {"fat_too_small", 1, false, kAll},
    {"fsinfo_count", 5, true, kAll},
    {"fsinfo_signature", 5, true, kAll},
    {"backup_missing", 5, true, kAll},
    // A backup that differs is reported and left in automatic mode.
    {"backup_differs", 4, true, kAll},
};

// A FAT type and one of kGroups slices of the rows, so that each test stays short.
constexpr int kGroups = 3;
class DamagedVolume : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(DamagedVolume, CheckOnlyWritesNothingAndRepairSatisfiesFsck)
{
    if (!ToolsPresent()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or the checker missing";
    const int type = std::get<0>(GetParam());
    const int group = std::get<1>(GetParam());
    const fs::path dir =
        test_common::ScratchDir("chkfat", "type" + std::to_string(type) + "_" + std::to_string(group));
    const fs::path base = MakeVolume(dir, type);
    ASSERT_EQ(Check(base, dir, true, true), 0) << "a fresh volume has nothing to report";
    const std::string corrupt = std::string(TELLURION_SOURCE_DIR) + "/tests/tools/fat_corrupt.py";
    // The pristine files, read once (check only never writes the base).
    const std::map<std::string, std::string> original = Extract(base, kAll, dir);
    for (const std::string& f : kAll) ASSERT_FALSE(original.at(f).empty()) << f;
    // The first row goes through the tool in every run, the others through
    // the same check in this process.
    bool first = true;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const DamageRow& row = kRows[i];
        if (int(i % kGroups) != group || (row.fat32Only && type != 32)) continue;
        SCOPED_TRACE(row.kind);
        const bool viaTool = first;
        first = false;
        const fs::path img = dir / "w.img";
        CopyRange(base, 0, fs::file_size(base), img); // holes kept
        ASSERT_EQ(RunPython({corrupt, img.string(), row.kind}), 0);
        const std::string damaged = Fingerprint(img);
        std::string report;
        EXPECT_EQ(Check(img, dir, true, viaTool, &report), row.repairResult == 1 ? 1 : 4) << report;
        EXPECT_EQ(Fingerprint(img), damaged) << "check only changed the image";
        if (row.repairResult == 1) {
            EXPECT_EQ(Check(img, dir, false, viaTool, &report), 1) << report;
            EXPECT_EQ(Fingerprint(img), damaged) << "a check that gave up changed the image";
            continue;
        }
        const int repair = Check(img, dir, false, viaTool, &report);
        // On FAT32 sector 0 changed alone leaves its backup different: reported, not fixed.
        if (type == 32 && (std::string(row.kind) == "fs_type" || std::string(row.kind) == "volume_id"))
            EXPECT_EQ(repair, 4) << report;
        else
            EXPECT_EQ(repair, row.repairResult) << report;
        std::string fsck;
        if (row.fsckClean) {
            EXPECT_EQ(RunTool({"fsck.fat", "-n", img.string()}, &fsck), 0) << fsck;
        }
        const std::map<std::string, std::string> now = Extract(img, row.untouched, dir);
        for (const std::string& f : row.untouched)
            EXPECT_TRUE(now.at(f) == original.at(f)) << f << " differs after the repair";
        const std::string repaired = Fingerprint(img);
        const int again = Check(img, dir, false, viaTool, &report);
        if (row.repairResult == 5 && !(type == 32 && std::string(row.kind) == "volume_id")) {
            EXPECT_EQ(again, 0) << report;
        }
        EXPECT_EQ(Fingerprint(img), repaired) << "a second run changed the image";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DamagedVolume,
                         ::testing::Combine(::testing::Values(12, 16, 32), ::testing::Range(0, kGroups)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "FAT" + std::to_string(std::get<0>(info.param)) + "_rows" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(ChkFatNames, ParseShortNameChecksumAndNumbering)
{
    ChkFAT chk;
    uint8_t out[11];
    ChkFAT::NumberName(out, reinterpret_cast<const uint8_t*>("RECOVER0DIR"), 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), "RECOVE12DIR");
    ChkFAT::NumberName(out, reinterpret_cast<const uint8_t*>("RENAMED0TXT"), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), "RENAMED1TXT");
    EXPECT_TRUE(chk.BadName(reinterpret_cast<const uint8_t*>("           ")));
    EXPECT_FALSE(chk.BadName(reinterpret_cast<const uint8_t*>("EA DATA  SF")));
    EXPECT_FALSE(chk.BadName(reinterpret_cast<const uint8_t*>("\x05" "BC     TXT")));
    EXPECT_TRUE(chk.BadName(reinterpret_cast<const uint8_t*>("A B     TXT")));
    EXPECT_EQ(ChkFAT::PrintName(reinterpret_cast<const uint8_t*>("README  TXT")), "README.TXT");
}

TEST(ChkFatSniffer, SignaturesTextAndBinary)
{
    ChkFAT chk;
    struct Case {
        std::string head;
        const char* ext;
    } cases[] = {
        {std::string("\xff\xd8\xff\xe1", 4), "JPG"},
        {std::string("PK\x03\x04", 4), "ZIP"},
        {std::string("\x89PNG\r\n\x1a\n", 8), "PNG"},
        {std::string("ID3\x03", 4), "MP3"},
        {"int x;\n#include <a.h>\n", "CPP"},
        {"plain words only\n", "TXT"},
    };
    for (const Case& c : cases) {
        uint8_t buf[512];
        std::memset(buf, c.ext == std::string("TXT") || c.ext == std::string("CPP") ? ' ' : 0, sizeof buf);
        std::memcpy(buf, c.head.data(), c.head.size());
        EXPECT_STREQ(chk.GuessExtensionOf(buf), c.ext) << c.ext;
    }
    uint8_t zero[512] = {};
    EXPECT_STREQ(chk.GuessExtensionOf(zero), "BIN");
    // An MPEG frame whose length ends one byte short of the buffer: no read past it.
    uint8_t mp[512] = {};
    mp[0] = 0xFF;
    mp[1] = 0xFB;
    mp[2] = 0x90;
    EXPECT_FALSE(ChkFAT::IsMpegAudio(mp));
}

TEST(ChkFatDirectory, EmptyBufferAndDotEntries)
{
    ChkFAT chk;
    ChkFAT::DirTestState st;
    uint8_t zero[512] = {};
    st.Reset(true);
    EXPECT_FALSE(chk.LooksLikeDirectory(st, zero, 512));
    st.Reset(false);
    EXPECT_TRUE(chk.LooksLikeDirectory(st, zero, 512));
}

} // namespace
