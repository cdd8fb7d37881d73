// The monitor's map image: an 8-bit image on the monitor's fixed palette,
// stored behind a 512-byte header in tiles of 32 x 32 pixels (rows of tiles
// from north to south, each from west to east; inside a tile rows from north
// to south, pixels from west to east). Images are appended to a file of
// 512-byte headers chained through it: each header holds at 48 the offset
// of the next header (0 for the last) and at 52 the offset of the one before
// (0xFFFFFFFF for the first header and for a predecessor at offset 0). The
// first header may be that of a prescription grid (SrmFile.h).
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"

class CBinFile;
class CGBM;

// The writer's input: the west and north edges in 1/36000 degree without
// offset, the pixel size in tenths of an arc-second (1..255); the size is
// taken from the image.
struct GBMPARAMS {
    int32_t x;
    int32_t y;
    int32_t pixelSize;
    int32_t width;
    int32_t height;
};

// The largest W32 and H32 (16-bit fields, multiples of 32).
constexpr uint32_t kGbmMaxPixels = 65504;

class CGBMFile {
public:
    // What LinkImage changed, so that a failed append can be undone.
    struct LinkUndo {
        bool relinked = false;
        bool writeFailed = false;     // the relink itself could not be written
        uint64_t headerOffset = 0;    // the previous last header
        uint8_t header[512] = {};     // its bytes before the change
        uint64_t oldSize = 0;         // the file's length before the append
    };

    CGBMFile() = default;
    ~CGBMFile() = default;

    // Appends the 8-bit image to the file (created when missing); the name
    // is used as given. The image, its depth and every header field are
    // checked before the file is opened. The user sees a message when the
    // file cannot be opened or its chain is malformed (the file is then
    // left untouched). When a write fails the file is put back as it was
    // (the previous last header and the old length; a file made by this
    // call is removed) and the system's text is left in the last-error text.
    bool SaveFile(const CGBM& image, GBMPARAMS& params, AnsiString fileName);

    // Walks the chain of the open file and links a new header at its end:
    // the last header's next offset becomes the file's size. backLink
    // receives the new header's back link. Only headers with a known
    // signature (B8 43, B9 45, BA 46) are accepted; a malformed chain gives
    // false with the file unchanged.
    bool LinkImage(CBinFile* file, uint32_t& backLink, LinkUndo* undo = nullptr);

    // Walks the chain without changing anything: true when it is well
    // formed (an empty file included); lastOffset receives the offset of the
    // last header (0 for an empty file) and count the headers walked.
    static bool WalkChain(CBinFile* file, uint64_t& lastOffset, uint64_t& count);
};
