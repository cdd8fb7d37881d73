// The monitor's prescription file (".srm"): a 512-byte header that places a
// grid of square cells on the globe, then the grid in tiles of 8 x 8 cells,
// rows of tiles from north to south, each from west to east. A cell holds
// the dose codes of four products (255: no dose) followed by 0, 0, 1, 1.
// A map image may be chained after the grid (see GbmFile.h).
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"

class CBinFile;
class CBitMap;

// The writer's input. Coordinates in 1/36000 degree without offset.
struct SRMPARAMS {
    int32_t x;          // longitude of the centre of the north-west cell
    int32_t y;          // latitude of that centre
    int32_t cellSize;   // tenths of an arc-second, 1..255
    int32_t width;      // raster size (the writer takes it from the raster)
    int32_t height;
    int32_t base[4];    // base dose of products 1..4, 0..255
    int32_t step[4];    // dose step of products 1..4, 0..255
};
using SRMRASTERINFO = SRMPARAMS;

// A decoded header.
struct SRMHEADER {
    uint8_t signature[2];
    double west;        // degrees
    double north;
    double cellSize;    // arc-seconds
    double tileSize;
    int32_t tilesAcross;
    int32_t tilesDown;
    double east;
    double south;
    int32_t cellsAcross;  // W8
    int32_t cellsDown;    // H8
    int32_t base[4];
    int32_t step[4];
};

// The largest W8 and H8 (16-bit fields, multiples of 8).
constexpr uint32_t kSrmMaxCells = 65528;

class CSRMFile {
public:
    CSRMFile() = default;
    ~CSRMFile() = default;

    // Writes the raster (a device-independent bitmap of 8, 24 or 32 bits
    // whose pixel bytes are the dose codes) to the name with its extension
    // replaced by ".srm". False for a name shorter than 5 characters or an
    // empty raster. Defined by the drawing library.
    bool SaveFile(CBitMap& raster, SRMPARAMS& params, AnsiString fileName);

    // Writes the header and the tiles from a bottom-up pixel block. The
    // depth (8, 24 or 32 bits), the size, the stride and every header field
    // are checked first; out of range gives false with the reason in the
    // last-error text and creates nothing. The file is written under a
    // temporary name and renamed over the target once complete, so a
    // failure leaves the old file (or none) as it was. When the file cannot
    // be created the user sees a message; write failures leave the system's
    // text in the last-error text.
    bool Write(unsigned width, unsigned height, unsigned bitsPerPixel, int stride, const uint8_t* pixels,
               SRMPARAMS& params, AnsiString fileName);

    // Decodes the header of an open file. False for an unreadable header;
    // for a signature other than B8 43 or B9 45 the fields are filled and
    // the answer is false.
    bool ReadHeader(CBinFile* file, SRMHEADER* header);
};
