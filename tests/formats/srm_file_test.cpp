/*
 * Writes grids with CSRMFile and checks the result byte by byte: a 512-byte header, then 512-byte
 * tiles of 8 by 8 cells, eight bytes to a cell. Pixels go in bottom row first while the file
 * counts rows from the north, so the tests that number their pixels flip the row. Other tests read
 * the header back through ReadHeader, or check what Write does with refused input, a failure
 * midway and a path that cannot be created. Each test has its own scratch folder, so a listing
 * shows exactly what Write left there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "MonTestUtil.h"
#include "formats/BinFile.h"
#include "formats/SrmFile.h"
#include "foundation/Strings.h"

using namespace fmt_test;
using namespace mon_test;

namespace {

// Header coordinates take three bytes, low byte first: F6 EA 41 gives 0x41EAF6 = 4319990. The
// uint8_t casts keep bytes above 7F from being sign-extended over the higher ones.
uint32_t LE24(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16;
}

// The 8 bytes of grid cell (c, r) counted from the north-west corner.
std::string Cell(const std::string& file, unsigned c, unsigned r)
{
    // The tile count comes from the file itself, so a wrong header field makes the cell checks
    // fail too. With two tiles across, cell (9, 2) lies in tile 1 at 512 + 512 + 2 * 64 + 1 * 8 =
    // 1160.
    const unsigned tilesAcross = LE16(file, 11);
    const size_t tile = size_t(r / 8) * tilesAcross + c / 8;
    return file.substr(512 + tile * 512 + (r % 8) * 64 + (c % 8) * 8, 8);
}

// Takes ints so that values above 127 can be listed; each is cut to its low eight bits, so 260
// becomes 4, just as in a pixel byte.
std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v) s.push_back(char(b));
    return s;
}

} // namespace

TEST(SrmFile, SmallGridHeaderTilesAndMargin)
{
    const std::string path = ScratchDir("srm_small") + "/campo.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    const std::string f = ReadFile(path);
    // The 13 by 5 grid is padded to 16 by 8 cells, which is two tiles: 512 + 2 * 512. The assert
    // also guards the fixed offsets read below.
    ASSERT_EQ(f.size(), 1536u);
    EXPECT_EQ(uint8_t(f[0]), 0xB8);
    EXPECT_EQ(f[1], 'C');
    // Coordinates count 1/36000 degree from 180 W and 90 S. 60 W is 120 * 36000 = 4320000, and
    // half of the 20-unit cell takes off 10.
    EXPECT_EQ(LE24(f, 2), 4319990u);  // 60 W less half a cell
    EXPECT_EQ(LE24(f, 5), 1980010u);  // 35 S plus half a cell
    EXPECT_EQ(uint8_t(f[8]), 20);
    EXPECT_EQ(LE16(f, 9), 160);
    EXPECT_EQ(LE16(f, 11), 2);
    EXPECT_EQ(LE16(f, 13), 1);
    // The far edges include the margin: 16 by 8 cells, not the 13 by 5 that hold data.
    EXPECT_EQ(LE24(f, 15), 4319990u + 20 * 16);
    EXPECT_EQ(LE24(f, 18), 1980010u - 20 * 8);
    EXPECT_EQ(LE16(f, 21), 16);
    EXPECT_EQ(LE16(f, 23), 8);
    EXPECT_EQ(f.substr(25, 7), std::string(7, '\0'));
    // Four base values, then the four steps, one byte each, in product order.
    EXPECT_EQ(f.substr(32, 8), Bytes({10, 20, 30, 40, 3, 4, 5, 6}));
    EXPECT_EQ(f.substr(40, 8), std::string(8, '\0'));
    EXPECT_EQ(uint32_t(LE32(f, 48)), 0u);
    EXPECT_EQ(uint32_t(LE32(f, 52)), 0xFFFFFFFFu);
    EXPECT_EQ(f.substr(56, 456), std::string(456, '\0'));

    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 16; ++c) {
            // Data cells carry their own position, so a swapped or mirrored cell shows up. The
            // highest code is 16 * 4 + 12 = 76, well clear of the 255 that fills the margin. An
            // 8-bit grid repeats its one value for all four products.
            const int code = (c < 13 && r < 5) ? int(16 * r + c) : 255;
            ASSERT_EQ(Cell(f, c, r), Bytes({code, code, code, code, 0, 0, 1, 1})) << c << "," << r;
        }
}

TEST(SrmFile, DepthsAndNoReadPastARow)
{
    const std::string dir = ScratchDir("srm_depths");
    // 24 bits, width 10, rows packed without padding: the block holds
    // exactly the pixels, so reading past a row would leave it.
    {
        const unsigned w = 10, h = 3, stride = 30;
        std::vector<uint8_t> px(stride * h);
        // Row r from the north is stored at h - 1 - r. The highest value is 200 + 20 + 9 = 229, so
        // no pixel can pass for the margin's 255.
        for (unsigned r = 0; r < h; ++r)
            for (unsigned c = 0; c < w; ++c)
                for (unsigned k = 0; k < 3; ++k) px[(h - 1 - r) * stride + 3 * c + k] = uint8_t(100 * k + 10 * r + c);
        SRMPARAMS p = Params();
        ASSERT_TRUE(CSRMFile().Write(w, h, 24, int(stride), px.data(), p, (dir + "/a.srm").c_str()));
        const std::string f = ReadFile(dir + "/a.srm");
        ASSERT_EQ(f.size(), 512u + 2 * 512);
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned c = 0; c < 16; ++c) {
                // Three channels fill the first three products in byte order and the fourth is 0,
                // unlike the margin, where all four are 255.
                const std::string want = (c < w && r < h)
                    ? Bytes({int(10 * r + c), int(100 + 10 * r + c), int(200 + 10 * r + c), 0, 0, 0, 1, 1})
                    : Bytes({255, 255, 255, 255, 0, 0, 1, 1});
                ASSERT_EQ(Cell(f, c, r), want) << c << "," << r;
            }
    }
    // 32 bits: four products.
    {
        // Nine cells each way is one more than a tile holds, so two tiles are needed in both
        // directions.
        const unsigned w = 9, h = 9, stride = 36;
        std::vector<uint8_t> px(stride * h);
        for (unsigned r = 0; r < h; ++r)
            for (unsigned c = 0; c < w; ++c)
                for (unsigned k = 0; k < 4; ++k) px[(h - 1 - r) * stride + 4 * c + k] = uint8_t(k * 60 + r * 9 + c);
        SRMPARAMS p = Params();
        ASSERT_TRUE(CSRMFile().Write(w, h, 32, int(stride), px.data(), p, (dir + "/b.srm").c_str()));
        const std::string f = ReadFile(dir + "/b.srm");
        ASSERT_EQ(f.size(), 512u + 4 * 512);
        // The last data cell is the first one of the fourth tile. Its fourth product is 180 + 80 =
        // 260, which wraps to 4 both in the pixels and in Bytes.
        EXPECT_EQ(Cell(f, 8, 8), Bytes({int(8 * 9 + 8), int(60 + 80), int(120 + 80), int(180 + 80), 0, 0, 1, 1}));
        EXPECT_EQ(Cell(f, 9, 8), Bytes({255, 255, 255, 255, 0, 0, 1, 1}));
        EXPECT_EQ(Cell(f, 0, 9), Bytes({255, 255, 255, 255, 0, 0, 1, 1}));
    }
}

TEST(SrmFile, ReadHeaderDecodes)
{
    const std::string dir = ScratchDir("srm_read");
    const std::string path = dir + "/g.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    {
        CommaLocale comma;
        CBinFile f;
        ASSERT_TRUE(f.Open(path.c_str(), true));
        SRMHEADER h{};
        ASSERT_TRUE(CSRMFile().ReadHeader(&f, &h));
        // Raw 4319990 / 36000 - 180 = -60.000278. Cell and tile sizes are stored in tenths, so 20
        // and 160 read as 2.0 and 16.0.
        EXPECT_NEAR(h.west, -60.000278, 5e-7);
        EXPECT_NEAR(h.north, -34.999722, 5e-7);
        EXPECT_DOUBLE_EQ(h.cellSize, 2.0);
        EXPECT_DOUBLE_EQ(h.tileSize, 16.0);
        EXPECT_EQ(h.tilesAcross, 2);
        EXPECT_EQ(h.tilesDown, 1);
        EXPECT_NEAR(h.east, (4319990.0 + 320) / 36000 - 180, 1e-9);
        EXPECT_NEAR(h.south, (1980010.0 - 160) / 36000 - 90, 1e-9);
        EXPECT_EQ(h.cellsAcross, 16);
        EXPECT_EQ(h.cellsDown, 8);
        EXPECT_EQ(h.base[3], 40);
        EXPECT_EQ(h.step[0], 3);
    }
    // A cell size of 100 keeps 800 as the tile size.
    SRMPARAMS p = Params(100);
    uint8_t one = 7;
    ASSERT_TRUE(CSRMFile().Write(1, 1, 8, 4, &one, p, path.c_str()));
    std::string f = ReadFile(path);
    EXPECT_EQ(uint8_t(f[8]), 100);
    // Eight cells of 100 exceed a byte, which is why the tile size has a two-byte field.
    EXPECT_EQ(LE16(f, 9), 800);

    // The older signature reads alike; the map image's does not count;
    // a header cut short cannot be read.
    struct { std::string bytes; bool ok; } cases[] = {
        {"\xB9\x45" + f.substr(2), true},
        {"\xBA\x46" + f.substr(2), false},
        {f.substr(0, 39), false},
        {std::string(), false},
    };
    for (const auto& c : cases) {
        WriteFile(dir + "/h.srm", c.bytes);
        CBinFile bf;
        ASSERT_TRUE(bf.Open((dir + "/h.srm").c_str(), true));
        SRMHEADER h{};
        EXPECT_EQ(CSRMFile().ReadHeader(&bf, &h), c.ok) << c.bytes.size();
        // The fields are filled in even when the signature makes ReadHeader return false, so only
        // its result tells whether the header counts. A single cell is padded to 8 across.
        if (c.bytes.size() >= 40) {
            EXPECT_EQ(h.cellsAcross, 8);
        }
    }
}

// Bad input is refused before anything is created: an existing file keeps
// its bytes and the reason is left in the last-error text.
TEST(SrmFile, OutOfRangeRefusedBeforeTheFileIsTouched)
{
    const std::string dir = ScratchDir("srm_refused");
    const std::string path = dir + "/old.srm";
    WriteFile(path, "previous prescription");
    uint8_t px[4 * 8] = {};
    struct Case {
        const char* what;
        unsigned w, h, bits;
        int stride;
        void (*edit)(SRMPARAMS&);
    };
    // Each row breaks one rule and keeps the rest valid. Width 65529 would round up to 65536
    // cells, too many for the 16-bit count, so its stride is made long enough. Cell size, bases
    // and steps must fit a byte. The last four rows push one edge outside 0..16777215; x =
    // -6480000 is exactly 180 W, and half a cell then takes the west edge below zero.
    const Case cases[] = {
        {"16 bits", 4, 4, 16, 8, nullptr},
        {"1 bit", 4, 4, 1, 4, nullptr},
        {"4 bits", 4, 4, 4, 4, nullptr},
        {"no width", 0, 4, 8, 4, nullptr},
        {"short stride", 4, 4, 24, 8, nullptr},
        {"W8 past 65528", 65529, 1, 8, 65532, nullptr},
        {"H8 past 65528", 1, 65529, 8, 4, nullptr},
        {"cell 0", 4, 4, 8, 4, [](SRMPARAMS& p) { p.cellSize = 0; }},
        {"cell 256", 4, 4, 8, 4, [](SRMPARAMS& p) { p.cellSize = 256; }},
        {"base -1", 4, 4, 8, 4, [](SRMPARAMS& p) { p.base[2] = -1; }},
        {"base 256", 4, 4, 8, 4, [](SRMPARAMS& p) { p.base[0] = 256; }},
        {"step 256", 4, 4, 8, 4, [](SRMPARAMS& p) { p.step[3] = 256; }},
        {"west of the range", 4, 4, 8, 4, [](SRMPARAMS& p) { p.x = -6480000; }},
        {"east edge past 24 bits", 4, 4, 8, 4, [](SRMPARAMS& p) { p.x = 16777215 - 6480000 - 100; }},
        {"south edge below 0", 4, 4, 8, 4, [](SRMPARAMS& p) { p.y = -3240000 + 50; }},
        {"north edge past 24 bits", 4, 4, 8, 4, [](SRMPARAMS& p) { p.y = 16777215; }},
    };
    for (const Case& c : cases) {
        SRMPARAMS p = Params();
        if (c.edit) c.edit(p);
        // Cleared for each case, or a reason left by the previous one would satisfy the check.
        SetErrorText("");
        // The pixel block is never read for refused input, whatever its size.
        EXPECT_FALSE(CSRMFile().Write(c.w, c.h, c.bits, c.stride, px, p, path.c_str())) << c.what;
        EXPECT_FALSE(GetErrorText().IsEmpty()) << c.what;
        EXPECT_EQ(ReadFile(path), "previous prescription") << c.what;
        EXPECT_FALSE(CSRMFile().Write(c.w, c.h, c.bits, c.stride, px, p, (dir + "/new.srm").c_str())) << c.what;
    }
    // Only old.srm remains, so none of the refused writes created new.srm or left a temporary
    // file.
    EXPECT_EQ(ListDir(dir).size(), 1u);

    // The edges of the ranges themselves are accepted.
    SRMPARAMS p = Params(255);
    p.base[0] = 255;
    p.step[0] = 0;
    EXPECT_TRUE(CSRMFile().Write(4, 4, 8, 4, px, p, path.c_str()));
}

// The file is replaced only once complete: a write that fails half way
// (here a file-size limit) leaves the old file and no temporary file.
TEST(SrmFile, FailedWriteLeavesTheOldFile)
{
    const std::string dir = ScratchDir("srm_fsize");
    const std::string path = dir + "/field.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    const std::string before = ReadFile(path);
    const unsigned w = 1000, h = 800;  // 400 KB of tiles
    std::vector<uint8_t> px(size_t(w) * h, 3);
    MessageLog log;
    {
        // The limit lasts for this block only; the reads and the second write below must run
        // without it.
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Ok());
        SRMPARAMS p = Params();
        SetErrorText("");
        EXPECT_FALSE(CSRMFile().Write(w, h, 8, int(w), px.data(), p, path.c_str()));
    }
    EXPECT_FALSE(GetErrorText().IsEmpty());
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"field.srm"});
    EXPECT_TRUE(log.Messages().empty());  // write failures show no message

    // Without the limit the same grid replaces the file.
    SRMPARAMS p = Params();
    ASSERT_TRUE(CSRMFile().Write(w, h, 8, int(w), px.data(), p, path.c_str()));
    // 1000 by 800 cells divide evenly into 125 by 100 tiles, so no margin is added.
    EXPECT_EQ(ReadFile(path).size(), 512u + 125 * 100 * 512);
}

TEST(SrmFile, UncreatableFileShowsTheMessage)
{
    const std::string dir = ScratchDir("srm_nofolder");
    MessageLog log;
    uint8_t one = 1;
    SRMPARAMS p = Params();
    // The folder "missing" is never made, so creation itself fails. Unlike a failed write, this
    // shows one message, compared to the byte including its "\n\r" order.
    const std::string path = dir + "/missing/x.srm";
    EXPECT_FALSE(CSRMFile().Write(1, 1, 8, 4, &one, p, path.c_str()));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "ERROR: No se pudo crear el archivo:\n\r\n\r" + path);
}
