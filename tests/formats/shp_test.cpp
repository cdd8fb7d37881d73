/*
 * Checks the shapefile writers and the reader against the raw bytes, against each other and
 * against the GDAL and shapelib command-line tools, which would expose a mistake that writer and
 * reader share. Writer tests save points or swath polygons in a scratch directory, then look at
 * header and index fields directly or load the shapes back through Read. Reader tests take files
 * from those tools, or build damaged ones with ShpBytes and PolyContent. The refusal note outlives
 * a call, so it has to be cleared before a read whose note is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "formats/Dbf.h"
#include "formats/ShpReader.h"
#include "formats/ShpWriter.h"
#include "foundation/Refusal.h"

using namespace fmt_test;

namespace {

// The values of a Pnt are given in member order. The first two are x and y, and a nonzero fourth
// one starts a new run, which decides where the swath breaks.
CArray<Pnt> MakePoints(std::initializer_list<Pnt> list)
{
    CArray<Pnt> a;
    for (const Pnt& p : list)
        a.Add(p);
    return a;
}

// The result of one read. ok is kept apart from the list because a read can fail after it has
// delivered items, as when a record of another type stops it.
struct Shapes {
    CPtrArray<ShapeItem, 1> list;
    bool ok = false;
    // Does no range check of its own, so the tests assert size before they index.
    const ShapeItem& operator[](uint32_t i) const { return *list[i]; }
    uint32_t size() const { return list.GetCount(); }
};

// Does not empty the list first, and a second read into the same Shapes adds to it. Use a fresh
// one when counts matter.
void Read(Shapes& s, const std::string& path) { s.ok = ReadSHPFile(s.list, path.c_str()); }

// Copies the part starts into a vector that EXPECT_EQ can compare and print. An item with no parts
// gives an empty vector.
std::vector<uint32_t> Parts(const ShapeItem& it)
{
    return std::vector<uint32_t>(it.Parts.GetData(), it.Parts.GetData() + it.Parts.GetCount());
}

// Twice the signed area of the ring (negative when clockwise, y up).
double SignedArea2(const ShapeItem& it)
{
    // Sums the cross products of neighbouring points and relies on the ring repeating its first
    // point at the end. For (0,-2), (0,2), (10,2), (10,-2), (0,-2) the terms are 0, -20, -40 and
    // -20, which gives -80. Part starts are ignored, so it suits items of a single ring.
    double a = 0;
    // Written as i + 1 < count because count - 1 would wrap around for an item without points.
    for (uint32_t i = 0; i + 1 < it.Points.GetCount(); ++i)
        a += it.Points[i].x * it.Points[i + 1].y - it.Points[i + 1].x * it.Points[i].y;
    return a;
}

// Compares point by point from the first one, so the same ring begun at another corner does not
// match.
void ExpectRing(const ShapeItem& it, std::initializer_list<Point_t> ring, double tol = 1e-9)
{
    // A failed ASSERT leaves just this helper, not the calling test, but it keeps the loop from
    // reading past the item's points.
    ASSERT_EQ(it.Points.GetCount(), ring.size());
    uint32_t i = 0;
    for (const Point_t& p : ring) {
        EXPECT_NEAR(it.Points[i].x, p.x, tol) << "point " << i;
        EXPECT_NEAR(it.Points[i].y, p.y, tol) << "point " << i;
        ++i;
    }
}

// A shapefile assembled byte by byte.
class ShpBytes {
public:
    // Lays down the 100-byte header. The file code is big-endian, while version and type are
    // copied in host order, which has to be little-endian. The file length and the box stay zero,
    // and the cases below that read well show that the reader does not depend on them.
    explicit ShpBytes(int32_t type, int32_t version = 1000)
    {
        m_b.assign(100, '\0');
        PutBE(0, 9994);
        std::memcpy(&m_b[28], &version, 4);
        std::memcpy(&m_b[32], &type, 4);
    }
    // A record whose content length is taken from the bytes unless given.
    ShpBytes& Record(int32_t number, const std::string& content, int64_t words = -1)
    {
        std::string h(8, '\0');
        uint32_t n = uint32_t(number);
        // Lengths count 16-bit words, so 128 bytes of content are stored as 64. Passing words
        // makes the header disagree with the bytes that follow.
        uint32_t w = uint32_t(words < 0 ? content.size() / 2 : uint64_t(words));
        for (int i = 0; i < 4; ++i) {
            // Both header fields are big-endian: the record number in bytes 0 to 3, the length in
            // bytes 4 to 7.
            h[size_t(i)] = char(n >> (24 - 8 * i));
            h[size_t(4 + i)] = char(w >> (24 - 8 * i));
        }
        m_b += h + content;
        return *this;
    }
    // Adds bytes without a record header, for files that break off in the middle of one.
    ShpBytes& Raw(const std::string& bytes)
    {
        m_b += bytes;
        return *this;
    }
    std::string bytes() const { return m_b; }
    // Overwrites four bytes in place, so they must already exist. The constructor sizes the header
    // before it calls this.
    void PutBE(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_b[at + size_t(i)] = char(v >> (24 - 8 * i));
    }

private:
    std::string m_b;
};

// Numbers inside a record are little-endian in a shapefile. Copying the host's bytes gives that on
// a little-endian machine only.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string F64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// Polygon content: type, box, counts, part starts, points.
std::string PolyContent(int32_t type, std::vector<int32_t> parts, std::vector<Point_t> pts,
                        int64_t npts = INT64_MIN)
{
    // The box is fixed at 0 to 10, which fits kSquare. INT64_MIN stands for a count taken from
    // pts, because -1 is itself a count that a test wants to write. With one part and the five
    // points of kSquare the content is 44 + 4 + 80 = 128 bytes.
    std::string c = I32(type) + F64(0) + F64(0) + F64(10) + F64(10) + I32(int32_t(parts.size())) +
                    I32(npts == INT64_MIN ? int32_t(pts.size()) : int32_t(npts));
    for (int32_t p : parts)
        c += I32(p);
    for (const Point_t& p : pts)
        c += F64(p.x) + F64(p.y);
    return c;
}

// Closed and clockwise, the direction of an outer ring, so a record built from it is sound until a
// case damages something.
const std::vector<Point_t> kSquare = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};

}  // namespace

// ---------------------------------------------------------------- writers

TEST(ShpWriter, NoPoints)
{
    std::string dir = ScratchDir("shp_empty");
    CArray<Pnt> none;
    ASSERT_TRUE(SaveSHPPoints((dir + "/p.shp").c_str(), (dir + "/p.shx").c_str(), none));
    ASSERT_TRUE(SaveSHPPolygons((dir + "/g.shp").c_str(), nullptr, 4, none));
    std::string p = ReadFile(dir + "/p.shp");
    std::string g = ReadFile(dir + "/g.shp");
    ASSERT_EQ(p.size(), 100u);
    ASSERT_EQ(g.size(), 100u);
    // With no records the index has nothing but its header, and that has the same length and type
    // as the main file's, so the two files are equal byte for byte.
    EXPECT_EQ(ReadFile(dir + "/p.shx"), p);
    // A null index path means that no index is written, and that is not an error.
    EXPECT_FALSE(FileExists(dir + "/g.shx"));
    EXPECT_EQ(BE32(p, 0), 9994u);
    // The length field counts 16-bit words, so a file of 100 bytes says 50.
    EXPECT_EQ(BE32(p, 24), 50u);
    EXPECT_EQ(LE32(p, 28), 1000);
    EXPECT_EQ(LE32(p, 32), 1);
    EXPECT_EQ(LE32(g, 32), 5);
    EXPECT_EQ(p.substr(36), std::string(64, '\0'));
    // Without points the box starts from zero and is still widened by the swath width of 4 on each
    // side, unlike the all-zero box of the point file.
    const double box[] = {-4, -4, 4, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(LEDouble(g, 36 + 8 * size_t(i)), box[i]);
}

TEST(ShpWriter, PointsAndTheirIndex)
{
    std::string dir = ScratchDir("shp_points");
    CArray<Pnt> pts = MakePoints({{-60.5, -33.25, 0, 1}, {-60.25, -33.5, 0, 0}, {-61, -33, 0, 1}});
    ASSERT_TRUE(SaveSHPPoints((dir + "/p.shp").c_str(), (dir + "/p.shx").c_str(), pts));
    std::string p = ReadFile(dir + "/p.shp");
    std::string x = ReadFile(dir + "/p.shx");
    // A point record is 8 bytes of header and 20 of content: the type and two doubles. An index
    // entry is 8 bytes.
    ASSERT_EQ(p.size(), 100u + 28 * 3);
    ASSERT_EQ(x.size(), 100u + 8 * 3);
    EXPECT_EQ(BE32(p, 24), 50u + 14 * 3);
    EXPECT_EQ(BE32(x, 24), 50u + 4 * 3);
    // The order is smallest x, smallest y, largest x, largest y. The extremes come from different
    // points, so a box taken from the first or last point alone fails.
    const double box[] = {-61, -33.5, -60.25, -33};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(LEDouble(p, 36 + 8 * size_t(i)), box[i]);
    for (uint32_t i = 0; i < 3; ++i) {
        // Offsets are in words from the start of the file: 50, 64 and 78. The length beside them
        // is 10 words, as it leaves out the record's own header.
        EXPECT_EQ(BE32(x, 100 + 8 * i), 50 + 14 * i);
        EXPECT_EQ(BE32(x, 104 + 8 * i), 10u);
        EXPECT_EQ(BE32(p, 100 + 28 * i), i + 1);
    }
    Shapes s;
    Read(s, dir + "/p.shp");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].Points[0].x, -60.25);
    EXPECT_EQ(s[2].Record, 3);
    // The point lies at x -61, yet its Xmax is 0: items of the point type get no box from the
    // reader.
    EXPECT_EQ(s[2].Xmax, 0);
    EXPECT_EQ(s[2].Parts.GetCount(), 0u);
}

// The swath of one run: polygons from each point to the next, sharing their
// edges, the last one continuing a step beyond; every ring clockwise.
TEST(ShpWriter, SwathOfOneRun)
{
    std::string dir = ScratchDir("shp_run");
    CArray<Pnt> pts = MakePoints({{0, 0, 0, 1}, {10, 0, 0, 0}, {20, 0, 0, 0}});
    // The width of 4 is laid half on each side of the track, so the corners lie 2 away from it.
    ASSERT_TRUE(SaveSHPPolygons((dir + "/g.shp").c_str(), (dir + "/g.shx").c_str(), 4, pts));
    Shapes s;
    Read(s, dir + "/g.shp");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.size(), 3u);
    ExpectRing(s[0], {{0, -2}, {0, 2}, {10, 2}, {10, -2}, {0, -2}});
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i].Record, int32_t(i + 1));
        EXPECT_EQ(Parts(s[i]), std::vector<uint32_t>{0});
        // Item 2 runs from 20 to 30. No point follows the last one, so its polygon repeats the
        // previous step of 10.
        EXPECT_EQ(s[i].Xmin, 10.0 * i);
        EXPECT_EQ(s[i].Xmax, 10.0 * (i + 1));
        EXPECT_EQ(s[i].Ymin, -2);
        EXPECT_EQ(s[i].Ymax, 2);
        EXPECT_EQ(SignedArea2(s[i]), -80);  // clockwise, 10 x 4
    }
    // The header box holds every ring: the points' box widened by the
    // width, and the step beyond the last point.
    std::string g = ReadFile(dir + "/g.shp");
    // The points span 0 to 20 in x and 0 in y. Widening by 4 gives -4, -4, 24, 4, and the last
    // polygon then pushes the right side to 30.
    const double box[] = {-4, -4, 30, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(LEDouble(g, 36 + 8 * size_t(i)), box[i]);
    // A polygon record is 8 bytes of header and 128 of content, which is 68 words.
    EXPECT_EQ(BE32(g, 24), 50u + 68 * 3);
    std::string x = ReadFile(dir + "/g.shx");
    ASSERT_EQ(x.size(), 100u + 8 * 3);
    // Bytes 36 to 67 of both headers are the box, and the index has to carry the same one.
    EXPECT_EQ(x.substr(36, 32), g.substr(36, 32));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(BE32(x, 100 + 8 * i), 50 + 68 * i);
        EXPECT_EQ(BE32(x, 104 + 8 * i), 64u);
    }
}

TEST(ShpWriter, SwathSpecialRuns)
{
    std::string dir = ScratchDir("shp_special");
    // Half the width of 4, turned by 45 degrees: 2 * cos 45 is the square root of 2, the x and y
    // share of a corner's distance from the track.
    const double r = std::sqrt(2.0);
    struct Case {
        const char* what;
        double width;
        CArray<Pnt> points;
        std::vector<std::vector<Point_t>> rings;
    };
    // A ring starts right of the track at the near point, then goes left near, left far, right far
    // and back. A lone point has no direction of its own, so its swath heads north-east, here by 2
    // in x and y. A repeated point gives a flat ring. After the turn north, the third polygon
    // keeps the near corners (10,-1) and (10,1) and ends at (9,5) and (11,5), so neighbours still
    // share an edge.
    Case cases[] = {
        {"two runs of one point lean north-east",
         4,
         MakePoints({{0, 0, 0, 1}, {100, 0, 0, 1}}),
         {{{r, -r}, {-r, r}, {2 - r, 2 + r}, {2 + r, 2 - r}, {r, -r}},
          {{100 + r, -r}, {100 - r, r}, {102 - r, 2 + r}, {102 + r, 2 - r}, {100 + r, -r}}}},
        {"a repeated point continues in the previous direction",
         2,
         MakePoints({{0, 0, 0, 1}, {10, 0, 0, 0}, {10, 0, 0, 0}, {10, 5, 0, 0}}),
         {{{0, -1}, {0, 1}, {10, 1}, {10, -1}, {0, -1}},
          {{10, -1}, {10, 1}, {10, 1}, {10, -1}, {10, -1}},
          {{10, -1}, {10, 1}, {9, 5}, {11, 5}, {10, -1}},
          {{11, 5}, {9, 5}, {9, 10}, {11, 10}, {11, 5}}}},
        {"coinciding first points give a first polygon of no width",
         2,
         MakePoints({{0, 0, 0, 1}, {0, 0, 0, 0}, {10, 0, 0, 0}}),
         {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
          {{0, 0}, {0, 0}, {10, 1}, {10, -1}, {0, 0}},
          {{10, -1}, {10, 1}, {20, 1}, {20, -1}, {10, -1}}}},
        {"no width collapses onto the track",
         0,
         MakePoints({{0, 0, 0, 1}, {10, 0, 0, 0}}),
         {{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {0, 0}}, {{10, 0}, {10, 0}, {20, 0}, {20, 0}, {10, 0}}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/g.shp";
        ASSERT_TRUE(SaveSHPPolygons(path.c_str(), nullptr, c.width, c.points));
        Shapes s;
        Read(s, path);
        ASSERT_EQ(s.size(), c.rings.size());
        for (size_t i = 0; i < c.rings.size(); ++i) {
            const std::vector<Point_t>& ring = c.rings[i];
            ASSERT_EQ(s[uint32_t(i)].Points.GetCount(), 5u);
            for (uint32_t k = 0; k < 5; ++k) {
                EXPECT_NEAR(s[uint32_t(i)].Points[k].x, ring[k].x, 1e-9) << "polygon " << i << " point " << k;
                EXPECT_NEAR(s[uint32_t(i)].Points[k].y, ring[k].y, 1e-9) << "polygon " << i << " point " << k;
            }
            // Flat rings have area 0, so the test allows zero and rejects a counter-clockwise ring
            // only.
            EXPECT_LE(SignedArea2(s[uint32_t(i)]), 0) << "polygon " << i;
        }
    }
}

// A small seeding-map export as the program writes it: the GIS tools read
// the shapes, the extent and the table, and find every ring clockwise.
TEST(ShpWriter, ExportReadByRealTools)
{
    std::string dir = ScratchDir("shp_tools");
    CArray<Pnt> pts;
    // Two runs: a curve and a straight pass back.
    for (int i = 0; i < 40; ++i) {
        // Steps of 0.05 radian along a circle of radius 0.01 degree, so the swath direction
        // changes at each point of the first run.
        double a = i * 0.05;
        pts.Add({-60 + 0.01 * std::cos(a), -33 + 0.01 * std::sin(a), 0, i == 0});
    }
    for (int i = 0; i < 20; ++i)
        pts.Add({-60.02 + 0.0005 * i, -33.02, 0, i == 0});
    const uint32_t n = pts.GetCount();
    for (const char* name : {"puntos", "franjas"}) {
        std::string base = dir + "/" + name;
        // The same 60 points are exported twice, as polygons under one name and as points under
        // the other, and the expectations below switch on this.
        bool polygons = std::string(name) == "franjas";
        if (polygons)
            ASSERT_TRUE(SaveSHPPolygons((base + ".shp").c_str(), (base + ".shx").c_str(), 0.0001, pts));
        else
            ASSERT_TRUE(SaveSHPPoints((base + ".shp").c_str(), (base + ".shx").c_str(), pts));
        // The table shares the base name of the shapes, which is how the tools pair the two files.
        // It needs one record per shape.
        CDBF t;
        ASSERT_TRUE(t.Create((base + ".dbf").c_str()));
        t.AddField("Densidad", CDBF::kNumber, 3, 0);
        t.AddField("Velocidad", CDBF::kNumber, 5, 1);
        t.AddField("Hora", CDBF::kChar, 8, 0);
        t.AddField("Fecha", CDBF::kChar, 10, 0);
        for (uint32_t i = 0; i < n; ++i) {
            // The record has to be appended before its fields are set. The fields are then filled
            // out of their column order, which the dump at the end has to show in the right
            // columns.
            ASSERT_TRUE(t.AppendRecord());
            t.GetField(2).SetText("10:00:00");
            t.GetField(3).SetText("01/10/2024");
            // Runs from 50 to 109, so the last record can be recognised by its number in the table
            // dump.
            t.GetField(0).SetNumber(50 + i);
            t.GetField(1).SetNumber(6.5);
        }
        // Closed before any tool opens the table, so that they see the finished file.
        ASSERT_TRUE(t.Close());

        std::string out;
        ASSERT_EQ(RunTool({"ogrinfo", "-ro", "-al", "-so", base + ".shp"}, &out), 0) << out;
        for (const char* line : {polygons ? "Geometry: Polygon" : "Geometry: Point", "Feature Count: 60",
                                 "DENSIDAD: Integer (3.0)", "VELOCIDAD: Real (5.1)", "HORA: String (8.0)",
                                 "FECHA: String (10.0)"})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        // The extent: the points' box (widened by the width for the swath)
        // grown to hold every shape.
        const double w = polygons ? 0.0001 : 0;
        // Starts inside out, so the first point replaces all four sides.
        double box[4] = {1e300, 1e300, -1e300, -1e300};
        for (uint32_t i = 0; i < n; ++i) {
            box[0] = std::min(box[0], pts[i].x - w);
            box[1] = std::min(box[1], pts[i].y - w);
            box[2] = std::max(box[2], pts[i].x + w);
            box[3] = std::max(box[3], pts[i].y + w);
        }
        Shapes s;
        Read(s, base + ".shp");
        ASSERT_EQ(s.size(), n);
        // Skipped for points, because their items have an all-zero box that would stretch the
        // extent to the origin.
        for (uint32_t i = 0; polygons && i < n; ++i) {
            box[0] = std::min(box[0], s[i].Xmin);
            box[1] = std::min(box[1], s[i].Ymin);
            box[2] = std::max(box[2], s[i].Xmax);
            box[3] = std::max(box[3], s[i].Ymax);
        }
        char extent[200];
        // Six decimals, as ogrinfo prints its extent, so the comparison is one of text. The width
        // of 0.0001 is still visible at that precision.
        std::snprintf(extent, sizeof extent, "Extent: (%f, %f) - (%f, %f)", box[0], box[1], box[2], box[3]);
        EXPECT_NE(out.find(extent), std::string::npos) << extent << "\n" << out;
        ASSERT_EQ(RunTool({"shpdump", "-validate", base + ".shp"}, &out), 0) << out;
        EXPECT_NE(out.find("# of Shapes: 60"), std::string::npos) << out;
        EXPECT_EQ(out.find("wrong direction"), std::string::npos) << out;
        // The line break before the 0 matters: without it a count such as 10 would match too.
        EXPECT_NE(out.find("\n0 object has invalid ring orderings"), std::string::npos) << out;
        ASSERT_EQ(RunTool({"dbfdump", base + ".dbf"}, &out), 0) << out;
        // The last record, 50 + 59 = 109, shows that all 60 rows arrived and that the values stand
        // in their own columns.
        EXPECT_NE(out.find("\n109        6.5     10:00:00 01/10/2024"), std::string::npos) << out;
    }
}

TEST(ShpWriter, FailedWriteKeepsOldFiles)
{
    std::string dir = ScratchDir("shp_fail");
    WriteFile(dir + "/g.shp", "old");
    CArray<Pnt> pts = MakePoints({{0, 0, 0, 1}});
    // The directory does not exist, so the main file cannot be created at all.
    EXPECT_FALSE(SaveSHPPolygons((dir + "/missing/g.shp").c_str(), nullptr, 1, pts));
    // The main file is complete, the index cannot be made.
    EXPECT_FALSE(SaveSHPPolygons((dir + "/g.shp").c_str(), (dir + "/missing/g.shx").c_str(), 1, pts));
    // A false result does not mean that nothing changed: the old main file has already been
    // replaced by a complete one with one polygon, 8 + 128 bytes after the header.
    EXPECT_EQ(ReadFile(dir + "/g.shp").size(), 100u + 136u);
    // The scratch directory holds the main file alone, so no half-written or temporary file stays
    // behind.
    EXPECT_EQ(ListDir(dir).size(), 1u);
}

// A point that is not finite is refused wherever it stands (first, inside a
// run, last), by both writers, and the files already there stay as they were;
// so does a swath width that is not finite, and a corner that overflows.
TEST(ShpWriter, NonFiniteCoordinatesAreRefused)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const std::string dir = ScratchDir("shp_nonfinite");
    const std::string shp = dir + "/g.shp", shx = dir + "/g.shx";
    struct Case {
        const char* what;
        std::vector<Pnt> points;
    } cases[] = {
        {"NaN x first", {{nan, 0, 0, 1}, {1, 1, 0, 0}, {2, 2, 0, 0}}},
        {"NaN y inside a run", {{0, 0, 0, 1}, {1, nan, 0, 0}, {2, 2, 0, 0}}},
        {"NaN last, alone in its run", {{0, 0, 0, 1}, {1, 1, 0, 0}, {nan, nan, 0, 1}}},
        {"infinite x", {{0, 0, 0, 1}, {-inf, 1, 0, 0}}},
        {"infinite y", {{0, inf, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CArray<Pnt> pts;
        for (const Pnt& p : c.points)
            pts.Add(p);
        // Both files are laid down again for each case, so a case cannot pass on what an earlier
        // one left.
        WriteFile(shp, "old shp");
        WriteFile(shx, "old shx");
        EXPECT_FALSE(SaveSHPPoints(shp.c_str(), shx.c_str(), pts));
        EXPECT_FALSE(SaveSHPPolygons(shp.c_str(), shx.c_str(), 2, pts));
        EXPECT_EQ(ReadFile(shp), "old shp");
        EXPECT_EQ(ReadFile(shx), "old shx");
        // Exactly the two old files, which also rules out temporary ones left by either writer.
        EXPECT_EQ(ListDir(dir).size(), 2u);
    }

    // These points are sound, so the next two refusals can come from the width alone.
    const CArray<Pnt> fine = MakePoints({{0, 0, 0, 1}, {1, 1, 0, 0}});
    EXPECT_FALSE(SaveSHPPolygons(shp.c_str(), shx.c_str(), nan, fine));
    EXPECT_FALSE(SaveSHPPolygons(shp.c_str(), shx.c_str(), inf, fine));
    // Finite points whose swath corners overflow to infinity.
    const CArray<Pnt> far = MakePoints({{-1.5e308, 0, 0, 1}, {1.5e308, 0, 0, 0}});
    EXPECT_FALSE(SaveSHPPolygons(shp.c_str(), shx.c_str(), 2, far));
    EXPECT_EQ(ReadFile(shp), "old shp");
    EXPECT_EQ(ListDir(dir).size(), 2u);

    // Finite points still write, the same points as before.
    ASSERT_TRUE(SaveSHPPoints(shp.c_str(), shx.c_str(), fine));
    Shapes s;
    Read(s, shp);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.size(), 2u);
}

// ----------------------------------------------------------------- reader

// Files that GDAL writes from WKT, with an empty geometry between two shapes:
// every shape type is read, null shapes are skipped, and items keep their
// record numbers.
TEST(ShpReader, ReadsShapefilesOfGdal)
{
    std::string dir = ScratchDir("shp_gdal");
    // NaN marks a value that the record does not carry. It never equals itself, so the checks
    // below ask isnan and do not compare with it.
    const double none = NAN;
    struct Case {
        const char* nlt;
        const char* wkt;
        int32_t type;
        uint32_t points;
        std::vector<uint32_t> parts;
        double z, m;  // first value, NaN when the record carries none
        std::vector<uint32_t> partTypes;
    } cases[] = {
        {"POINT", "POINT (1 2)", 1, 1, {}, none, none, {}},
        {"MULTILINESTRING", "MULTILINESTRING ((1 2,1 1),(2 2,3 3,4 4))", 3, 5, {0, 2}, none, none, {}},
        {"POLYGON", "POLYGON ((1 2,0 10,10 10,10 0,1 2),(2 2,3 2,3 3,2 3,2 2))", 5, 10, {0, 5}, none, none, {}},
        {"MULTIPOLYGON", "MULTIPOLYGON (((1 2,0 1,1 1,1 2)),((5 5,5 6,6 6,5 5)))", 5, 8, {0, 4}, none, none, {}},
        {"MULTIPOINT", "MULTIPOINT ((1 2),(3 4),(5 6))", 8, 3, {}, none, none, {}},
        {"POINTZ", "POINT Z (1 2 3)", 11, 1, {}, 3, none, {}},
        {"MULTILINESTRINGZ", "MULTILINESTRING Z ((1 2 3,1 1 1),(2 2 1,3 3 1))", 13, 4, {0, 2}, 3, none, {}},
        {"POLYGONZ", "POLYGON Z ((1 2 3,0 10 1,10 10 1,1 2 3))", 15, 4, {0}, 3, none, {}},
        {"MULTIPOINTZ", "MULTIPOINT Z ((1 2 3),(3 4 5))", 18, 2, {}, 3, none, {}},
        {"POINTM", "POINT M (1 2 4)", 21, 1, {}, none, 4, {}},
        {"MULTILINESTRINGM", "MULTILINESTRING M ((1 2 4,1 1 1),(2 2 1,3 3 1))", 23, 4, {0, 2}, none, 4, {}},
        {"POLYGONM", "POLYGON M ((1 2 4,0 10 1,10 10 1,1 2 4))", 25, 4, {0}, none, 4, {}},
        {"MULTIPOINTM", "MULTIPOINT M ((1 2 4),(3 4 5))", 28, 2, {}, none, 4, {}},
        {"POINTZM", "POINT ZM (1 2 3 4)", 11, 1, {}, 3, 4, {}},
        {"POLYHEDRALSURFACEZ", "POLYHEDRALSURFACE Z (((1 2 3,0 1 0,1 1 0,1 2 3)),((0 0 1,1 0 1,1 1 1,0 0 1)))", 31, 8,
         {0, 4}, 3, none, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nlt);
        std::string csv = dir + "/in.csv";
        // The geometry is quoted because it contains commas. Row 2 leaves it empty, which makes
        // the null record between the two copies.
        WriteFile(csv, std::string("id,WKT\n1,\"") + c.wkt + "\"\n2,\n3,\"" + c.wkt + "\"\n");
        std::string shp = dir + "/" + c.nlt + ".shp";
        std::vector<std::string> argv = {"ogr2ogr", "-f", "ESRI Shapefile", shp, csv, "-oo", "GEOM_POSSIBLE_NAMES=WKT",
                                         "-oo", "KEEP_GEOM_COLUMNS=NO", "-nlt", c.nlt};
        // The multipatch type has to be asked for by a layer creation option, in addition to the
        // geometry type given with -nlt.
        if (c.type == 31) {
            argv.push_back("-lco");
            argv.push_back("SHPT=MULTIPATCH");
        }
        std::string out;
        ASSERT_EQ(RunTool(argv, &out), 0) << out;
        Shapes s;
        Read(s, shp);
        EXPECT_TRUE(s.ok);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].Record, 1);
        // The null record is left out of the list but still uses up number 2. Record numbers are
        // what ties a shape to its table row, so they must not be closed up.
        EXPECT_EQ(s[1].Record, 3);
        const ShapeItem& it = s[0];
        EXPECT_EQ(it.ShapeType, c.type);
        ASSERT_EQ(it.Points.GetCount(), c.points);
        // All the geometries begin at (1 2), and their first rings also end there, so this holds
        // even if a ring is written in the opposite direction.
        EXPECT_EQ(it.Points[0].x, 1);
        EXPECT_EQ(it.Points[0].y, 2);
        EXPECT_EQ(Parts(it), c.parts);
        EXPECT_EQ(std::vector<uint32_t>(it.PartTypes.GetData(), it.PartTypes.GetData() + it.PartTypes.GetCount()),
                  c.partTypes);
        if (std::isnan(c.z)) {
            EXPECT_EQ(it.Z.GetCount(), 0u);
        } else {
            ASSERT_EQ(it.Z.GetCount(), c.points);
            EXPECT_EQ(it.Z[0], c.z);
        }
        // A Z shape for which no measure is expected is deliberately left unchecked, because
        // measures are an optional block in Z records. Only shapes with neither value must have an
        // empty M.
        if (!std::isnan(c.m)) {
            ASSERT_EQ(it.M.GetCount(), c.points);
            EXPECT_EQ(it.M[0], c.m);
        } else if (std::isnan(c.z)) {
            EXPECT_EQ(it.M.GetCount(), 0u);
        }
        // Points carry no box; the others the box of their points.
        double box[4] = {0, 0, 0, 0};
        if (c.type != 1 && c.type != 11 && c.type != 21) {
            box[0] = box[1] = 1e300;
            box[2] = box[3] = -1e300;
            for (uint32_t i = 0; i < c.points; ++i) {
                box[0] = std::min(box[0], it.Points[i].x);
                box[1] = std::min(box[1], it.Points[i].y);
                box[2] = std::max(box[2], it.Points[i].x);
                box[3] = std::max(box[3], it.Points[i].y);
            }
        }
        // Compared exactly: the box is made of the same doubles as the points, with no arithmetic
        // in between.
        EXPECT_EQ(it.Xmin, box[0]);
        EXPECT_EQ(it.Ymin, box[1]);
        EXPECT_EQ(it.Xmax, box[2]);
        EXPECT_EQ(it.Ymax, box[3]);
    }
}

// Files made by shapelib's own tools: every type with its plain, M and Z
// variant, multi-part shapes and a null record in between.
TEST(ShpReader, ReadsShapefilesOfShapelib)
{
    std::string dir = ScratchDir("shp_shapelib");
    const struct {
        const char* kind;
        int32_t type;
    } types[] = {{"point", 1},      {"arc", 3},        {"polygon", 5},     {"multipoint", 8},
                 {"pointz", 11},    {"arcz", 13},      {"polygonz", 15},   {"multipointz", 18},
                 {"pointm", 21},    {"arcm", 23},      {"polygonm", 25},   {"multipointm", 28}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.kind);
        std::string kind = t.kind;
        // The last letter of the kind tells the variant. None of the plain names ends in z or m.
        bool z = kind.back() == 'z';
        bool m = kind.back() == 'm';
        // rfind with position 0 tests for a prefix, so multipoint does not count as a single point
        // although it contains the word.
        bool single = kind.rfind("point", 0) == 0;
        bool parts = kind.rfind("arc", 0) == 0 || kind.rfind("polygon", 0) == 0;
        std::string base = dir + "/f" + std::to_string(t.type);
        std::string out;
        ASSERT_EQ(RunTool({"shpcreate", base, kind}, &out), 0) << out;
        // The argument list is kept and run twice, before and after the null record, so records 1
        // and 3 are the same shape.
        std::vector<std::string> add = {"shpadd", base};
        if (z)
            add.push_back("-zm");
        else if (m)
            add.push_back("-m");
        // Two closed triangles of four points. Kinds with parts use all eight, multipoints the
        // first three and points just the first.
        const Point_t ring[] = {{0, 0}, {0, 1}, {1, 1}, {0, 0}, {5, 5}, {5, 6}, {6, 6}, {5, 5}};
        uint32_t count = single ? 1 : parts ? 8 : 3;
        for (uint32_t i = 0; i < count; ++i) {
            // The plus sign starts a new part before point 4, which gives the part starts 0 and 4
            // checked below.
            if (parts && i == 4)
                add.push_back("+");
            add.push_back(std::to_string(int(ring[i].x)));
            add.push_back(std::to_string(int(ring[i].y)));
            // The order per vertex is x, y, z, m. Z counts from 10 and M from 20, so exchanged
            // values would show.
            if (z)
                add.push_back(std::to_string(10 + i));
            if (z || m)
                add.push_back(std::to_string(20 + i));
        }
        ASSERT_EQ(RunTool(add, &out), 0) << out;
        ASSERT_EQ(RunTool({"shpadd", base}, &out), 0) << out;  // a null shape
        ASSERT_EQ(RunTool(add, &out), 0) << out;
        Shapes s;
        Read(s, base + ".shp");
        EXPECT_TRUE(s.ok);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].Record, 1);
        EXPECT_EQ(s[1].Record, 3);
        // Looks at the item after the null record, which would be misread if the reader lost its
        // place there.
        const ShapeItem& it = s[1];
        EXPECT_EQ(it.ShapeType, t.type);
        ASSERT_EQ(it.Points.GetCount(), count);
        EXPECT_EQ(it.Points[count - 1].x, ring[count - 1].x);
        EXPECT_EQ(Parts(it), (parts ? std::vector<uint32_t>{0, 4} : std::vector<uint32_t>{}));
        EXPECT_EQ(it.Z.GetCount(), z ? count : 0u);
        if (z) {
            // The last value shows that the whole array was read in step with the points: 17 for Z
            // and 27 for M when there are eight points.
            EXPECT_EQ(it.Z[count - 1], 10 + count - 1);
        }
        ASSERT_EQ(it.M.GetCount(), z || m ? count : 0u);
        if (z || m) {
            EXPECT_EQ(it.M[count - 1], 20 + count - 1);
        }
    }
}

TEST(ShpReader, DamagedFiles)
{
    std::string dir = ScratchDir("shp_damaged");
    std::string path = dir + "/d.shp";
    // A sound polygon record of 128 bytes. Put behind a damaged one, it shows whether the reader
    // moves on.
    std::string good = PolyContent(5, {0}, kSquare);
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::vector<int32_t> records;  // of the items read
        const char* why;                // the last refusal noted, if any
    };
    std::string badCode = ShpBytes(5).Record(1, good).bytes();
    // Byte 3 is the lowest byte of the big-endian file code, so 9994 becomes 9984.
    badCode[3] = 0;
    // One byte less than the header needs.
    std::string noHeader = ShpBytes(5).bytes().substr(0, 99);
    std::string truncatedContent = ShpBytes(5).Record(1, good).Record(2, good).bytes();
    // Cuts the last y off the second record while its header still announces 64 words.
    truncatedContent.resize(truncatedContent.size() - 8);
    // Ends after the Z range and the five Z values, with no measures. The range says 1 to 2
    // although all the values are 1.5, so the two can be told apart later.
    std::string zNoM = PolyContent(13, {0}, kSquare) + F64(1) + F64(2);
    for (int i = 0; i < 5; ++i)
        zNoM += F64(1.5);
    // Three outcomes are told apart. A bad file header or a change of shape type makes the read
    // fail, the latter keeping what came before. A record with bad counts or part starts is
    // skipped and the next one is read. A record too short to hold its type ends the reading, yet
    // the result is still true. The noted reason stays when a good record follows. A length beyond
    // the file is not refused as long as the content itself is there.
    const Case cases[] = {
        {"wrong file code", badCode, false, {}, "shp: file header"},
        {"version 999", ShpBytes(5, 999).Record(1, good).bytes(), false, {}, "shp: file header"},
        {"short header", noHeader, false, {}, "shp: file header"},
        {"part count 0 is skipped", ShpBytes(5).Record(1, PolyContent(5, {}, kSquare)).Record(2, good).bytes(), true, {2}, "shp: no parts or no points"},
        {"point count 0 is skipped", ShpBytes(5).Record(1, PolyContent(5, {0}, {})).Record(2, good).bytes(), true, {2}, "shp: no parts or no points"},
        {"first part not 0", ShpBytes(5).Record(1, PolyContent(5, {1}, kSquare)).Record(2, good).bytes(), true, {2}, "shp: first part not at 0"},
        {"parts going back", ShpBytes(5).Record(1, PolyContent(5, {0, 3, 2}, kSquare)).Record(2, good).bytes(), true, {2}, "shp: part start out of order"},
        {"part past the points", ShpBytes(5).Record(1, PolyContent(5, {0, 5}, kSquare)).Record(2, good).bytes(), true, {2}, "shp: part start out of order"},
        {"counts beyond the record",
         ShpBytes(5).Record(1, PolyContent(5, {0}, kSquare, 0x7FFFFFFF)).Record(2, good).bytes(), true, {2}, "shp: counts beyond the record"},
        {"negative counts", ShpBytes(5).Record(1, PolyContent(5, {0}, kSquare, -1)).Record(2, good).bytes(), true, {2}, "shp: counts beyond the record"},
        {"a null shape is skipped", ShpBytes(5).Record(1, good).Record(2, I32(0)).Record(3, good).bytes(), true, {1, 3}, nullptr},
        {"empty records are skipped", ShpBytes(5).Record(1, "").Record(2, good).bytes(), true, {2}, nullptr},
        {"another type stops the reading", ShpBytes(5).Record(1, good).Record(2, PolyContent(3, {0}, kSquare)).Record(3, good).bytes(),
         false, {1}, "shp: shape type differs from the file's"},
        {"content of 2 bytes ends the reading", ShpBytes(5).Record(1, good).Record(2, "ab").Record(3, good).bytes(), true, {1}, "shp: record shorter than its type"},
        {"file ends inside a record header", ShpBytes(5).Record(1, good).Raw(std::string("\0\0\0\2\0", 5)).bytes(), true, {1}, "shp: file ends inside a record header"},
        {"file ends inside a record", truncatedContent, true, {1}, "shp: counts beyond the record"},
        {"length far beyond the file", ShpBytes(5).Record(1, good).Record(2, good, 0x7FFFFFFF).bytes(), true, {1, 2}, nullptr},
        {"Z record without measures", ShpBytes(13).Record(4, zNoM).bytes(), true, {4}, nullptr},
        {"Z record cut inside its Z values", ShpBytes(13).Record(4, zNoM.substr(0, zNoM.size() - 8)).bytes(), true, {}, "shp: measures beyond the record"},
        {"M record without measures", ShpBytes(23).Record(4, PolyContent(23, {0}, kSquare)).bytes(), true, {}, "shp: measures missing"},
        {"point record too short", ShpBytes(1).Record(1, I32(1) + F64(1)).Record(2, I32(1) + F64(1) + F64(2)).bytes(), true, {2}, "shp: point beyond the record"},
        {"unknown shape type", ShpBytes(7).Record(1, I32(7) + F64(1) + F64(2)).bytes(), true, {}, "shp: unknown shape type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.bytes);
        Shapes s;
        // Some cases expect no note at all, so one left by the case before would make them fail.
        ClearRefusal();
        Read(s, path);
        EXPECT_EQ(s.ok, c.ok);
        // The reasons are compared only in builds that note them; the results are checked in all
        // builds.
        if (kRefusalsNoted) {
            const char* noted = LastRefusal().reason;
            // EXPECT_STREQ treats null and an empty string as different, so both sides turn null
            // into an empty string.
            EXPECT_STREQ(noted ? noted : "", c.why ? c.why : "");
        }
        // The same bytes from memory read the same way.
        CPtrArray<ShapeItem, 1> fromMemory;
        ClearRefusal();
        EXPECT_EQ(ReadSHPMemory(fromMemory, c.bytes.data(), c.bytes.size()), c.ok);
        // Stops the test if the counts differ, since the loop indexes both lists by the same
        // number.
        ASSERT_EQ(fromMemory.GetCount(), s.size());
        for (uint32_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(fromMemory[i]->Record, s[i].Record);
            EXPECT_EQ(fromMemory[i]->Points.GetCount(), s[i].Points.GetCount());
        }
        if (kRefusalsNoted) {
            const char* noted = LastRefusal().reason;
            EXPECT_STREQ(noted ? noted : "", c.why ? c.why : "");
        }
        std::vector<int32_t> records;
        for (uint32_t i = 0; i < s.size(); ++i)
            records.push_back(s[i].Record);
        // Compares the numbers of the surviving records and not just their count, so skipping the
        // wrong record is noticed.
        EXPECT_EQ(records, c.records);
    }
    // A Z record without measures keeps its Z values.
    WriteFile(path, ShpBytes(13).Record(1, zNoM).bytes());
    Shapes s;
    Read(s, path);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].Z.GetCount(), 5u);
    // 2 is the upper end of the stored range, not the largest value, which is 1.5.
    EXPECT_EQ(s[0].Zmax, 2);
    EXPECT_EQ(s[0].M.GetCount(), 0u);

    Shapes missing;
    Read(missing, dir + "/none.shp");
    // A file that cannot be opened is reported as a failed read, unlike the missing records above,
    // which leave the result true.
    EXPECT_FALSE(missing.ok);
    // The reader appends to what the list holds.
    Read(s, path);
    // The one item from before and the one just read.
    EXPECT_EQ(s.size(), 2u);
}
