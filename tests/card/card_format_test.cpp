// Cards of many sizes brought into the monitor's layout, checked by sfdisk,
// fsck.fat and mtools, and by our own verification.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CardTestUtil.h"
#include "card/Card.h"
#include "card/DiskModel.h"
#include "common/TestDirs.h"
#include "platform/ui/UiHost.h"

using namespace card_test;
namespace fs = std::filesystem;

namespace {

// The host member is built before the constructor body registers it and destroyed after the
// destructor body withdraws it, so the global pointer never refers to a dead host, even when an
// ASSERT leaves the test early.
class HostScope {
public:
    HostScope() { SetUiHost(&host); }
    ~HostScope() { SetUiHost(nullptr); }
    ScriptedUiHost host;
};

// minfo and mdir stand for the mtools package here; they are the two of its programs that the test
// runs.
bool ToolsPresent()
{
    return HaveTool("sfdisk") && HaveTool("fsck.fat") && HaveTool("minfo") && HaveTool("mdir");
}

} // namespace

// The parameter is the card size in 512-byte sectors, so 125000 means 64,000,000 bytes.
class CardFormat : public ::testing::TestWithParam<uint64_t> {};

TEST_P(CardFormat, PartitionAndFormatFollowTheMonitorLayout)
{
    if (!ToolsPresent()) GTEST_SKIP() << "sfdisk, fsck.fat or mtools missing";
    const uint64_t sectors = GetParam();
    // Each size gets a directory of its own, so the cases do not share an image.
    const fs::path dir = test_common::ScratchDir("card_format", std::to_string(sectors));
    const fs::path image = dir / "card.img";
    MakeImage(image, sectors);
    // Something old on the card that the writers must replace.
    WriteAt(image, 0, std::string(512, '\x5A'));
    // This must come before disk.Read: it makes the image disk 0 and hides the real block devices,
    // so the writers below can only reach the test file.
    ImageDisks disks({image}, dir);
    HostScope ui;
    // The answer is queued before the writers run, because the warning box appears in the middle
    // of their work. One answer is enough: the two calls together show a single box.
    ui.host.QueueAnswer(IDOK);

    CDiskStruct disk;
    ASSERT_TRUE(disk.Read(nullptr, 128, -1));
    ASSERT_TRUE(disk.Pin());
    RecordingLog log;
    uint32_t code = 0;
    // The partition step fills code and the format step takes it over, so the two must run in this
    // order with the same variable.
    ASSERT_TRUE(PrepareCardPartition(&log, &disk, code)) << log.All();
    ASSERT_TRUE(FormatCard(&log, &disk, code, false)) << log.All();
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(ui.host.Boxes().size(), 1u);
    EXPECT_EQ(ui.host.Boxes()[0].caption, AnsiString("ADVERTENCIA"));

    // The partition starts at sector 32 and takes the rest of the card up to a ceiling. 125000
    // sectors give 124968; 31250000 would give 31249968 and is cut to 8355584, the only listed
    // size that reaches the ceiling.
    const uint64_t expected = std::min<uint64_t>(sectors - 32, 8355584);
    std::string out;
    ASSERT_EQ(RunTool({"sfdisk", "--dump", image.string()}, &out), 0) << out;
    EXPECT_NE(out.find("label-id: 0x0000aa55"), std::string::npos) << out;
    const size_t line = out.find(": start=");
    ASSERT_NE(line, std::string::npos) << out;
    unsigned long long start = 0, size = 0;
    char type[8] = {};
    // A result of 3 means that all three fields were read. The width 7 leaves room for the closing
    // zero in type[8].
    ASSERT_EQ(std::sscanf(out.c_str() + line, ": start= %llu, size= %llu, type=%7[0-9a-fA-F]", &start, &size, type), 3)
        << out;
    EXPECT_EQ(start, 32u);
    EXPECT_EQ(size, expected);
    EXPECT_STREQ(type, "6");
    EXPECT_EQ(out.find(": start=", line + 1), std::string::npos) << "one partition only: " << out;
    ASSERT_EQ(RunTool({"sfdisk", "-V", image.string()}, &out), 0) << out;

    const fs::path volume = dir / "volume.img";
    // fsck.fat gets the volume as a file of its own, cut out from byte 32 * 512 = 16384. mtools
    // reads it in place, with the same offset after "@@".
    CopyRange(image, 32 * 512, expected * 512, volume);
    EXPECT_EQ(RunTool({"fsck.fat", "-n", volume.string()}, &out), 0) << out;

    const std::string at = image.string() + "@@16384";
    ASSERT_EQ(RunTool({"minfo", "-i", at, "::"}, &out), 0) << out;
    EXPECT_NE(out.find("FAT16"), std::string::npos) << out;
    EXPECT_NE(out.find("KESTRA"), std::string::npos) << out;
    ASSERT_EQ(RunTool({"mdir", "-i", at, "::"}, &out), 0) << out;
    EXPECT_NE(out.find("Volume in drive : is KESTRA"), std::string::npos) << out;
    EXPECT_NE(out.find("Volume Serial Number is 0003-1168"), std::string::npos) << out;

    CardWizardState wizard;
    // The wizard only points at disk, the object that did the writing, so our own check follows on
    // the same pinned card.
    wizard.selected = &disk;
    RecordingLog report;
    EXPECT_TRUE(VerifyCard(wizard, &report)) << report.All();
    EXPECT_EQ(wizard.verifyStatus, 4);
    EXPECT_EQ(wizard.verified, 1);
    EXPECT_TRUE(report.Has("Su tarjeta cumple con el estandar usado por la COMPUTADORA DE SIEMBRA KESTRA v3.3 o superior."))
        << report.All();
    // Label and free space come from the volume itself.
    ASSERT_FALSE(report.messages.empty());
    EXPECT_NE(report.messages[0].find("[KESTRA]"), std::string::npos) << report.All();
    EXPECT_EQ(report.messages.back().rfind("Tiempo estimado de grabación disponible: ", 0), 0u) << report.All();
    // The same serial number that mdir printed as 0003-1168, now as our own reader sees it.
    EXPECT_EQ(disk[0].volume.serialNumber, 0x00031168u);
    // Allows 1000 sectors for the volume's own tables and a tenth of the rest for rounding. For
    // 125000 sectors the limit is 123968 * 512 * 9 / 10 = 57124454 bytes.
    EXPECT_GT(disk[0].volume.totalFreeBytes, (expected - 1000) * 512 * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CardFormat,
                         ::testing::Values(125000, 131072, 250000, 262144, 524288, 1048576, 1953125, 2097152,
                                           3964928, 31250000),
                         [](const ::testing::TestParamInfo<CardFormat::ParamType>& info) {
                             // Test names may hold only letters, digits and underscores, and the
                             // plain sector count fits that.
                             return std::to_string(info.param);
                         });
