/*
 * Saves small images with CGBMFile::SaveFile and checks the bytes that result, or that nothing
 * changed when a save is refused or fails. A file here is a chain of blocks, each a 512-byte
 * header with a next offset at byte 48 and a back offset at byte 52, followed by its data. A
 * successful save appends a block and relinks the previous last header, so the offsets expected
 * later follow from the sizes of the earlier saves. Refusals surface either as a shown message,
 * collected by MessageLog, or as error text, and the tests tell the two apart.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "MonTestUtil.h"
#include "formats/BinFile.h"
#include "formats/GbmFile.h"
#include "formats/MonImage.h"
#include "foundation/Strings.h"

using namespace fmt_test;
using namespace mon_test;

namespace {

const char kFormatMessage[] = "ERROR: Se detecto un error en el fomrmato del archivo:\r\n\r\n";

// Each byte goes through uint8_t first, because a plain char of 0x80 or more may be negative and
// would smear its sign over the higher bits.
uint32_t LE24(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16;
}

// An 8-bit image whose pixel (x, y) from the top holds (x * 3 + y * 7) & 0xFF.
CGBM Image8(int w, int h)
{
    CGBM img(w, h, 8);
    uint8_t* px = img.EditPixels();
    // The rows are stored bottom-up, so row y from the top lies at h - 1 - y. Stepping by the
    // stride rather than by w skips the padding at the end of each row.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[int64_t(h - 1 - y) * img.GetStride() + x] = uint8_t(x * 3 + y * 7);
    return img;
}

// The file holds x + 6480000 and y + 3240000, so the default place is stored as 4320000 and
// 1980000. The tests of refused placements work back from the same two offsets.
GBMPARAMS Place(int32_t x = -2160000, int32_t y = -1260000, int32_t px = 1)
{
    GBMPARAMS p{};
    p.x = x;
    p.y = y;
    p.pixelSize = px;
    return p;
}

// Builds a bare header with only the signature and the two links filled in, both little-endian,
// which is enough to forge chains by hand.
std::string Header(uint8_t s0, uint8_t s1, uint32_t next, uint32_t back)
{
    std::string h(512, '\0');
    h[0] = char(s0);
    h[1] = char(s1);
    for (int i = 0; i < 4; ++i) {
        h[48 + i] = char(next >> (8 * i));
        h[52 + i] = char(back >> (8 * i));
    }
    return h;
}

} // namespace

TEST(GbmFile, ImageIntoAnEmptyFile)
{
    const std::string path = ScratchDir("gbm_empty") + "/mapa.gbm";
    const CGBM img = Image8(100, 70);
    GBMPARAMS p = Place(-2160000, -1260000, 3);
    MessageLog log;
    ASSERT_TRUE(CGBMFile().SaveFile(img, p, path.c_str()));
    const std::string f = ReadFile(path);
    // Only whole 32 by 32 tiles are stored: 100 / 32 gives 3 columns and 70 / 32 gives 2 rows, so
    // 6 tiles of 1024 bytes follow the header.
    ASSERT_EQ(f.size(), 512u + 6 * 1024);
    EXPECT_EQ(uint8_t(f[0]), 0xBA);
    EXPECT_EQ(f[1], 'F');
    EXPECT_EQ(LE24(f, 2), 4320000u);
    EXPECT_EQ(LE24(f, 5), 1980000u);
    EXPECT_EQ(uint8_t(f[8]), 3);
    EXPECT_EQ(LE16(f, 9), 96);
    EXPECT_EQ(LE16(f, 11), 3);
    EXPECT_EQ(LE16(f, 13), 2);
    // The far edges come from the cut size, not from the image's own: 3 units per pixel over 96
    // columns and 64 rows. The second one is subtracted, since y is the top edge and rows run
    // downwards from it.
    EXPECT_EQ(LE24(f, 15), 4320000u + 3 * 96);
    EXPECT_EQ(LE24(f, 18), 1980000u - 3 * 64);
    EXPECT_EQ(LE16(f, 21), 96);
    EXPECT_EQ(LE16(f, 23), 64);
    EXPECT_EQ(f.substr(25, 23), std::string(23, '\0'));
    EXPECT_EQ(uint32_t(LE32(f, 48)), 0u);
    EXPECT_EQ(uint32_t(LE32(f, 52)), 0xFFFFFFFFu);
    EXPECT_EQ(f.substr(56, 456), std::string(456, '\0'));
    // Every stored pixel, tile by tile; columns 96.. and rows 64.. are cut.
    for (int tr = 0; tr < 2; ++tr)
        for (int tc = 0; tc < 3; ++tc)
            for (int i = 0; i < 32; ++i)
                for (int j = 0; j < 32; ++j) {
                    // Tiles follow each other row by row, and inside a tile the rows run from the
                    // top, the reverse of the bitmap in memory. Pixel (33, 0), for example, is in
                    // tile 1 at byte 512 + 1024 + 1.
                    const size_t at = 512 + size_t(tr * 3 + tc) * 1024 + size_t(i) * 32 + size_t(j);
                    ASSERT_EQ(uint8_t(f[at]), uint8_t((32 * tc + j) * 3 + (32 * tr + i) * 7))
                        << tr << " " << tc << " " << i << " " << j;
                }
    EXPECT_TRUE(log.Messages().empty());
}

TEST(GbmFile, ChainedBehindAPrescriptionAndAfterEachOther)
{
    const std::string path = ScratchDir("gbm_chain") + "/campo.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    const std::string grid = ReadFile(path);
    ASSERT_EQ(grid.size(), 1536u);

    GBMPARAMS p = Place();
    ASSERT_TRUE(CGBMFile().SaveFile(Image8(100, 70), p, path.c_str()));
    std::string f = ReadFile(path);
    ASSERT_EQ(f.size(), 1536u + 6656);
    EXPECT_EQ(uint32_t(LE32(f, 48)), 1536u);            // the grid now points at the image
    EXPECT_EQ(f.substr(0, 48), grid.substr(0, 48));      // nothing else of the grid changed
    EXPECT_EQ(f.substr(52, 1536 - 52), grid.substr(52));
    EXPECT_EQ(uint8_t(f[1536]), 0xBA);
    EXPECT_EQ(uint32_t(LE32(f, 1536 + 48)), 0u);
    // A predecessor at offset 0 is recorded as 0xFFFFFFFF, the same value a first block carries. A
    // plain 0 is not used for it.
    EXPECT_EQ(uint32_t(LE32(f, 1536 + 52)), 0xFFFFFFFFu);

    ASSERT_TRUE(CGBMFile().SaveFile(Image8(40, 33), p, path.c_str()));
    f = ReadFile(path);
    // A 40 by 33 image keeps a single tile, so this block takes 512 + 1024 bytes. It starts at
    // 1536 + 6656 = 8192, where the next checks look for its header.
    ASSERT_EQ(f.size(), 1536u + 6656 + 512 + 1024);
    EXPECT_EQ(uint32_t(LE32(f, 1536 + 48)), 1536u + 6656);
    EXPECT_EQ(uint32_t(LE32(f, 8192 + 48)), 0u);
    EXPECT_EQ(uint32_t(LE32(f, 8192 + 52)), 1536u);

    // Images alone chain as well: the second one's predecessor is at 0.
    const std::string solo = ScratchDir("gbm_solo") + "/m.gbm";
    ASSERT_TRUE(CGBMFile().SaveFile(Image8(32, 32), p, solo.c_str()));
    ASSERT_TRUE(CGBMFile().SaveFile(Image8(32, 32), p, solo.c_str()));
    ASSERT_TRUE(CGBMFile().SaveFile(Image8(32, 32), p, solo.c_str()));
    f = ReadFile(solo);
    ASSERT_EQ(f.size(), 3u * 1536);
    EXPECT_EQ(uint32_t(LE32(f, 48)), 1536u);
    EXPECT_EQ(uint32_t(LE32(f, 1536 + 52)), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(LE32(f, 1536 + 48)), 3072u);
    EXPECT_EQ(uint32_t(LE32(f, 3072 + 52)), 1536u);

    CBinFile bf;
    ASSERT_TRUE(bf.Open(solo.c_str(), true));
    uint64_t last = 0, count = 0;
    // The walk reports the offset of the last header, the one a further save has to relink,
    // together with the number of blocks.
    EXPECT_TRUE(CGBMFile::WalkChain(&bf, last, count));
    EXPECT_EQ(last, 3072u);
    EXPECT_EQ(count, 3u);
}

TEST(GbmFile, SmallImageHasNoTiles)
{
    const std::string path = ScratchDir("gbm_small") + "/s.gbm";
    GBMPARAMS p = Place();
    // 31 columns are one short of a tile, so the column count is 0 while the row count is still
    // 100 / 32 = 3. The save succeeds all the same and leaves a header alone.
    ASSERT_TRUE(CGBMFile().SaveFile(Image8(31, 100), p, path.c_str()));
    const std::string f = ReadFile(path);
    ASSERT_EQ(f.size(), 512u);
    EXPECT_EQ(LE16(f, 11), 0);
    EXPECT_EQ(LE16(f, 13), 3);
    EXPECT_EQ(LE16(f, 21), 0);
}

// A malformed chain is refused with the format message and the file keeps
// every byte.
TEST(GbmFile, MalformedChainsLeaveTheFileAlone)
{
    const std::string dir = ScratchDir("gbm_bad");
    const std::string grid = Header(0xB8, 0x43, 0, 0xFFFFFFFF) + std::string(1024, '\x11');
    // Each entry breaks one link, length or signature rule. A next offset must be a multiple of
    // 512, lie ahead of its own header and stay below the file length: the two-block file of 1024
    // bytes with next at 1024 already fails. The first header must carry 0xFFFFFFFF as its back
    // link, and a later back link must be smaller than the offset of the header holding it.
    struct { const char* what; std::string bytes; } cases[] = {
        {"700 bytes", std::string(700, '\0')},
        {"next at 300", Header(0xB8, 0x43, 300, 0xFFFFFFFF) + std::string(512, '\0')},
        {"next beyond the end", Header(0xB8, 0x43, 2048, 0xFFFFFFFF) + std::string(512, '\0')},
        {"next at the end", Header(0xB8, 0x43, 1024, 0xFFFFFFFF) + std::string(512, '\0')},
        {"next pointing backwards", Header(0xB8, 0x43, 1024, 0xFFFFFFFF) + std::string(512, '\0') +
                                        Header(0xBA, 0x46, 512, 0)},
        {"next to itself", Header(0xB8, 0x43, 512, 0xFFFFFFFF) + Header(0xBA, 0x46, 512, 0)},
        {"last back link not below its offset", Header(0xB8, 0x43, 512, 0xFFFFFFFF) + Header(0xBA, 0x46, 0, 512)},
        {"first back link 0", Header(0xB8, 0x43, 0, 0) + std::string(512, '\0')},
        {"unknown first signature", Header('P', 'K', 0, 0xFFFFFFFF) + std::string(512, '\0')},
        {"zeros", std::string(1024, '\0')},
        {"unknown second signature", Header(0xB8, 0x43, 1536, 0xFFFFFFFF) + std::string(1024, '\0') +
                                         Header(0x42, 0x4D, 0, 0xFFFFFFFF)},
        {"swapped signature bytes", Header(0x43, 0xB8, 0, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/bad.srm";
        WriteFile(path, c.bytes);
        MessageLog log;
        GBMPARAMS p = Place();
        EXPECT_FALSE(CGBMFile().SaveFile(Image8(64, 64), p, path.c_str())) << c.what;
        EXPECT_EQ(ReadFile(path), c.bytes) << c.what;
        ASSERT_EQ(log.Messages().size(), 1u) << c.what;
        EXPECT_EQ(log.Messages()[0], kFormatMessage + path) << c.what;
    }
    // The well-formed twin of those files is accepted.
    WriteFile(dir + "/good.srm", grid);
    GBMPARAMS p = Place();
    EXPECT_TRUE(CGBMFile().SaveFile(Image8(64, 64), p, (dir + "/good.srm").c_str()));
}

// The image and its placement are checked before the file is opened.
TEST(GbmFile, BadImageOrPlacementRefusedFirst)
{
    const std::string dir = ScratchDir("gbm_refused");
    const std::string path = dir + "/campo.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    const std::string before = ReadFile(path);
    // The placements sit one step past the limits. With 64 pixels of size 1, the east case stores
    // 16777152 and ends at 16777216, one more than 24 bits hold; the south case stores 63 and ends
    // at -1. Pixel size has one byte in the header, which 256 overflows, and the width of 65536 no
    // longer fits 16 bits.
    struct { const char* what; CGBM image; GBMPARAMS p; } cases[] = {
        {"empty", CGBM(), Place()},
        {"no height", CGBM(40, 0, 8), Place()},
        {"24 bits", CGBM(64, 64, 24), Place()},
        {"1 bit", CGBM(64, 64, 1), Place()},
        {"too wide", CGBM(65536, 1, 8), Place()},
        {"pixel size 0", Image8(64, 64), Place(0, 0, 0)},
        {"pixel size 256", Image8(64, 64), Place(0, 0, 256)},
        {"west edge below 0", Image8(64, 64), Place(-6480001, 0, 1)},
        {"east edge past 24 bits", Image8(64, 64), Place(16777215 - 6480000 - 63, 0, 1)},
        {"south edge below 0", Image8(64, 64), Place(0, -3240000 + 63, 1)},
        {"north edge past 24 bits", Image8(64, 64), Place(0, 16777216 - 3240000, 1)},
    };
    MessageLog log;
    for (auto& c : cases) {
        // Cleared for each case, so that text left by the previous refusal cannot satisfy the
        // check below.
        SetErrorText("");
        EXPECT_FALSE(CGBMFile().SaveFile(c.image, c.p, path.c_str())) << c.what;
        EXPECT_FALSE(GetErrorText().IsEmpty()) << c.what;
        EXPECT_EQ(ReadFile(path), before) << c.what;
        // The same refusal on a path that does not exist must not leave a new file behind, which
        // the folder listing after the loop confirms.
        EXPECT_FALSE(CGBMFile().SaveFile(c.image, c.p, (dir + "/new.gbm").c_str())) << c.what;
    }
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"campo.srm"});
    EXPECT_TRUE(log.Messages().empty());
}

// A write that fails after the chain was relinked puts the previous last
// header and the old length back; a file made by the call is removed.
TEST(GbmFile, FailedWriteRestoresTheFile)
{
    const std::string dir = ScratchDir("gbm_fsize");
    const std::string path = dir + "/campo.srm";
    ASSERT_TRUE(WriteSmallGrid(path));
    GBMPARAMS p = Place();
    ASSERT_TRUE(CGBMFile().SaveFile(Image8(64, 32), p, path.c_str()));
    const std::string before = ReadFile(path);  // grid, then one image
    ASSERT_EQ(before.size(), 1536u + 512 + 2048);
    MessageLog log;
    // The block needs 512 + 64 * 1024 = 66048 bytes, so every limit stops it at a different point:
    // before the first new byte, right after the header, and 3584 bytes into the pixels.
    for (uint64_t limit : {uint64_t(before.size()), uint64_t(before.size() + 512), uint64_t(before.size() + 4096)}) {
        SCOPED_TRACE(limit);
        {
            // The limit lives only inside these braces. The last save of the test grows the file
            // well past it and would otherwise fail too.
            FileSizeLimit cap(limit);
            ASSERT_TRUE(cap.Ok());
            SetErrorText("");
            EXPECT_FALSE(CGBMFile().SaveFile(Image8(256, 256), p, path.c_str()));
            EXPECT_FALSE(CGBMFile().SaveFile(Image8(256, 256), p, (dir + "/new.gbm").c_str()));
        }
        EXPECT_FALSE(GetErrorText().IsEmpty());
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_EQ(ListDir(dir), std::vector<std::string>{"campo.srm"});
    }
    EXPECT_TRUE(log.Messages().empty());
    // The restored file takes the next image as if nothing had happened.
    ASSERT_TRUE(CGBMFile().SaveFile(Image8(256, 256), p, path.c_str()));
    const std::string after = ReadFile(path);
    // The link of the surviving image leads to the old end of the file, which shows that the
    // failed attempts left neither bytes nor a stale offset.
    EXPECT_EQ(uint32_t(LE32(after, 1536 + 48)), uint32_t(before.size()));
    EXPECT_EQ(uint32_t(LE32(after, before.size() + 52)), 1536u);
}

TEST(GbmFile, UnopenableFileShowsTheMessage)
{
    const std::string dir = ScratchDir("gbm_nofolder");
    MessageLog log;
    GBMPARAMS p = Place();
    const std::string path = dir + "/missing/x.gbm";
    EXPECT_FALSE(CGBMFile().SaveFile(Image8(32, 32), p, path.c_str()));
    // Unlike a bad image or placement, a file that cannot be opened is reported to the user,
    // exactly once and with the path at the end.
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "ERROR: No se pudo crear el archivo:\r\n\r\n" + path);
    EXPECT_FALSE(FileExists(path));
}
