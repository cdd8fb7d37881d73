// The prescription map's image for the monitor: its grid (sizes, halving,
// tiles), and the file read back by the independent Python reader
// (tests/tools/monfiles_reader.py): the header placed where the image is
// drawn, each area's pixels in its dose colour on the monitor's palette,
// black elsewhere, chained behind a prescription grid of the same name.
#include <gtest/gtest.h>

#include <filesystem>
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

void Box(CSeedRateMap& map, unsigned product, int dose, double x0, double y0, double x1, double y1)
{
    test_common::DoseBox(map, product, dose, x0, y0, x1, y1);
}

TEST(MonitorImage, GridSizes)
{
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
        if (!ok) continue;
        EXPECT_EQ(g.width, c.width) << c.w;
        EXPECT_EQ(g.height, c.height) << c.w;
        EXPECT_EQ(g.pixelSize, c.cell) << c.w;
        EXPECT_LE(g.width * g.height, kMonImageMaxPixels);
        // Widened evenly about the box's centre.
        const double cx = (-60.5 + c.w / 2) * 36000, cy = (-34.0 + c.h / 2) * 36000;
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
    Box(map, 1, 80, -60.6, -33.9, -60.595, -33.895);
    Box(map, 1, 160, -60.595, -33.9, -60.59, -33.895);
    ASSERT_TRUE(map.GenerateSRMFile(file.c_str(), 1));

    CProjection utm;
    utm.SetType(PRJ_UTM);
    ASSERT_TRUE(utm.SetUTMZone(20, false));
    CSeedRateMap projected;
    projected.Copy(map);
    ASSERT_TRUE(projected.SetProjection(&utm));
    CGISObjectArea extent(-60.602, -33.902, -60.588, -33.893);
    ASSERT_TRUE(extent.Transform(&map.Projection, &utm));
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
    const int64_t x0 = std::stoll((*image)[1]) - 6480000, y0 = std::stoll((*image)[2]) - 3240000;
    const int pixel = std::stoi((*image)[3]);
    const int w = std::stoi((*image)[9]), h = std::stoi((*image)[10]);
    ASSERT_EQ(pixel, 1);
    ASSERT_EQ(int(rows.size()), h);
    // 0.014 x 0.009 degrees: 504 x 324 pixels, 512 x 352 drawn.
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 352);

    map.CalcDoseParams();
    const unsigned base = map.DoseParams[1], step = map.DoseParams[9];
    const unsigned top = CSeedRateMap::EncodeDose(160, base, step);
    auto index = [&](int dose) {
        const TColor c = CSeedRateMap::DisplayColor(CSeedRateMap::EncodeDose(dose, base, step), top);
        // Drawn at 99 % over black.
        const TColor blended = TColor((((c & 0xFF) * 255) >> 8) | ((((c >> 8) & 0xFF) * 255) >> 8) << 8 |
                                      ((((c >> 16) & 0xFF) * 255) >> 8) << 16);
        return NearestColorIndex(blended, true);
    };
    const int low = index(80), high = index(160);
    ASSERT_NE(low, high);
    int64_t seen[3] = {};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const double x = (double(x0) + (c + 0.5) * pixel) / 36000, y = (double(y0) - (r + 0.5) * pixel) / 36000;
            const int got = std::stoi(rows[size_t(r)].substr(size_t(c) * 2, 2), nullptr, 16);
            // Pixels within a tenth of a pixel of an edge may go either way.
            const double e = 0.1 * pixel / 36000;
            auto inside = [&](double ax, double ay, double bx, double by) {
                return x > ax + e && x < bx - e && y > ay + e && y < by - e;
            };
            auto outside = [&](double ax, double ay, double bx, double by) {
                return x < ax - e || x > bx + e || y < ay - e || y > by + e;
            };
            int want = -1;
            if (inside(-60.6, -33.9, -60.595, -33.895)) want = low, ++seen[0];
            else if (inside(-60.595, -33.9, -60.59, -33.895)) want = high, ++seen[1];
            else if (outside(-60.6, -33.9, -60.59, -33.895)) want = 0, ++seen[2];
            if (want >= 0 && got != want) {
                ADD_FAILURE() << "pixel " << c << "," << r << " holds " << got << ", expected " << want;
                return;
            }
        }
    EXPECT_GT(seen[0], 10000);
    EXPECT_GT(seen[1], 10000);
    EXPECT_GT(seen[2], 10000);
}

TEST(MonitorImage, RefusalsWriteNothing)
{
    const auto dir = test_common::TestScratchDir("monitor_export");
    const std::string file = (dir / "img.gbm").string();
    CSeedRateMap map;
    Box(map, 0, 100, -60.6, -33.9, -60.59, -33.895);
    CProjection geo;
    geo.SetType(PRJ_GEOGRAPHIC);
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
    bad.Projection.Copy(&utm);
    EXPECT_FALSE(ExportSRMGBM(bad, geo, file.c_str(), 0.1, nullptr));
    CGISObjectArea broken(NAN, NAN, 1, 1);
    EXPECT_FALSE(ExportSRMGBM(map, utm, file.c_str(), 0.1, &broken));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The writer's own refusal is passed on: a folder in the file's place.
    std::filesystem::create_directories(dir / "folder.gbm");
    EXPECT_FALSE(ExportSRMGBM(map, geo, (dir / "folder.gbm").string().c_str(), 0.1, nullptr));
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
    Box(project.SeedRateMap, 0, 80, -60.6, -33.9, -60.595, -33.895);
    Box(project.SeedRateMap, 0, 160, -60.595, -33.9, -60.59, -33.895);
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
    auto index = [&](double x, double y) {
        const int c = int((x + 60.602) * 36000), r = int((-33.893 - y) * 36000);
        return std::stoi(rows[size_t(r)].substr(size_t(c) * 2, 2), nullptr, 16);
    };
    const int low = index(-60.5975, -33.8975), high = index(-60.5925, -33.8975), outside = index(-60.6015, -33.9015);
    EXPECT_NE(low, high);
    EXPECT_NE(low, outside);
    EXPECT_NE(high, outside);
}

} // namespace
