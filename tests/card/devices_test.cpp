// Card images and removable block devices as physical disks: numbering,
// transfers at the end, locks against other programs, identity pins and
// partition tables that agree with sfdisk both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CardTestUtil.h"
#include "card/Card.h"
#include "card/Disk.h"
#include "card/DiskModel.h"
#include "card/FsAccess.h"
#include "common/TestDirs.h"
#include "platform/ui/UiHost.h"
#include "platform/win/Clock.h"

using namespace card_test;
namespace fs = std::filesystem;

namespace {

// Pairs a partition table buffer with an index operator, so a test can read or change an entry and
// hand the same buffer to SetLayout. The index counts table slots, four to a table: l[4] is the
// first slot of the second table.
struct Layout {
    LAYOUT50 lay {};
    PARTITION_INFORMATION& operator[](size_t i) { return LayoutEntries(lay.get())[i]; }
};

// A failed run is recorded but not fatal, so the caller still gets whatever sfdisk printed.
std::string SfdiskDump(const fs::path& image)
{
    std::string out;
    EXPECT_EQ(RunTool({"sfdisk", "--dump", image.string()}, &out), 0) << out;
    return out;
}

// The assertion inside returns from this helper alone; the calling test goes on after a failure
// here.
void Sfdisk(const fs::path& image, const std::string& script)
{
    const fs::path in = image.string() + ".script";
    test_common::WriteFileBytes(in, script);
    std::string out;
    // The shell is needed for the input redirection. The paths travel as $0 and $1 instead of
    // being pasted into the command, so spaces or quotes in them cannot change it.
    ASSERT_EQ(RunTool({"sh", "-c", "sfdisk --no-reread --no-tell-kernel -q \"$0\" < \"$1\"", image.string(), in.string()},
                      &out),
              0)
        << out;
}

} // namespace

TEST(Devices, NumbersAndOpenFailures)
{
    const fs::path dir = test_common::TestScratchDir("card_devices");
    MakeImage(dir / "a.img", 100);
    MakeImage(dir / "b.img", 200);
    ImageDisks disks({dir / "a.img", dir / "b.img", dir / "missing.img"}, dir);
    CNTRawDisk d;
    // Physical disks are numbered from 128 in list order, so 128 + 1 is b.img with its 200
    // sectors.
    ASSERT_TRUE(d.Open(128 + 1));
    EXPECT_EQ(d.GetSectorCount(), 200u);
    EXPECT_EQ(d.m_useNative, 0) << "no native interface here";
    DISK_GEOMETRY g {};
    ASSERT_TRUE(d.GetGeometry(&g));
    EXPECT_EQ(g.MediaType, RemovableMedia);
    EXPECT_EQ(g.BytesPerSector, 512u);
    EXPECT_TRUE(d.Close());
    EXPECT_TRUE(d.Close()) << "closing twice is harmless";
    EXPECT_FALSE(d.Open(128 + 2)); // listed but absent
    EXPECT_EQ(d.m_error, 1);
    EXPECT_FALSE(d.Open(128 + 7)); // no such disk
    EXPECT_EQ(d.m_error, 1);
    EXPECT_FALSE(d.Open(2)); // drive letters do not exist
    EXPECT_EQ(d.m_error, 1);
    // The failed open of drive 2 still left its bit in the mask, 1 << 2 = 4. Opening a physical
    // disk then brings the mask back to 0.
    EXPECT_EQ(d.GetDriveMask(), 1u << 2);
    ASSERT_TRUE(d.Open(128));
    EXPECT_EQ(d.GetDriveMask(), 0u);
    EXPECT_TRUE(d.Lock()) << "a disk without volumes locks";
}

TEST(Devices, TransfersAreCutAtTheEndAndNeverGrowTheImage)
{
    const fs::path dir = test_common::TestScratchDir("card_devices");
    MakeImage(dir / "a.img", 64);
    ImageDisks disks({dir / "a.img"}, dir);
    CNTRawDisk d;
    ASSERT_TRUE(d.Open(128));
    std::vector<uint8_t> buf(512 * 10, 0xA5);
    // Sector 63 is the last of 64, so a request for ten sectors moves one. Starting at 64 moves
    // none and leaves m_error at 0: reaching the end is not an error.
    EXPECT_EQ(d.Read(63, 10, buf.data()), 1u);
    EXPECT_EQ(d.Read(64, 1, buf.data()), 0u);
    EXPECT_EQ(d.m_error, 0);
    // Sectors 60 to 63 fit, hence 4 of the 10.
    EXPECT_EQ(d.Write(60, 10, buf.data()), 4u);
    EXPECT_EQ(d.Write(64, 1, buf.data()), 0u);
    EXPECT_EQ(fs::file_size(dir / "a.img"), 64u * 512);
    // Sector 63 received the fourth sector of buf. The read at sector 63 above replaced just the
    // first sector of buf, so the fourth still holds the 0xA5 fill.
    EXPECT_EQ(ReadAt(dir / "a.img", 63 * 512, 512), std::string(512, '\xA5'));
    // A read from sector 1 across the disk takes the lock like any other.
    EXPECT_EQ(d.Read(1, 5, buf.data()), 5u);
}

TEST(Devices, LockHeldByAnotherProgramLeavesOnlyTheFirstSectorsReadable)
{
    const fs::path dir = test_common::TestScratchDir("card_devices");
    MakeImage(dir / "a.img", 64);
    ImageDisks disks({dir / "a.img"}, dir);
    // Two pipes order the processes: the child reports on ready once it is past its flock call,
    // then holds the lock until a byte arrives on release.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file is opened after the fork, so the lock belongs to an open file description the
        // parent does not share; a shared one would not conflict.
        int fd = open((dir / "a.img").c_str(), O_RDWR);
        flock(fd, LOCK_EX);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // _exit skips the exit handlers and stream flushing the child inherited from the test
        // process.
        _exit(0);
    }
    char c;
    // Blocks until the child has been through flock; without this wait the reads below could run
    // before the lock is taken.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The lock retries wait on this clock, so the test need not sit through them in real time.
    TManualClock clock;
    TClockScope scope(clock);
    const DWORD before = GetTickCount();
    CNTRawDisk d;
    ASSERT_TRUE(d.Open(128));
    uint8_t buf[512 * 3];
    EXPECT_EQ(d.Read(0, 2, buf), 2u);
    EXPECT_EQ(d.m_error, 0);
    EXPECT_EQ(d.Read(2, 1, buf), 0u);
    EXPECT_EQ(d.m_error, 3);
    EXPECT_EQ(d.Read(1, 2, buf), 0u) << "a request that leaves sectors 0-1 needs the lock";
    // Writing needs the lock even at sector 0, which can be read without it.
    EXPECT_EQ(d.Write(0, 1, buf), 0u);
    EXPECT_EQ(d.m_error, 3);
    // The refused requests together must advance the clock by at least 20 * 500 = 10000 ms.
    EXPECT_GE(GetTickCount() - before, 20u * 500) << "the lock was retried on the clock";
    c = 0;
    ASSERT_EQ(write(release[1], &c, 1), 1);
    int status = 0;
    // The child's exit closes its descriptor and drops the lock. Waiting for it makes sure the
    // last read finds the lock free; that read also shows that earlier refusals do not stick to
    // the open disk.
    waitpid(child, &status, 0);
    EXPECT_EQ(d.Read(2, 1, buf), 1u);
}

TEST(Devices, EnumerationFollowsTheSysfsTree)
{
    const fs::path dir = test_common::TestScratchDir("card_devices");
    MakeImage(dir / "a.img", 64);
    // Builds one device as enumeration sees it: a sysfs directory with its removable flag and
    // size, and a node under dev.
    auto block = [&](const std::string& name, const char* removable) {
        fs::create_directories(dir / "sys" / "block" / name);
        test_common::WriteFileBytes(dir / "sys" / "block" / name / "removable", removable);
        test_common::WriteFileBytes(dir / "sys" / "block" / name / "size", "2048\n");
        // A plain file where the device node would be: never opened as a disk.
        test_common::WriteFileBytes(dir / "dev" / name, "");
    };
    fs::create_directories(dir / "dev");
    block("sda", "0\n");
    block("sdb", "1\n");
    block("mmcblk0", "0\n");
    block("mmcblk0boot0", "0\n");
    ImageDisks disks({dir / "a.img"}, dir);
    // The image takes 0. mmcblk0 counts although its removable flag is 0, sdb because its flag is
    // 1; sda and the boot area mmcblk0boot0 are left out.
    EXPECT_EQ(ListPhysicalDrives(), (std::vector<int> {0, 1, 2}));
    DeviceIdentity id;
    ASSERT_TRUE(GetPhysicalDriveIdentity(0, id));
    EXPECT_EQ(id.kind, 1u);
    // Gives the node's file name, or an empty string when the number has no identity.
    auto path = [](int n) {
        DeviceIdentity i;
        return GetPhysicalDriveIdentity(n, i) ? fs::path(i.path).filename().string() : std::string();
    };
    EXPECT_EQ(path(1), "mmcblk0");
    EXPECT_EQ(path(2), "sdb");
    // A device keeps its number while present; a new one takes a free number.
    fs::remove_all(dir / "sys" / "block" / "mmcblk0");
    block("sdc", "1\n");
    EXPECT_EQ(ListPhysicalDrives(), (std::vector<int> {0, 1, 2}));
    EXPECT_EQ(path(2), "sdb");
    EXPECT_EQ(path(1), "sdc");
    // A block device whose node is a plain file is not opened.
    CNTRawDisk d;
    EXPECT_FALSE(d.Open(128 + 1));
    EXPECT_EQ(d.m_error, 1);
}

TEST(Devices, RealRemovableDevicesMatchLsblk)
{
    if (!HaveTool("lsblk")) GTEST_SKIP();
    std::string out;
    ASSERT_EQ(RunTool({"lsblk", "-d", "-J", "-o", "NAME,RM"}, &out), 0) << out;
    // Each device: "name": "...", "rm": true|false.
    size_t expected = 0;
    // The text is searched by key instead of parsed as JSON. NAME was requested before RM, so the
    // first "rm" after a name belongs to the same device.
    for (size_t at = out.find("\"name\""); at != std::string::npos; at = out.find("\"name\"", at + 1)) {
        const size_t q1 = out.find('"', out.find(':', at)), q2 = out.find('"', q1 + 1);
        const std::string name = out.substr(q1 + 1, q2 - q1 - 1);
        const size_t rm = out.find("\"rm\"", q2);
        ASSERT_NE(rm, std::string::npos) << out;
        const size_t value = out.find_first_not_of(" :", rm + 4);
        // The flag is accepted as a bare true or as a quoted "1".
        const bool removable = out.compare(value, 4, "true") == 0 || out.compare(value, 3, "\"1\"") == 0;
        // The same rule as the made-up tree above: removable devices and mmcblk ones, less the
        // boot and rpmb areas.
        if ((removable || name.rfind("mmcblk", 0) == 0) && name.find("boot") == std::string::npos &&
            name.find("rpmb") == std::string::npos)
            ++expected;
    }
    // Enumeration only: nothing is opened.
    SetDiskImagePaths({});
    SetDeviceRoots({}, {});
    // With no images listed, the count covers devices alone.
    EXPECT_EQ(ListPhysicalDrives().size(), expected) << out;
}

TEST(Devices, TablesAgreeWithSfdiskBothWays)
{
    if (!HaveTool("sfdisk")) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("card_devices");
    const fs::path image = dir / "t.img";
    MakeImage(image, 200000);
    Sfdisk(image, "label: dos\nlabel-id: 0x12345678\nstart=2048, size=10000, type=6, bootable\n"
                  "start=20000, size=100000, type=5\nstart=22048, size=5000, type=83\nstart=40000, size=3000, type=b\n"
                  "start=60000, size=1000, type=82\n");
    ImageDisks disks({image}, dir);
    CNTRawDisk d;
    ASSERT_TRUE(d.Open(128));
    Layout l;
    ASSERT_TRUE(d.GetLayout(l.lay.get(), 50));
    EXPECT_EQ(l.lay.info.Signature, 0x12345678u);
    ASSERT_EQ(l.lay.info.PartitionCount, 16u); // MBR and three logical tables
    struct Want { size_t index; uint32_t number; uint8_t type; uint64_t start, size; };
    // Each logical partition is in the first slot of its own table: 4, 8 and 12. The extended
    // entry has number 0 and uses none up, so the logical ones continue from the primary with 2, 3
    // and 4.
    for (const Want& w : {Want {0, 1, 0x06, 2048, 10000}, Want {1, 0, 0x05, 20000, 100000},
                          Want {4, 2, 0x83, 22048, 5000}, Want {8, 3, 0x0B, 40000, 3000},
                          Want {12, 4, 0x82, 60000, 1000}}) {
        SCOPED_TRACE(w.index);
        EXPECT_EQ(l[w.index].PartitionNumber, w.number);
        EXPECT_EQ(l[w.index].PartitionType, w.type);
        // Layout offsets and lengths are in bytes, sfdisk's in sectors: start 2048 becomes
        // 1048576.
        EXPECT_EQ(uint64_t(l[w.index].StartingOffset), w.start * 512);
        EXPECT_EQ(uint64_t(l[w.index].PartitionLength), w.size * 512);
    }
    EXPECT_TRUE(l[0].BootIndicator);

    // Our writing, read back by sfdisk: the logical partition of the second
    // extended table moves, the primary one changes type.
    l[0].PartitionType = 0x0C;
    l[0].RewritePartition = 1;
    // The start moves from 40000 to 41000 and the length drops from 3000 to 2000, so the end stays
    // at 43000, clear of the next logical partition at 60000.
    l[8].StartingOffset = int64_t(41000) * 512;
    l[8].PartitionLength = int64_t(2000) * 512;
    l[8].RewritePartition = 1;
    // SetLayout accepts this signature; the next test shows another one refused. sfdisk reads it
    // back as the label-id.
    l.lay.info.Signature = 0xAA55;
    ASSERT_TRUE(d.SetLayout(l.lay.get()));
    d.Close();
    const std::string dump = SfdiskDump(image);
    EXPECT_NE(dump.find("label-id: 0x0000aa55"), std::string::npos) << dump;
    EXPECT_NE(dump.find("start=        2048, size=       10000, type=c, bootable"), std::string::npos) << dump;
    EXPECT_NE(dump.find("start=       41000, size=        2000, type=b"), std::string::npos) << dump;
    // This partition and the one at 60000 were not marked for rewriting and must come through
    // unchanged.
    EXPECT_NE(dump.find("start=       22048, size=        5000, type=83"), std::string::npos) << dump;
    EXPECT_NE(dump.find("start=       60000, size=        1000, type=82"), std::string::npos) << dump;
    std::string out;
    EXPECT_EQ(RunTool({"sfdisk", "-V", image.string()}, &out), 0) << out;
}

TEST(Devices, SetLayoutRefusesForeignSignaturesAndKeepsAPrintableBootProgram)
{
    const fs::path dir = test_common::TestScratchDir("card_devices");
    const fs::path image = dir / "t.img";
    MakeImage(image, 4096);
    ImageDisks disks({image}, dir);
    CNTRawDisk d;
    ASSERT_TRUE(d.Open(128));
    Layout l;
    l.lay.info.PartitionCount = 4;
    // The table itself is well formed, so the refusal comes from the signature.
    l.lay.info.Signature = 0x1234;
    l[0] = PARTITION_INFORMATION {};
    l[0].StartingOffset = 64 * 512;
    l[0].PartitionLength = 1000 * 512;
    l[0].PartitionNumber = 1;
    l[0].PartitionType = 6;
    l[0].RewritePartition = 1;
    const std::string empty = Fingerprint(image);
    EXPECT_FALSE(d.SetLayout(l.lay.get()));
    EXPECT_EQ(d.m_error, 5);
    EXPECT_EQ(Fingerprint(image), empty) << "nothing written";
    // A disk that was never opened fails with the same error 5.
    CNTRawDisk logical;
    EXPECT_FALSE(logical.SetLayout(l.lay.get()));
    EXPECT_EQ(logical.m_error, 5);

    // An empty sector 0 gets our boot program; a printable one is kept.
    l.lay.info.Signature = 0xAA55;
    ASSERT_TRUE(d.SetLayout(l.lay.get()));
    std::string s0 = ReadAt(image, 0, 512);
    // The comparison stops at 440 because the disk signature and the partition table follow the
    // boot program in sector 0.
    EXPECT_EQ(std::memcmp(s0.data(), kStandardBootProgram, 440), 0);
    EXPECT_NE(s0.find("Falta el sistema operativo"), std::string::npos);
    EXPECT_EQ(s0.substr(510), "\x55\xAA");
    // Replaces just the boot program; the table and the closing 55 AA written above stay in place.
    std::string mine(440, 'M');
    WriteAt(image, 0, mine);
    ASSERT_TRUE(d.SetLayout(l.lay.get()));
    EXPECT_EQ(ReadAt(image, 0, 440), mine);
}

TEST(Devices, AReplacedImageIsNeitherReadNorWritten)
{
    const fs::path dir = test_common::TestScratchDir("card_devices");
    const fs::path image = dir / "card.img";
    MakeImage(image, 131072);
    ImageDisks disks({image}, dir);
    CDiskStruct disk;
    ASSERT_TRUE(disk.Read(nullptr, 128, -1));
    // Ties the structure to the image file as it is now, so this must come before the swap.
    ASSERT_TRUE(disk.Pin());
    // Another card arrives under the same name before the format.
    MakeImage(dir / "other.img", 131072);
    WriteAt(dir / "other.img", 4096, "precious");
    // The newcomer has the same name and the same size, so neither can tell the two files apart.
    fs::rename(dir / "other.img", image);
    const std::string before = Fingerprint(image);
    ScriptedUiHost host;
    SetUiHost(&host);
    // The confirmation is answered with OK in advance, so a refusal cannot be put down to the user
    // declining.
    host.QueueAnswer(IDOK);
    RecordingLog log;
    uint32_t code = 0;
    EXPECT_FALSE(PrepareCardPartition(&log, &disk, code));
    EXPECT_EQ(code, 10u);
    EXPECT_FALSE(FormatCard(&log, &disk, code, false));
    // The host is a local object, so it is unhooked before it goes out of scope.
    SetUiHost(nullptr);
    EXPECT_EQ(Fingerprint(image), before);
    CDiskStruct again;
    EXPECT_FALSE(disk.Read(nullptr, 128, -1));
    EXPECT_EQ(disk.lastError, 1u);
}

TEST(Devices, CheckOnlyAndReadOnlyRunsLeaveTheImageAlone)
{
    if (!HaveTool("mkfs.fat")) GTEST_SKIP();
    const fs::path dir = test_common::TestScratchDir("card_devices");
    const fs::path image = dir / "vol.img";
    MakeImage(image, 20480);
    std::string out;
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", image.string()}, &out), 0) << out;
    const std::string before = Fingerprint(image);
    ImageDisks disks({image}, dir);
    CNTRawDisk disk;
    ASSERT_TRUE(disk.Open(128));
    FsAccess fsa;
    // The first pass opens read-only with check-only off; the second opens for writing with
    // check-only on.
    for (bool readOnly : {true, false}) {
        ASSERT_TRUE(fsa.Open(&disk, false, readOnly));
        fsa.SetCheckOnly(!readOnly);
        uint8_t buf[4096];
        ASSERT_TRUE(fsa.Read(0, sizeof buf, buf));
        std::memset(buf, 0xEE, sizeof buf);
        // A read-only volume refuses the write. Under check-only the write reports success though
        // nothing reaches the image, as the fingerprint at the end confirms. ZeroSectors fails in
        // both modes.
        EXPECT_EQ(fsa.Write(512, sizeof buf, buf), !readOnly);
        EXPECT_FALSE(fsa.ZeroSectors(0, 512));
        fsa.Close(true);
        // The same FsAccess serves both passes, so the flag is cleared before it is used again.
        fsa.SetCheckOnly(false);
    }
    disk.Close();
    EXPECT_EQ(Fingerprint(image), before);
}

TEST(Devices, ObjectReadsStopAtTheCallersBuffer)
{
    const fs::path dir = test_common::TestScratchDir("card_devices");
    const fs::path image = dir / "d.img";
    MakeImage(image, 4096);
    WriteAt(image, 512 * 10, std::string(512 * 4, 'Q'));
    // Sectors 10 to 13 now hold Q, Q, R, Q, so a read that ran one sector too far would put R
    // where the canary is.
    WriteAt(image, 512 * 12, std::string(512, 'R'));
    ImageDisks disks({image}, dir);
    CDiskStruct disk;
    ASSERT_TRUE(disk.Read(nullptr, 128, -1));
    ObjectRequest r;
    r.disk = &disk;
    r.first = 10;
    r.count = 100;
    // Carries the buffer's size in bytes into the call and the bytes read, or needed, back out.
    uint32_t size = 0;
    r.readSize = &size;
    ASSERT_TRUE(ReadObjectSectors(r)) << "a null buffer asks for the size";
    EXPECT_EQ(size, 100u * 512);
    // A buffer of two sectors and a canary after it.
    std::vector<uint8_t> buf(512 * 3, 0xCC);
    size = 512 * 2;
    r.buffer = buf.data();
    // 100 sectors are requested but the buffer is declared as two, so the read is cut to 1024
    // bytes and still succeeds.
    ASSERT_TRUE(ReadObjectSectors(r));
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(buf[1023], 'Q');
    EXPECT_EQ(buf[1024], 0xCC);
    // Asking for fewer sectors than the buffer holds reads only those.
    size = 512 * 3;
    // The limit is now the request: one sector, so size falls from 1536 to 512. Sector 12 would
    // show up as R at buf[512].
    r.first = 11;
    r.count = 1;
    std::fill(buf.begin(), buf.end(), 0xCC);
    ASSERT_TRUE(ReadObjectSectors(r));
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(buf[511], 'Q');
    EXPECT_EQ(buf[512], 0xCC);
}
