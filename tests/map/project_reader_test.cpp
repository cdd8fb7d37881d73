// Saved projects read back by the independent reader of the project file
// (tests/tools/bsm_reader.py, written from the file layout alone): the
// container, the header with every map type's colour classes and the view,
// the texts, the logs' and areas' point counts and the prescription map's
// areas and doses, field by field against the project that was saved.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "common/EncoderSample.h"
#include "common/CommaLocale.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "foundation/Compress.h"
#include "map/GBDPjt.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Classes.h"

namespace fs = std::filesystem;
using namespace test_common;

namespace {

const char* kReader = TELLURION_SOURCE_DIR "/tests/tools/bsm_reader.py";

// Runs the reader and flattens its JSON into "path value" pairs: object keys
// and list indexes joined by dots, "path.#" the length of a list, numbers in
// Python's shortest round-trip form, texts as UTF-8.
const char* kFlatten =
    "import json, subprocess, sys\n"
    "r = subprocess.run([sys.executable, sys.argv[1], sys.argv[2]], capture_output=True)\n"
    "if r.returncode: sys.exit(r.stderr.decode())\n"
    "def walk(p, v):\n"
    "    if isinstance(v, dict):\n"
    "        for k, x in v.items(): walk(p + [k], x)\n"
    "    elif isinstance(v, list):\n"
    "        print('.'.join(p + ['#']) + '\\t' + str(len(v)))\n"
    "        for i, x in enumerate(v): walk(p + [str(i)], x)\n"
    "    else:\n"
    "        t = '' if v is None else str(int(v)) if isinstance(v, bool) else repr(v) if isinstance(v, float) else str(v)\n"
    "        print('.'.join(p) + '\\t' + t.replace('\\r', '\\\\r').replace('\\n', '\\\\n'))\n"
    "walk([], json.loads(r.stdout))\n";

using Flat = std::map<std::string, std::string>;

// Runs the flattening script and splits each output line into path and value. The script escapes
// CR and LF, so one value takes exactly one line. When the reader fails, a test failure with its
// output is recorded and the map is whatever was printed before, mostly nothing, so callers check
// for entries before going through the fields.
Flat ReadBack(const fs::path& file)
{
    Flat out;
    auto r = RunTool({"python3", "-c", kFlatten, kReader, file.string()});
    EXPECT_TRUE(r.Ok()) << r.Text();
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        // Splitting at the first tab leaves later tabs in the value, so a text that contains one
        // comes back whole.
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// Looks up a path and parses its value as a double. A missing path records a failure and gives
// -1e300, which none of the checks expects, so the comparison using it fails too instead of
// matching a zero by chance.
double Number(const Flat& f, const std::string& key)
{
    auto it = f.find(key);
    if (it == f.end()) {
        ADD_FAILURE() << "no " << key;
        return -1e300;
    }
    double v = 0;
    // std::from_chars ignores the locale and expects a decimal point. The end pointer must reach
    // the end of the text: "12.5" passes, while "12,5" would stop after 12 and be reported with
    // its key.
    const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    EXPECT_TRUE(ec == std::errc() && end == it->second.data() + it->second.size()) << key << " = " << it->second;
    return v;
}

// The counterpart of Number for texts. The marker returned for a missing path keeps an absent text
// apart from one that is present but empty.
std::string Text(const Flat& f, const std::string& key)
{
    auto it = f.find(key);
    if (it == f.end()) {
        ADD_FAILURE() << "no " << key;
        return "<missing>";
    }
    return it->second;
}

// The texts used here keep to Latin-1 letters, whose cp1252 bytes are their
// code points.
std::string Utf8(const AnsiString& s)
{
    std::string out;
    // Bytes are taken as unsigned: with a signed char, 0xF1 would be negative, pass the test below
    // 0x80 and be copied unencoded.
    for (unsigned char c : std::string(s.c_str())) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // The shift binds tighter than the OR, so the top two bits go into the lead byte and
            // the low six into the second. For 0xF1: 0xF1 >> 6 is 3, giving 0xC3, and 0xF1 & 0x3F
            // is 0x31, giving 0xB1. Bytes 0x80 to 0x9F would come out wrong, since cp1252 maps
            // them to other code points.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

fs::path SampleLog()
{
    return EncoderSampleLog("project_reader_log");
}

// The sample log in UTM zone 21 south, seeding texts, a title, the seed dose
// map on a white background and dose areas of two products (and, for a
// large project, as many more as it takes to pass 1 MiB).
void MakeProject(CGBDPjt& pjt, int extraAreas)
{
    pjt.GetTargetProjection()->SetType(PRJ_UTM);
    pjt.GetTargetProjection()->SetUTMZone(21, false);
    TStringList names;
    names.Add(AnsiString(SampleLog().string()));
    // A fatal assertion in a helper leaves only the helper: the test is marked failed, but its
    // caller goes on with the project as far as it was built.
    ASSERT_TRUE(pjt.ReadGBDFiles(&names));
    for (int i = 0; i < CSeedInfo::kTextCount; ++i) {
        AnsiString t;
        // The index makes the texts differ from each other, so two fields stored in swapped order
        // are noticed. An octal escape ends after three digits, which lets the letter a follow
        // \361 directly.
        t.sprintf("Campo \361and\372 %d", i);
        *pjt.SeedInfo.TextAt(i) = t;
    }
    pjt.SeedInfo.Comment.Add("Siembra tard\355a");
    pjt.SeedInfo.Comment.Add("Segunda l\355nea");
    pjt.Title.Text = "Lote Norte \341";
    // Thresholds of this map type are labelled in tenths: the low value 100 becomes "< 10.0 p/m",
    // the literal checked after reading back.
    pjt.SetColorScale(GBDMAP_DRAW_SEEDPM, 3, 100, 100, 150);
    pjt.MapType = GBDMAP_DRAW_SEEDKGHA;
    pjt.LineStyle = GBDMAP_STYLE_LINESPOINTS;
    pjt.SetWhiteBackground(true);
    for (unsigned product : {0u, 1u})
        for (unsigned k = 0; k < 3; ++k) {
            DPoints p;
            // Squares of side 200 on a pitch of 300, so no two touch. The doses are 120, 127 and
            // 134 for product 0 and 240, 247 and 254 for product 1, all different, so a polygon
            // filed under the wrong product or index shows.
            const double x = 361000 + 300.0 * k, y = 6184000 + 300.0 * product;
            p.Add(x, y), p.Add(x + 200, y), p.Add(x + 200, y + 200), p.Add(x, y + 200);
            ASSERT_TRUE(pjt.SeedRateMap.AddArea(product, 120 * (product + 1) + 7 * k, &p));
        }
    for (int i = 0; i < extraAreas; ++i) {
        DPoints p;
        // A grid of 100 squares a row: i = 250 falls in column 50 of row 2, at x = 350000, y =
        // 6102000. The integer division gives the row. With 3000 areas the top edge is y =
        // 6129900, well below the first six squares at 6184000, so the two groups stay apart.
        const double x = 300000 + 1000.0 * (i % 100), y = 6100000 + 1000.0 * (i / 100);
        p.Add(x, y), p.Add(x + 900, y), p.Add(x + 900, y + 900), p.Add(x, y + 900);
        ASSERT_TRUE(pjt.SeedRateMap.AddArea(unsigned(i % 2), unsigned(100 + i % 50), &p));
    }
}

// Compares the outline of a log or area list: the stored count, the number of items really
// present, and for each item its point count, point size and enabled flag. The first two are
// asserted, because the loop builds its paths from the project's count.
void ExpectPoints(const Flat& f, const std::string& list, const CGPSBinDataArray& logs)
{
    ASSERT_EQ(Number(f, list + ".count"), double(logs.GetCount()));
    ASSERT_EQ(Number(f, list + ".items.#"), double(logs.GetCount()));
    for (uint32_t i = 0; i < logs.GetCount(); ++i) {
        const std::string item = list + ".items." + std::to_string(i);
        EXPECT_EQ(Number(f, item + ".points.count"), double(logs[i]->Points.GetPointCount())) << item;
        // The record size is compared with a literal, so a stored point of another size fails here
        // even when every point count agrees.
        EXPECT_EQ(Number(f, item + ".points.record_size"), 132.0) << item;
        EXPECT_EQ(Number(f, item + ".enabled"), double(logs[i]->Enabled)) << item;
    }
}

// Puts a scripted host in place of the user interface, so message boxes can be inspected through
// host.Boxes() by the tests.
class ProjectReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureQtApp();
        SetUiHost(&host);
    }
    // The global pointer is cleared here, before the fixture and its host member are destroyed.
    void TearDown() override { SetUiHost(nullptr); }

    ScriptedUiHost host;
};

// Each case builds a project, saves it, writes the same project's records to memory and reads the
// file back through the Python reader. Expected values come from the live project; a few literals
// are added where the project and the test's own helpers might agree on a wrong value.
TEST_F(ProjectReader, SavedProjectsReadFieldByField)
{
    // Lives to the end of the test, so saving, reading back and comparing all run under it. The
    // label checked below is still expected with a decimal point.
    CommaLocale comma;
    const struct {
        const char* name;
        int extraAreas;
        const char* kind;
    } cases[] = {{"plain", 0, "Gz10"}, {"large", 3000, "gzip"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGBDPjt pjt;
        MakeProject(pjt, c.extraAreas);
        const fs::path file = TestScratchDir("project_reader") / (std::string(c.name) + ".bsm");
        ASSERT_TRUE(pjt.SaveFile(AnsiString(file.string())));
        EXPECT_TRUE(host.Boxes().empty());
        // The uncompressed stream, written again after saving, supplies the length that the
        // container has to declare.
        CMemoryStream stream;
        pjt.WriteRecords(stream);
        const Flat f = ReadBack(file);
        // Ends the test when nothing was read, instead of reporting every field as missing.
        ASSERT_FALSE(f.empty());

        // Container and the written stream's length; nothing the reader
        // would only tolerate.
        EXPECT_EQ(Text(f, "container.kind"), c.kind);
        EXPECT_EQ(Number(f, "container.plain_size"), double(stream.GetSize()));
        // The streamed part is evaluated only when the comparison fails. That matters here: with
        // no warnings there is no "warnings.0", and Text would record a failure for it.
        EXPECT_EQ(Number(f, "warnings.#"), 0.0) << Text(f, "warnings.0");
        EXPECT_EQ(Number(f, "older_layouts.#"), 0.0);

        // Header: versions, map settings, the view.
        EXPECT_EQ(Number(f, "header.version_word"), double(0x80040A00u));
        // The word checked above holds the same version in its lower bytes: 04, 0A and 00 are 4,
        // 10 and 0.
        EXPECT_EQ(Text(f, "header.version"), "4.10.0");
        EXPECT_EQ(Text(f, "header.version_taken"), "4.10.0");
        EXPECT_EQ(Number(f, "header.map_type"), double(GBDMAP_DRAW_SEEDKGHA));
        EXPECT_EQ(Number(f, "header.line_style"), double(GBDMAP_STYLE_LINESPOINTS));
        EXPECT_EQ(Number(f, "header.white_background"), 1.0);
        // The view is compared exactly, without a tolerance: the shortest round-trip text parses
        // back to the very same double.
        EXPECT_EQ(Number(f, "header.view.centre_x"), pjt.GetCenterX());
        EXPECT_EQ(Number(f, "header.view.centre_y"), pjt.GetCenterY());
        EXPECT_EQ(Number(f, "header.view.width"), pjt.GetShownWidth());
        EXPECT_EQ(Number(f, "header.view.height"), pjt.GetShownHeight());

        // Every map type's classes: colour, threshold and label.
        ASSERT_EQ(Number(f, "header.colour_classes.#"), double(GBDMAP_TYPE_COUNT));
        for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t) {
            SCOPED_TRACE(t);
            const std::string set = "header.colour_classes." + std::to_string(t);
            const CGBDPColor& classes = pjt.ColorScales[t];
            EXPECT_EQ(Number(f, set + ".map_type"), double(t));
            // Asserted, because the loop below asks for one path per class of the project and
            // would otherwise report each absent class again.
            ASSERT_EQ(Number(f, set + ".count"), double(classes.GetCount()));
            for (unsigned k = 0; k < classes.GetCount(); ++k) {
                const std::string cls = set + ".classes." + std::to_string(k);
                EXPECT_EQ(Number(f, cls + ".colour"), double(uint32_t(classes.GetColor(int(k))))) << cls;
                EXPECT_EQ(Number(f, cls + ".threshold"), classes.GetValue(int(k))) << cls;
                EXPECT_EQ(Text(f, cls + ".label"), Utf8(classes.GetLabel(int(k)))) << cls;
            }
        }
        EXPECT_EQ(Text(f, "header.colour_classes.2.classes.0.label"), "< 10.0 p/m");

        // Texts: the title, the twelve seeding texts and the comment.
        EXPECT_EQ(Text(f, "title.text"), Utf8(pjt.Title.Text));
        // A literal beside the computed text, so an error in Utf8 cannot hide one in the file:
        // \341 is 0xE1, in UTF-8 C3 A1.
        EXPECT_EQ(Text(f, "title.text"), "Lote Norte \xC3\xA1");
        // The order has to follow the index of SeedInfo.TextAt, since the loop pairs key i with
        // text i.
        const char* keys[CSeedInfo::kTextCount] = {"place",       "lot",       "seed_name",  "seed_variety",
                                                   "seed_brand",  "inoculant", "planter",    "driver",
                                                   "fert1_type",  "fert1_brand", "fert2_type", "fert2_brand"};
        for (int i = 0; i < CSeedInfo::kTextCount; ++i)
            EXPECT_EQ(Text(f, std::string("seed_info.texts.") + keys[i]), Utf8(*pjt.SeedInfo.TextAt(i))) << keys[i];
        ASSERT_EQ(Number(f, "seed_info.comment_lines.#"), 2.0);
        // The literal is split because a hex escape takes every hex digit that follows: without
        // the gap, the letter a would become part of \xAD. The next text needs no split, n being
        // no hex digit.
        EXPECT_EQ(Text(f, "seed_info.comment_lines.0"), "Siembra tard\xC3\xAD" "a");
        EXPECT_EQ(Text(f, "seed_info.comment_lines.1"), "Segunda l\xC3\xADnea");

        // The recorded data: settings' track gap, logs and areas.
        EXPECT_EQ(Number(f, "recorded.settings.max_trk_p2p_time"), double(pjt.Settings.MaxTrkP2PTime));
        ExpectPoints(f, "recorded.logs", pjt.Logs);
        ExpectPoints(f, "recorded.areas", pjt.Areas);
        EXPECT_EQ(Number(f, "record_count"), double(pjt.GetRecordCount()));
        EXPECT_EQ(Number(f, "record_count_computed"), double(pjt.GetRecordCount()));

        // The prescription map: each product's polygons and their doses.
        const CGISPolygonLayerArray& layers = pjt.SeedRateMap.Layers;
        EXPECT_EQ(Number(f, "polygon_count"), double(layers.GetPolygonCount()));
        ASSERT_EQ(Number(f, "prescription.layers.#"), double(layers.GetCount()));
        for (uint32_t l = 0; l < layers.GetCount(); ++l) {
            const std::string layer = "prescription.layers." + std::to_string(l);
            const uint32_t n = layers[l]->GetCount();
            ASSERT_EQ(Number(f, layer + ".polygon_count"), double(n)) << layer;
            for (uint32_t k = 0; k < n; ++k)
                ASSERT_EQ(Number(f, layer + ".polygons." + std::to_string(k) + ".dose"),
                          pjt.SeedRateMap.GetDose(int(l), int(k)))
                    << layer << " " << k;
        }
        // 120 * 2 + 7 * 2 = 254, the third area of product 1. The extra areas of the large case
        // are added after the first six, so the index holds for both cases.
        EXPECT_EQ(Number(f, "prescription.layers.1.polygons.2.dose"), 254.0);
        EXPECT_EQ(Number(f, "prescription.polygon_count"), double(layers.GetPolygonCount()));
    }
}

// Cuts the plain record stream and compresses the rest again, so the container stays valid and
// only the reading of the records can fail. Each cut must give one format error and leave a
// project without data.
TEST_F(ProjectReader, TruncationAtAndInsideEveryRecordIsAFormatError)
{
    CGBDPjt pjt;
    MakeProject(pjt, 0);
    const fs::path dir = TestScratchDir("project_reader_cut");
    const fs::path whole = dir / "entero.bsm";
    ASSERT_TRUE(pjt.SaveFile(AnsiString(whole.string())));
    // The offsets found in the saved file are applied to this stream, which relies on both holding
    // the same bytes.
    CMemoryStream stream;
    pjt.WriteRecords(stream);
    // The items of the stream as the reader finds them: the records and the
    // two counts.
    const Flat f = ReadBack(whole);
    const int items = int(Number(f, "records.#"));
    ASSERT_GT(items, 9);
    int cuts = 0;
    for (int i = 0; i < items; ++i) {
        const std::string item = "records." + std::to_string(i);
        // Nested records lie inside one of depth 0, so only the outer items are cut.
        if (Number(f, item + ".depth") != 0) continue;
        // Items without a tag are named by their field instead.
        const std::string name = f.count(item + ".tag") ? Text(f, item + ".tag") : Text(f, item + ".field");
        const uint32_t offset = uint32_t(Number(f, item + ".offset"));
        const uint32_t length = uint32_t(Number(f, item + ".length"));
        // Added in 64 bits, so a wrong offset or length cannot wrap round and pass as a small end
        // position.
        ASSERT_LE(uint64_t(offset) + length, stream.GetSize()) << name;
        // For an item at offset 100 with length 40, the cut at 100 keeps everything before it and
        // drops the item whole; the cut at 120 leaves its first half.
        for (uint32_t cut : {offset, offset + length / 2}) {
            SCOPED_TRACE(name + " cut at " + std::to_string(cut));
            ++cuts;
            CZLib z;
            ASSERT_TRUE(z.Plain.Write(stream.GetData(), cut));
            ASSERT_TRUE(z.Compress(3));
            const fs::path file = dir / "cortado.bsm";
            ASSERT_TRUE(z.Packed.SaveToFile(AnsiString(file.string())));
            // Emptied for each cut, so the single box expected below belongs to this load.
            host.Clear();
            CGBDPjt back;
            EXPECT_FALSE(back.LoadFile(AnsiString(file.string())));
            ASSERT_EQ(host.Boxes().size(), 1u);
            EXPECT_EQ(host.Boxes()[0].text, AnsiString("Error de formato.\r\nNo se pudo cargar el mapa."));
            EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ERROR!"));
            // Items before the cut were complete in the file, yet none of their data may stay in
            // the project. Only the file name is kept.
            EXPECT_EQ(back.Logs.GetCount(), 0u);
            EXPECT_EQ(back.Areas.GetCount(), 0u);
            EXPECT_TRUE(back.SeedRateMap.IsEmpty());
            EXPECT_EQ(back.Title.Text, AnsiString(""));
            EXPECT_EQ(back.FileName, AnsiString(file.string()));
        }
    }
    // Nine items, each cut at its start and in its middle.
    EXPECT_EQ(cuts, 18);
}

} // namespace
