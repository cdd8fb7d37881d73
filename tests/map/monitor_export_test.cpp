// The prescription map's image for the monitor: its grid (sizes, halving,
// tiles), and the file read back by the independent Python reader
// (tests/tools/monfiles_reader.py): the header placed where the image is
// drawn, each area's pixels in its dose colour on the monitor's palette,
// black elsewhere, chained behind a prescription grid of the same name.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/DoseBox.h"
#include "common/QtTestApp.h"
#include "common/RunProcess.h"
#include "common/TestDirs.h"
#include "formats/MonImage.h"
#include "gis/DPoints.h"
#include "gis/GISObjectArea.h"
#include "map/GBDPjt.h"
#include "map/MonitorExport.h"
#include "map/SeedRateMap.h"

namespace {

using Line = std::vector<std::string>;

// Runs the reader on the file and splits its output into words per line; the first word names the
// kind of record. A failing reader is reported without stopping the test, so callers still check
// that the image record was found. The raw output goes into text, which must not be null.
std::vector<Line> Read(const std::string& path, std::string* text)
{
    const std::vector<std::string> argv = {
        "python3", std::string(TELLURION_SOURCE_DIR) + "/tests/tools/monfiles_reader.py", path};
    const int status = test_common::RunProcess(argv, text, 300);
    EXPECT_EQ(status, 0) << text->substr(0, 2000);
    std::vector<Line> lines;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Line l;
        std::string w;
        while (words >> w) l.push_back(w);
        lines.push_back(std::move(l));
    }
    return lines;
}

// Corners are in degrees here, west and south first. The product counts from 0, so index 1 is the
// product a user calls 2.
void Box(CSeedRateMap& map, unsigned product, int dose, double x0, double y0, double x1, double y1)
{
    test_common::DoseBox(map, product, dose, x0, y0, x1, y1);
}

TEST(MonitorImage, GridSizes)
{
    // Boxes are in degrees and pixels in arc-seconds, while the grid counts in tenths of an
    // arc-second, 36000 to a degree. So 0.01 degrees is 360 columns, rounded up to 384, a multiple
    // of 32. Each halving doubles the cell: four of them turn 36000 columns of 1 into 2250 of 16,
    // drawn as 2272. Small images grow to 128 a side. A cell of 255 is accepted and 256 refused,
    // as are a zero pixel and a zero width.
    const struct {
        double w, h, pixel;
        bool ok;
        int64_t width, height;
        int cell;
    } cases[] = {
        {0.01, 0.005, 0.1, true, 384, 192, 1},       // 360 x 180
        {1.0, 1.0, 0.1, true, 2272, 2272, 16},       // halved four times to 2250
        {0.0001, 0.0001, 0.1, true, 128, 128, 1},    // tiny
        {0.6, 0.003, 0.1, true, 10816, 128, 2},      // 21600 columns halved once
        {0.01, 0.01, 25.5, true, 128, 128, 255},
        {0.01, 0.01, 25.6, false, 0, 0, 0},
        {0.01, 0.01, 0.0, false, 0, 0, 0},
        {0.0, 0.01, 0.1, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        MONIMAGEGRID g{};
        const bool ok = PlanMonImage(-60.5, -34.0, -60.5 + c.w, -34.0 + c.h, c.pixel, g);
        ASSERT_EQ(ok, c.ok) << c.w << " " << c.pixel;
        // A refused plan has no grid to look at.
        if (!ok) continue;
        EXPECT_EQ(g.width, c.width) << c.w;
        EXPECT_EQ(g.height, c.height) << c.w;
        EXPECT_EQ(g.pixelSize, c.cell) << c.w;
        EXPECT_LE(g.width * g.height, kMonImageMaxPixels);
        // Widened evenly about the box's centre.
        const double cx = (-60.5 + c.w / 2) * 36000, cy = (-34.0 + c.h / 2) * 36000;
        // The centre may fall between two whole units, so half a unit of rounding is allowed. A
        // box of 360 columns widened to 384 gains 12 on either side.
        EXPECT_NEAR(g.west + g.width * g.pixelSize / 2.0, cx, 0.5 + 1e-6);
        EXPECT_NEAR(g.north - g.height * g.pixelSize / 2.0, cy, 0.5 + 1e-6);
    }
}

TEST(MonitorImage, ProjectGridKeepsTheBoxCorner)
{
    const struct {
        double w, h;
        int64_t width, height;
        int cell;
    } cases[] = {{0.0001, 0.0001, 32, 32, 1}, {1.0, 1.0, 2272, 2272, 16}, {0.01, 0.005, 384, 192, 1}};
    for (const auto& c : cases) {
        MONIMAGEGRID g{};
        // The final false keeps the box's west and north edges in place, so the rounding up to
        // whole tiles extends the image east and south. The minimum of 128 does not apply either:
        // the tiny box gets a single 32 x 32 tile.
        ASSERT_TRUE(PlanMonImage(-60.5, -34.0, -60.5 + c.w, -34.0 + c.h, 0.1, g, false));
        EXPECT_EQ(g.width, c.width) << c.w;
        EXPECT_EQ(g.height, c.height) << c.w;
        EXPECT_EQ(g.pixelSize, c.cell) << c.w;
        EXPECT_EQ(g.west, std::llround(-60.5 * 36000));
        EXPECT_EQ(g.north, std::llround((-34.0 + c.h) * 36000));
    }
}

TEST(MonitorImage, AreasInTheirColoursChainedBehindTheGrid)
{
    const auto dir = test_common::TestScratchDir("monitor_export");
    const std::string file = (dir / "campo.srm").string();
    CSeedRateMap map;
    // Product 2 with two doses is the chosen one; product 1 is not drawn.
    Box(map, 0, 300, -60.6, -33.9, -60.59, -33.895);
    // The two doses share the edge at -60.595. The box of 300 under product index 0 covers both,
    // so drawing the wrong product would change the pixels compared below.
    Box(map, 1, 80, -60.6, -33.9, -60.595, -33.895);
    Box(map, 1, 160, -60.595, -33.9, -60.59, -33.895);
    // Writes the prescription grid to the same path first. The export must then append its image,
    // which is why two headers are expected further down.
    ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), 1));

    CProjection utm;
    utm.SetType(PRJ_UTM);
    ASSERT_TRUE(utm.SetUTMZone(20, false));
    CSeedRateMap projected;
    // The copy is taken to UTM so that the export has to bring areas and extent back to degrees.
    // The original stays in degrees and serves for the expected colours.
    projected.Copy(map);
    ASSERT_TRUE(projected.SetProjection(&utm));
    CGISObjectArea extent(-60.602, -33.902, -60.588, -33.893);
    ASSERT_TRUE(extent.Transform(&map.Projection, &utm));
    // The extent goes in as UTM and is converted in place, as the next two checks show; a caller
    // who needs the UTM box afterwards has to keep its own copy.
    ASSERT_TRUE(ExportSRMGBM(projected, utm, file.c_str(), 0.1, &extent));
    EXPECT_NEAR(extent.MinX, -60.602, 1e-7) << "the extent is left in degrees";
    EXPECT_NEAR(extent.MaxY, -33.893, 1e-7);

    std::string text;
    const std::vector<Line> lines = Read(file, &text);
    const Line* image = nullptr;
    std::vector<std::string> rows;
    int headers = 0;
    for (const Line& l : lines) {
        if (!l.empty() && l[0] == "image") image = &l;
        if (!l.empty() && l[0] == "header") ++headers;
        if (l.size() == 3 && l[0] == "pixels") rows.push_back(l[2]);
    }
    ASSERT_EQ(headers, 2) << "grid, then image";
    ASSERT_NE(image, nullptr);
    // The file counts from 180 degrees west and 90 degrees south to stay positive: 180 x 36000 =
    // 6480000 and 90 x 36000 = 3240000. Subtracting these gives the signed position of the image's
    // north-west corner.
    const int64_t x0 = std::stoll((*image)[1]) - 6480000, y0 = std::stoll((*image)[2]) - 3240000;
    const int pixel = std::stoi((*image)[3]);
    const int w = std::stoi((*image)[9]), h = std::stoi((*image)[10]);
    ASSERT_EQ(pixel, 1);
    ASSERT_EQ(int(rows.size()), h);
    // 0.014 x 0.009 degrees: 504 x 324 pixels, 512 x 352 drawn.
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 352);

    // Must run before DoseParams is read. The base of a product sits at its own index and its step
    // eight places later, hence 1 and 9 here and 0 and 8 for the first product.
    map.CalcDoseParams();
    const unsigned base = map.DoseParams[1], step = map.DoseParams[9];
    // Display colours are scaled against the highest encoded dose, so top has to come from the
    // largest dose of the product, 160 here.
    const unsigned top = CSeedRateMap::EncodeDose(160, base, step);
    // Repeats the path of a dose to its pixel value: encode, take the display colour, darken it by
    // the blend, then find the nearest palette entry. The blend multiplies a channel by 255 and
    // drops eight bits, so 255 becomes 254, 128 becomes 127 and 0 stays 0.
    auto index = [&](int dose) {
        const TColor c = CSeedRateMap::DisplayColor(CSeedRateMap::EncodeDose(dose, base, step), top);
        // Drawn at 99 % over black.
        const TColor blended = TColor((((c & 0xFF) * 255) >> 8) | ((((c >> 8) & 0xFF) * 255) >> 8) << 8 |
                                      ((((c >> 16) & 0xFF) * 255) >> 8) << 16);
        return NearestColorIndex(blended, true);
    };
    const int low = index(80), high = index(160);
    // If both doses fell on one palette entry, swapped areas would go unnoticed.
    ASSERT_NE(low, high);
    int64_t seen[3] = {};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Position of the pixel's centre in degrees. Rows run down from the north edge, so y
            // falls as r grows.
            const double x = (double(x0) + (c + 0.5) * pixel) / 36000, y = (double(y0) - (r + 0.5) * pixel) / 36000;
            // A row holds two hexadecimal digits per pixel, so column c starts at character 2c.
            const int got = std::stoi(rows[size_t(r)].substr(size_t(c) * 2, 2), nullptr, 16);
            // Pixels within a tenth of a pixel of an edge may go either way.
            const double e = 0.1 * pixel / 36000;
            auto inside = [&](double ax, double ay, double bx, double by) {
                return x > ax + e && x < bx - e && y > ay + e && y < by - e;
            };
            auto outside = [&](double ax, double ay, double bx, double by) {
                return x < ax - e || x > bx + e || y < ay - e || y > by + e;
            };
            // Stays -1 for pixels in the narrow band along an edge, which are neither inside nor
            // outside and are not compared.
            int want = -1;
            if (inside(-60.6, -33.9, -60.595, -33.895)) want = low, ++seen[0];
            else if (inside(-60.595, -33.9, -60.59, -33.895)) want = high, ++seen[1];
            else if (outside(-60.6, -33.9, -60.59, -33.895)) want = 0, ++seen[2];
            if (want >= 0 && got != want) {
                ADD_FAILURE() << "pixel " << c << "," << r << " holds " << got << ", expected " << want;
                // Stops at the first wrong pixel; a shifted image would otherwise report
                // thousands.
                return;
            }
        }
    // Guards against a loop that compared next to nothing. Each box is 180 x 180 = 32400 pixels
    // and the black surround about 115000.
    EXPECT_GT(seen[0], 10000);
    EXPECT_GT(seen[1], 10000);
    EXPECT_GT(seen[2], 10000);
}

// Irregular, overlapping areas of four doses: every pixel whose 3 x 3 block
// gdal_rasterize fills alike (the two tools sample a pixel at different
// points) holds the palette index of the last area over it, burnt by
// gdal_rasterize from the same areas on the image's grid.
TEST(MonitorImage, AgreesWithGdalRasterize)
{
    const auto dir = test_common::TestScratchDir("monitor_export");
    const std::string file = (dir / "zonas.gbm").string();
    CSeedRateMap map;
    // A fixed seed, so a failing pixel can be met again on the next run.
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int doses[] = {60, 75, 90, 120};
    // The ring is kept beside the map's own copy so that the same vertices can be handed to
    // gdal_rasterize.
    struct Area {
        int dose;
        std::vector<std::pair<double, double>> ring;
    };
    std::vector<Area> areas;
    for (int i = 0; i < 14; ++i) {
        const double cx = -60.6 + 0.012 * unit(rng), cy = -33.9 + 0.008 * unit(rng);
        // From 5 to 10 corners, since unit stays below 1.
        const int n = 5 + int(unit(rng) * 6);
        Area a{doses[i % 4], {}};
        DPoints p;
        for (int k = 0; k < n; ++k) {
            // The angle grows steadily round the centre while the radius varies between 0.0008 and
            // 0.003 degrees, so a ring is irregular but never crosses itself.
            const double t = 2 * M_PI * k / n, r = 0.0008 + 0.0022 * unit(rng);
            a.ring.emplace_back(cx + r * std::cos(t), cy + r * std::sin(t) * 0.8);
            p.Add(a.ring.back().first, a.ring.back().second);
        }
        ASSERT_TRUE(map.AddArea(0, unsigned(a.dose), &p));
        areas.push_back(std::move(a));
    }
    CProjection geo;
    geo.SetType(PRJ_GEOGRAPHIC);
    // No extent is passed, so the rectangle that gdal must burn is taken from the image record
    // read back below.
    ASSERT_TRUE(ExportSRMGBM(map, geo, file.c_str(), 0.1, nullptr));

    std::string text;
    const std::vector<Line> lines = Read(file, &text);
    const Line* image = nullptr;
    std::vector<std::string> rows;
    for (const Line& l : lines) {
        if (!l.empty() && l[0] == "image") image = &l;
        if (l.size() == 3 && l[0] == "pixels") rows.push_back(l[2]);
    }
    ASSERT_NE(image, nullptr);
    const int64_t x0 = std::stoll((*image)[1]) - 6480000, y0 = std::stoll((*image)[2]) - 3240000;
    const int pixel = std::stoi((*image)[3]);
    const int w = std::stoi((*image)[9]), h = std::stoi((*image)[10]);
    ASSERT_EQ(int(rows.size()), h);

    map.CalcDoseParams();
    const unsigned base = map.DoseParams[0], step = map.DoseParams[8];
    // 120 is the largest of the four doses and so sets the top of the colour scale.
    const unsigned top = CSeedRateMap::EncodeDose(120, base, step);
    auto index = [&](int dose) {
        const TColor c = CSeedRateMap::DisplayColor(CSeedRateMap::EncodeDose(dose, base, step), top);
        const TColor blended = TColor((((c & 0xFF) * 255) >> 8) | ((((c >> 8) & 0xFF) * 255) >> 8) << 8 |
                                      ((((c >> 16) & 0xFF) * 255) >> 8) << 16);
        return NearestColorIndex(blended, true);
    };
    // The features keep the order in which the areas were added. gdal_rasterize burns them in that
    // order and later ones overwrite earlier ones, which gives the last area the upper hand where
    // they overlap.
    std::string json = "{\"type\":\"FeatureCollection\",\"features\":[";
    char b[96];
    for (size_t i = 0; i < areas.size(); ++i) {
        json += (i ? "," : "") + std::string("{\"type\":\"Feature\",\"properties\":{\"idx\":") +
                std::to_string(index(areas[i].dose)) + "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[";
        const auto& ring = areas[i].ring;
        // Runs one step past the end so that the modulo repeats the first point: GeoJSON wants its
        // rings closed.
        for (size_t k = 0; k <= ring.size(); ++k) {
            const auto& q = ring[k % ring.size()];
            std::snprintf(b, sizeof b, "%s[%.12f,%.12f]", k ? "," : "", q.first, q.second);
            json += b;
        }
        json += "]]}}";
    }
    json += "]}";
    const std::string geojson = (dir / "zonas.geojson").string(), band = (dir / "zonas.bin").string();
    test_common::WriteFileBytes(geojson, json);
    // The bounds in the order gdal expects: west, south, east, north. The south edge is the north
    // edge less the image's height, so with the same pixel counts both grids match cell for cell.
    char te[4][32];
    std::snprintf(te[0], sizeof te[0], "%.9f", double(x0) / 36000);
    std::snprintf(te[1], sizeof te[1], "%.9f", double(y0 - int64_t(h) * pixel) / 36000);
    std::snprintf(te[2], sizeof te[2], "%.9f", double(x0 + int64_t(w) * pixel) / 36000);
    std::snprintf(te[3], sizeof te[3], "%.9f", double(y0) / 36000);
    std::string out;
    // The burnt value is the palette index itself, over an initial 0 that stands for black. ENVI
    // keeps its header in a separate file, so the band is one raw byte per pixel, rows from the
    // north.
    ASSERT_EQ(test_common::RunProcess({"gdal_rasterize", "-q", "-a", "idx", "-te", te[0], te[1], te[2], te[3], "-ts",
                                       std::to_string(w), std::to_string(h), "-ot", "Byte", "-init", "0", "-of",
                                       "ENVI", geojson, band},
                                      &out),
              0)
        << out;
    const std::string ref = test_common::ReadFileBytes(band);
    ASSERT_EQ(ref.size(), size_t(w) * size_t(h));
    auto at = [&](int c, int r) { return uint8_t(ref[size_t(r) * size_t(w) + size_t(c)]); };
    int64_t compared = 0, bad = 0;
    // The outermost rows and columns are left out because the 3 x 3 block would reach beyond the
    // image.
    for (int r = 1; r + 1 < h; ++r)
        for (int c = 1; c + 1 < w; ++c) {
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) uniform = uniform && at(c + dx, r + dy) == at(c, r);
            if (!uniform) continue;
            ++compared;
            const int got = std::stoi(rows[size_t(r)].substr(size_t(c) * 2, 2), nullptr, 16);
            // Mismatches are all counted, but just the first four are reported one by one.
            if (got != at(c, r) && ++bad < 5)
                ADD_FAILURE() << "pixel " << c << "," << r << ": " << got << " against gdal " << int(at(c, r));
        }
    EXPECT_EQ(bad, 0);
    // Shows that the uniform-block filter left enough pixels for the agreement to mean something.
    EXPECT_GT(compared, 50000);
}

TEST(MonitorImage, RefusalsWriteNothing)
{
    const auto dir = test_common::TestScratchDir("monitor_export");
    const std::string file = (dir / "img.gbm").string();
    CSeedRateMap map;
    Box(map, 0, 100, -60.6, -33.9, -60.59, -33.895);
    CProjection geo;
    geo.SetType(PRJ_GEOGRAPHIC);
    // Both limits of the pixel size: zero, and 25.6 arc-seconds, which is 256 units where 255 is
    // the largest accepted.
    EXPECT_FALSE(ExportSRMGBM(map, geo, file.c_str(), 0, nullptr));
    EXPECT_FALSE(ExportSRMGBM(map, geo, file.c_str(), 25.6, nullptr));
    // A point that cannot be carried to degrees stops the export.
    CSeedRateMap bad;
    bad.Copy(map);
    DPoints nan;
    nan.Add(NAN, NAN);
    nan.Add(1, 1);
    nan.Add(2, 0);
    ASSERT_TRUE(bad.AddArea(1, 5, &nan));
    CProjection utm;
    utm.SetType(PRJ_UTM);
    ASSERT_TRUE(utm.SetUTMZone(20, false));
    // Relabels the map as UTM without converting its vertices, which forces the export to
    // transform them and so to meet the NaN point.
    bad.Projection.Copy(&utm);
    EXPECT_FALSE(ExportSRMGBM(bad, geo, file.c_str(), 0.1, nullptr));
    // An extent that cannot be converted stops the export as well, even though the map itself is
    // sound.
    CGISObjectArea broken(NAN, NAN, 1, 1);
    EXPECT_FALSE(ExportSRMGBM(map, utm, file.c_str(), 0.1, &broken));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The writer's own refusal is passed on: a folder in the file's place.
    std::filesystem::create_directories(dir / "folder.gbm");
    EXPECT_FALSE(ExportSRMGBM(map, geo, (dir / "folder.gbm").string().c_str(), 0.1, nullptr));
    // The same map, projection and path succeed with a valid pixel size, so the refusals above
    // came from what was varied.
    EXPECT_TRUE(ExportSRMGBM(map, geo, file.c_str(), 0.1, nullptr));
}

TEST(MonitorImage, ProjectImageFromTheBoxCorner)
{
    test_common::EnsureQtApp();
    const auto dir = test_common::TestScratchDir("monitor_export");
    const std::string file = (dir / "proyecto.gbm").string();
    CGBDPjt project;
    CProjection geo;
    geo.SetType(PRJ_GEOGRAPHIC);
    ASSERT_TRUE(project.SetProjection(geo));
    // Both doses belong to the first product here, side by side as in the grid test.
    Box(project.SeedRateMap, 0, 80, -60.6, -33.9, -60.595, -33.895);
    Box(project.SeedRateMap, 0, 160, -60.595, -33.9, -60.59, -33.895);
    // Pixel sizes of 0 and 30 arc-seconds lie outside the accepted range, as for the prescription
    // map, and must leave no file behind.
    EXPECT_FALSE(ExportGBM(project, geo, file.c_str(), 0, nullptr));
    EXPECT_FALSE(ExportGBM(project, geo, file.c_str(), 30, nullptr));
    EXPECT_FALSE(std::filesystem::exists(file));
    CGISObjectArea extent(-60.602, -33.902, -60.588, -33.893);
    ASSERT_TRUE(ExportGBM(project, geo, file.c_str(), 0.1, &extent));
    EXPECT_EQ(project.SeedRateMap.Layers[0]->GetCount(), 2u) << "the project is left as it was";

    std::string text;
    const std::vector<Line> lines = Read(file, &text);
    const Line* image = nullptr;
    std::vector<std::string> rows;
    for (const Line& l : lines) {
        if (!l.empty() && l[0] == "image") image = &l;
        if (l.size() == 3 && l[0] == "pixels") rows.push_back(l[2]);
    }
    ASSERT_NE(image, nullptr);
    // The box's corner; 504 x 324 pixels of 0.1 arc-second, in whole tiles.
    EXPECT_EQ(std::stoll((*image)[1]), std::llround(-60.602 * 36000) + 6480000);
    EXPECT_EQ(std::stoll((*image)[2]), std::llround(-33.893 * 36000) + 3240000);
    EXPECT_EQ((*image)[3], "1");
    EXPECT_EQ((*image)[9], "512");
    EXPECT_EQ((*image)[10], "352");
    ASSERT_EQ(rows.size(), 352u);
    // Turns a position into a column and row counted from the box's north-west corner. Truncation
    // is enough because both differences are positive: longitude -60.5975 lies 0.0045 degrees in,
    // near column 162.
    auto index = [&](double x, double y) {
        const int c = int((x + 60.602) * 36000), r = int((-33.893 - y) * 36000);
        return std::stoi(rows[size_t(r)].substr(size_t(c) * 2, 2), nullptr, 16);
    };
    // The first two points are the middles of the two boxes; the third lies in the margin between
    // the extent and the boxes. The checks ask that the three differ, not which palette entries
    // they hold.
    const int low = index(-60.5975, -33.8975), high = index(-60.5925, -33.8975), outside = index(-60.6015, -33.9015);
    EXPECT_NE(low, high);
    EXPECT_NE(low, outside);
    EXPECT_NE(high, outside);
}

} // namespace
