// Owners of graphic resources: a device-independent work surface (CBitMap),
// a font (CFont), a whole bitmap file held in memory (CMemBmp) and a bitmap
// with a transparency mask (CBmpIcon).
//
// Pixel blocks follow the DIB layout: rows bottom-up, each padded to a
// multiple of 4 bytes, channels blue, green, red (and a fourth byte at 32
// bits per pixel). Colours are TColor values, red in the low byte.
#pragma once

#include <cstdint>

#include "foundation/MemStream.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Graphics.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Font.h"
#include "platform/vcl/Types.h"

class CBitMap {
public:
    explicit CBitMap(TPixelFormat pixelFormat = pf24bit, TBitmapHandleType handleType = bmDIB);
    CBitMap(const CBitMap& other);
    ~CBitMap();

    // A bitmap with a handle and a width and height above 0.
    bool IsValid() const;
    void Assign(const CBitMap& other);
    CBitMap& operator=(const CBitMap& other);

    // Start of the pixel block (the lowest row in memory, the bottom row of
    // the picture); null when not valid.
    uint8_t* GetBits() const;
    // Bytes from one row to the next; 0 when not valid.
    int GetStride() const;
    // Bits of the current pixel format; 0 when not valid.
    unsigned GetBitsPerPixel() const;
    static unsigned PixelFormatToBits(TPixelFormat pf);
    static TPixelFormat BitsToPixelFormat(unsigned bits);

    int GetWidth() const;
    int GetHeight() const;
    TCanvas* GetCanvas() const;
    TBitmap* GetBitmap() const { return m_pBitmap; }
    // The device context of the bitmap; null without a bitmap.
    HDC GetDC() const;

    // 0 without a bitmap or outside it.
    TColor GetPixel(int x, int y) const;
    bool Fill(TColor color);
    bool FillRect(const TRect& rect, TColor color);
    // Blends the colour over every pixel: channel = (alpha * colour +
    // (256 - alpha) * old) >> 8; alpha 255 overwrites.
    bool FillBlend(TColor color, int alpha);
    // Sizes the bitmap (bits 0 keeps the format). False for a width or
    // height below 1, and false after a message box when memory runs out.
    bool Create(int width, int height, unsigned bits = 0);
    // Mode 0 stretches the whole bitmap into the rectangle, mode 1 centres it
    // unscaled; other modes draw nothing.
    bool Draw(TCanvas* canvas, const TRect& dest, int mode);
    bool Blt(HDC dest, int x, int y, int srcX, int srcY, DWORD rop);
    bool StretchBlt(HDC dest, int x, int y, int w, int h, int srcX, int srcY, int srcW, int srcH, DWORD rop,
                    int stretchMode);
    bool StretchBltRect(HDC dest, int left, int top, int right, int bottom, int srcLeft, int srcTop,
                        int srcRight, int srcBottom, DWORD rop, int stretchMode);
    // Loads the bitmap file at the stream's position. Mode 1 centres it in a
    // width x height bitmap (the uncovered bands in the background colour;
    // clDefault takes the image's top-left pixel), mode 2 stretches it, other
    // modes keep the file's size. A width or height of 0 keeps the file's.
    bool LoadFromStream(TMemoryStream* stream, int mode, int width, int height, TColor background);
    // The file at the stream's position, as it is.
    bool LoadStream(TMemoryStream* stream);

private:
    bool PrepareBlt(HDC dest, int stretchMode, int& oldDestStretch, int& oldDestMap, int& oldOwnMap) const;
    void FinishBlt(HDC dest, int stretchMode, int oldDestStretch, int oldDestMap, int oldOwnMap) const;

    TBitmap* m_pBitmap = nullptr;
    TPixelFormat m_PixelFormat;
    TBitmapHandleType m_HandleType;
};

// Makes a 32-bit bitmap file whose fourth byte may be an alpha channel safe
// to load: all zero converts the pixels in place to 24 bits (headers
// updated), all at least 16 leaves them, anything else clears the pixels
// whose fourth byte is below 16. bitsSize is the number of bytes at bits;
// nothing outside them is touched. True when something changed.
bool FixBmpAlpha(BITMAPFILEHEADER* fileHeader, BITMAPINFOHEADER* infoHeader, uint8_t* bits, uint64_t bitsSize);

class CFont {
public:
    CFont() : m_pFont(new TFont) {}
    ~CFont() { delete m_pFont; }
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    TFont* m_pFont;
};

// A whole bitmap file in memory: the 14-byte file header, the 40-byte info
// header, the colour table and the pixel rows, with the offsets of its
// parts. The headers are read and written through copies (the info header
// lies at an unaligned offset).
class CMemBmp : public CMemoryStream {
public:
    CMemBmp() = default;
    CMemBmp(const CMemBmp& other) : CMemoryStream(other) { Parse(); }
    CMemBmp& operator=(const CMemBmp& other)
    {
        Assign(other);
        return *this;
    }

    void Clear();
    // Copies the whole stream, then Parse.
    bool Assign(const CMemoryStream& other);
    bool IsValid() const;
    bool Parse();
    bool LoadFromResource(const char* name, const char* type, HINSTANCE module);
    // The content becomes a file header followed by the packed bitmap (info
    // header, colour table, pixels), as a bitmap resource holds it.
    bool SetPackedDib(const uint8_t* data, uint32_t size);
    int GetStride() const { return m_pInfo ? m_Stride : 0; }

    bool HasBitmap() const { return m_pInfo != nullptr; }
    BITMAPFILEHEADER GetFileHeader() const;
    BITMAPINFOHEADER GetInfoHeader() const;
    void SetInfoHeader(const BITMAPINFOHEADER& ih);
    int GetWidth() const;
    int GetHeight() const;
    int GetBitCount() const;
    // Null when empty.
    uint8_t* GetBits() const { return m_pBits; }
    uint8_t* GetColorTable() const { return m_pColors; }
    // Entries between the colour table and the pixel bits.
    uint32_t GetColorCount() const;
    // Bytes of the pixel rows from GetBits.
    uint64_t GetImageBytes() const;

private:
    uint8_t* m_pFile = nullptr;
    uint8_t* m_pInfo = nullptr;
    uint8_t* m_pBits = nullptr;
    uint8_t* m_pColors = nullptr;
    int32_t m_Stride = 0;
};

class CBmpIcon {
public:
    CBmpIcon() = default;
    ~CBmpIcon() = default;

    bool Assign(const CBmpIcon& other);
    bool LoadFromResource(HINSTANCE module, const char* name, TColor transparent, TColor inverting);
    // Builds the mask of the loaded image: pixels of the transparent colour
    // become white in the mask and black in the image; at 24 and 32 bits
    // pixels of the inverting colour become white in both.
    bool MakeMask(TColor transparent, TColor inverting);
    // The mask with AND, then the image with XOR, stretched into the
    // rectangle; answers the second blit's result.
    int Draw(HDC dc, int left, int top, int right, int bottom) const;
    int GetWidth() const { return m_Image.HasBitmap() ? m_Image.GetWidth() : 0; }
    int GetHeight() const { return m_Image.HasBitmap() ? m_Image.GetHeight() : 0; }

    CMemBmp m_Mask;
    CMemBmp m_Image;
};
