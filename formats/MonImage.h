// Images for the monitor: shared packed device-independent bitmaps (CGBM),
// the kit of whole-image operations on them (duplicate, mirror, transpose),
// and the captured image (CImg) that turns itself into the monitor's fixed
// 8-bit palette (or black and white), by nearest colour or by error
// diffusion.
//
// A packed DIB is one block: the 40-byte info header, always 256 palette
// entries of 4 bytes (blue, green, red, 0), then the pixel rows, bottom-up,
// each padded to a multiple of 4 bytes. A 16-bit image with BI_BITFIELDS
// compression keeps its red, green and blue masks in the first three
// palette words. Blocks come from the project allocator (MemAlloc).
//
// Colours are TColor values: red in the low byte, then green, then blue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Types.h"
#include "platform/win/Windows.h"

// The device context of the drawing layer; CImg::Capture is defined there.
struct DeviceContext;

// The info header at the start of a packed DIB. Blocks are 16-byte aligned,
// so the header may be used in place.
struct DIBHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(DIBHEADER) == 40);
static_assert(offsetof(DIBHEADER, biBitCount) == 14);
static_assert(offsetof(DIBHEADER, biCompression) == 16);
static_assert(offsetof(DIBHEADER, biSizeImage) == 20);
static_assert(offsetof(DIBHEADER, biClrUsed) == 32);

constexpr uint32_t kDibHeaderSize = 40;
constexpr uint32_t kDibPaletteSize = 256 * 4;
constexpr uint32_t kDibPixelOffset = kDibHeaderSize + kDibPaletteSize;  // 1,064
constexpr uint32_t kDibBitfields = 3;  // BI_BITFIELDS
// The largest packed DIB made here (header, palette and pixels).
constexpr uint64_t kMaxDibBytes = uint64_t(1) << 30;

// Bytes of one padded row; 0 when the width or depth is not positive.
uint64_t DibStride(int64_t width, int64_t bits);

// A new packed DIB of the size and depth (1, 4, 8, 16, 24 or 32 bits): every
// byte 0xFF, a palette of 256 greys, a bottom-up header. Null for a negative
// size, another depth, a block above kMaxDibBytes, or exhausted memory.
uint8_t* CreateBlankDIB(int width, int height, int bits);

// The image kit: each operation answers a new block (free it with
// DibFree), or null for a damaged block or exhausted memory.
uint8_t* DibDuplicate(const uint8_t* dib);
void DibFree(uint8_t* dib);
uint8_t* DibMirrorTopBottom(const uint8_t* dib);
uint8_t* DibMirrorLeftRight(const uint8_t* dib);
// Stored rows become columns: width and height swap, biSizeImage is
// recomputed.
uint8_t* DibTranspose(const uint8_t* dib);
// Bytes of the whole block as its header describes it; 0 when the header is
// unusable (negative or top-down size, unknown depth, above the cap).
uint64_t DibTotalSize(const uint8_t* dib);

class CGBM {
public:
    // The shared image. The reference count is changed only with
    // interlocked operations.
    class CAtom {
    public:
        // Takes ownership of the block (null: an empty image).
        explicit CAtom(uint8_t* dib);
        ~CAtom();
        CAtom(const CAtom&) = delete;
        CAtom& operator=(const CAtom&) = delete;

        // An independent copy; without a DIB when the copy fails.
        CAtom* Clone() const;
        // This atom when it is not shared; otherwise a clone, one reference
        // of this atom being released. Null (this atom unchanged) when the
        // clone could not get memory for the pixels.
        CAtom* MakeUnique();
        void AddRef();
        void Release();

        uint8_t* m_pDIB;
        uint8_t* m_pPalette;
        uint8_t* m_pPixels;
        int32_t m_nStride;
        volatile LONG m_nRefCount;
    };

    CGBM();
    CGBM(const CGBM& other);
    // Takes ownership of the packed DIB.
    explicit CGBM(uint8_t* dib);
    // A blank image; raises Exception("Could not create image!") on failure.
    CGBM(int width, int height, int bits);
    ~CGBM();
    CGBM& operator=(const CGBM& other)
    {
        Assign(other);
        return *this;
    }

    void Assign(const CGBM& other);

    CGBM HorzMirror() const;
    CGBM VertMirror() const;
    CGBM Transpose() const;

    // y counts rows from the top. 0xFFFFFFFF outside the image, without
    // pixels, or at an unknown depth.
    TColor GetPixel(int x, int y) const;
    // Nothing happens outside the image, nor when a shared image cannot get
    // memory for a copy of its own.
    void SetPixel(int x, int y, TColor color);

    bool IsEmpty() const { return !m_pAtom->m_pDIB; }
    int GetWidth() const;
    int GetHeight() const;
    int GetBitsPerPixel() const;
    int GetStride() const { return m_pAtom->m_nStride; }
    const uint8_t* GetDIB() const { return m_pAtom->m_pDIB; }
    const uint8_t* GetPalette() const { return m_pAtom->m_pPalette; }
    const uint8_t* GetPixels() const { return m_pAtom->m_pPixels; }
    // Writable views; the image is made unique first (null when that needs
    // memory that cannot be had).
    uint8_t* EditPalette();
    uint8_t* EditPixels();
    // Start of the row counted from the top (no bounds check).
    const uint8_t* RowFromTop(int y) const
    {
        return m_pAtom->m_pPixels + int64_t(GetHeight() - 1 - y) * m_pAtom->m_nStride;
    }
    // Handles sharing this image (for tests).
    LONG ShareCount() const { return m_pAtom->m_nRefCount; }

protected:
    // Makes the atom this handle's own; false (nothing changed) without
    // memory for the copy.
    bool Unshare();

    CAtom* m_pAtom;
};

class CImg : public CGBM {
public:
    CImg();
    ~CImg();

    // Copies the rectangle of the device context at its depth (at most 24
    // bits); always 1. Defined by the drawing library.
    int Capture(DeviceContext* dc, int left, int top, int right, int bottom);
    CImg& Assign(CGBM image);

    // 1: a quarter turn clockwise, 2: a half turn, 3: a quarter turn
    // counter-clockwise; other values share the source unchanged.
    static CGBM Rotate(const CGBM& source, int quarterTurns);
    // Mode 1 diffuses the error, other modes take the nearest colour.
    // eightBits false converts to 1 bit per pixel. Raises
    // Exception("ERROR: Sin memoria!") when its buffers cannot be had.
    CGBM Quantize(int quarterTurns, int mode, bool convertKey, bool eightBits);
    CGBM MapColors(const CGBM& source, bool convertKey, bool eightBits) const;
    CGBM DiffuseColors(const CGBM& source, bool convertKey, bool eightBits) const;

    AnsiString m_Name;
    int32_t m_nParam[4];
    TColor m_KeyColor;
};

// Writes the 8-bit palette (256 entries) or the 1-bit palette (2 entries),
// 4 bytes each (blue, green, red, 0).
void SetImagePalette(uint8_t* palette, bool eightBits);
// The palette index for a colour (never 255, the key entry), and the
// palette colour in out.
int NearestColorIndex(TColor color, TColor* out, bool eightBits);
int NearestColorIndex(TColor color, bool eightBits);
unsigned RGBDistanceSq(TColor a, TColor b);
unsigned LumaDistance(TColor a, TColor b);

// The key entry's colour and the palette colour of an 8-bit index.
constexpr TColor kMonKeyColor = 0xF000F0;
TColor MonPaletteColor(int index);
