// The project's job steps under a progress sink: the Google Earth export
// checked by xmllint and ogrinfo, and saves, loads and exports cancelled in
// each of their phases (old files byte-identical, no temporary files left,
// nothing written by a cancelled export).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/EncoderSample.h"
#include "common/CommaLocale.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "map/GBDPjt.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Classes.h"

namespace fs = std::filesystem;
using namespace test_common;

namespace {


fs::path SampleLog()
{
    return EncoderSampleLog("project_jobs_log");
}

// The sample log opened into a project whose map is UTM zone 21 south.
void Open(CGBDPjt& pjt)
{
    // The projection is set before the log is read. The areas that the export test adds are in
    // metres of this same zone.
    pjt.GetTargetProjection()->SetType(PRJ_UTM);
    pjt.GetTargetProjection()->SetUTMZone(21, false);
    TStringList names;
    names.Add(AnsiString(SampleLog().string()));
    // ASSERT_TRUE needs a function returning void. A failure ends Open alone, and the calling test
    // carries on after the call.
    ASSERT_TRUE(pjt.ReadGBDFiles(&names));
}

// Dose areas enough to pass the 1 MiB of the in-memory container.
void AddManyAreas(CGBDPjt& pjt, int n)
{
    // Squares of 900 on a grid of 1000, 100 to a row, so none of them touch. Area 250 starts at x
    // 50000, y 2000, belongs to product 0 and has rate 100, as the rates repeat from 100 to 149.
    for (int i = 0; i < n; ++i) {
        DPoints p;
        const double x = 1000.0 * (i % 100), y = 1000.0 * (i / 100);
        p.Add(x, y), p.Add(x + 900, y), p.Add(x + 900, y + 900), p.Add(x, y + 900);
        pjt.SeedRateMap.AddArea(unsigned(i % 2), unsigned(100 + i % 50), &p);
    }
}

// A progress sink that cancels when the phase text is posted, or, with a
// minimum percent, once the position under that text reaches it.
struct Canceller {
    // The project is handed a pointer to this sink and the callback captures this, so the object
    // must stay in place, neither copied nor moved, while a job runs. Set phase before starting
    // the job, since it is compared at every post.
    CGISProgress sink;
    std::string phase;
    // With -1 the first post of the phase cancels, whatever its position from -1 up. A post of -2,
    // which Raiser counts as an end post, is below it and passes.
    int minPercent = -1;
    bool fired = false;

    explicit Canceller(CGBDPjt& pjt)
    {
        static_cast<CGBDRecord&>(pjt).Progress = &sink;
        sink.OnLevel = [this](int level, int percent, const char* caption) {
            // Posts from nested levels and posts without a caption are let through, and the null
            // check has to come before the string comparison. Returning false asks the job to
            // stop, and each later matching post gets the same answer.
            if (level != 0 || !caption || phase != caption || percent < minPercent) return true;
            fired = true;
            return false;
        };
    }
};

std::set<std::string> Files(const fs::path& dir)
{
    // A directory is listed in no particular order. The set sorts the names, so they can be
    // compared with a fixed list.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class ProjectJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureQtApp();
        SetUiHost(&host);
    }
    // The host is a member of the fixture and is destroyed after TearDown, so the global pointer
    // to it is cleared here first.
    void TearDown() override { SetUiHost(nullptr); }

    // Message boxes pile up in the host, so tests with several cases clear it before each one to
    // be able to expect exactly one box.
    ScriptedUiHost host;
};

TEST_F(ProjectJobs, GoogleEarthExportPassesXmllintAndOgrinfo)
{
    // Stays in scope for the whole test. The script below splits coordinates at commas, so a
    // number written with a decimal comma would break its check.
    CommaLocale comma;
    CGBDPjt pjt;
    Open(pjt);
    // Dose areas of two products over the field.
    for (unsigned product : {0u, 1u}) {
        DPoints p;
        // A square of 100 m in UTM metres, close to 58.5 degrees west and 34.5 south, the point
        // around which the script allows 0.05 degrees.
        p.Add(361700, 6184700), p.Add(361800, 6184700), p.Add(361800, 6184800), p.Add(361700, 6184800);
        // Product 0 gets 500 and product 1 gets 501. The layer names expected below show them as
        // 50.0 S/m and 501 Kg/Ha, so the first is shown divided by ten and the second as it is.
        ASSERT_TRUE(pjt.SeedRateMap.AddArea(product, 500 + product, &p));
    }
    const fs::path dir = TestScratchDir("project_kml");
    // The path is given with another extension on purpose: the export must replace it by .kml and
    // create nothing under the name asked for.
    const fs::path asked = dir / "campo.gbd";
    ASSERT_TRUE(pjt.ExportKML(AnsiString(asked.string()), GBDMAP_DRAW_SPEED, GBDMAP_STYLE_LINES, 1.0f));
    EXPECT_TRUE(host.Boxes().empty());
    const fs::path file = dir / "campo.kml";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(asked));

    auto lint = RunTool({"xmllint", "--noout", file.string()});
    TELLURION_REQUIRE_TOOL(lint, "xmllint");
    EXPECT_TRUE(lint.Ok()) << lint.Text();
    // The summary prints a feature count two lines below each layer name. The pattern matched
    // against it wants a first digit from 1 to 9, so a layer that exists but is empty fails.
    auto info = RunTool({"ogrinfo", "-ro", "-al", "-so", file.string()});
    TELLURION_REQUIRE_TOOL(info, "ogrinfo");
    EXPECT_TRUE(info.Ok()) << info.Text();
    // The seeding map's tracks and one dose area per product.
    for (const char* layer : {"Mapa de SIEMBRA Grano Grueso", "Producto 1 50.0 S/m", "Producto 2 501 Kg/Ha"})
        EXPECT_TRUE(std::regex_search(info.Text(), std::regex(std::string("Layer name: ") + layer +
                                                              "\\n[^\\n]*\\nFeature Count: [1-9]")))
            << layer << "\n" << info.Text();

    // Every style a placemark names is defined in the document, one per
    // speed class, and the document lists its folders as radio buttons; both
    // products' dose areas are there; coordinates are degrees of the field.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "ns = {'k': 'http://earth.google.com/kml/2.1'}\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "tag = lambda e: e.tag.split('}')[-1]\n"
        "doc = [e for e in root if tag(e) == 'Document'][0]\n"
        "ids = {e.get('id') for e in doc.iter() if tag(e) == 'Style'}\n"
        "used = {e.text[1:] for e in doc.iter() if tag(e) == 'styleUrl' and e.text.startswith('#lineStyle')}\n"
        "assert used and used <= ids, used - ids\n"
        "assert 'listMainRadioFolder' in ids\n"
        "assert [e.text for e in doc if tag(e) == 'styleUrl'] == ['#listMainRadioFolder']\n"
        "items = [e.text for e in doc.iter() if tag(e) == 'listItemType']\n"
        "assert 'radioFolder' in items, items\n"
        "names = {e.text for e in doc.iter() if tag(e) == 'name'}\n"
        "assert {'Producto 1', 'Producto 2'} <= names, names\n"
        "assert sum(1 for e in doc.iter() if tag(e) == 'Polygon') == 2\n"
        "lines = [i for i in ids if i.startswith('lineStyle')]\n"
        "assert len(lines) == int(sys.argv[2]), (len(lines), sys.argv[2])\n"
        "for c in doc.iter():\n"
        "    if tag(c) == 'coordinates':\n"
        "        for t in c.text.split():\n"
        "            x, y = map(float, t.split(',')[:2])\n"
        "            assert abs(x + 58.5) < 0.05 and abs(y + 34.5) < 0.05, t\n";
    // The second argument is the class count of the speed scale, and the script wants exactly that
    // many line styles, so a class without a style or a style too many both fail.
    auto check = RunTool({"python3", "-c", script, file.string(),
                          std::to_string(pjt.ColorScales[GBDMAP_DRAW_SPEED].GetCount())});
    EXPECT_TRUE(check.Ok()) << check.Text();
}

TEST_F(ProjectJobs, CancelledExportWritesNothing)
{
    const struct {
        // Compared byte for byte with the posted caption, so the accented letter is written as the
        // single byte \363. An octal escape ends after three digits, so the literal needs no split
        // before the n.
        const char* phase;
        int minPercent;
    } cases[] = {
        {"Procesando Mapa de Siembra...", -1},
        {"Procesando Mapa de Dosificaci\363n...", -1},
        {"Generando archivos temporales...", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        host.Clear();
        CGBDPjt pjt;
        Open(pjt);
        DPoints p;
        p.Add(360000, 6180000), p.Add(360100, 6180000), p.Add(360100, 6180100);
        ASSERT_TRUE(pjt.SeedRateMap.AddArea(0, 600, &p));
        // Attached only after the project is filled, so that the cancel can hit nothing but the
        // export.
        Canceller cancel(pjt);
        cancel.phase = c.phase;
        cancel.minPercent = c.minPercent;
        const fs::path dir = TestScratchDir("project_kml_cancel");
        EXPECT_FALSE(pjt.ExportKML(AnsiString((dir / "campo.kml").string()), 1, 0, 1.0f));
        EXPECT_TRUE(cancel.fired);
        // Covers temporary files as well as the KML itself, and counts on the scratch directory
        // being empty at the start of each case.
        EXPECT_TRUE(Files(dir).empty());
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, AnsiString("Operaci\363n cancelada por el usuario.\r\n\r\nProceso abortado"));
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ATENCION"));
    }
}

TEST_F(ProjectJobs, CancelledSaveLeavesTheOldFile)
{
    const char* kCancelledBox = "Operaci\363n cancelada por el usuario.";
    const struct {
        const char* name;
        int areas;  // 3000 areas pass 1 MiB: the gzip path
        const char* phase;
        // Packing and gzip post the same caption and differ only by position: -1 stops at the
        // first post, 1 waits until the percentage has moved.
        int minPercent;
        // In a small save, a cancel before the transfer has its own text and caption. During the
        // transfer, and in every phase of the large save, the general cancel box appears instead.
        const char *text, *caption;
    } cases[] = {
        {"size pass", 0, "Guardando", -1, "Cancelado por el usuario.", "Su trabajo no ha sido guardado"},
        {"packing", 0, "Empaquetando estructuras...", -1, "Cancelado por el usuario.", "Su trabajo no ha sido guardado"},
        {"writing", 0, "Transfiriendo...", -1, kCancelledBox, "No se pudo guardar el mapa"},
        {"large size pass", 3000, "Guardando", -1, kCancelledBox, "No se pudo guardar el mapa"},
        {"large packing", 3000, "Empaquetando estructuras...", -1, kCancelledBox, "No se pudo guardar el mapa"},
        {"gzip", 3000, "Empaquetando estructuras...", 1, kCancelledBox, "No se pudo guardar el mapa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.Clear();
        const fs::path dir = TestScratchDir("project_save_cancel");
        const fs::path file = dir / "campo.bsm";
        {
            CGBDPjt old;
            // The old file holds three areas and no log, so its bytes would change if any of the
            // new project were written over it.
            AddManyAreas(old, 3);
            ASSERT_TRUE(old.SaveFile(AnsiString(file.string())));
        }
        const std::string before = ReadFileBytes(file);
        CGBDPjt pjt;
        Open(pjt);
        // With 0 areas nothing is added and the project holds just the sample log, which keeps it
        // on the small path.
        AddManyAreas(pjt, c.areas);
        Canceller cancel(pjt);
        cancel.phase = c.phase;
        cancel.minPercent = c.minPercent;
        EXPECT_FALSE(pjt.SaveFile(AnsiString(file.string())));
        EXPECT_TRUE(cancel.fired);
        EXPECT_EQ(ReadFileBytes(file), before);
        // The save may have begun a temporary file by the time it is cancelled. The old file must
        // be all that remains.
        EXPECT_EQ(Files(dir), std::set<std::string>{"campo.bsm"});
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, AnsiString(c.text));
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString(c.caption));
    }
}

TEST_F(ProjectJobs, CancelledLoadLeavesAnEmptyProject)
{
    const fs::path dir = TestScratchDir("project_load_cancel");
    // Both files are saved once, with no sink attached, and shared by the cases below, which pick
    // one by name. Even the small one holds the sample log, so there is data for a load to leave
    // behind.
    const struct {
        const char* name;
        int areas;
    } files[] = {{"small", 0}, {"large", 3000}};
    for (const auto& f : files) {
        const fs::path file = dir / (std::string(f.name) + ".bsm");
        CGBDPjt pjt;
        Open(pjt);
        AddManyAreas(pjt, f.areas);
        ASSERT_TRUE(pjt.SaveFile(AnsiString(file.string())));
    }
    const struct {
        const char* file;
        const char* phase;
        // Unpacking is cancelled from 1 percent on, when part of the data has already been
        // decoded, and not at its first post.
        int minPercent;
        const char *text, *caption;
    } cases[] = {
        // A cancel before the recorded data stops its reading.
        {"small", "Analizando Estructuras...", -1, "Se cancel\363 la operaci\363n.", "No se pudo cargar el mapa"},
        {"small", "Cargando Mapa de Dosificaci\363n...", -1, "Se cancel\363 la operaci\363n.", "No se pudo cargar el mapa"},
        {"small", "Cargando Mapa de Siembra...", -1, "Se cancel\363 la operaci\363n.", "No se pudo cargar el mapa"},
        // Unpacking stopped is a file that could not be read (the text goes on with its name).
        {"large", "Decodificando...", 1, "No se pudo cargar:\r\n", "ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        host.Clear();
        CGBDPjt pjt;
        Canceller cancel(pjt);
        cancel.phase = c.phase;
        cancel.minPercent = c.minPercent;
        EXPECT_FALSE(pjt.LoadFile(AnsiString((dir / (std::string(c.file) + ".bsm")).string())));
        EXPECT_TRUE(cancel.fired);
        // The project was empty before the load, so whatever is found here was left by the part
        // that ran before the cancel.
        EXPECT_EQ(pjt.Logs.GetCount(), 0u);
        EXPECT_TRUE(pjt.SeedRateMap.IsEmpty());
        EXPECT_EQ(pjt.Title.Text, AnsiString(""));
        ASSERT_EQ(host.Boxes().size(), 1u);
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix. The unpacking error needs it, because its text ends with the file path.
        EXPECT_EQ(std::string(host.Boxes()[0].text.c_str()).rfind(c.text, 0), 0u) << host.Boxes()[0].text.c_str();
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString(c.caption)) << host.Boxes()[0].caption.c_str();
    }
}

} // namespace

namespace {

// A progress sink that raises when the phase text is posted (once), and
// counts the end posts that come after.
struct Raiser {
    // As with Canceller, the project points at this sink and the callback at this object, so it
    // must not move during the job.
    CGISProgress sink;
    std::string phase;
    // True throws an Exception whose text should appear in the box. False throws an int, which
    // carries no message and gets past handlers for exception classes, so only a catch-all can
    // stop it.
    bool withMessage = true;
    bool fired = false;
    int endsAfter = 0;

    explicit Raiser(CGBDPjt& pjt)
    {
        static_cast<CGBDRecord&>(pjt).Progress = &sink;
        sink.OnLevel = [this](int level, int percent, const char* caption) {
            // Counted before the early return below, which would otherwise swallow every post
            // after the throw. The post that throws is not counted itself, as fired is still false
            // at this point.
            if (percent == -2 && fired) ++endsAfter;
            // Unlike Canceller, this acts once. Later posts return true, so the job can still
            // report progress while it handles the error.
            if (fired || level != 0 || !caption || phase != caption) return true;
            fired = true;
            if (withMessage) throw Exception("Disco lleno");
            throw 42;
        };
    }
};

} // namespace

TEST_F(ProjectJobs, UnexpectedErrorsEndEachStepWithItsMessage)
{
    const std::string withText =
        "Se produjo un error durante la operaci\363n.\r\n\r\nDisco lleno\r\n\r\nProceso abortado";
    enum Step { Save, Load, Export };
    const struct {
        const char* name;
        Step step;
        int areas;  // 3000 areas pass 1 MiB: the gzip path
        const char* phase;
        bool withMessage;
        // An error with a message gives the same text and caption in all three steps. Without one,
        // each step has its own wording, and only the save uses the caption ERROR.
        std::string text;
        const char* caption;
    } cases[] = {
        {"save, message", Save, 0, "Transfiriendo...", true, withText, "ERROR FATAL"},
        {"save, other", Save, 0, "Guardando", false,
         "Se produjo un error durante la operaci\363n.\r\n\r\nProceso abortado", "ERROR"},
        {"large save, message", Save, 3000, "Empaquetando estructuras...", true, withText, "ERROR FATAL"},
        {"load, message", Load, 0, "Cargando Mapa de Siembra...", true, withText, "ERROR FATAL"},
        {"load, other", Load, 0, "Analizando Estructuras...", false,
         "Ocurri\363 un error durante la carga del mapa.\r\n\r\nProceso abortado", "ERROR FATAL"},
        {"large load, other", Load, 3000, "Cargando Mapa de Dosificaci\363n...", false,
         "Ocurri\363 un error durante la carga del mapa.\r\n\r\nProceso abortado", "ERROR FATAL"},
        {"export, message", Export, 0, "Procesando Mapa de Dosificaci\363n...", true, withText, "ERROR FATAL"},
        {"export, other", Export, 0, "Generando archivos temporales...", false, "El proceso no pudo completarse.",
         "ERROR FATAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.Clear();
        const fs::path dir = TestScratchDir("project_raise");
        const fs::path file = dir / "campo.bsm";
        {
            CGBDPjt old;
            Open(old);
            // A case with 0 areas gets 3, so the small project has a dose map too. For a load this
            // gives the final check that the map is empty something to detect. Cases with 3000
            // keep them and take the gzip path.
            AddManyAreas(old, c.areas ? c.areas : 3);
            ASSERT_TRUE(old.SaveFile(AnsiString(file.string())));
        }
        const std::string before = ReadFileBytes(file);
        // Cleared again so that a box shown while the old file was being prepared cannot be
        // counted with those of the step under test.
        host.Clear();
        CGBDPjt pjt;
        // Save and export need a filled project, while a load starts from an empty one and gets
        // its data from the old file.
        if (c.step != Load) {
            Open(pjt);
            AddManyAreas(pjt, c.areas ? c.areas : 3);
        }
        Raiser raise(pjt);
        raise.phase = c.phase;
        raise.withMessage = c.withMessage;
        // Starts as true, so a case whose step matched none of the three calls would fail the
        // check below.
        bool result = true;
        if (c.step == Save) result = pjt.SaveFile(AnsiString(file.string()));
        if (c.step == Load) result = pjt.LoadFile(AnsiString(file.string()));
        if (c.step == Export) result = pjt.ExportKML(AnsiString((dir / "campo.kml").string()), 1, 0, 1.0f);
        EXPECT_FALSE(result);
        EXPECT_TRUE(raise.fired);
        // A throw skips the rest of the job, yet an end post must still arrive, or a progress
        // display would stay open.
        EXPECT_GE(raise.endsAfter, 1);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(std::string(host.Boxes()[0].text.c_str()), c.text);
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString(c.caption));
        // The mask keeps the icon bits and drops the button bits, so the check holds whichever
        // buttons the box has: 0x11 and 0x10 both give 0x10.
        EXPECT_EQ(host.Boxes()[0].type & 0xF0u, UINT(MB_ICONERROR));
        // The old project file is untouched and nothing else is left.
        EXPECT_EQ(ReadFileBytes(file), before);
        // Applies to the export as well: it was asked for campo.kml in this directory, and no part
        // of it may remain.
        EXPECT_EQ(Files(dir), std::set<std::string>{"campo.bsm"});
        if (c.step == Load) {
            EXPECT_EQ(pjt.Logs.GetCount(), 0u);
            EXPECT_EQ(pjt.Areas.GetCount(), 0u);
            EXPECT_TRUE(pjt.SeedRateMap.IsEmpty());
        }
    }
}

// A large project gzipped by another tool as two members (the trailer then
// states only the last member's length) loads to the same record stream as
// the file we wrote; a member cut short, a flipped byte in either member's
// check value or length, and a cut trailer are each refused with the
// unpacking error, the project left empty.
TEST_F(ProjectJobs, LargeProjectFromTwoGzipMembersLoads)
{
    const fs::path dir = TestScratchDir("project_load_members");
    const fs::path ours = dir / "ours.bsm", two = dir / "two.bsm", cut = dir / "cut.bsm";
    CGBDPjt pjt;
    Open(pjt);
    AddManyAreas(pjt, 3000);
    ASSERT_TRUE(pjt.SaveFile(AnsiString(ours.string())));
    // A gzip member ends in eight bytes, four of check value and then four of length. Offsets 6
    // and 3 from the end therefore hit the check value and the length, and 7 and 2 do so in the
    // first member. Dropping three bytes leaves five of the eight. The split is at a third, so for
    // 1500000 bytes the last trailer states 1000000.
    const char* script =
        "import gzip,sys\n"
        "d=gzip.open(sys.argv[1]).read()\n"
        "h=len(d)//3\n"
        "two=gzip.compress(d[:h],6)+gzip.compress(d[h:],1)\n"
        "open(sys.argv[2],'wb').write(two)\n"
        "open(sys.argv[3],'wb').write(two[:len(two)-len(gzip.compress(d[h:],1))//2])\n"
        "one=open(sys.argv[1],'rb').read()\n"
        "first=len(gzip.compress(d[:h],6))\n"
        "def flip(b,i):\n"
        "  b=bytearray(b); b[i]^=0x20; return bytes(b)\n"
        "for name,b in (('crc',flip(one,len(one)-6)),('length',flip(one,len(one)-3)),('tail',one[:-3]),\n"
        "               ('firstcrc',flip(two,first-7)),('firstlength',flip(two,first-2))):\n"
        "  open(sys.argv[4]+'/'+name+'.bsm','wb').write(b)\n";
    // After -c the script's own arguments count from 1, in the order given here. The directory
    // comes last and receives the five damaged files, while cut has a path of its own.
    auto r = RunTool({"python3", "-c", script, ours.string(), two.string(), cut.string(), dir.string()});
    ASSERT_TRUE(r.Ok()) << r.err;

    CMemoryStream want;
    CGBDPjt mine;
    // Our own file is loaded again instead of comparing with pjt, so both sides have been through
    // a load and differ only in how they were packed.
    ASSERT_TRUE(mine.LoadFile(AnsiString(ours.string())));
    mine.WriteRecords(want);
    CGBDPjt back;
    ASSERT_TRUE(back.LoadFile(AnsiString(two.string())));
    CMemoryStream got;
    back.WriteRecords(got);
    // Stops the test on a mismatch, because the comparison below reads want's length from both
    // buffers.
    ASSERT_EQ(got.GetSize(), want.GetSize());
    EXPECT_EQ(std::memcmp(got.GetData(), want.GetData(), want.GetSize()), 0);
    // Two empty projects would also compare equal, so this makes sure that the log really came
    // through.
    EXPECT_GT(back.Logs.GetCount(), 0u);

    for (const char* name : {"cut", "crc", "length", "tail", "firstcrc", "firstlength"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / (std::string(name) + ".bsm");
        host.Clear();
        CGBDPjt bad;
        EXPECT_FALSE(bad.LoadFile(AnsiString(file.string())));
        ASSERT_EQ(host.Boxes().size(), 1u);
        // The whole text is compared here, file path included, where the cancelled unpacking is
        // checked by its beginning only.
        EXPECT_EQ(std::string(host.Boxes()[0].text.c_str()), "No se pudo cargar:\r\n" + file.string());
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ERROR"));
        EXPECT_EQ(bad.Logs.GetCount(), 0u);
        EXPECT_TRUE(bad.SeedRateMap.IsEmpty());
    }
}
