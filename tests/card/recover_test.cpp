// Recovery of monitor logs from raw card sectors: card images formatted by
// mkfs.fat holding logs of the log encoder copied in with mcopy and deleted
// with mdel; the recovered files must equal the logs byte for byte, under a
// fixed clock for their names, and the image must stay untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CardTestUtil.h"
#include "card/Card.h"
#include "card/DiskModel.h"
#include "card/FsAccess.h"
#include "card/Recover.h"
#include "common/TestDirs.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Clock.h"

using namespace card_test;
using test_common::ReadFileBytes;
using test_common::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// Puts monitor logs on card images or memory disks, recovers them from the raw sectors and
// compares the files with the originals. MakeLog has a script write a log, MakeCard and the mtools
// commands place it on a FAT16 volume, and Recover opens the image as a disk and calls
// RecoverLogs. RecoverEnv must be alive during a recovery, since it supplies the clock behind the
// file names and the answers to message boxes. Further tests date hand-made sectors directly and
// let ScanDisk use the recogniser to name a lost chain.
constexpr uint64_t kImageSectors = 16384; // 8 MiB
constexpr uint64_t kFatStart = 4096;      // the volume starts 2 MiB (four scan chunks) in
const char* kMaker = TELLURION_SOURCE_DIR "/tests/tools/make_recover_log.py";

// The year has four digits here and the month counts from 1; ExpectedName cuts the year to two
// digits for the file name.
struct LogSpec {
    int y, mo, d, h, mi, s, blocks;
};

// Leaves the log in dir for mcopy and cmp and also returns its bytes. The check is an EXPECT
// because an ASSERT cannot stand in a function that returns a value, so after a failed script the
// test runs on.
std::string MakeLog(const fs::path& dir, const std::string& name, const LogSpec& l)
{
    const fs::path out = dir / name;
    std::string msg;
    EXPECT_EQ(RunPython({kMaker, out.string(), std::to_string(l.y), std::to_string(l.mo), std::to_string(l.d),
                         std::to_string(l.h), std::to_string(l.mi), std::to_string(l.s), std::to_string(l.blocks)},
                        &msg),
              0)
        << msg;
    return ReadFileBytes(out);
}

// The suffix after @@ tells mtools the byte at which the volume begins, here 4096 * 512 = 2097152.
std::string Mtools(const fs::path& image) { return image.string() + "@@" + std::to_string(kFatStart * 512); }

// A failed ASSERT leaves this helper and not the test that called it, so the steps after it still
// run and may fail as a consequence.
void Tool(const std::vector<std::string>& argv)
{
    std::string out;
    ASSERT_EQ(RunTool(argv, &out), 0) << argv[0] << ": " << out;
}

// A card image with a FAT16 volume 2 MiB in.
void MakeCard(const fs::path& image)
{
    MakeImage(image, kImageSectors);
    // The offset is given in sectors but the size in blocks of 1 KiB, hence the halving: (16384 -
    // 4096) / 2 = 6144. One sector per cluster gives the small volume enough clusters for FAT16.
    Tool({"mkfs.fat", "-F", "16", "-s", "1", "--offset=" + std::to_string(kFatStart), image.string(),
          std::to_string((kImageSectors - kFatStart) / 2)});
}

// Friday 18 December 2026, 09:30:05.
SYSTEMTIME FixedNow()
{
    // The weekday field stays 0, which would be Sunday, yet the expected names say "Vie". The
    // weekday in a name therefore has to come from the date.
    SYSTEMTIME st {};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 18;
    st.wHour = 9;
    st.wMinute = 30;
    st.wSecond = 5;
    return st;
}

// The digits in front come from the first log in the file, the rest from the fixed clock. A log of
// 4 March 2026, 10:00:00 gives "260304100000 Recuperado Vie 18 Dic 2026 - 09-30-05.gbd".
std::string ExpectedName(const LogSpec& l)
{
    char b[128];
    std::snprintf(b, sizeof b, "%02d%02d%02d%02d%02d%02d Recuperado Vie 18 Dic 2026 - 09-30-05.gbd", l.y % 100, l.mo,
                  l.d, l.h, l.mi, l.s);
    return b;
}

// Sets up the documents folder, the clock and the box host for one test.
class RecoverEnv {
public:
    explicit RecoverEnv(const fs::path& dir) : scope_(clock_)
    {
        clock_.SetLocalTime(FixedNow());
        fs::create_directories(dir / "docs");
        setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
        SetUiHost(&host);
    }
    ~RecoverEnv()
    {
        // The host is a member of this object, so the global pointer to it must be cleared before
        // the members are destroyed.
        SetUiHost(nullptr);
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    ScriptedUiHost host;

private:
    // Must stay declared before scope_, which is built from it: members are constructed in order
    // of declaration and destroyed in reverse.
    TManualClock clock_;
    TClockScope scope_;
};

// The list holds Windows-1252 text, while the expected names are UTF-8, so the entries are
// converted before they are compared.
std::vector<std::string> Names(const CStringList& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.GetCount(); ++i) out.push_back(Cp1252ToUtf8(l.GetAt(i)));
    return out;
}

// Runs one whole recovery, from opening the image as a disk to the saved files. The folder is
// passed with a slash at its end, and the disks object lives until RecoverLogs has returned.
bool Recover(const fs::path& image, const fs::path& dir, const fs::path& folder, RecordingLog& log,
             CStringList& files)
{
    ImageDisks disks({image}, dir / "sys");
    CDiskStruct disk;
    EXPECT_TRUE(disk.Read(nullptr, 128, -1));
    return RecoverLogs(&log, &disk, nullptr, &files, FromSystemPath(folder.string() + "/").c_str());
}

bool HaveTools() { return HaveTool("mkfs.fat") && HaveTool("mcopy") && HaveTool("mdel") && HaveTool("python3"); }

} // namespace

TEST(Recover, LogsOnCardImagesComeBackByteIdentical)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools or python3 missing";
    struct Case {
        const char* name;
        std::vector<LogSpec> logs;   // copied onto the card in this order
        bool deleteThem;             // mdel after copying
        std::vector<std::vector<int>> files; // expected files: the logs they hold, in order
        bool duplicate;              // the single log is copied twice
    };
    // The numbers in files index logs, in the order in which the recovered file must hold them. In
    // the reversed case log 1 is the earlier one, so {{1}, {0}} asks for files in order of time
    // and not of position on the card.
    const std::vector<Case> cases = {
        {"ten hours apart: one file", {{2026, 3, 4, 10, 0, 0, 3}, {2026, 3, 4, 20, 6, 0, 2}}, true, {{0, 1}}, false},
        {"a day apart: two files", {{2026, 3, 4, 10, 0, 0, 3}, {2026, 3, 5, 10, 4, 0, 2}}, true, {{0}, {1}}, false},
        {"copied in reverse time order", {{2026, 3, 5, 10, 4, 0, 2}, {2026, 3, 4, 10, 0, 0, 3}}, true, {{1}, {0}}, false},
        {"a log of 2031", {{2031, 1, 2, 6, 7, 8, 4}}, true, {{0}}, false},
        {"a log still on the card", {{2026, 11, 29, 23, 59, 0, 5}}, false, {{0}}, false},
        {"duplicated blocks", {{2026, 6, 1, 8, 0, 0, 3}}, true, {{0}}, true},
        {"no logs", {}, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the first case gives each one its own folder. It depends on c being a
        // reference into the vector; a copy would have an unrelated address.
        const fs::path dir = test_common::TestScratchDir("card_recover") / std::to_string(&c - cases.data());
        fs::create_directories(dir);
        RecoverEnv env(dir);
        const fs::path image = dir / "card.img";
        MakeCard(image);
        std::vector<std::string> logs;
        for (size_t i = 0; i < c.logs.size(); ++i) {
            const std::string name = "LOG" + std::to_string(i) + ".GBD";
            logs.push_back(MakeLog(dir, name, c.logs[i]));
            Tool({"mcopy", "-i", Mtools(image), (dir / name).string(), "::" + name});
            if (c.duplicate) Tool({"mcopy", "-i", Mtools(image), (dir / name).string(), "::COPY.GBD"});
        }
        if (c.deleteThem)
            for (size_t i = 0; i < c.logs.size(); ++i) {
                Tool({"mdel", "-i", Mtools(image), "::LOG" + std::to_string(i) + ".GBD"});
                if (c.duplicate) Tool({"mdel", "-i", Mtools(image), "::COPY.GBD"});
            }
        // Taken after the copies and deletions, so any later difference could come from the
        // recovery alone.
        const std::string before = Fingerprint(image);
        const fs::path out = dir / "Lotes";
        RecordingLog log;
        CStringList files;
        ASSERT_TRUE(Recover(image, dir, out, log, files)) << log.All();
        EXPECT_EQ(Fingerprint(image), before);

        std::vector<std::string> expectedNames;
        for (auto& f : c.files) expectedNames.push_back(ExpectedName(c.logs[size_t(f[0])]));
        EXPECT_EQ(Names(files), expectedNames) << log.All();
        size_t onDisk = 0;
        // Counts what is really in the folder and so catches a file that was saved but not listed.
        // The iterator throws when the folder is missing, so the case without logs also requires
        // the recovery to have created it.
        for (auto& e : fs::directory_iterator(out)) onDisk += e.is_regular_file();
        EXPECT_EQ(onDisk, c.files.size());
        for (size_t k = 0; k < c.files.size() && k < expectedNames.size(); ++k) {
            std::string want;
            for (int li : c.files[k]) {
                // Two copies give two sectors with the same time. A log of sectors A B C must come
                // back as A A B B C C, not as A B C A B C.
                if (!c.duplicate) {
                    want += logs[size_t(li)];
                    continue;
                }
                // Both copies of each block, side by side: equal times keep the card's order.
                for (size_t b = 0; b < logs[size_t(li)].size(); b += 512) {
                    want += logs[size_t(li)].substr(b, 512);
                    want += logs[size_t(li)].substr(b, 512);
                }
            }
            const fs::path got = out / expectedNames[k];
            // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message,
            // which names the file instead.
            EXPECT_TRUE(ReadFileBytes(got) == want) << got;
            std::string cmp;
            // cmp needs a single source file, so joined and duplicated logs rest on the comparison
            // above.
            if (!c.duplicate && c.files[k].size() == 1) {
                const fs::path source = dir / ("LOG" + std::to_string(c.files[k][0]) + ".GBD");
                EXPECT_EQ(RunTool({"cmp", got.string(), source.string()}, &cmp), 0) << cmp;
            }
        }
        if (c.files.empty()) {
            EXPECT_TRUE(log.Has("No se encontraron registros.")) << log.All();
        } else {
            EXPECT_TRUE(log.Has("Se recuperaron " + std::to_string(c.files.size()) + " archivos en:")) << log.All();
        }
    }
}

// Cancel during the scan: before anything was found it ends the search;
// after a find the user is asked whether to keep what was found.
TEST(Recover, CancelBeforeAndAfterAFind)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools or python3 missing";
    const fs::path base = test_common::TestScratchDir("card_recover");
    const LogSpec spec {2026, 3, 4, 10, 0, 0, 4};
    const fs::path image = base / "card.img";
    MakeCard(image);
    const std::string logBytes = MakeLog(base, "LOG.GBD", spec);
    Tool({"mcopy", "-i", Mtools(image), (base / "LOG.GBD").string(), "::LOG.GBD"});
    // Another log in the last chunk of the card, written raw: a scan that
    // stops early does not see it.
    const std::string late = MakeLog(base, "LATE.GBD", {2026, 3, 9, 10, 0, 0, 1});
    // The log is one block long and fits exactly into the last sector. Its date, five days after
    // the first log's, puts it into a file of its own, so the file count tells whether the scan
    // got this far.
    WriteAt(image, (kImageSectors - 1) * 512, late);

    struct Case {
        const char* name;
        int abortAfter;   // IsAborted checks before the cancel
        int answer;       // the box's answer, 0 when no box is expected
        bool ok;
        size_t files;
        const char* report;
    };
    // The volume's data lies in the fifth chunk of the scan; chunk 1 holds nothing.
    const Case cases[] = {
        {"before a find", 0, 0, false, 0, "Se canceló la búsqueda."},
        {"after a find, Yes keeps what was found", 4, IDYES, true, 1, "Se recuperaron 1 archivos en:"},
        {"after a find, No ends it", 4, IDNO, false, 0, "Se canceló la búsqueda."},
        {"after a find, Cancel goes on", 4, IDCANCEL, true, 2, "Se recuperaron 2 archivos en:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = base / std::to_string(&c - cases);
        fs::create_directories(dir);
        RecoverEnv env(dir);
        // The answer has to be queued before the recovery runs, because the box is answered while
        // the scan is under way.
        if (c.answer) env.host.QueueAnswer(c.answer);
        RecordingLog log;
        log.abortAfterChecks = c.abortAfter;
        CStringList files;
        EXPECT_EQ(Recover(image, dir, dir / "out", log, files), c.ok) << log.All();
        EXPECT_EQ(size_t(files.GetCount()), c.files);
        EXPECT_TRUE(log.Has(c.report)) << log.All();
        const auto boxes = env.host.Boxes();
        // One box at most: after Cancel the scan goes on to the end of the card without asking
        // again.
        ASSERT_EQ(boxes.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(boxes[0].text.str(), "Desea recuperar los registros detectados?");
            EXPECT_EQ(boxes[0].caption.str(), "ATENCION!");
            EXPECT_EQ(boxes[0].type, MB_ICONQUESTION | MB_YESNOCANCEL);
        }
        // With Yes and with Cancel the first log must be complete, so an interrupted scan does not
        // shorten what it had already found.
        if (c.files) {
            EXPECT_TRUE(ReadFileBytes(dir / "out" / ExpectedName(spec)) == logBytes);
        }
    }
}

// Names already present are kept; a path too long is refused, never cut.
TEST(Recover, ExistingNamesAndLongPaths)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools or python3 missing";
    const fs::path dir = test_common::TestScratchDir("card_recover");
    RecoverEnv env(dir);
    const LogSpec spec {2026, 3, 4, 10, 0, 0, 2};
    const fs::path image = dir / "card.img";
    MakeCard(image);
    const std::string logBytes = MakeLog(dir, "LOG.GBD", spec);
    Tool({"mcopy", "-i", Mtools(image), (dir / "LOG.GBD").string(), "::LOG.GBD"});

    const fs::path out = dir / "out";
    fs::create_directories(out);
    const std::string name = ExpectedName(spec);
    // With the plain name and "(2)" both taken, the recovery has to count on to "(3)". The short
    // texts in the two files would show an overwrite.
    WriteFileBytes(out / name, "keep me");
    const std::string second = name.substr(0, name.size() - 4) + " (2).gbd";
    WriteFileBytes(out / second, "and me");
    RecordingLog log;
    CStringList files;
    ASSERT_TRUE(Recover(image, dir, out, log, files)) << log.All();
    const std::string third = name.substr(0, name.size() - 4) + " (3).gbd";
    EXPECT_EQ(Names(files), std::vector<std::string> {third});
    EXPECT_EQ(ReadFileBytes(out / name), "keep me");
    EXPECT_EQ(ReadFileBytes(out / second), "and me");
    EXPECT_TRUE(ReadFileBytes(out / third) == logBytes);

    // A folder that, with the name, passes the limit.
    fs::path deep = dir;
    // Three folder names of 160 characters with their slashes make 483, and the slash and the 54
    // characters of the file name bring that to 538. The limit of 519 is passed however short the
    // scratch path is, while each part stays within the usual limit for one name.
    for (int i = 0; i < 3; ++i) deep /= std::string(160, char('a' + i));
    RecordingLog log2;
    CStringList files2;
    EXPECT_FALSE(Recover(image, dir, deep, log2, files2));
    EXPECT_EQ(files2.GetCount(), 0);
    EXPECT_NE(log2.All().find("La ruta del archivo supera los 519 caracteres:"), std::string::npos) << log2.All();
    // The folder itself must exist, since is_empty throws on a missing path, but no file with a
    // shortened name may be in it.
    EXPECT_TRUE(fs::is_empty(deep));
}

// An unreadable sector is skipped and counted; the rest comes back.
TEST(Recover, UnreadableSectorIsSkipped)
{
    const fs::path dir = test_common::TestScratchDir("card_recover");
    RecoverEnv env(dir);
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    const LogSpec spec {2026, 3, 4, 10, 0, 0, 5};
    const std::string logBytes = MakeLog(dir, "LOG.GBD", spec);
    FakeDisk disk(4096);
    const uint64_t at = 3000; // the log's first sector; crosses no chunk border
    std::copy(logBytes.begin(), logBytes.end(), disk.data.begin() + at * 512);
    // The third sector of the log, which holds its bytes 1024 to 1535. The expected file below
    // joins the parts on both sides of that gap.
    disk.badRead.insert(at + 2);
    fs::create_directories(dir / "out");
    FsAccess access;
    // Opened read-only, as a recovery has no reason to change the card.
    ASSERT_TRUE(access.Open(&disk, false, true));
    CGBDRecover rec;
    RecordingLog log;
    ASSERT_TRUE(rec.Run(access, &log, FromSystemPath((dir / "out").string() + "/")) ) << log.All();
    access.Close(false);
    EXPECT_EQ(rec.GetUnreadableCount(), 1u);
    EXPECT_TRUE(log.Has("No se pudieron leer 1 sectores")) << log.All();
    ASSERT_EQ(rec.GetFiles().GetCount(), 1);
    const std::string want = logBytes.substr(0, 1024) + logBytes.substr(1536);
    EXPECT_TRUE(ReadFileBytes(dir / "out" / ExpectedName(spec)) == want);
}

namespace {

// A sealed dated record of the given type (32 bytes or more).
std::vector<uint8_t> Record(uint8_t type, int len, int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    std::vector<uint8_t> r(size_t(len), 0);
    r[0] = type;
    r[1] = 34;
    r[2] = 30;
    r[5] = 58;
    r[6] = 30;
    r[13] = uint8_t(y);
    r[14] = uint8_t(mo);
    r[15] = uint8_t(d);
    r[16] = uint8_t(h);
    r[17] = uint8_t(mi);
    r[18] = uint8_t(s);
    // The last byte brings the sum of the record to 0 modulo 256. For a sum of 0x1F4 it is 0x100 -
    // 0xF4 = 0x0C, and when the low byte is already 0 the cast turns 0x100 into 0. Whoever changes
    // a byte afterwards must adjust this one too, unless the record is meant to be invalid.
    unsigned sum = 0;
    for (int i = 0; i < len - 1; ++i) sum += r[size_t(i)];
    r[size_t(len - 1)] = uint8_t(0x100 - (sum & 0xFF));
    return r;
}

} // namespace

TEST(Recover, SectorDating)
{
    const fs::path dir = test_common::TestScratchDir("card_recover");
    RecoverEnv env(dir);
    CGBDRecover rec;
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, std::vector<uint8_t>>> records; // offset, bytes
        uint64_t time;
    };
    auto bad = Record(12, 40, 26, 3, 4);
    // Flips one bit without sealing the record again, so the checksum no longer matches.
    bad[10] ^= 1;
    auto wide = Record(12, 40, 26, 3, 4);
    wide[1] = 90; // latitude degrees out of range
    // The degrees rose from 34 to 90, so the checksum drops by the same 56 and stays valid. The
    // record can then be refused for its latitude alone.
    wide[39] = uint8_t(wide[39] - 56);
    // The first acceptable record dates the sector, and a refused one does not stop the search.
    // The bounds are exact: 48 bytes at 464 end at 512 and count, while 40 bytes at 480 would end
    // at 520 and do not. Changing type 12 to 11 is balanced by adding 1 to the checksum, so that
    // record fails by its type.
    const Case cases[] = {
        {"type 12", {{0, Record(12, 40, 26, 3, 4, 10, 20, 30)}}, CGBDRecover::MakeTime(26, 3, 4, 10, 20, 30)},
        {"types 7, 13, 23, 24", {{0, Record(7, 32, 1, 1, 1)}, {64, Record(13, 48, 2, 2, 2)}}, CGBDRecover::MakeTime(1, 1, 1, 12, 0, 0)},
        {"type 24 late in the sector", {{464, Record(24, 48, 40, 5, 6)}}, CGBDRecover::MakeTime(40, 5, 6, 12, 0, 0)},
        {"year 99 is plausible", {{0, Record(23, 40, 99, 12, 31, 23, 59, 59)}}, CGBDRecover::MakeTime(99, 12, 31, 23, 59, 59)},
        {"year 100 is not", {{0, Record(12, 40, 100, 1, 1)}}, 0},
        {"month 0 skips that record only", {{0, Record(12, 40, 26, 0, 4)}, {40, Record(12, 40, 26, 3, 5)}}, CGBDRecover::MakeTime(26, 3, 5, 12, 0, 0)},
        {"a bad checksum", {{0, bad}}, 0},
        {"an implausible latitude, then a good record", {{0, wide}, {48, Record(12, 40, 26, 3, 7)}}, CGBDRecover::MakeTime(26, 3, 7, 12, 0, 0)},
        {"not a dated type", {{0, [] { auto r = Record(12, 40, 26, 3, 4); r[0] = 11; r[39] = uint8_t(r[39] + 1); return r; }()}}, 0},
        {"a record past the sector's end", {{480, Record(12, 40, 26, 3, 4)}}, 0},
        {"a blank day-one date is skipped", {{0, Record(12, 40, 0, 1, 1, 0, 0, 0)}, {40, Record(12, 40, 0, 1, 2)}}, CGBDRecover::MakeTime(0, 1, 2, 12, 0, 0)},
        {"no records", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> sector(512 + 64, 0);
        for (auto& [off, bytes] : c.records)
            std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 512 - off), sector.begin() + off);
        std::fill(sector.begin() + 512, sector.end(), 0);
        EXPECT_EQ(rec.GetSectorTime(sector.data()), c.time);
        // A sector is recognised as part of a log exactly when it can be dated. One byte less than
        // a full sector gives no extension, even for a sector with a good record.
        EXPECT_EQ(rec.GetExtension(sector.data(), 512) != nullptr, c.time != 0);
        EXPECT_EQ(rec.GetExtension(sector.data(), 511), nullptr);
    }
}

// The FAT checker's repair of a card whose log lost its directory entry
// saves the lost chain as a ".GBD" file the recogniser named.
TEST(Recover, LostChainOfALogIsSavedAsGBD)
{
    if (!HaveTools() || !HaveTool("fsck.fat")) GTEST_SKIP() << "dosfstools, mtools or python3 missing";
    const fs::path dir = test_common::TestScratchDir("card_recover");
    RecoverEnv env(dir);
    // Queued ahead of the partitioning and formatting calls, which run without anyone to answer a
    // box.
    env.host.QueueAnswer(IDOK); // the card's contents may be destroyed
    const fs::path image = dir / "card.img";
    MakeImage(image, 64ull * 2048);
    ImageDisks disks({image}, dir / "sys");
    CDiskStruct disk;
    ASSERT_TRUE(disk.Read(nullptr, 128, -1));
    RecordingLog log;
    uint32_t code = 0;
    ASSERT_TRUE(PrepareCardPartition(&log, &disk, code)) << log.All();
    // The partitioning has changed the table, so the disk is read again before FormatCard works
    // from it.
    ASSERT_TRUE(disk.Read(nullptr, 128, -1));
    ASSERT_TRUE(FormatCard(&log, &disk, code, false)) << log.All();

    // 16 blocks: a whole number of clusters, so the rescued file is the log itself.
    const std::string logBytes = MakeLog(dir, "LOG.GBD", {2026, 4, 5, 6, 7, 8, 16});
    // The new partition starts at sector 32, so mtools is pointed at byte 16384.
    const std::string at = image.string() + "@@" + std::to_string(32 * 512);
    Tool({"mcopy", "-i", at, (dir / "LOG.GBD").string(), "::LOG.GBD"});
    const std::string boot = ReadAt(image, 32 * 512, 512);
    // The bytes go through uint8_t first, because a plain char may be signed and a value above
    // 0x7F would spoil the sum.
    auto u16 = [&](size_t o) { return uint32_t(uint8_t(boot[o]) | (uint8_t(boot[o + 1]) << 8)); };
    // The root directory follows the reserved sectors and the FATs. With 1 reserved sector and 2
    // FATs of 100 sectors it would begin at sector 32 + 1 + 200 = 233. This holds for FAT12 and
    // FAT16, where the FAT length is at byte 22.
    const uint64_t root = (32 + u16(14) + uint64_t(uint8_t(boot[16])) * u16(22)) * 512;
    const std::string entries = ReadAt(image, root, 32 * 16);
    const size_t entry = entries.find("LOG     GBD");
    ASSERT_NE(entry, std::string::npos);
    // Deleting with mdel would also free the clusters in the FAT. Overwriting just the first byte
    // of the entry leaves the chain allocated with no entry pointing to it, which is what the
    // checker has to find.
    WriteAt(image, root + entry, "\xE5"); // the entry is gone, its clusters are not

    ASSERT_TRUE(disk.Read(nullptr, 128, -1));
    CGBDRecover recogniser {AnsiString()};
    RecordingLog check;
    const int result = ScanDisk(&disk, 0, &check, &check, false, true, true, false, true, false, false, false,
                                &recogniser);
    // Either code is accepted here; the rescued file and the fsck.fat run below prove the repair.
    EXPECT_TRUE(result == kScanCorrected || result == kScanOk) << result << check.All();
    Tool({"mcopy", "-n", "-i", at, "::/RECOVER0.CHK/FILE0000.GBD", (dir / "found.gbd").string()});
    EXPECT_EQ(RunTool({"cmp", (dir / "found.gbd").string(), (dir / "LOG.GBD").string()}), 0);
    const fs::path volume = dir / "volume.img";
    // fsck.fat expects the volume at the start of its file, so the sectors from 32 to the end of
    // the card are copied into an image of their own.
    CopyRange(image, 32 * 512, (64ull * 2048 - 32) * 512, volume);
    std::string out;
    EXPECT_EQ(RunTool({"fsck.fat", "-n", volume.string()}, &out), 0) << out;
}
