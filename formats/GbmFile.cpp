/*
 * Appends a map image to a file of chained headers. SaveFile checks the image and the header
 * fields, opens and locks the file, has LinkImage point the last header at the file's end, and
 * writes the new header and the tiles there. LinkImage relies on WalkChain to find the last header
 * and to refuse a malformed chain before a byte is changed. LinkUndo carries the old length and
 * the old header bytes back to SaveFile, which needs them for the place to write and for taking
 * back a failed append.
 */
#include "formats/GbmFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "formats/BinFile.h"
#include "formats/MonFile.h"
#include "formats/MonImage.h"
#include "foundation/Strings.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Windows.h"

namespace {

constexpr uint32_t kTileSide = 32;
// One byte per pixel makes 1024 bytes, twice the header's 512, so an appended image keeps the
// file's length a multiple of the header size, as WalkChain requires.
constexpr uint32_t kTileBytes = kTileSide * kTileSide;

bool Refuse(const char* why)
{
    SetErrorText(why);
    return false;
}

// Reads the header at the offset; false when it cannot be read whole or
// carries no known signature.
bool ReadChainHeader(CBinFile* file, uint64_t offset, uint8_t* header)
{
    return file->ReadAt(offset, header, kMonHeaderSize) == kMonHeaderSize &&
           IsMonChainSignature(header[0], header[1]);
}

// Puts the file back as it was before the append: the previous last
// header's bytes and the old length.
void Undo(CBinFile& file, const CGBMFile::LinkUndo& undo)
{
    // The repair calls can overwrite errno, which still describes the write that failed.
    const int saved = errno;
    file.Truncate(undo.oldSize);
    // When the file was empty no header was changed, and cutting the length is enough.
    if (undo.relinked) {
        file.WriteAt(undo.headerOffset, undo.header, kMonHeaderSize);
        file.Flush();
    }
    errno = saved;
}

} // namespace

bool CGBMFile::WalkChain(CBinFile* file, uint64_t& lastOffset, uint64_t& count)
{
    lastOffset = 0;
    count = 0;
    if (!file || !file->IsOpen())
        return false;
    const int64_t size = file->GetSize();
    if (size < 0)
        return false;
    if (size == 0)
        return true;
    // Offsets are 32-bit fields, and 0xFFFFFFFF is the back link of a first
    // header: a file that long cannot take another header.
    if (size % kMonHeaderSize != 0 || uint64_t(size) >= kMonNoBackLink)
        return false;
    uint8_t header[kMonHeaderSize];
    uint64_t offset = 0;
    // Every step moves forward by at least one header.
    const uint64_t cap = uint64_t(size) / kMonHeaderSize;
    for (uint64_t steps = 0; steps < cap; ++steps) {
        if (!ReadChainHeader(file, offset, header))
            return false;
        const uint64_t next = GetMonLE(header + kMonNextOffsetAt, 4);
        const uint64_t back = GetMonLE(header + kMonBackLinkAt, 4);
        ++count;
        if (next == 0) {
            // The back link is checked in the last header alone: it must be the no-link value or
            // point to an earlier offset.
            if (back != kMonNoBackLink && back >= offset)
                return false;
            lastOffset = offset;
            return true;
        }
        // The next header must lie further on and at a multiple of the header size, which rules
        // out loops. An offset equal to the file's size passes here but has no header to read.
        if (next > uint64_t(size) || next % kMonHeaderSize != 0 || next <= offset)
            return false;
        offset = next;
    }
    // Reached when the last step lands on the file's end, as in a 512-byte file whose header names
    // 512 as its next offset.
    return false;
}

bool CGBMFile::LinkImage(CBinFile* file, uint32_t& backLink, LinkUndo* undo)
{
    backLink = 0;
    if (!file || !file->IsOpen())
        return false;
    const int64_t size = file->GetSize();
    // Filled in before the walk, so the caller can rely on these fields after a failure too.
    if (undo) {
        undo->relinked = false;
        undo->oldSize = size < 0 ? 0 : uint64_t(size);
    }
    uint64_t last = 0, count = 0;
    if (!WalkChain(file, last, count))
        return false;
    // An empty file has no header to change; the new one becomes the first.
    if (size == 0) {
        backLink = kMonNoBackLink;
        return true;
    }
    uint8_t header[kMonHeaderSize];
    if (!ReadChainHeader(file, last, header))
        return false;
    // The old bytes are copied before the buffer gets its new next offset.
    if (undo) {
        std::memcpy(undo->header, header, kMonHeaderSize);
        undo->headerOffset = last;
        undo->relinked = true;
    }
    // With one 96 x 64 image the file has 512 + 6 * 1024 = 6656 bytes: the header at 0 gets 6656
    // as its next offset, and the new header belongs there.
    PutMonLE(header + kMonNextOffsetAt, uint64_t(size), 4);
    if (!file->WriteAt(last, header, kMonHeaderSize) || !file->Flush()) {
        // The error text is taken before the old bytes are written back, since those calls could
        // change the error.
        RefreshMonErrorText();
        if (undo) {
            file->WriteAt(last, undo->header, kMonHeaderSize);
            file->Flush();
            undo->relinked = false;
            undo->writeFailed = true;
        }
        return false;
    }
    // The cast loses nothing, because WalkChain refuses files of 0xFFFFFFFF bytes or more.
    backLink = last == 0 ? kMonNoBackLink : uint32_t(last);
    return true;
}

bool CGBMFile::SaveFile(const CGBM& image, GBMPARAMS& p, AnsiString fileName)
{
    // Every check comes before the file is opened.
    if (image.IsEmpty() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return Refuse("La imagen del mapa est\341 vac\355a.");
    if (image.GetBitsPerPixel() != 8)
        return Refuse("La imagen del mapa debe tener 8 bits por pixel.");
    // Sides are rounded down to whole tiles: 100 pixels become 96, and the rest at the east and
    // south is not stored. The mask keeps 24 bits, so the test below must look at the unmasked
    // sides as well.
    const uint64_t w32 = uint64_t(image.GetWidth()) & 0xFFFFE0;
    const uint64_t h32 = uint64_t(image.GetHeight()) & 0xFFFFE0;
    if (uint64_t(image.GetWidth()) > 0xFFFFFF || uint64_t(image.GetHeight()) > 0xFFFFFF || w32 > kGbmMaxPixels ||
        h32 > kGbmMaxPixels)
        return Refuse("La imagen del mapa es demasiado grande: m\341s de 65504 pixeles por lado.");
    if (p.pixelSize < 1 || p.pixelSize > 255)
        return Refuse("Tama\361o de pixel fuera de rango (1 a 255 d\351cimas de segundo).");
    const int64_t px = p.pixelSize;
    const int64_t x0 = int64_t(p.x) + kMonLonOffset;
    const int64_t y0 = int64_t(p.y) + kMonLatOffset;
    const int64_t x1 = x0 + px * int64_t(w32);
    const int64_t y1 = y0 - px * int64_t(h32);
    // x1 is not below x0 and y1 is not above y0, so these four tests cover both edges of each
    // axis. The pixel size has the unit of the coordinates: 96 pixels of size 10 put the east edge
    // 960 units from the west one.
    if (x0 < 0 || x1 > kMonMax24 || y1 < 0 || y0 > kMonMax24)
        return Refuse("Las coordenadas de la imagen del mapa est\341n fuera de rango.");

    // Zeroed, so the next offset stays 0 and marks this header as the last of the chain.
    uint8_t block[kMonHeaderSize] = {};
    block[0] = 0xBA;
    block[1] = 0x46;
    PutMonLE(block + 2, uint64_t(x0), 3);
    PutMonLE(block + 5, uint64_t(y0), 3);
    block[8] = uint8_t(px);
    // At most 255 * 32 = 8160, which two bytes hold.
    PutMonLE(block + 9, uint64_t(px * kTileSide), 2);
    PutMonLE(block + 11, w32 / kTileSide, 2);
    PutMonLE(block + 13, h32 / kTileSide, 2);
    PutMonLE(block + 15, uint64_t(x1), 3);
    PutMonLE(block + 18, uint64_t(y1), 3);
    PutMonLE(block + 21, w32, 2);
    PutMonLE(block + 23, h32, 2);

    SetLastError(0);
    GetLastErrorText();
    CBinFile file;
    bool created = false;
    // The file is kept to ourselves while the chain is changed.
    if (!file.Open(fileName, false, true, &created) || !file.LockExclusive()) {
        RefreshMonErrorText();
        file.Discard();
        if (created)
            ::unlink(ToSystemPath(fileName).c_str());
        ShowMonMessage(AnsiString("No se pudo crear el archivo:\r\n\r\n") + fileName);
        return false;
    }

    LinkUndo undo;
    uint32_t backLink = 0;
    if (!LinkImage(&file, backLink, &undo)) {
        file.Discard();
        // A write that failed is reported in the last-error text alone, like
        // every write failure; a malformed chain is shown.
        if (!undo.writeFailed)
            ShowMonMessage(AnsiString("Se detecto un error en el fomrmato del archivo:\r\n\r\n") + fileName);
        return false;
    }
    PutMonLE(block + kMonBackLinkAt, backLink, 4);

    // The old length is the offset LinkImage has just put into the previous header, so the new
    // header must land exactly there.
    bool ok = file.WriteAt(undo.oldSize, block, kMonHeaderSize);
    uint64_t at = undo.oldSize + kMonHeaderSize;
    uint8_t tile[kTileBytes];
    for (uint64_t tr = 0; ok && tr < h32 / kTileSide; ++tr) {
        for (uint64_t tc = 0; ok && tc < w32 / kTileSide; ++tc) {
            // Gathers 32 row pieces into one block: tile column 2 of tile row 1 takes pixels 64 to
            // 95 of image rows 32 to 63.
            for (uint32_t i = 0; i < kTileSide; ++i)
                std::memcpy(tile + i * kTileSide, image.RowFromTop(int(tr * kTileSide + i)) + tc * kTileSide,
                            kTileSide);
            ok = file.WriteAt(at, tile, kTileBytes);
            at += kTileBytes;
        }
    }
    if (ok)
        ok = file.Flush();
    if (!ok) {
        // The order matters: the error text is taken first, Undo needs the file still open, and a
        // file made by this call is removed after it is let go.
        RefreshMonErrorText();
        Undo(file, undo);
        file.Discard();
        if (created)
            ::unlink(ToSystemPath(fileName).c_str());
        return false;
    }
    if (!file.Close()) {
        RefreshMonErrorText();
        return false;
    }
    return true;
}
