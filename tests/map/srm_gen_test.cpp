// The prescription map's dose codes and its prescription files: generated
// files read back by the independent Python reader (tests/tools/
// monfiles_reader.py) and checked cell by cell against the area that covers
// each cell's centre, refusals, and the import of such files.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/DoseBox.h"
#include "common/RunProcess.h"
#include "common/TestDirs.h"
#include "formats/SrmFile.h"
#include "foundation/MemStream.h"
#include "foundation/Strings.h"
#include "gis/DPoints.h"
#include "gis/GISObjectArea.h"
#include "map/SeedRateMap.h"

namespace {

using test_common::ReadFileBytes;
using test_common::TestScratchDir;
using test_common::WriteFileBytes;

// A ring of n points around (cx, cy) with radii varying between r and 2r.
void Ring(std::mt19937& rng, std::vector<double>& xy, double cx, double cy, double r, int n)
{
    std::uniform_real_distribution<double> f(1.0, 2.0);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, k = r * f(rng);
        xy.push_back(cx + k * std::cos(a));
        // The angle only grows, so the ring runs once around its centre and cannot cross itself,
        // whatever radii are drawn. The factor 0.8 flattens it in y.
        xy.push_back(cy + k * 0.8 * std::sin(a));
    }
}

// An irregular zone, with a hole when asked.
DPolygon* AddZone(CSeedRateMap& map, unsigned product, int dose, std::mt19937& rng, double cx, double cy, double r,
                  bool hole)
{
    DPolygon p;
    std::vector<double> xy;
    Ring(rng, xy, cx, cy, r, 11);
    std::vector<uint32_t> starts = {0};
    if (hole) {
        // Parts are given as point indices, while xy holds two numbers per point: after the outer
        // ring's 11 points it has 22 numbers, so the hole starts at 11.
        starts.push_back(uint32_t(xy.size() / 2));
        // The hole's radii reach at most 0.6 r, while the 11-point outer ring stays beyond about
        // 0.95 r before flattening, so the two rings never touch.
        Ring(rng, xy, cx, cy, r * 0.3, 7);
    }
    p.AddPoints(xy.data(), uint32_t(xy.size() / 2));
    if (hole) p.SetParts(starts.data(), uint32_t(starts.size()));
    p.Value = dose;
    // The local polygon ends with this function; the caller gets the one held by the map, which is
    // why Zones can still change its Value.
    return map.AddPolygon(product, &p);
}

void Box(CSeedRateMap& map, unsigned product, int dose, double x0, double y0, double x1, double y1)
{
    test_common::DoseBox(map, product, dose, x0, y0, x1, y1);
}

// A map of `products` products near Pergamino over about size degrees,
// zones overlapping each other, some without dose, some of dose 0.
void Zones(CSeedRateMap& map, int products, double size, unsigned seed)
{
    // A fixed seed makes a failing map repeatable from one run to the next.
    std::mt19937 rng(seed);
    map.SetProductCount(unsigned(products));
    std::uniform_real_distribution<double> pos(0, size);
    for (int p = 0; p < products; ++p)
        for (int k = 0; k < 12; ++k) {
            // Zone 3 has dose 0 and zone 5 none at all, two cases that must give different codes.
            // The others run from 40 (k 0, p 0) to 480 (k 11, p 3), and the 11 per product keeps
            // the products apart, so swapped channels are noticed.
            const int dose = k == 3 ? 0 : k == 5 ? -1 : 40 + 37 * k + 11 * p;
            DPolygon* z = AddZone(map, unsigned(p), dose < 0 ? 0 : dose, rng, -60.6 + pos(rng), -33.9 + pos(rng),
                                  size / 8, k % 3 == 0);
            ASSERT_NE(z, nullptr);
            // The zone was added with dose 0 and is marked as undosed directly in the layer. It
            // must then be transparent: an area beneath it still shows.
            if (dose < 0) z->Value = -1;
        }
}

using Line = std::vector<std::string>;

// Output of one reader run, split so that the many cells stay compact numbers and the few other
// lines stay words. The status is -1 until a process has run.
struct Dump {
    int status = -1;
    std::string text;
    std::vector<Line> lines;          // every line but the cells
    std::vector<std::array<int, 6>> cells; // "cell COL ROW P1 P2 P3 P4"
    // The pointer leads into lines, so it is valid only while this Dump lives and lines is
    // unchanged. A missing key gives null, which callers must check before indexing.
    const Line* First(const std::string& key) const
    {
        for (const Line& l : lines)
            if (!l.empty() && l[0] == key) return &l;
        return nullptr;
    }
};

// A line "cell COL ROW P1 P2 P3 P4" (one blank between the fields) into
// its six numbers; false for any other line.
bool ParseCell(const char* p, const char* end, std::array<int, 6>& cell)
{
    if (end - p < 5 || std::memcmp(p, "cell", 4) != 0) return false;
    p += 4;
    for (int& v : cell) {
        if (p == end || *p != ' ') return false;
        // from_chars takes no leading blanks, so a doubled blank fails here and the line is
        // treated as an ordinary one.
        const std::from_chars_result r = std::from_chars(p + 1, end, v);
        if (r.ec != std::errc() || r.ptr == p + 1) return false;
        p = r.ptr;
    }
    // Text after the sixth number also rejects the line. The numbers already stored in cell are
    // then dropped by the caller.
    return p == end;
}

Dump Read(const std::string& path, bool cells = true)
{
    std::vector<std::string> argv = {"python3", std::string(TELLURION_SOURCE_DIR) + "/tests/tools/monfiles_reader.py",
                                     path};
    // Tests that need only the header lines leave the cells out, which spares large grids the long
    // listing.
    if (!cells) argv.push_back("--no-cells");
    Dump d;
    d.status = test_common::RunProcess(argv, &d.text, 300);
    // Grids have hundreds of thousands of cell lines: those are read as
    // numbers in place, the other lines word by word.
    const char* p = d.text.c_str();
    const char* const end = p + d.text.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        // A last line without a newline ends at the text's end. The step to eol + 1 then passes
        // the terminating zero of c_str, and the loop stops.
        if (!eol) eol = end;
        std::array<int, 6> cell;
        if (ParseCell(p, eol, cell)) {
            d.cells.push_back(cell);
        } else {
            std::istringstream words(std::string(p, eol));
            Line l;
            std::string w;
            while (words >> w) l.push_back(w);
            d.lines.push_back(std::move(l));
        }
        p = eol + 1;
    }
    return d;
}

// The grid as the reader decodes it.
struct Grid {
    // Positions count units of 1/36000 degree, a tenth of an arc second, and the offsets keep them
    // positive. x0 and y0 are the north-west corner of the grid, and cell is the side of a cell in
    // the same units.
    int64_t x0 = 0, y0 = 0;   // stored, with the +180 / +90 offsets
    int cell = 0, w8 = 0, h8 = 0;
    int base[4] = {}, step[4] = {};
    std::vector<uint8_t> codes;   // w8 * h8 * 4, row 0 north
    // With x0 4320000 and cell 10, column 0 has its centre at 4320005 / 36000 - 180, about
    // -59.99986 degrees.
    double CentreX(int c) const { return (double(x0) + (c + 0.5) * cell) / 36000.0 - 180.0; }
    // Rows are subtracted because row 0 is the northernmost.
    double CentreY(int r) const { return (double(y0) - (r + 0.5) * cell) / 36000.0 - 90.0; }
};

Grid Decode(const Dump& d)
{
    Grid g;
    const Line* grid = d.First("grid");
    const Line* doses = d.First("doses");
    // Without these lines the grid stays empty with cell size 0. Callers notice it by the cell
    // size or by the number of cells compared.
    if (!grid || !doses) return g;
    // Word 0 is the key, so the fields begin at 1. Words 9 and 10 are the width and height rounded
    // up to multiples of 8.
    g.x0 = std::stoll((*grid)[1]);
    g.y0 = std::stoll((*grid)[2]);
    g.cell = std::stoi((*grid)[3]);
    g.w8 = std::stoi((*grid)[9]);
    g.h8 = std::stoi((*grid)[10]);
    for (int i = 0; i < 4; ++i) {
        // The line holds four bases and then four steps: product index 2 has its base in word 3
        // and its step in word 7.
        g.base[i] = std::stoi((*doses)[1 + i]);
        g.step[i] = std::stoi((*doses)[5 + i]);
    }
    // A cell the reader does not list keeps code 0, so it counts as a mismatch wherever 255 is
    // expected.
    g.codes.assign(size_t(g.w8) * g.h8 * 4, 0);
    for (const std::array<int, 6>& l : d.cells) {
        const int c = l[0], r = l[1];
        EXPECT_TRUE(c >= 0 && c < g.w8 && r >= 0 && r < g.h8) << "cell " << c << "," << r;
        // EXPECT_TRUE only reports, so the cell must be skipped here to keep the write below
        // inside codes.
        if (c < 0 || c >= g.w8 || r < 0 || r >= g.h8) continue;
        for (int p = 0; p < 4; ++p) g.codes[(size_t(r) * g.w8 + c) * 4 + p] = uint8_t(l[2 + p]);
    }
    return g;
}

// The dose of the last dosed area of the product whose inside holds the
// point; -1 where none.
int DoseAt(const CSeedRateMap& map, int product, double x, double y)
{
    const CGISPolygonLayer* layer = map.Layers[uint32_t(product)];
    // The test comes before the decrement, so the unsigned index ends after 0 without wrapping.
    // Going from the top finds the area drawn last first.
    for (uint32_t i = layer->GetCount(); i-- > 0;) {
        DPolygon* p = layer->GetAt(i);
        // An undosed area is passed over rather than answering -1 at once, so a dosed one beneath
        // it still decides.
        if (p->Value >= 0 && p->ContainsPoint(x, y)) return p->Value;
    }
    return -1;
}

// Every cell of the grid carries the dose over its centre: 255 where no
// dosed area lies, 0 for dose 0, else a code that decodes to the dose within
// one step. Answers the number of cells under some area.
int64_t ExpectCellsMatch(const CSeedRateMap& map, const Grid& g, int products, int width, int height)
{
    // covered grows once for each product with a dose above 0 at a cell, so one cell can count up
    // to four times. Dose 0 is checked but not counted.
    int64_t covered = 0, bad = 0;
    for (int r = 0; r < g.h8; ++r)
        for (int c = 0; c < g.w8; ++c) {
            const uint8_t* code = &g.codes[(size_t(r) * g.w8 + c) * 4];
            for (int p = 0; p < 4; ++p) {
                int want = -1;
                // Columns and rows beyond width and height are padding up to the multiple of 8.
                // They keep want at -1 and must carry 255 for all four products.
                if (c < width && r < height && p < products) want = DoseAt(map, p, g.CentreX(c), g.CentreY(r));
                unsigned expectCode = want < 0 ? 255 : 0;
                // Bytes of products the raster has no channel for.
                if (c < width && r < height) {
                    // With one product the other three bytes must repeat the first, whatever it
                    // is; the first has already been checked against the area.
                    if (products == 1 && p > 0) {
                        if (code[p] != code[0]) ++bad;
                        continue;
                    }
                    // With two or three products the fourth byte is 0 inside the raster. With two,
                    // the third byte still has to be 255.
                    if ((products == 2 || products == 3) && p == 3) expectCode = 0;
                }
                if (want > 0) {
                    ++covered;
                    // The step counts sixteenths of a dose unit, and adding 15 rounds up: code 230
                    // with step 7 and base 49 gives 1625 >> 4 = 101, plus 49 is 150.
                    const int64_t decoded = ((int64_t(code[p]) * g.step[p] + 15) >> 4) + g.base[p];
                    // One step in dose units, rounded up: step 7 allows 1, step 22 allows 2.
                    const int64_t tolerance = (g.step[p] + 15) / 16;
                    if (code[p] == 0 || code[p] == 255 || std::llabs(decoded - want) > tolerance) {
                        // Only the first four mismatches are printed, but all are counted for the
                        // check at the end.
                        if (++bad < 5)
                            ADD_FAILURE() << "cell " << c << "," << r << " product " << p + 1 << " dose " << want
                                          << " code " << int(code[p]) << " decodes to " << decoded;
                    }
                } else if (code[p] != expectCode) {
                    if (++bad < 5)
                        ADD_FAILURE() << "cell " << c << "," << r << " product " << p + 1 << " expected code "
                                      << expectCode << " got " << int(code[p]);
                }
            }
        }
    EXPECT_EQ(bad, 0);
    return covered;
}

std::string Path(const std::filesystem::path& dir, const char* name)
{
    return (dir / name).string();
}

TEST(SeedRateMapCodes, DoseParametersAndCodes)
{
    const struct {
        std::vector<int> doses;
        uint32_t base, top, step;
    } cases[] = {
        {{50, 150}, 49, 150, 7},    {{100}, 99, 100, 1},        {{0, -1}, 0, 0, 0},      {{300, 500}, 253, 500, 16},
        {{1, 9999}, 1, 9999, 633},  {{1}, 1, 1, 1},             {{254, 4286}, 238, 4286, 255},
        {{600}, 252, 600, 22},
    };
    for (const auto& c : cases) {
        CSeedRateMap map;
        for (int d : c.doses) Box(map, 1, d < 0 ? 0 : d, 0, 0, 1, 1);
        // The second area went in with dose 0 and loses it here. What is left is a lone dose 0,
        // for which base, top and step must all stay 0.
        if (c.doses.size() == 2 && c.doses[1] == -1) map.Layers[1]->GetAt(1)->Value = -1;
        ASSERT_TRUE(map.CalcDoseParams());
        // DoseParams holds four bases, four tops and four steps in a row, so product index 1 has
        // entries 1, 5 and 9.
        EXPECT_EQ(map.DoseParams[1], c.base) << c.doses[0];
        EXPECT_EQ(map.DoseParams[5], c.top) << c.doses[0];
        EXPECT_EQ(map.DoseParams[9], c.step) << c.doses[0];
        // Product index 0 has no areas here, so its base must not pick up anything from product 1.
        EXPECT_EQ(map.DoseParams[0], 0u);
    }
    // The codes of the examples and the doses they stand for.
    const struct {
        int dose;
        unsigned base, step, code;
        int64_t decoded;
    } codes[] = {{150, 49, 7, 230, 150}, {50, 49, 7, 2, 50},       {100, 99, 1, 16, 100}, {300, 253, 16, 47, 300},
                 {500, 253, 16, 247, 500}, {9999, 1, 633, 252, 9971}, {0, 49, 7, 0, 0}};
    for (const auto& c : codes) {
        // Encoding cuts the fraction off: 9999 gives 9998 * 16 / 633 = 252. Decoding answers (252
        // * 633 + 15) >> 4 = 9970, plus base 1 is 9971, a loss of 28 within a step of about 40.
        const unsigned code = CSeedRateMap::EncodeDose(c.dose, c.base, c.step);
        EXPECT_EQ(code, c.code) << c.dose;
        EXPECT_EQ(CSeedRateMap::DecodeDose(code, c.base, c.step), c.decoded) << c.dose;
    }
    // Code 255 stands for no dose and must not be run through the formula.
    EXPECT_EQ(CSeedRateMap::DecodeDose(255, 10, 16), -1);

    // Every uniform dose from 2 to 507 decodes exactly; so does every dose
    // of a product whose step stays at 16 or below.
    for (int dose = 2; dose <= 507; ++dose) {
        CSeedRateMap map;
        Box(map, 0, dose, 0, 0, 1, 1);
        map.CalcDoseParams();
        const unsigned code = CSeedRateMap::EncodeDose(dose, map.DoseParams[0], map.DoseParams[8]);
        ASSERT_EQ(CSeedRateMap::DecodeDose(code, map.DoseParams[0], map.DoseParams[8]), dose) << dose;
    }
    for (int lo : {2, 60, 254}) {
        CSeedRateMap map;
        Box(map, 0, lo, 0, 0, 1, 1);
        Box(map, 0, lo + 253, 0, 0, 1, 1);
        map.CalcDoseParams();
        // The loop below rests on this limit. Encoding loses less than step/16, so with a step up
        // to 16 less than one whole dose unit is lost, and rounding up in DecodeDose restores it;
        // from 17 on a dose can come back one too low.
        ASSERT_LE(map.DoseParams[8], 16u);
        for (int dose = lo; dose <= lo + 253; ++dose) {
            const unsigned code = CSeedRateMap::EncodeDose(dose, map.DoseParams[0], map.DoseParams[8]);
            ASSERT_EQ(CSeedRateMap::DecodeDose(code, map.DoseParams[0], map.DoseParams[8]), dose) << lo << " " << dose;
        }
    }
}

TEST(SeedRateMapCodes, SelectProductPrefersAProductWithSeveralCodes)
{
    CSeedRateMap map;
    EXPECT_EQ(map.SelectProduct(), -1);
    Box(map, 0, 300, 0, 0, 1, 1);
    EXPECT_EQ(map.SelectProduct(), 0) << "a uniform dose when no other";
    // Product index 2 needs both boxes: 80 alone would be as uniform as the 300 of product 0, and
    // only the 120 gives it a second code.
    Box(map, 2, 80, 0, 0, 1, 1);
    Box(map, 2, 120, 0, 0, 1, 1);
    EXPECT_EQ(map.SelectProduct(), 2);
    EXPECT_EQ(map.CurrentProduct, 2);
}

TEST(SeedRateMapGenerate, EveryCellCarriesTheDoseOverItsCentre)
{
    const auto dir = TestScratchDir("srm_gen");
    // The product counts reach each case that ExpectCellsMatch tells apart: one, two or three, and
    // four. Cell sizes 2 and 7 also test centres that are not half a unit from the corner.
    const struct {
        int products;
        int cell;
        double size;
    } cases[] = {{1, 1, 0.006}, {3, 1, 0.007}, {4, 1, 0.006}, {4, 7, 0.03}, {2, 2, 0.012}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.products << " products, cell " << c.cell);
        CSeedRateMap map;
        Zones(map, c.products, c.size, unsigned(c.products * 100 + c.cell));
        const std::string file = Path(dir, "zones.srm");
        ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), c.cell)) << GetErrorText().c_str();
        const Dump d = Read(file);
        ASSERT_EQ(d.status, 0) << d.text.substr(0, 2000);
        const Grid g = Decode(d);
        ASSERT_EQ(g.cell, c.cell);
        // The grid spans the polygons' box grown by a tenth on every side,
        // its corner on the box's corner (to the nearest grid unit).
        map.Layers.UpdateExtents();
        const double w = map.Layers.MaxX - map.Layers.MinX, h = map.Layers.MaxY - map.Layers.MinY;
        // 6480000 is 180 degrees and 3240000 is 90 degrees in units of 1/36000, the offsets that
        // the Grid methods take off again.
        EXPECT_EQ(g.x0, std::llround((map.Layers.MinX - 0.1 * w) * 36000) + 6480000);
        EXPECT_EQ(g.y0, std::llround((map.Layers.MaxY + 0.1 * h) * 36000) + 3240000);
        // The factor 1.2 is a tenth on both sides, and half a cell rounds to the nearest count:
        // 0.01 degrees is 432 units, and with cell 7 that gives 435.5 / 7, cut to 62 columns,
        // which are padded to 64.
        const int width = int((w * 1.2 * 36000 + c.cell * 0.5) / c.cell);
        const int height = int((h * 1.2 * 36000 + c.cell * 0.5) / c.cell);
        EXPECT_EQ(g.w8, (width + 7) / 8 * 8);
        EXPECT_EQ(g.h8, (height + 7) / 8 * 8);
        // The lower limit keeps the comparison from passing on a grid that hardly meets a dosed
        // zone.
        EXPECT_GT(ExpectCellsMatch(map, g, c.products, width, height), 1000);
    }
}

// The areas of one product as GeoJSON, each feature with the code it
// burns; features in layer order (later ones on top).
std::string GeoJson(CSeedRateMap& map, int product)
{
    // The codes below need the current base and step of the product, so the parameters are worked
    // out before the first feature.
    map.CalcDoseParams();
    std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
    const CGISPolygonLayer* layer = map.Layers[uint32_t(product)];
    bool first = true;
    for (uint32_t i = 0; i < layer->GetCount(); ++i) {
        DPolygon* p = layer->GetAt(i);
        // An undosed area has no code. Leaving it out lets the area beneath show, just as in
        // DoseAt.
        if (p->Value < 0) continue;
        const unsigned code = CSeedRateMap::EncodeDose(p->Value, map.DoseParams[product], map.DoseParams[8 + product]);
        out += first ? "" : ",";
        first = false;
        out += "{\"type\":\"Feature\",\"properties\":{\"code\":" + std::to_string(code) +
               "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
        const CArray<uint32_t>& parts = p->GetParts();
        // A polygon without parts is a single ring of all its points. Otherwise each ring runs up
        // to the start of the next, and the last one up to the point count.
        const uint32_t rings = parts.GetCount() ? parts.GetCount() : 1;
        for (uint32_t r = 0; r < rings; ++r) {
            const uint32_t s = parts.GetCount() ? parts[r] : 0;
            const uint32_t e = r + 1 < rings ? parts[r + 1] : p->GetCount();
            out += r ? ",[" : "[";
            char b[64];
            // The loop goes one step past the ring, and that step repeats the first point, because
            // GeoJSON rings must be closed.
            for (uint32_t k = s; k <= e; ++k) {
                const uint32_t q = k < e ? k : s;
                std::snprintf(b, sizeof b, "%s[%.12f,%.12f]", k > s ? "," : "", p->GetX(q), p->GetY(q));
                out += b;
            }
            out += "]";
        }
        out += "]}}";
    }
    return out + "]}";
}

TEST(SeedRateMapGenerate, AgreesWithGdalRasterize)
{
    const auto dir = TestScratchDir("srm_gen");
    CSeedRateMap map;
    Zones(map, 4, 0.008, 77);
    const std::string file = Path(dir, "gdal.srm");
    ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), 1));
    const Dump d = Read(file);
    ASSERT_EQ(d.status, 0);
    const Grid g = Decode(d);
    char te[256];
    // The extent is west, south, east, north of the padded grid, not of the zones. With the same
    // number of columns and rows, each GDAL pixel then lies on one cell.
    std::snprintf(te, sizeof te, "%.9f %.9f %.9f %.9f", double(g.x0) / 36000 - 180,
                  double(g.y0 - int64_t(g.h8) * g.cell) / 36000 - 90, double(g.x0 + int64_t(g.w8) * g.cell) / 36000 - 180,
                  double(g.y0) / 36000 - 90);
    std::istringstream words(te);
    std::vector<std::string> extent;
    for (std::string w; words >> w;) extent.push_back(w);
    int64_t compared = 0;
    for (int p = 0; p < 4; ++p) {
        const std::string json = Path(dir, ("p" + std::to_string(p) + ".geojson").c_str());
        const std::string band = Path(dir, ("p" + std::to_string(p) + ".bin").c_str());
        WriteFileBytes(json, GeoJson(map, p));
        std::string out;
        // The preset 255 matches the code of cells without a dosed area. The ENVI band is plain
        // bytes, row by row from the north, so it can be indexed like the grid.
        ASSERT_EQ(test_common::RunProcess({"gdal_rasterize", "-q", "-a", "code", "-te", extent[0], extent[1], extent[2],
                                           extent[3], "-ts", std::to_string(g.w8), std::to_string(g.h8), "-ot",
                                           "Byte", "-init", "255", "-of", "ENVI", json, band},
                                          &out),
                  0)
            << out;
        const std::string ref = ReadFileBytes(band);
        ASSERT_EQ(ref.size(), size_t(g.w8) * g.h8);
        auto at = [&](int c, int r) { return uint8_t(ref[size_t(r) * g.w8 + c]); };
        int64_t bad = 0;
        // The outermost rows and columns are left out so that all eight neighbours exist.
        for (int r = 1; r + 1 < g.h8; ++r)
            for (int c = 1; c + 1 < g.w8; ++c) {
                // Cells next to an edge: the two tools sample at different points.
                bool uniform = true;
                // A cell is compared only when GDAL gave its whole 3 by 3 block one code, which
                // keeps it away from edges.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) uniform = uniform && at(c + dx, r + dy) == at(c, r);
                if (!uniform) continue;
                ++compared;
                const uint8_t ours = g.codes[(size_t(r) * g.w8 + c) * 4 + size_t(p)];
                // bad is raised only on a mismatch, since && leaves the increment out when the
                // codes agree.
                if (ours != at(c, r) && ++bad < 5)
                    ADD_FAILURE() << "product " << p + 1 << " cell " << c << "," << r << ": " << int(ours)
                                  << " against gdal " << int(at(c, r));
            }
        EXPECT_EQ(bad, 0) << "product " << p + 1;
    }
    EXPECT_GT(compared, 50000);
}

TEST(SeedRateMapGenerate, CellSizeGrowsWithTheBox)
{
    const auto dir = TestScratchDir("srm_gen");
    // Cell size 1 is asked for but too fine for these boxes. 0.1 degrees is 3600 units, 1800 cells
    // of 2; 1 degree is 36000 units, 1125 cells of 32, padded to 1128.
    const struct {
        double side;
        int cell, cells;
    } cases[] = {{0.1, 2, 1800}, {1.0, 32, 1125}};
    for (const auto& c : cases) {
        CSeedRateMap map;
        Box(map, 0, 100, -60.5, -34.0, -60.5 + c.side / 2, -34.0 + c.side / 2);
        Box(map, 1, 80, -60.5 + c.side / 4, -34.0, -60.5 + c.side / 2, -34.0 + c.side / 4);
        map.SetProductCount(2);
        // The box is twice as wide and high as the areas. The grid must follow it exactly, without
        // the tenth that is added when no box is given.
        CGISObjectArea box(-60.5, -34.0, -60.5 + c.side, -34.0 + c.side);
        const std::string file = Path(dir, "big.srm");
        ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), 1, &box));
        const Dump d = Read(file, false);
        ASSERT_EQ(d.status, 0) << d.text.substr(0, 2000);
        const Line* grid = d.First("grid");
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(std::stoi((*grid)[3]), c.cell) << c.side;
        EXPECT_EQ(std::stoi((*grid)[9]), (c.cells + 7) / 8 * 8) << c.side;
        EXPECT_EQ(std::stoll((*grid)[1]), std::llround(-60.5 * 36000) + 6480000);
        EXPECT_EQ(std::stoll((*grid)[2]), std::llround((-34.0 + c.side) * 36000) + 3240000);
        EXPECT_EQ(box.MinX, -60.5) << "the caller's box is left as it was";
    }
}

TEST(SeedRateMapGenerate, LongStripBeyondTheScreenRange)
{
    // 0.6 x 0.0005 degrees grown by 20 % gives 25,920 columns at cell size 1.
    const auto dir = TestScratchDir("srm_gen");
    CSeedRateMap map;
    map.SetProductCount(1);
    Box(map, 0, 70, -60.9, -33.9, -60.6, -33.8995);
    Box(map, 0, 140, -60.6, -33.9, -60.3, -33.8995);
    const std::string file = Path(dir, "strip.srm");
    ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), 1));
    const Dump d = Read(file);
    ASSERT_EQ(d.status, 0) << d.text.substr(0, 2000);
    const Grid g = Decode(d);
    EXPECT_EQ(g.cell, 1);
    EXPECT_GT(g.w8, 16384);
    // The height is 21.6 units, rounded to 22 rows. Adding 0.5 also protects the width from a
    // product that falls just below 25920 and would be cut to 25919.
    const int width = int((0.6 * 1.2 * 36000 + 0.5)), height = int(0.0005 * 1.2 * 36000 + 0.5);
    EXPECT_GT(ExpectCellsMatch(map, g, 1, width, height), 100000);
}

TEST(SeedRateMapGenerate, RefusalsLeaveNoFileAndKeepAnOlderOne)
{
    const auto dir = TestScratchDir("srm_gen");
    const std::string file = Path(dir, "campo.srm");
    {
        // 0.9 x 0.5 degrees grow to 1.08 x 0.6.
        CSeedRateMap map;
        // This part has to run before the next one, which writes campo.srm; otherwise the check
        // that no file exists would fail.
        Box(map, 0, 100, -61.0, -34.0, -60.1, -33.5);
        EXPECT_FALSE(map.GenerateSRMFile(file.c_str(), 1));
        // The octal escapes are single Latin-1 bytes, so the text must be compared byte for byte
        // and not as UTF-8.
        EXPECT_EQ(std::string(GetErrorText().c_str()),
                  "No se puede generar una prescipci\363n en un \341rea tan extensa\r\n"
                  "Divida el mapa en regiones mas peque\361as.");
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    {
        // A range of 4032 has step 255; 4033 does not fit the step byte.
        CSeedRateMap map;
        Box(map, 0, 100, -60.6, -33.9, -60.59, -33.89);
        Box(map, 2, 254, -60.6, -33.9, -60.595, -33.895);
        Box(map, 2, 254 + 4032, -60.595, -33.895, -60.59, -33.89);
        ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), 1)) << GetErrorText().c_str();
        const Dump d = Read(file, false);
        ASSERT_EQ(d.status, 0);
        // Word 7 is the step of product index 2, which the message below calls product 3.
        EXPECT_EQ((*d.First("doses"))[7], "255");
        const std::string before = ReadFileBytes(file);
        // One unit more in a single area is enough to pass the limit, so the refusal can only come
        // from the range.
        map.Layers[2]->GetAt(1)->Value = 254 + 4033;
        EXPECT_FALSE(map.GenerateSRMFile(file.c_str(), 1));
        EXPECT_EQ(std::string(GetErrorText().c_str()),
                  "El rango de dosis del producto 3 es demasiado amplio para la computadora de siembra.\r\n"
                  "Reduzca la diferencia entre la dosis m\355nima y la m\341xima.");
        EXPECT_EQ(ReadFileBytes(file), before);
    }
    {
        CSeedRateMap map;
        EXPECT_FALSE(map.GenerateSRMFile(file.c_str(), 1)) << "nothing to draw";
        // From here on the map has something to draw, so the next refusals come from the cell
        // size, the empty name or the disabled map.
        Box(map, 0, 100, -60.6, -33.9, -60.59, -33.89);
        EXPECT_FALSE(map.GenerateSRMFile(file.c_str(), 0));
        EXPECT_FALSE(map.GenerateSRMFile(file.c_str(), 256));
        EXPECT_FALSE(map.GenerateSRMFile("", 1));
        map.Enabled = 0;
        EXPECT_FALSE(map.GenerateSRMFile(file.c_str(), 1));
    }
}

TEST(SeedRateMapGenerate, ProjectedMapGivesTheBytesOfItsDegrees)
{
    const auto dir = TestScratchDir("srm_gen");
    CSeedRateMap degrees;
    Zones(degrees, 2, 0.01, 7);
    CSeedRateMap utm;
    utm.Copy(degrees);
    CProjection zone;
    zone.SetType(PRJ_UTM);
    ASSERT_TRUE(zone.SetUTMZone(20, false));
    ASSERT_TRUE(utm.SetProjection(&zone));
    CMemoryStream before;
    utm.Write(before);

    // Both without a box, then both with the same box.
    const std::string a = Path(dir, "deg.srm"), b = Path(dir, "utm.srm");
    ASSERT_TRUE(degrees.GenerateSRMFile(a.c_str(), 1));
    ASSERT_TRUE(utm.GenerateSRMFile(b.c_str(), 1));
    // Reprojected there and back the coordinates differ in the last bits,
    // so a few cells whose centre lies on an edge may differ.
    const std::string da = ReadFileBytes(a), db = ReadFileBytes(b);
    ASSERT_EQ(da.size(), db.size());
    // The first 512 bytes are the header, with grid and dose parameters. Rounded to whole units,
    // they must not show the tiny differences of reprojection.
    EXPECT_EQ(da.substr(0, 512), db.substr(0, 512));
    size_t differ = 0;
    for (size_t i = 512; i < da.size(); ++i) differ += da[i] != db[i];
    EXPECT_LT(differ, 10u);

    CGISObjectArea box(-60.61, -33.91, -60.58, -33.88);
    CGISObjectArea metres(box);
    // The box is turned into the map's own projection, since the map's areas are in metres too.
    ASSERT_TRUE(metres.Transform(&degrees.Projection, &zone));
    const CGISObjectArea kept(metres);
    ASSERT_TRUE(utm.GenerateSRMFile(b.c_str(), 1, &metres));
    // The box has to be converted to degrees for the grid, and this must not happen in the
    // caller's object. Likewise the map's record must stay the same.
    EXPECT_EQ(metres.MinX, kept.MinX);
    EXPECT_EQ(metres.MaxY, kept.MaxY);
    CMemoryStream after;
    utm.Write(after);
    ASSERT_EQ(after.GetSize(), before.GetSize());
    EXPECT_EQ(std::memcmp(after.GetData(), before.GetData(), size_t(after.GetSize())), 0) << "map unchanged";
}

TEST(SeedRateMapImport, SquaresCarryTheDosesOfTheGeneratedFile)
{
    const auto dir = TestScratchDir("srm_gen");
    CSeedRateMap map;
    Zones(map, 3, 0.004, 11);
    const std::string file = Path(dir, "round.srm");
    ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), 3));
    CSeedRateMap back;
    // The import must create its four layers itself, even when the map starts with none.
    back.SetProductCount(0);
    ASSERT_TRUE(back.ImportSRMFile(file.c_str()));
    ASSERT_EQ(back.Layers.GetCount(), 4u);
    ASSERT_EQ(back.ProductCount, 4);
    map.CalcDoseParams();
    int64_t squares = 0;
    for (int p = 0; p < 3; ++p) {
        const unsigned step = map.DoseParams[8 + p];
        const CGISPolygonLayer* layer = back.Layers[uint32_t(p)];
        for (uint32_t i = 0; i < layer->GetCount(); ++i) {
            const DPolygon* s = layer->GetAt(i);
            ASSERT_EQ(s->GetCount(), 4u);
            // Points 0 and 2 are opposite corners, so their mean is the cell's centre, the place
            // whose dose the writer stored.
            const double cx = (s->GetX(0) + s->GetX(2)) / 2, cy = (s->GetY(0) + s->GetY(2)) / 2;
            // Cell size 3 is 3/36000 degree, the same as 0.3 arc seconds.
            EXPECT_NEAR(s->GetX(1) - s->GetX(0), 0.3 / 3600, 1e-9);
            const int want = DoseAt(map, p, cx, cy);
            ASSERT_GE(want, 0) << "a square where no area lies";
            // The dose went through a code and back, so it may be off by up to one step, as in
            // ExpectCellsMatch.
            EXPECT_LE(std::abs(s->Value - want), int((step + 15) / 16)) << p << " " << i;
            ++squares;
        }
    }
    EXPECT_GT(squares, 500);
    // At 24 bits the writer gives product 4 the code 0 inside the raster.
    ASSERT_GT(back.Layers[3]->GetCount(), 0u);
    for (uint32_t i = 0; i < back.Layers[3]->GetCount(); ++i) ASSERT_EQ(back.Layers[3]->GetAt(i)->Value, 0);
}

// A file of one tile whose first cell has the codes c0..c3 (other cells
// 255) with base 10 and step 16 for product 2.
std::string OneTileFile(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3)
{
    // 512 bytes of header are followed by one tile of 8 by 8 cells with 8 bytes each, another 512.
    std::string f(1024, '\0');
    auto put = [&](size_t o, uint64_t v, int n) {
        // Numbers are stored with the lowest byte first, in n bytes.
        for (int i = 0; i < n; ++i) f[o + i] = char((v >> (8 * i)) & 0xFF);
    };
    f[0] = char(0xB8);
    f[1] = 0x43;
    // -2160000 units are -60 degrees and, below, -1260000 are -35: the north-west corner. With
    // cell size 10 a cell is one arc second wide, and the tile spans 80 units.
    put(2, 6480000 - 2160000, 3);
    put(5, 3240000 - 1260000, 3);
    f[8] = 10;
    put(9, 80, 2);
    put(11, 1, 2);
    put(13, 1, 2);
    put(15, 6480000 - 2160000 + 80, 3);
    put(18, 3240000 - 1260000 - 80, 3);
    put(21, 8, 2);
    put(23, 8, 2);
    f[33] = 10;
    f[37] = 16;
    put(52, 0xFFFFFFFFu, 4);
    for (int k = 0; k < 64; ++k) {
        const size_t o = 512 + size_t(k) * 8;
        const uint8_t codes[8] = {255, 255, 255, 255, 0, 0, 1, 1};
        std::memcpy(&f[o], codes, 8);
    }
    // The first cell is changed after the loop, which would otherwise set its codes back to 255.
    f[512] = char(c0);
    f[513] = char(c1);
    f[514] = char(c2);
    f[515] = char(c3);
    return f;
}

TEST(SeedRateMapImport, OneCellAndDamagedFiles)
{
    const auto dir = TestScratchDir("srm_gen");
    const std::string file = Path(dir, "cell.srm");
    WriteFileBytes(file, OneTileFile(0, 7, 255, 255));
    CSeedRateMap map;
    ASSERT_TRUE(map.ImportSRMFile(Path(dir, "cell.txt").c_str())) << "the extension becomes .srm";
    ASSERT_EQ(map.Layers[0]->GetCount(), 1u);
    ASSERT_EQ(map.Layers[1]->GetCount(), 1u);
    EXPECT_EQ(map.Layers[2]->GetCount() + map.Layers[3]->GetCount(), 0u);
    EXPECT_EQ(map.Layers[0]->GetAt(0)->Value, 0);
    // Code 7 with step 16 and base 10 gives (112 + 15) >> 4 = 7, plus 10 is 17.
    EXPECT_EQ(map.Layers[1]->GetAt(0)->Value, 17);
    const DPolygon* s = map.Layers[1]->GetAt(0);
    EXPECT_NEAR(s->GetX(0), -60.0, 1e-9);
    EXPECT_NEAR(s->GetY(0), -35.0, 1e-9);
    EXPECT_NEAR(s->GetX(2), -60.0 + 1.0 / 3600, 1e-9);
    EXPECT_NEAR(s->GetY(2), -35.0 - 1.0 / 3600, 1e-9);

    CMemoryStream before;
    map.Write(before);
    // These codes differ from the ones imported above, so a damaged file that was loaded even in
    // part would change the map's record.
    const std::string good = OneTileFile(1, 2, 3, 4);
    auto with = [&](size_t at, uint8_t v) {
        std::string f = good;
        f[at] = char(v);
        return f;
    };
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"bad signature", with(0, 0xBA)},
        {"W8 not a multiple of 8", with(21, 9)},
        {"W8 against the tile count", with(21, 16)},
        {"cell size 0", with(8, 0)},
        {"short file", good.substr(0, 1000)},
        {"header only", good.substr(0, 512)},
        {"huge counts", [&] {
             // 255 tiles across and a width of 0x07F8 = 2040 = 255 * 8 agree with each other, so
             // only the missing tile data can give the file away.
             std::string f = with(11, 0xFF);
             f[21] = char(0xF8);
             f[22] = char(0x07);
             return f;
         }()},
        {"short header", good.substr(0, 20)},
    };
    for (const auto& d : damaged) {
        WriteFileBytes(file, d.bytes);
        EXPECT_FALSE(map.ImportSRMFile(file.c_str())) << d.what;
        CMemoryStream after;
        // The squares of the first import must survive each refusal, so a failed import may
        // neither clear the map nor add to it.
        map.Write(after);
        EXPECT_TRUE(after.GetSize() == before.GetSize() &&
                    std::memcmp(after.GetData(), before.GetData(), size_t(after.GetSize())) == 0)
            << d.what;
    }
    EXPECT_FALSE(map.ImportSRMFile(Path(dir, "missing.srm").c_str()));
    EXPECT_FALSE(map.ImportSRMFile(""));
}

} // namespace
