/*
 * Writes a bottom-up pixel block as a header and a grid of 8 x 8 cell tiles, and decodes the
 * header of such a file. Write refuses bad input before it creates anything, then appends the
 * header and one tile after another to a CBinFile; a failed append discards the file, and Close
 * completes it. ReadHeader reads back the byte offsets that Write fills, so the two must change
 * together.
 */
#include "formats/SrmFile.h"

#include <cstring>

#include "formats/BinFile.h"
#include "formats/MonFile.h"
#include "foundation/Strings.h"
#include "platform/win/Windows.h"

namespace {

// 8 x 8 cells of 8 bytes each: 64 * 8 = 512.
constexpr uint32_t kTileBytes = 512;

// Answers false itself, so that a check records its reason and leaves Write in one statement.
bool Refuse(const char* why)
{
    SetErrorText(why);
    return false;
}

} // namespace

bool CSRMFile::Write(unsigned width, unsigned height, unsigned bits, int stride, const uint8_t* pixels,
                     SRMPARAMS& p, AnsiString fileName)
{
    // Every check comes before the file is touched.
    if (bits != 8 && bits != 24 && bits != 32)
        return Refuse("Formato de imagen no soportado: se esperan 8, 24 o 32 bits por pixel.");
    if (width == 0 || height == 0 || !pixels)
        return Refuse("La prescripci\363n est\341 vac\355a.");
    // Rows may be padded but not short: 10 pixels of 24 bits need 30 bytes, and a stride of 32
    // passes. The product is taken in 64 bits so that a huge width cannot wrap to a small one.
    if (stride <= 0 || uint64_t(stride) < uint64_t(width) * (bits / 8))
        return Refuse("La imagen de la prescripci\363n es inv\341lida.");
    // Rounds up to whole tiles: 13 becomes 16, and 16 stays 16. In 64 bits a width near 2^32
    // cannot wrap to 0 and slip under the limit below.
    const uint64_t w8 = (uint64_t(width) + 7) & ~uint64_t(7);
    const uint64_t h8 = (uint64_t(height) + 7) & ~uint64_t(7);
    if (w8 > kSrmMaxCells || h8 > kSrmMaxCells)
        return Refuse("La prescripci\363n es demasiado grande: m\341s de 65528 celdas por lado.");
    if (p.cellSize < 1 || p.cellSize > 255)
        return Refuse("Tama\361o de celda fuera de rango (1 a 255 d\351cimas de segundo).");
    for (int i = 0; i < 4; ++i)
        if (p.base[i] < 0 || p.base[i] > 255 || p.step[i] < 0 || p.step[i] > 255)
            return Refuse("Dosis base o paso de dosis fuera de rango (0 a 255).");
    const int64_t cell = p.cellSize;
    // The parameters give the centre of the north-west cell, the header its outer corner, so the
    // grid starts half a cell further west and north. The half is a whole number: a cell of 5
    // moves it by 2.
    const int64_t x0 = int64_t(p.x) + kMonLonOffset - cell / 2;
    const int64_t y0 = int64_t(p.y) + kMonLatOffset + cell / 2;
    const int64_t x1 = x0 + cell * int64_t(w8);
    const int64_t y1 = y0 - cell * int64_t(h8);
    // The cell size and both cell counts are positive here, so x1 lies above x0 and y1 below y0.
    // Testing the two outer ends of each axis therefore covers all four values.
    if (x0 < 0 || x1 > kMonMax24 || y1 < 0 || y0 > kMonMax24)
        return Refuse("Las coordenadas de la prescripci\363n est\341n fuera de rango.");

    uint8_t block[kMonHeaderSize] = {};
    block[0] = 0xB8;
    block[1] = 0x43;
    PutMonLE(block + 2, uint64_t(x0), 3);
    PutMonLE(block + 5, uint64_t(y0), 3);
    block[8] = uint8_t(cell);
    // The side of a tile: at most 255 * 8 = 2040, which fits the two bytes.
    PutMonLE(block + 9, uint64_t(cell * 8), 2);
    PutMonLE(block + 11, w8 / 8, 2);
    PutMonLE(block + 13, h8 / 8, 2);
    PutMonLE(block + 15, uint64_t(x1), 3);
    PutMonLE(block + 18, uint64_t(y1), 3);
    PutMonLE(block + 21, w8, 2);
    PutMonLE(block + 23, h8, 2);
    for (int i = 0; i < 4; ++i) {
        // The doses were checked to be 0 to 255, so the casts lose nothing.
        block[32 + i] = uint8_t(p.base[i]);
        block[36 + i] = uint8_t(p.step[i]);
    }
    PutMonLE(block + kMonNextOffsetAt, 0, 4);
    PutMonLE(block + kMonBackLinkAt, kMonNoBackLink, 4);

    // Clears the error code an earlier call may have left, before the file calls set their own.
    SetLastError(0);
    GetLastErrorText();
    CBinFile file;
    if (!file.CreateReplacement(fileName)) {
        RefreshMonErrorText();
        ShowMonMessage(AnsiString("No se pudo crear el archivo:\n\r\n\r") + fileName);
        return false;
    }
    if (!file.Append(block, kMonHeaderSize)) {
        RefreshMonErrorText();
        file.Discard();
        return false;
    }

    const unsigned bpp = bits / 8;
    uint8_t tile[kTileBytes];
    for (uint64_t tr = 0; tr < h8 / 8; ++tr) {
        for (uint64_t tc = 0; tc < w8 / 8; ++tc) {
            uint8_t* cellp = tile;
            for (unsigned i = 0; i < 8; ++i) {
                const uint64_t r = tr * 8 + i;
                // File rows run from north to south while the pixel block starts with the southern
                // row: at height 10, row 0 reads block row 9. Rows past the height exist only to
                // fill the last tiles and have no source.
                const uint8_t* row = r < height ? pixels + int64_t(height - 1 - r) * stride : nullptr;
                for (unsigned j = 0; j < 8; ++j, cellp += 8) {
                    const uint64_t c = tc * 8 + j;
                    if (!row || c >= width) {
                        // Cells added by the rounding get no dose for all four products.
                        cellp[0] = cellp[1] = cellp[2] = cellp[3] = 255;
                    } else {
                        const uint8_t* px = row + c * bpp;
                        if (bpp == 1) {
                            // An 8-bit pixel holds a single code, which all four products share.
                            cellp[0] = cellp[1] = cellp[2] = cellp[3] = px[0];
                        } else {
                            cellp[0] = px[0];
                            cellp[1] = px[1];
                            cellp[2] = px[2];
                            // A 24-bit pixel has codes for three products only; the fourth is
                            // written as 0, not as the 255 of no dose.
                            cellp[3] = bpp == 4 ? px[3] : 0;
                        }
                    }
                    cellp[4] = 0;
                    cellp[5] = 0;
                    cellp[6] = 1;
                    cellp[7] = 1;
                }
            }
            if (!file.Append(tile, kTileBytes)) {
                RefreshMonErrorText();
                file.Discard();
                return false;
            }
        }
    }
    if (!file.Close()) {
        RefreshMonErrorText();
        return false;
    }
    return true;
}

bool CSRMFile::ReadHeader(CBinFile* file, SRMHEADER* h)
{
    if (!file || !file->IsOpen() || !h)
        return false;
    // Indexed by file offset, like the block in Write; bytes 25 to 31 are not read and stay zero.
    uint8_t b[40] = {};
    if (file->ReadAt(0, b, 25) != 25 || file->ReadAt(32, b + 32, 8) != 8)
        return false;
    // Undoes the offset that makes stored coordinates non-negative: a longitude of 6480000 / 36000
    // - 180 gives 0 degrees.
    auto lon = [](uint64_t v) { return double(v) / 36000.0 - 180.0; };
    auto lat = [](uint64_t v) { return double(v) / 36000.0 - 90.0; };
    h->signature[0] = b[0];
    h->signature[1] = b[1];
    h->west = lon(GetMonLE(b + 2, 3));
    h->north = lat(GetMonLE(b + 5, 3));
    h->cellSize = b[8] * 0.1;
    h->tileSize = double(GetMonLE(b + 9, 2)) * 0.1;
    h->tilesAcross = int32_t(GetMonLE(b + 11, 2));
    h->tilesDown = int32_t(GetMonLE(b + 13, 2));
    h->east = lon(GetMonLE(b + 15, 3));
    h->south = lat(GetMonLE(b + 18, 3));
    h->cellsAcross = int32_t(GetMonLE(b + 21, 2));
    h->cellsDown = int32_t(GetMonLE(b + 23, 2));
    for (int i = 0; i < 4; ++i) {
        h->base[i] = b[32 + i];
        h->step[i] = b[36 + i];
    }
    // Tested last, so the caller can still look at the fields when the signature is refused.
    return IsMonGridSignature(b[0], b[1]);
}
