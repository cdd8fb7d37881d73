// Saving and loading project files: both containers checked by outside
// readers (gzip, Python's zlib), failed saves leaving the old file as it
// was, and bad files reported with their texts.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/QtTestApp.h"
#include "common/RunProcess.h"
#include "common/TestDirs.h"
#include "foundation/Compress.h"
#include "map/GBDPjt.h"
#include "platform/ui/UiHost.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a scripted host in place of message boxes and a directory for its files.
// FailedSavesLeaveTheOldFile counts the files in that directory, so it relies on starting with
// none.
class ProjectSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        SetUiHost(&host);
        dir = test_common::TestScratchDir("project");
    }
    void TearDown() override { SetUiHost(nullptr); }

    ScriptedUiHost host;
    fs::path dir;
};

// Areas of two products; with many areas the stream passes 1 MiB.
void Fill(CGBDPjt& pjt, int areas)
{
    pjt.SeedInfo.LotName = "Lote 7";
    pjt.Title.Text = "Lote #00007";
    for (int i = 0; i < areas; ++i) {
        DPoints p;
        // Squares of side 900 on a grid of 1000, 100 to a row: area 250 starts at x = 50000, y =
        // 2000. Areas alternate between products 0 and 1.
        const double x = 1000.0 * (i % 100), y = 1000.0 * (i / 100);
        p.Add(x, y), p.Add(x + 900, y), p.Add(x + 900, y + 900), p.Add(x, y + 900);
        pjt.SeedRateMap.AddArea(unsigned(i % 2), unsigned(100 + i % 50), &p);
    }
    // A view of the whole map, as a project has once shown.
    pjt.CalcExtents();
    pjt.ShowAll();
}

std::string Bytes(const fs::path& p) { return test_common::ReadFileBytes(p); }

// Only a dot after the last separator starts an extension, so "/home/a.b/lote" gains one and the
// dot in the directory is left alone. Another extension is replaced, while ".BSM" is accepted as
// it is, in its own case.
TEST_F(ProjectSave, NameTakesTheProjectExtension)
{
    const struct {
        const char *in, *out;
    } cases[] = {{"lote", "lote.bsm"},
                 {"lote.BSM", "lote.BSM"},
                 {"lote.gbd", "lote.bsm"},
                 {"C:\\mapas.2024\\lote", "C:\\mapas.2024\\lote.bsm"},
                 {"/home/a.b/lote.x", "/home/a.b/lote.bsm"},
                 {"/home/a.b/lote", "/home/a.b/lote.bsm"}};
    for (const auto& c : cases) EXPECT_EQ(CGBDPjt::ProjectFileName(c.in), AnsiString(c.out)) << c.in;
}

// Saves, lets a program outside this code check the container, loads the file into a second
// project and writes its records again. Equal bytes of both streams show that loading kept
// whatever saving writes.
TEST_F(ProjectSave, BothContainersRoundTripAndOutsideReadersAcceptThem)
{
    const struct {
        const char* name;
        int areas;
        bool gzip;
    } cases[] = {{"small", 10, false}, {"large", 9000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGBDPjt pjt;
        Fill(pjt, c.areas);
        const fs::path file = dir / (std::string(c.name) + ".bsm");
        ASSERT_TRUE(pjt.SaveFile(file.string().c_str()));
        EXPECT_TRUE(host.Boxes().empty());
        EXPECT_FALSE(pjt.IsModified());
        EXPECT_EQ(CZLib::IsGzipFile(file.string().c_str()), c.gzip);
        EXPECT_EQ(CZLib::IsGz10File(file.string().c_str()), !c.gzip);
        if (c.gzip) {
            EXPECT_EQ(test_common::RunProcess({"gzip", "-t", file.string()}), 0);
        } else {
            // The small container is the four letters Gz10, the plain length as a little-endian
            // 32-bit number and a zlib stream from byte 8. A failed assert ends Python with a
            // nonzero code, which RunProcess returns.
            const std::string script =
                "import sys,zlib,struct\n"
                "d=open(sys.argv[1],'rb').read()\n"
                "assert d[:4]==b'Gz10'\n"
                "n=struct.unpack('<I',d[4:8])[0]\n"
                "assert len(zlib.decompress(d[8:]))==n\n";
            EXPECT_EQ(test_common::RunProcess({"python3", "-c", script, file.string()}), 0);
        }
        CMemoryStream first;
        pjt.WriteRecords(first);
        CGBDPjt back;
        // A project of dose areas without logs loads.
        ASSERT_TRUE(back.LoadFile(file.string().c_str()));
        CMemoryStream second;
        back.WriteRecords(second);
        EXPECT_EQ(first.GetSize(), second.GetSize());
        EXPECT_EQ(std::memcmp(first.GetData(), second.GetData(), first.GetSize()), 0);
        // Fill uses products 0 and 1 alone, so the first two layers together hold all the areas.
        EXPECT_EQ(back.SeedRateMap.Layers[0]->GetCount() + back.SeedRateMap.Layers[1]->GetCount(), unsigned(c.areas));
        EXPECT_EQ(back.SeedInfo.LotName, AnsiString("Lote 7"));
    }
}

// Saves a larger project over an existing file while the system refuses to let files grow. The
// save has to report failure in one box, keep the old bytes and leave no other file in the
// directory.
TEST_F(ProjectSave, FailedSavesLeaveTheOldFile)
{
    CGBDPjt old;
    Fill(old, 3);
    const fs::path file = dir / "mapa.bsm";
    ASSERT_TRUE(old.SaveFile(file.string().c_str()));
    const std::string before = Bytes(file);

    // The areas select the container: 2000 stay within the small one, 9000 need gzip. Both must
    // still exceed 4096 bytes when compressed, or the save would succeed.
    const struct {
        const char* what;
        int areas;
    } cases[] = {{"container", 2000}, {"gzip", 9000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.Clear();
        CGBDPjt pjt;
        Fill(pjt, c.areas);
        // The file size limit stops every write past 4 KiB.
        struct rlimit old_limit {};
        getrlimit(RLIMIT_FSIZE, &old_limit);
        struct rlimit limit = old_limit;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, which the restoring call below depends on.
        limit.rlim_cur = 4096;
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that SaveFile can report, so this has to come before the limit
        // is set.
        signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool saved = pjt.SaveFile(file.string().c_str());
        // Restored straight after the save and before any check, since the limit holds for the
        // whole process and a fatal assertion would leave it in force for later tests.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_FALSE(saved);
        // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two binary
        // files.
        EXPECT_TRUE(Bytes(file) == before) << "the old file changed";
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ERROR"));
        size_t files = 0;
        // The flag adds 0 or 1 for each entry; the one file expected is mapa.bsm itself.
        for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << "no temporary file left";
    }
}

// Two kinds of bad file are told apart by caption: bytes that are no container give "ERROR", while
// a valid container with incomplete records gives "ERROR!" and the format text.
TEST_F(ProjectSave, BadFilesAreReportedAndLeaveAnEmptyProject)
{
    const fs::path text = dir / "texto.bsm";
    test_common::WriteFileBytes(text, "no es un proyecto");
    CGBDPjt pjt;
    // The project is filled first, so finding it empty afterwards shows that the failed load
    // dropped the old contents.
    Fill(pjt, 2);
    EXPECT_FALSE(pjt.LoadFile(text.string().c_str()));
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ERROR"));
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test;
    // the rest of the text is left open.
    EXPECT_EQ(std::string(host.Boxes()[0].text.c_str()).rfind("No se pudo cargar:\r\n", 0), 0u);
    EXPECT_TRUE(pjt.SeedRateMap.IsEmpty());

    // A container whose record stream has no recorded data.
    CZLib z;
    z.Plain.WriteStr("DGMT");
    ASSERT_TRUE(z.Compress(3));
    const fs::path cut = dir / "cortado.bsm";
    // Built from pointer and length, because packed data may contain zero bytes that would end a C
    // string early.
    test_common::WriteFileBytes(cut, std::string(reinterpret_cast<const char*>(z.Packed.GetData()), z.Packed.GetSize()));
    host.Clear();
    EXPECT_FALSE(pjt.LoadFile(cut.string().c_str()));
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, AnsiString("Error de formato.\r\nNo se pudo cargar el mapa."));
    EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ERROR!"));
}

// The file is saved under version 4.11.0, above the current one, so loading asks first. OK loads
// it; Cancel makes LoadFile return false and leaves the project empty.
TEST_F(ProjectSave, NewerFilesAskBeforeLoading)
{
    CGBDPjt pjt;
    Fill(pjt, 2);
    pjt.ProgramVersion = MakeVersion(4, 11, 0);
    const fs::path file = dir / "nuevo.bsm";
    ASSERT_TRUE(pjt.SaveFile(file.string().c_str()));
    const struct {
        int answer;
        bool loads;
    } cases[] = {{IDOK, true}, {IDCANCEL, false}};
    for (const auto& c : cases) {
        host.Clear();
        // Queued before the load, because the box is answered while LoadFile runs.
        host.QueueAnswer(c.answer);
        CGBDPjt back;
        EXPECT_EQ(back.LoadFile(file.string().c_str()), c.loads);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ADVERTENCIA!"));
        EXPECT_EQ(back.SeedRateMap.IsEmpty(), !c.loads);
    }
}

} // namespace

namespace {

// Files of every older layout, built by a Python writer from a current
// stream: the version taken, settings, each map type's classes (defaults
// where the file has none), the view and the texts.
TEST_F(ProjectSave, OlderLayoutsLoad)
{
    CGBDPjt pjt;
    Fill(pjt, 4);
    pjt.MapType = 5;
    pjt.LineStyle = 2;
    // Map type t gets 3 + t classes, so a scale read into the wrong type is noticed. Type 7 has 64
    // whatever count is asked for.
    for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t) pjt.SetColorScale(t, 3 + t, 10.0 * t, 15.0 * t, 20.0 * t + 5);
    // The four areas reach only to x = 3900. Widening the limits to 100000 makes the stored view
    // differ from one computed from the areas, so the width check can tell which of them a load
    // used.
    pjt.ExtendLimits(0, 0, 100000, 100000);
    pjt.ShowAll();
    CMemoryStream stream;
    ASSERT_TRUE(pjt.WriteRecords(stream));
    const fs::path plain = dir / "actual.bin";
    test_common::WriteFileBytes(plain, std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetSize()));
    const double shownW = pjt.GetShownWidth();
    ASSERT_EQ(shownW, 100000.0);

    const struct {
        const char* layout;
        // The version the loader settles on, which need not be the layout's name: 4.6.2-7 is taken
        // as 4.9.0.
        uint32_t version;
        // Type 4 shows the difference between layouts: the three oldest give the default 8, the
        // later ones the stored 3 + 4 = 7.
        std::vector<unsigned> classes;  // of map types 0..7; 8 = the empty default
    } cases[] = {
        {"3.0.0", MakeVersion(3, 0, 0), {3, 4, 5, 6, 8, 8, 9, 64}},
        {"4.6.1", MakeVersion(4, 6, 1), {3, 4, 5, 6, 8, 8, 9, 64}},
        {"4.6.2-6", MakeVersion(4, 6, 2), {3, 4, 5, 6, 8, 8, 9, 64}},
        {"4.6.2-7", MakeVersion(4, 9, 0), {3, 4, 5, 6, 7, 8, 9, 64}},
        {"4.9.0", MakeVersion(4, 9, 0), {3, 4, 5, 6, 7, 8, 9, 64}},
        {"4.10.0", MakeVersion(4, 10, 0), {3, 4, 5, 6, 7, 8, 9, 64}},
        {"4.11.0", MakeVersion(4, 11, 0), {3, 4, 5, 6, 7, 8, 9, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        host.Clear();
        const fs::path file = dir / (std::string("old-") + c.layout + ".bsm");
        ASSERT_EQ(test_common::RunProcess({"python3", std::string(TELLURION_SOURCE_DIR) + "/tests/map/data/old_project.py",
                                           plain.string(), file.string(), c.layout}),
                  0);
        CGBDPjt back;
        ASSERT_TRUE(back.LoadFile(file.string().c_str()));
        // Only the 4.11.0 layout lies above GBDPJT_VERSION. No answer is queued for its box, and
        // the load is still expected to succeed.
        EXPECT_EQ(host.Boxes().size(), c.version > GBDPJT_VERSION ? 1u : 0u) << "only a newer file asks";
        EXPECT_EQ(back.FileVersion, c.version);
        EXPECT_EQ(back.MapType, 5);
        EXPECT_EQ(back.LineStyle, 2);
        for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t)
            EXPECT_EQ(back.ColorScales[t].GetCount(), c.classes[size_t(t)]) << "map type " << t;
        EXPECT_EQ(back.GetShownWidth(), shownW) << "the stored view replaces the computed one";
        EXPECT_EQ(back.Title.Text, AnsiString("Lote #00007"));
        EXPECT_EQ(back.SeedInfo.LotName, AnsiString("Lote 7"));
        EXPECT_EQ(back.SeedRateMap.Layers[0]->GetCount() + back.SeedRateMap.Layers[1]->GetCount(), 4u);
    }
}

} // namespace

namespace {

// A stream of exactly 1 MiB stays in the container; one byte more is gzipped.
TEST_F(ProjectSave, ContainerLimitIsExactlyOneMebibyte)
{
    CGBDPjt pjt;
    Fill(pjt, 2);
    // With an empty title the stream has its base length; the title then serves as padding of one
    // byte a character.
    pjt.Title.Text = "";
    CMemoryStream probe;
    pjt.WriteRecords(probe);
    const uint32_t base = probe.GetSize();
    // The padding is an unsigned difference that would wrap to a huge length if the base were
    // already above the limit.
    ASSERT_LT(base, CGBDPjt::kMaxGz10);
    const struct {
        uint32_t extra;
        bool gzip;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        // With a base of 900 bytes, for example, the title takes 1048576 - 900 = 1047676
        // characters, plus one in the second case. The assertion on the stream size confirms that
        // each character added one byte.
        pjt.Title.Text = AnsiString(std::string(CGBDPjt::kMaxGz10 - base + c.extra, 'x').c_str());
        CMemoryStream s;
        pjt.WriteRecords(s);
        ASSERT_EQ(s.GetSize(), CGBDPjt::kMaxGz10 + c.extra);
        const fs::path file = dir / (c.gzip ? "uno.bsm" : "justo.bsm");
        ASSERT_TRUE(pjt.SaveFile(file.string().c_str()));
        EXPECT_EQ(CZLib::IsGzipFile(file.string().c_str()), c.gzip);
        CGBDPjt back;
        ASSERT_TRUE(back.LoadFile(file.string().c_str()));
        EXPECT_EQ(back.Title.Text.Length(), pjt.Title.Text.Length());
    }
}

} // namespace
