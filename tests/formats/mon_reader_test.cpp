// What our monitor writers produce, read back by the independent Python
// reader (tests/tools/monfiles_reader.py): every header field, the tile
// order, every grid cell and every image pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "MonTestUtil.h"
#include "formats/GbmFile.h"
#include "formats/MonImage.h"
#include "formats/SrmFile.h"

using namespace fmt_test;
using namespace mon_test;

namespace {

using Line = std::vector<std::string>;

// status keeps -1 until Read stores the tool's result, so an unfilled Dump cannot pass a check for
// 0. text is the raw output, kept for failure messages, and lines is the same output cut into
// words.
struct Dump {
    int status = -1;
    std::vector<Line> lines;
    std::string text;

    // The lines whose first word is key.
    std::vector<Line> All(const std::string& key) const
    {
        // Matches keep the order of the output, which is what lets the tests index the result by
        // header, tile or pixel row.
        std::vector<Line> out;
        for (const Line& l : lines)
            if (!l.empty() && l[0] == key) out.push_back(l);
        return out;
    }
};

// Runs the reader on one file and splits what it prints on white space. The extra arguments go
// after the path. Nothing is asserted here, so callers check status before they index any lines.
Dump Read(const std::string& path, std::vector<std::string> extra = {})
{
    std::vector<std::string> argv = {"python3", std::string(TELLURION_SOURCE_DIR) + "/tests/tools/monfiles_reader.py",
                                     path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Dump d;
    d.status = RunTool(argv, &d.text);
    std::istringstream in(d.text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Line l;
        std::string w;
        while (words >> w) l.push_back(w);
        // A blank output line is stored as an empty Line, which is why All tests for empty before
        // it looks at the first word.
        d.lines.push_back(l);
    }
    return d;
}

Line L(std::initializer_list<std::string> words)
{
    return Line(words);
}

// Two upper-case digits per byte with no separator, so a whole pixel row compares as one word of
// the dump. The buffer holds the two digits and the terminating zero.
std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Makes a pattern that depends on column, row and salt, so swapped rows, shifted tiles or mixed-up
// images show. Values wrap at 256: x 99, y 69, salt 1 gives 1255, stored as 231. Here y counts
// from the top while the rows lie bottom-up in memory, hence h - 1 - y.
CGBM Image8(int w, int h, int salt)
{
    CGBM img(w, h, 8);
    uint8_t* px = img.EditPixels();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[int64_t(h - 1 - y) * img.GetStride() + x] = uint8_t(x * 5 + y * 11 + salt);
    return img;
}

// Every pixel row of image k of the dump against the image.
void ExpectPixels(const Dump& d, const CGBM& img, int firstLine)
{
    // The pixel lines of all images come in one list. firstLine is where this image's rows begin,
    // the sum of the heights dumped before it.
    const auto rows = d.All("pixels");
    // Both sides are rounded down to a multiple of 32, since just the whole tiles are expected in
    // the file: 100 x 70 becomes 96 x 64.
    const int h32 = img.GetHeight() & ~31, w32 = img.GetWidth() & ~31;
    ASSERT_GE(int(rows.size()), firstLine + h32);
    for (int r = 0; r < h32; ++r) {
        const Line& l = rows[size_t(firstLine + r)];
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l[1], std::to_string(r));
        ASSERT_EQ(l[2], Hex(img.RowFromTop(r), size_t(w32))) << "row " << r;
    }
}

} // namespace

// The sizes are not multiples of 8, so the last tile column and row are partly padding, and the
// padding is checked along with the data.
TEST(MonReader, PrescriptionGridsOfEveryDepth)
{
    const std::string dir = ScratchDir("mon_reader_grid");
    // 8 bits: the 13 x 5 grid.
    ASSERT_TRUE(WriteSmallGrid(dir + "/a.srm"));
    Dump d = Read(dir + "/a.srm", {"--image-size", "13x5"});
    ASSERT_EQ(d.status, 0) << d.text;
    // The indexing with [0] relies on the status check above: a reader that failed may have
    // printed no such line.
    EXPECT_EQ(d.All("header")[0], L({"header", "0", "0", "grid", "B8", "43"}));
    EXPECT_EQ(d.All("grid")[0],
              L({"grid", "4319990", "1980010", "20", "160", "2", "1", "4320310", "1979850", "16", "8"}));
    EXPECT_EQ(d.All("edges")[0], L({"edges", "-60.000278", "-34.999722", "-59.991389", "-35.004167"}));
    EXPECT_EQ(d.All("doses")[0], L({"doses", "10", "20", "30", "40", "3", "4", "5", "6"}));
    EXPECT_EQ(d.All("link")[0], L({"link", "0", "4294967295"}));
    EXPECT_EQ(d.All("tile"), (std::vector<Line>{L({"tile", "0", "0", "0", "512"}), L({"tile", "1", "0", "1", "1024"})}));
    auto cells = d.All("cell");
    // 13 x 5 cells are padded to 16 x 8, two tiles of 8 x 8, which makes 128 cells.
    ASSERT_EQ(cells.size(), 128u);
    for (const Line& l : cells) {
        const int c = std::stoi(l[1]), r = std::stoi(l[2]);
        // Inside the grid the code is 16 * r + c, at most 76 at column 12, row 4, so it cannot be
        // confused with the 255 expected in the padding.
        const std::string code = (c < 13 && r < 5) ? std::to_string(16 * r + c) : "255";
        EXPECT_EQ(l, L({"cell", l[1], l[2], code, code, code, code}));
    }

    // 24 and 32 bits, with rows of 21 tiles across and down.
    for (unsigned bits : {24u, 32u}) {
        SCOPED_TRACE(bits);
        // 163 and 161 cells both need 21 tiles of 8, or 168 cells. The stride is rounded up to 4
        // bytes: 489 becomes 492 at 24 bits, while 652 stays as it is at 32 bits.
        const unsigned w = 163, h = 161, bpp = bits / 8, stride = (w * bpp + 3) & ~3u;
        std::vector<uint8_t> px(size_t(stride) * h);
        // The source rows are bottom-up, so row r from the top goes to h - 1 - r. The 50 * k term
        // sets the channels apart, and sums wrap at 256.
        for (unsigned r = 0; r < h; ++r)
            for (unsigned c = 0; c < w; ++c)
                for (unsigned k = 0; k < bpp; ++k) px[(h - 1 - r) * stride + c * bpp + k] = uint8_t(c + 3 * r + 50 * k);
        SRMPARAMS p = Params(7);
        const std::string path = dir + "/b" + std::to_string(bits) + ".srm";
        ASSERT_TRUE(CSRMFile().Write(w, h, bits, int(stride), px.data(), p, path.c_str()));
        d = Read(path, {"--image-size", "163x161"});
        ASSERT_EQ(d.status, 0) << d.text.substr(0, 2000);
        const Line grid = d.All("grid")[0];
        EXPECT_EQ(grid[5], "21");
        EXPECT_EQ(grid[6], "21");
        EXPECT_EQ(grid[9], "168");
        EXPECT_EQ(grid[10], "168");
        const auto tiles = d.All("tile");
        ASSERT_EQ(tiles.size(), 441u);
        // Tiles run west to east, then down, 512 bytes apart after the first 512 bytes. Tile 22 is
        // row 1, column 1, at 11776.
        for (size_t t = 0; t < tiles.size(); ++t)
            ASSERT_EQ(tiles[t], L({"tile", std::to_string(t), std::to_string(t / 21), std::to_string(t % 21),
                                   std::to_string(512 + 512 * t)}));
        cells = d.All("cell");
        ASSERT_EQ(cells.size(), 168u * 168);
        for (const Line& l : cells) {
            const unsigned c = unsigned(std::stoi(l[1])), r = unsigned(std::stoi(l[2]));
            // Padding has 255 in all four values. A real cell replaces them, and at 24 bits its
            // fourth value must be 0, not 255.
            Line want = {"cell", l[1], l[2], "255", "255", "255", "255"};
            if (c < w && r < h)
                for (unsigned k = 0; k < 4; ++k)
                    want[3 + k] = k < bpp ? std::to_string(uint8_t(c + 3 * r + 50 * k)) : "0";
            ASSERT_EQ(l, want);
        }
    }
}

TEST(MonReader, ImagesChainedBehindAGrid)
{
    const std::string path = ScratchDir("mon_reader_chain") + "/campo.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    const CGBM first = Image8(100, 70, 1), second = Image8(64, 40, 9);
    GBMPARAMS p{};
    // Positions are in 1/36000 degree, so this is 60 degrees west and 35 south. The dump counts
    // from 180 west and 90 south: -2160000 + 6480000 gives 4320000, and -1260000 + 3240000 gives
    // 1980000.
    p.x = -2160000;
    p.y = -1260000;
    p.pixelSize = 3;
    ASSERT_TRUE(CGBMFile().SaveFile(first, p, path.c_str()));
    p.x += 300;
    p.pixelSize = 1;
    ASSERT_TRUE(CGBMFile().SaveFile(second, p, path.c_str()));

    const Dump d = Read(path);
    ASSERT_EQ(d.status, 0) << d.text.substr(0, 2000);
    // The grid takes 1536 bytes. The first image adds a 512-byte header and 6 tiles of 1024, the
    // second a header and 2 tiles, 10752 in all.
    EXPECT_EQ(d.All("file")[0][1], std::to_string(1536 + 6656 + 512 + 2048));
    EXPECT_EQ(d.All("header"), (std::vector<Line>{L({"header", "0", "0", "grid", "B8", "43"}),
                                                  L({"header", "1", "1536", "image", "BA", "46"}),
                                                  L({"header", "2", "8192", "image", "BA", "46"})}));
    // The far corner is the near one plus the stored pixels times the pixel size: 96 * 3 = 288
    // eastward and 64 * 3 = 192 southward for the first image.
    EXPECT_EQ(d.All("image"),
              (std::vector<Line>{L({"image", "4320000", "1980000", "3", "96", "3", "2", "4320288", "1979808", "96", "64"}),
                                 L({"image", "4320300", "1980000", "1", "32", "2", "1", "4320364", "1979968", "64", "32"})}));
    // The first number is the offset of the next header and is 0 on the last one. The second is
    // 4294967295, all bits set, except on the third header, where it is 1536.
    EXPECT_EQ(d.All("link"), (std::vector<Line>{L({"link", "1536", "4294967295"}), L({"link", "8192", "4294967295"}),
                                                L({"link", "0", "1536"})}));
    EXPECT_EQ(d.All("chain")[0], L({"chain", "3"}));
    // Tiles of the first image, rows of tiles from the north.
    const auto tiles = d.All("tile");
    // The two tiles of the grid come first, so the first image's tiles start at index 2.
    ASSERT_EQ(tiles.size(), 2u + 6 + 2);
    for (size_t t = 0; t < 6; ++t)
        EXPECT_EQ(tiles[2 + t], L({"tile", std::to_string(t), std::to_string(t / 3), std::to_string(t % 3),
                                   std::to_string(2048 + 1024 * t)}));
    ExpectPixels(d, first, 0);
    ExpectPixels(d, second, 64);
}

// A file put back after a failed append still reads as sound, and holds
// what it held.
TEST(MonReader, FileRestoredAfterAFailedAppend)
{
    const std::string path = ScratchDir("mon_reader_restored") + "/campo.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    const CGBM img = Image8(64, 64, 4);
    GBMPARAMS p{};
    p.pixelSize = 1;
    ASSERT_TRUE(CGBMFile().SaveFile(img, p, path.c_str()));
    {
        // The file is 6144 bytes long here and the cap is 7168, while the 128 x 128 image needs
        // 16896 more. The append can therefore begin but not finish. The braces end the cap before
        // the file is read back.
        FileSizeLimit cap(1536 + 512 + 4096 + 1024);
        ASSERT_TRUE(cap.Ok());
        EXPECT_FALSE(CGBMFile().SaveFile(Image8(128, 128, 0), p, path.c_str()));
    }
    const Dump d = Read(path);
    ASSERT_EQ(d.status, 0) << d.text.substr(0, 2000);
    EXPECT_EQ(d.All("chain")[0], L({"chain", "2"}));
    // The image's header must again be the last of the chain, with 0 as its next offset and not
    // 6144, where the failed image would have begun.
    EXPECT_EQ(d.All("link")[1], L({"link", "0", "4294967295"}));
    ExpectPixels(d, img, 0);
}
