// The seeding record on files: logs written by the independent encoder read
// into lots, the busy guard, a text dump that fails half-way, and the
// seeding map exported as a shapefile and as KML, checked with ogrinfo and
// xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <regex>
#include <sstream>

#include "ScaleForTests.h"
#include "common/EncoderSample.h"
#include "common/CommaLocale.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "formats/Garmin.h"
#include "formats/Kml.h"
#include "gis/Zoom.h"
#include "platform/vcl/Classes.h"
#include "seedlog/GBDRecord.h"

namespace fs = std::filesystem;
using namespace test_common;

namespace {

// The macro and the path are adjacent literals that join at compile time, so the script is found
// whatever directory the test runs in.
const char* kEncoder = TELLURION_SOURCE_DIR "/tests/tools/gbd_encoder.py";

// x is longitude and y latitude, both in degrees. t is one count of seconds (day times 86400 plus
// seconds of the day), so instants compare correctly across midnight.
struct EncPoint {
    double x, y;
    uint64_t t;
    uint32_t seed;
};

// The encoder's sample log and its expected points.
struct Sample {
    fs::path gbd;
    std::vector<EncPoint> points;
    // The swath test multiplies rows2 by spacing and by 0.001 to get the expected planter width in
    // metres.
    int lot = 0, rows2 = 0, spacing = 0;
};

// Reads the expected values by the first word of each line: P lines become points, and the C line
// of configuration 0 gives lot, rows2 and spacing. Other lines are passed over. The indexes into v
// do not count that first word, and v.at throws on a line that is too short, so a changed format
// cannot go unnoticed.
Sample MakeSample(const fs::path& dir)
{
    Sample s;
    s.gbd = test_common::WriteEncoderSample(dir);
    std::ifstream f(dir / "sample.expected");
    // A new stream takes the global C++ locale. The classic one is set so that the decimal point
    // is read as such even when a decimal comma is in force.
    f.imbue(std::locale::classic());
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        ls.imbue(std::locale::classic());
        std::string kind;
        ls >> kind;
        std::vector<std::string> v;
        for (std::string w; ls >> w;) v.push_back(w);
        if (kind == "P") {
            EncPoint p;
            std::istringstream(v.at(3)) >> p.y;
            std::istringstream n(v.at(4));
            n.imbue(std::locale::classic());
            n >> p.x;
            std::istringstream ny(v.at(3));
            ny.imbue(std::locale::classic());
            ny >> p.y;
            // The sum is made in 64 bits because 32 unsigned bits hold only 49710 whole days of
            // seconds. Day 45580 gives 3938112000, which already exceeds a signed 32-bit integer.
            p.t = std::stoull(v.at(6)) * 86400 + std::stoull(v.at(5));
            p.seed = uint32_t(std::stoul(v.at(23)));
            s.points.push_back(p);
        } else if (kind == "C" && v.at(0) == "0") {
            // C i b v1 v5 v9 ...: the value at offset k is field 2 + (k - 1) / 4.
            s.lot = std::stoi(v.at(2 + 1));
            // Field 8 is 2 + 6, so the value at offset 25 of the configuration; the spacing in
            // field 11 is the one at offset 37.
            s.rows2 = std::stoi(v.at(2 + 6));
            s.spacing = std::stoi(v.at(2 + 9));
        }
    }
    return s;
}

// A record whose map is UTM zone 21 south.
void UseUtm21S(CGBDRecord& rec)
{
    // Callers do this before reading, because the read reprojects the points into this target. The
    // false argument selects the southern hemisphere.
    rec.Settings.CS2CS.GetTarget()->SetType(PRJ_UTM);
    rec.Settings.CS2CS.GetTarget()->SetUTMZone(21, false);
}

// The points of the sample that a lot keeps: all but those at the last instant.
std::vector<EncPoint> KeptPoints(const Sample& s)
{
    // The last instant has to be known before any point can be judged, hence two passes. Points
    // that share it are dropped together: times 10, 11, 12, 12 leave two points.
    uint64_t last = 0;
    for (const EncPoint& p : s.points) last = std::max(last, p.t);
    std::vector<EncPoint> out;
    for (const EncPoint& p : s.points)
        if (p.t < last) out.push_back(p);
    return out;
}

// Metres per degree of longitude and of latitude at a latitude (WGS84).
std::pair<double, double> MetresPerDegree(double lat)
{
    // The ellipsoid has a different radius in each direction: a / sqrt(w) along the parallel,
    // shrunk by the cosine of the latitude, and a (1 - e2) / w^1.5 along the meridian. At 34.5
    // degrees south a degree is about 91.8 km of longitude and 110.9 km of latitude.
    const double a = 6378137.0, e2 = 0.00669437999014;
    const double s = std::sin(lat * M_PI / 180.0);
    const double w = 1.0 - e2 * s * s;
    return {M_PI / 180.0 * a * std::cos(lat * M_PI / 180.0) / std::sqrt(w),
            M_PI / 180.0 * a * (1.0 - e2) / (w * std::sqrt(w))};
}

// Every number pair "x y" of the WKT geometries that ogrinfo prints.
std::vector<std::vector<std::pair<double, double>>> Geometries(const std::string& text, const char* kind)
{
    std::vector<std::vector<std::pair<double, double>>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The search is case-sensitive, so the layer's "Geometry: Point" line does not match
        // POINT. The bracket is required too, since the coordinates are read from there on.
        const size_t at = line.find(kind);
        if (at == std::string::npos || line.find('(') == std::string::npos) continue;
        std::string body = line.substr(line.find('('));
        // With brackets and commas blanked, "((1 2,3 4))" reads as the plain numbers 1 2 3 4. The
        // rings of one polygon would run together into a single list.
        for (char& c : body)
            if (c == '(' || c == ')' || c == ',') c = ' ';
        std::istringstream ns(body);
        ns.imbue(std::locale::classic());
        std::vector<std::pair<double, double>> g;
        double x, y;
        while (ns >> x >> y) g.push_back({x, y});
        out.push_back(g);
    }
    return out;
}

} // namespace

// A list read succeeds as long as one of its files yields a log. The log keeps the full 3000
// points, disabled, while the area cut from it holds the points before the last instant.
TEST(RecordFiles, ReadsTheEncoderLogIntoOneLot)
{
    const fs::path dir = TestScratchDir("record");
    const Sample s = MakeSample(dir);
    ASSERT_EQ(s.points.size(), 3000u);
    // The file exists and opens, unlike missing.gbd, but its 100 zero bytes hold no log, so the
    // two names fail in different ways.
    test_common::WriteFileBytes(dir / "short.gbd", std::string(100, '\0'));

    CGBDRecord rec;
    UseUtm21S(rec);
    TStringList names;
    names.Add(AnsiString(s.gbd.string()));
    names.Add(AnsiString((dir / "missing.gbd").string()));
    names.Add(AnsiString((dir / "short.gbd").string()));
    ASSERT_TRUE(rec.ReadGBDFiles(&names));
    ASSERT_EQ(rec.Logs.GetCount(), 1u);  // the missing and the short file add nothing
    EXPECT_EQ(rec.Logs[0]->Enabled, 0);
    EXPECT_EQ(rec.Logs[0]->Points.GetPointCount(), 3000u);
    ASSERT_EQ(rec.Areas.GetCount(), 1u);
    const CGPSBinData* area = rec.Areas[0];
    const std::vector<EncPoint> kept = KeptPoints(s);
    ASSERT_EQ(area->Points.GetPointCount(), kept.size());
    EXPECT_EQ(CfgValue(*area->Cfgs[0], GBDCFG_LOT), s.lot);
    // The points are in metres now: zone 21 south, around 6.18e6 m north.
    EXPECT_NEAR(area->Points.GetAt(0)->Y, 6181000.0, 5000.0);
    // Source and target now agree, which records that the stored coordinates are already in map
    // units and need no further conversion.
    EXPECT_TRUE(rec.Settings.CS2CS.GetSource()->IsEqual(rec.Settings.CS2CS.GetTarget()));
    EXPECT_EQ(rec.Settings.WayPointPath, AnsiString(dir.string() + "/"));
}

// The encoder's "lots" log: five parts of consecutive points (lot 1; lot 2; a
// jump of some 22 km; another monitor with its own configuration; lot 3 of 50
// points). A record is stamped with the instant of the last point before it,
// so the point that shares its instant with the next configuration is passed
// over; a part that ends at a jump keeps all its points.
TEST(RecordFiles, LotsAreCutAtLotIdentityAndJumpAndShortRunsDropped)
{
    const fs::path dir = TestScratchDir("record");
    // The script writes both lots.gbd and lots.expected, so it has to finish before either is
    // opened.
    auto r = RunTool({"python3", kEncoder, "lots", dir.string()});
    ASSERT_TRUE(r.Ok()) << r.Text();
    std::ifstream f(dir / "lots.expected");
    std::vector<uint64_t> times;
    std::vector<std::pair<int, int>> parts;
    std::vector<uint32_t> identities;  // PackedDate of each identity record
    for (std::string line; std::getline(f, line);) {
        std::istringstream ls(line);
        ls.imbue(std::locale::classic());
        std::string kind, word;
        ls >> kind;
        if (kind == "P") {
            std::vector<std::string> v;
            for (std::string w; ls >> w;) v.push_back(w);
            times.push_back(std::stoull(v.at(6)) * 86400 + std::stoull(v.at(5)));
        } else if (kind == "I") {
            std::vector<std::string> v;
            for (std::string w; ls >> w;) v.push_back(w);
            identities.push_back(uint32_t(std::stoul(v.at(7))));
        } else if (kind == "#" && ls >> word && word == "part") {
            // n is read just to step over the part number. first and last are inclusive indexes
            // into times, counted over the whole log.
            int n, first, last;
            ls >> n >> first >> last;
            parts.push_back({first, last});
        }
    }
    // The sizes are asserted first because the table below indexes parts and identities without a
    // check of its own.
    ASSERT_EQ(times.size(), 850u);
    ASSERT_EQ(parts.size(), 5u);
    ASSERT_EQ(identities.size(), 2u);

    CGBDRecord rec;
    UseUtm21S(rec);  // the 100 m box of a lot is then 100 metres
    ASSERT_TRUE(rec.ReadGBDFile(AnsiString((dir / "lots.gbd").string())));
    ASSERT_EQ(rec.Logs.GetCount(), 1u);
    EXPECT_EQ(rec.Logs[0]->Points.GetPointCount(), 850u);

    struct Expect {
        // Counts from 0, so part 3 here is the fourth part of the log.
        int part;
        bool lastPassedOver;
        int32_t lot;
        size_t identity;  // which of the two identity records
    };
    // Three neighbouring areas carry lot 2, so the lot number alone cannot tell them apart. The
    // first two are separated by the jump, the last two by the identity record, which is why each
    // row also names the identity expected.
    const Expect table[] = {
        {0, true, 1, 0},   // ends at the configuration of lot 2
        {1, false, 2, 0},  // ends at the jump
        {2, true, 2, 0},   // ends at the other monitor's identity
        {3, true, 2, 1},   // ends at the configuration of lot 3
        // part 5 holds 50 points: below the 120 of a lot, dropped
    };
    ASSERT_EQ(rec.Areas.GetCount(), std::size(table));
    for (size_t a = 0; a < std::size(table); ++a) {
        const Expect& e = table[a];
        SCOPED_TRACE("area " + std::to_string(a));
        const CGPSBinData* area = rec.Areas[a];
        const int first = parts[e.part].first;
        // For a part covering points 0 to 199 whose last point is passed over, last becomes 198
        // and the area must hold 199 points.
        const int last = parts[e.part].second - (e.lastPassedOver ? 1 : 0);
        const uint32_t count = area->Points.GetPointCount();
        ASSERT_EQ(count, uint32_t(last - first + 1));
        EXPECT_EQ(area->Enabled, 1);
        const GBDPOINT* p = area->Points.GetPoints();
        // Checking the instant of each point, and not just the count, shows that the area starts
        // at the right place. Day is widened before the multiplication, which would overflow a
        // 32-bit int.
        for (uint32_t k = 0; k < count; ++k)
            ASSERT_EQ(uint64_t(p[k].Day) * 86400 + p[k].Seconds, times[first + k]) << k;
        ASSERT_GE(area->Cfgs.GetCount(), 1);
        EXPECT_EQ(CfgValue(*area->Cfgs[0], GBDCFG_LOT), e.lot);
        ASSERT_GE(area->Infos.GetCount(), 1);
        EXPECT_EQ(uint32_t(area->Infos[0]->PackedDate), identities[e.identity]);
    }
}

// Two separate records are used, so the refusal shows that the guard is shared between records.
// The nested read is started from the progress callback, which runs while the outer read is still
// under way.
TEST(RecordFiles, BusyGuardRefusesANestedRead)
{
    const fs::path dir = TestScratchDir("record");
    const Sample s = MakeSample(dir);
    CGBDRecord rec, other;
    CGISProgress sink;
    // -1 means not tried yet, 0 refused, 1 read. The callback may run many times, and the -1 test
    // makes it try the nested reads just once.
    int nested = -1;
    sink.OnMain = [&](int, const char*) {
        if (nested < 0) {
            nested = other.ReadGBDFile(AnsiString(s.gbd.string())) ? 1 : 0;
            TStringList names;
            names.Add(AnsiString(s.gbd.string()));
            // The list read has its own counter, but its file reads meet the busy one.
            EXPECT_FALSE(other.ReadGBDFiles(&names));
        }
        return true;
    };
    rec.Progress = &sink;
    EXPECT_TRUE(rec.ReadGBDFile(AnsiString(s.gbd.string())));
    // This also fails if the callback was not called at all, since nested would still be -1.
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(other.Logs.GetCount(), 0u);
    // Once the first read is over, the other record reads.
    EXPECT_TRUE(other.ReadGBDFile(AnsiString(s.gbd.string())));
}

TEST(RecordFiles, ADumpThatFailsHalfWayLeavesNoLog)
{
    const fs::path dir = TestScratchDir("record");
    std::string text = "Kestra point dump\r\n\r\n";
    // Ten valid lines come before the bad one, so the log already holds points when the conversion
    // fails, and those points must be discarded with it.
    const std::string good = "1 1 -58.500000000,-34.500000000,25.5,7.3,09:10:00,15/10/2024,9,11,3,1.6,55,1200,100,0xA,0x40,0xAB\r\n";
    for (int i = 0; i < 10; ++i) text += good;
    text += "1 1 -58.500000000,-34.500000000,25.5,7.3,09:10:00,31/02/2024,9,11,3,1.6,55,1200,100,0xA,0x40,0xAB\r\n";
    WriteFileBytes(dir / "dump.txt", text);
    CGBDRecord rec;
    TStringList names;
    names.Add(AnsiString((dir / "dump.txt").string()));
    EXPECT_FALSE(rec.ReadGBDFile(names.Get(0)));
    EXPECT_EQ(rec.Logs.GetCount(), 0u);
    // With its single file failing, the list read fails too; compare the first test, where one
    // good file among three is enough.
    EXPECT_FALSE(rec.ReadGBDFiles(&names));
}

namespace {

// The sample read, filtered, with its selection ready for the exports.
struct Exported {
    // Declared before rec and built first, so the log file exists by the time the constructor body
    // reads it.
    Sample s;
    CGBDRecord rec;
    explicit Exported(const fs::path& dir) : s(MakeSample(dir))
    {
        UseUtm21S(rec);
        TStringList names;
        names.Add(AnsiString(s.gbd.string()));
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(rec.ReadGBDFiles(&names));
        // Comes after the read, because it fills the selections that the shapefile and KML exports
        // take their points from.
        rec.ApplyFilters(nullptr, nullptr, "");
    }
};

} // namespace

TEST(RecordFiles, ShapefileOfPointsCheckedByOgrinfo)
{
    // The decimal comma stays in force during the export, so a number formatted by the locale
    // would show up below as a wrong field or coordinate.
    CommaLocale comma;
    const fs::path dir = TestScratchDir("record");
    Exported e(dir);
    const AnsiString name((dir / "siembra.shp").string());
    ASSERT_TRUE(e.rec.ExportSHP(name, 0));
    // Points without seed are not exported. The rest keep their order, which lets the features be
    // compared with them index by index.
    std::vector<EncPoint> seeded;
    for (const EncPoint& p : KeptPoints(e.s))
        if (p.seed) seeded.push_back(p);
    ASSERT_GT(seeded.size(), 2000u);

    auto so = RunTool({"ogrinfo", "-ro", "-al", "-so", (dir / "siembra.shp").string()});
    TELLURION_REQUIRE_TOOL(so, "ogrinfo");
    ASSERT_TRUE(so.Ok()) << so.Text();
    const std::string& t = so.out;
    EXPECT_NE(t.find("Geometry: Point"), std::string::npos) << t;
    EXPECT_NE(t.find("Feature Count: " + std::to_string(seeded.size())), std::string::npos) << t;
    // The widths are part of the check: DENSIDAD has room for three digits, the limit that the
    // test of a too wide seed goes beyond.
    for (const char* field : {"DENSIDAD: Integer (3.0)", "VELOCIDAD: Real (5.1)", "HORA: String (8.0)",
                              "FECHA: String (10.0)"})
        EXPECT_NE(t.find(field), std::string::npos) << field << "\n" << t;

    auto all = RunTool({"ogrinfo", "-ro", "-al", (dir / "siembra.shp").string()});
    ASSERT_TRUE(all.Ok()) << all.Text();
    const auto pts = Geometries(all.out, "POINT");
    ASSERT_EQ(pts.size(), seeded.size());
    double worst = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) {
        ASSERT_EQ(pts[i].size(), 1u);
        worst = std::max({worst, std::fabs(pts[i][0].first - seeded[i].x), std::fabs(pts[i][0].second - seeded[i].y)});
    }
    // The coordinates went from degrees to UTM metres and back. 1e-7 degrees is about one
    // centimetre on the ground.
    EXPECT_LT(worst, 1e-7);
    // The first row's values.
    EXPECT_NE(all.out.find("HORA (String) = "), std::string::npos);
    EXPECT_NE(all.out.find("FECHA (String) = 15/10/2024"), std::string::npos) << all.out.substr(0, 2000);
}

TEST(RecordFiles, ShapefileOfSwathsHasThePlantersWidth)
{
    const fs::path dir = TestScratchDir("record");
    Exported e(dir);
    const AnsiString name((dir / "franjas.shp").string());
    ASSERT_TRUE(e.rec.ExportSHP(name, 1));
    auto all = RunTool({"ogrinfo", "-ro", "-al", (dir / "franjas.shp").string()});
    TELLURION_REQUIRE_TOOL(all, "ogrinfo");
    ASSERT_TRUE(all.Ok()) << all.Text();
    EXPECT_NE(all.out.find("Geometry: Polygon"), std::string::npos);
    const auto rings = Geometries(all.out, "POLYGON");
    ASSERT_GT(rings.size(), 1000u);
    // The sides across the rows: the longer side of each rectangle, in metres.
    std::vector<double> across;
    for (const auto& ring : rings) {
        ASSERT_GE(ring.size(), 4u);
        // One scale per ring, taken at its first corner, is enough because the latitude hardly
        // changes over a single swath.
        const auto [mx, my] = MetresPerDegree(ring[0].second);
        double longest = 0.0;
        for (size_t k = 0; k + 1 < ring.size(); ++k) {
            const double dx = (ring[k + 1].first - ring[k].first) * mx;
            const double dy = (ring[k + 1].second - ring[k].second) * my;
            longest = std::max(longest, std::hypot(dx, dy));
        }
        across.push_back(longest);
    }
    // The median is compared so that a few swaths longer along the travel than across it do not
    // matter. nth_element places it without sorting the rest.
    std::nth_element(across.begin(), across.begin() + across.size() / 2, across.end());
    // The product is in millimetres: 10 rows at a spacing of 525 would give 5.25 m.
    const double q = e.s.rows2 * e.s.spacing * 0.001;
    EXPECT_NEAR(across[across.size() / 2], q, q * 0.01);

    // Without a configuration the swath has no width: refused.
    CGBDRecord bare;
    CGPSBinData* area = bare.Areas.AddCopy(e.rec.Areas[0]);
    area->Cfgs.RemoveAll();
    // The copied points are already in UTM metres, so the new record needs the same projections to
    // turn them back into degrees.
    bare.Settings.Copy(e.rec.Settings);
    bare.ApplyFilters(nullptr, nullptr, "");
    EXPECT_FALSE(bare.ExportSHP(AnsiString((dir / "sin.shp").string()), 1));
    // Points need no planter width, so the same record that was refused for swaths exports here.
    // Kind 2 is neither points nor swaths and is refused.
    EXPECT_TRUE(bare.ExportSHP(AnsiString((dir / "sin.shp").string()), 0));
    EXPECT_FALSE(bare.ExportSHP(AnsiString((dir / "sin.shp").string()), 2));
    EXPECT_FALSE(bare.ExportSHP("", 0));
}

TEST(RecordFiles, SeedTooWideForItsFieldIsNotTruncated)
{
    const fs::path dir = TestScratchDir("record");
    CGBDRecord rec;
    CGPSBinData* area = rec.Areas.AddNew();
    for (uint32_t k = 0; k < 3; ++k) {
        GBDPOINT p{};
        p.Kind = 1;
        p.PointType = 2;
        p.X = -58.5 + k * 1e-5;
        p.Y = -34.5 + k * 1e-5;
        p.Day = 45580;
        p.Seconds = 36000 + k;
        // 1234 needs four digits where the field has three. Neither its first three digits nor its
        // last three may appear, as both would pass for a real density.
        p.Seed = k == 1 ? 1234 : 56;
        p.Speed = 12.34f;
        area->Points.Add(&p);
    }
    rec.ApplyFilters(nullptr, nullptr, "");
    ASSERT_TRUE(rec.ExportSHP(AnsiString((dir / "ancho.shp").string()), 0));
    auto all = RunTool({"ogrinfo", "-ro", "-al", (dir / "ancho.shp").string()});
    TELLURION_REQUIRE_TOOL(all, "ogrinfo");
    ASSERT_TRUE(all.Ok()) << all.Text();
    // The newline in the pattern makes the match exact; without it a value that merely begins with
    // 123 would match too.
    EXPECT_EQ(all.out.find("DENSIDAD (Integer) = 123\n"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("DENSIDAD (Integer) = 234\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("DENSIDAD (Integer) = 56"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("VELOCIDAD (Real) = 12.3"), std::string::npos) << all.out;
}

TEST(RecordFiles, KmlOfTheSeedingMapCheckedByXmllintAndOgrinfo)
{
    CommaLocale comma;
    const fs::path dir = TestScratchDir("record");
    Exported e(dir);
    CGBDRecordSel* sel = e.rec.GetSelection();
    ASSERT_GT(sel->GetCount(), 0u);
    // Computes the seeded area first, since the lot label in the KML shows it and the test reads
    // the same value back below.
    e.rec.Areas.GetSeededArea(e.rec.Settings.CS2CS.GetTarget());
    CGISZoom view;
    view.m_pProjection = e.rec.Settings.CS2CS.GetTarget();
    // The middle class starts at 6.0. Its colour, 00FF00, reads the same in red-green-blue and
    // blue-green-red order, so the style name searched for does not depend on the byte order.
    TestScale speed({{0x0000FF, 0.0}, {0x00FF00, 6.0}, {0xFF0000, 8.0}});
    CKML kml;
    // The last argument is the opacity in percent: 80 % of 255 is 204, or CC in hexadecimal.
    ASSERT_TRUE(sel->ExportKML(&kml, &view, &speed, 1, 0, 80));
    const fs::path file = dir / "siembra.kml";
    ASSERT_TRUE(kml.SaveFile(AnsiString(file.string())));

    auto lint = RunTool({"xmllint", "--noout", file.string()});
    TELLURION_REQUIRE_TOOL(lint, "xmllint");
    EXPECT_TRUE(lint.Ok()) << lint.Text();
    auto info = RunTool({"ogrinfo", "-ro", "-al", "-so", file.string()});
    TELLURION_REQUIRE_TOOL(info, "ogrinfo");
    EXPECT_TRUE(info.Ok()) << info.Text();

    const std::string text = ReadFileBytes(file);
    EXPECT_NE(text.find("<name>Mapa de SIEMBRA Grano Grueso</name>"), std::string::npos);
    // Square metres to hectares: 126000 becomes 12.6, which the label rounds to 13 Ha. With no
    // decimals printed, the decimal comma cannot alter the label.
    const double ha = e.rec.Areas[0]->Points.SeededArea * 1e-4;
    char label[64];
    std::snprintf(label, sizeof label, "<name>Lote %04d:%.0f Ha</name>", e.s.lot, ha);
    EXPECT_NE(text.find(label), std::string::npos) << label;
    // Runs carry their class colour at 80 % opacity (0xCC) and a dated name.
    EXPECT_NE(text.find("#lineStyleCC00FF00000000010000002" "5"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("<name>15/10/2024-\\d\\d:\\d\\d:\\d\\d</name>")));
    // The lot's marker lies in the field, in degrees.
    EXPECT_NE(text.find("<coordinates>-58.50"), std::string::npos);
}

TEST(RecordFiles, TextExportsAndTheExportedSelection)
{
    const fs::path dir = TestScratchDir("record");
    CGBDRecord rec;
    // A fine-grain and a coarse-grain area, both with seed, side by side.
    for (int grain = 0; grain < 2; ++grain) {
        CGPSBinData* area = rec.Areas.AddNew();
        for (uint32_t k = 0; k < 5; ++k) {
            GBDPOINT p{};
            // The fifth point of each area is the marked one, so two areas give the two waypoints
            // counted below.
            p.Kind = k == 4 ? 3 : 1;  // a marked point gives a waypoint
            p.PointType = grain == 0 ? 1 : 2;
            p.X = -58.5 + k * 1e-5 + grain * 0.01;
            p.Y = -34.5 + k * 1e-5;
            p.Day = 45580;
            p.Seconds = 36000 + k;
            // 40 for the fine grain and 41 for the coarse, so the density found in the shapefile
            // tells which area was exported.
            p.Seed = 40 + uint32_t(grain);
            p.Speed = 6.5f;
            p.PDop = 1.2f;
            p.FixMode = 3;
            p.SatFix = p.SatView = 8;
            area->Points.Add(&p);
        }
    }
    // Serves as a base name: the exports replace its extension with .trk and .wpt, and no .gbd
    // file is made.
    const AnsiString log((dir / "campo.gbd").string());
    rec.ApplyFilters(nullptr, nullptr, log);
    EXPECT_TRUE(fs::exists(dir / "campo.trk"));
    EXPECT_TRUE(fs::exists(dir / "campo.wpt"));
    EXPECT_FALSE(fs::exists(dir / "campo.gbd"));
    // Both files read back by the independent reader of the two text forms.
    const std::string reader = TELLURION_SOURCE_DIR "/tests/tools/trkwpt_reader.py";
    auto trk = RunTool({"python3", reader, (dir / "campo.trk").string()});
    ASSERT_TRUE(trk.Ok()) << trk.Text();
    auto wpt = RunTool({"python3", reader, (dir / "campo.wpt").string()});
    ASSERT_TRUE(wpt.Ok()) << wpt.Text();
    // rfind from position 0 tests whether the line starts with the word. The added space keeps
    // longer words with the same beginning out of the count.
    auto countLines = [](const std::string& text, const std::string& head) {
        std::istringstream in(text);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(head + " ", 0) == 0) ++n;
        return n;
    };
    EXPECT_EQ(countLines(wpt.out, "waypoint"), 2) << wpt.out;
    // Each area has four unmarked points, hence at least 8. The bound leaves open whether the
    // marked ones are in the track as well.
    EXPECT_GE(countLines(trk.out, "point"), 8) << trk.out;
    EXPECT_NE(trk.out.find("-34.50000000"), std::string::npos) << trk.out;
    EXPECT_NE(trk.out.find("-58.50000000"), std::string::npos) << trk.out;
    CGBDRecord empty;
    // With no areas the export reports failure and leaves no empty file behind.
    EXPECT_FALSE(empty.Areas.ExportTracks(AnsiString((dir / "vacio.gbd").string())));
    EXPECT_FALSE(fs::exists(dir / "vacio.trk"));

    // Both grains enabled: the fine-grain map is exported.
    rec.Sel[GBDSEL_FINE].Enabled = rec.Sel[GBDSEL_COARSE].Enabled = 1;
    ASSERT_TRUE(rec.ExportSHP(AnsiString((dir / "mapa.shp").string()), 0));
    auto all = RunTool({"ogrinfo", "-ro", "-al", (dir / "mapa.shp").string()});
    TELLURION_REQUIRE_TOOL(all, "ogrinfo");
    ASSERT_TRUE(all.Ok()) << all.Text();
    EXPECT_NE(all.out.find("Feature Count: 5"), std::string::npos);
    EXPECT_NE(all.out.find("DENSIDAD (Integer) = 40"), std::string::npos);
    EXPECT_EQ(all.out.find("DENSIDAD (Integer) = 41"), std::string::npos);
}

TEST(RecordFiles, ImportedPerimetersAreOtherAreasOfPositionPoints)
{
    const fs::path dir = TestScratchDir("record");
    // Fields are separated by tabs. Positions are in degrees and decimal minutes, so S34 30.003 is
    // 34 + 30.003 / 60, or 34.50005 degrees south.
    std::string text = "Header\tx\r\nTrack\tA\r\nh1\r\nh2\r\n";
    for (int i = 0; i < 4; ++i)
        text += "Trackpoint\tS34 30.0" + std::to_string(i) + " W58 30.000\t15/03/2005 10:20:3" + std::to_string(i) +
                "\t25\t0\tx\ty\t7\r\n";
    text += "Track\tB\r\n";
    for (int i = 0; i < 3; ++i)
        text += "Trackpoint\tS34 31.0" + std::to_string(i) + " W58 31.000\t15/03/2005 11:20:3" + std::to_string(i) +
                "\t25\t0\tx\ty\t7\r\n";
    WriteFileBytes(dir / "perimetro.txt", text);
    CGarmin reader;
    ASSERT_TRUE(reader.LoadFile(AnsiString((dir / "perimetro.txt").string()), false));
    uint32_t expected = 0;
    // The expected total comes from the reader itself, so the test checks that the import keeps
    // what was read, whatever the reader accepts.
    for (uint32_t t = 0; t < reader.GetCount(); ++t) expected += reader[t]->GetCount();

    CGBDRecord rec;
    UseUtm21S(rec);
    EXPECT_EQ(rec.ImportGarminFile(AnsiString((dir / "perimetro.txt").string())), int(expected));
    // A missing file returns 0 and adds nothing, as the counts that follow confirm: one log and
    // one area per track.
    EXPECT_EQ(rec.ImportGarminFile(AnsiString((dir / "nada.txt").string())), 0);
    ASSERT_EQ(rec.Logs.GetCount(), reader.GetCount());
    ASSERT_EQ(rec.Areas.GetCount(), reader.GetCount());
    for (uint32_t a = 0; a < rec.Areas.GetCount(); ++a) {
        const CGBDPoints& pts = rec.Areas[a]->Points;
        EXPECT_TRUE(rec.Areas[a]->Enabled);
        EXPECT_EQ(pts.ImplementWidth, 1000u);
        for (uint32_t i = 0; i < pts.GetPointCount(); ++i) EXPECT_EQ(+pts.GetAt(i)->Kind, 2);
        EXPECT_GT(pts.GetAt(0)->Y, 6.0e6);  // reprojected into metres
    }
    rec.UpdateSelections();
    EXPECT_EQ(rec.Sel[GBDSEL_ALL_OTHER].GetCount(), rec.Areas.GetCount());
    EXPECT_EQ(rec.GetSelection(), &rec.Sel[GBDSEL_ALL]);

    // A log imported as a perimeter: one log and one area, position points.
    const Sample s = MakeSample(dir);
    CGBDRecord other;
    // The import returns the full 3000 points: unlike a normal read, it keeps those at the last
    // instant too.
    EXPECT_EQ(other.ImportGBDFile(AnsiString(s.gbd.string())), 3000);
    ASSERT_EQ(other.Areas.GetCount(), 1u);
    EXPECT_EQ(+other.Areas[0]->Points.GetAt(100)->Kind, 2);
    EXPECT_EQ(other.Areas[0]->Points.MaxTrkP2PTime, 16);
}
