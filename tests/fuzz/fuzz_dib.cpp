// Packed DIBs from outside drawn onto a memory bitmap: StretchDIBits and
// SetDIBitsToDevice in the forms that know the byte lengths of the header
// with its colour table and of the bits, through every raster operation and
// stretch mode, onto bitmaps of every format.
//
// Input: a byte of destination format, a byte of raster operation, a byte of
// stretch mode, eight bytes of rectangles, a byte of start scan, a byte of
// scan lines, two bytes (little-endian) of header length, the header with its
// colour table, then the bits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 15) return 0;
    static const int formats[] = {1, 4, 8, 16, 24, 32};
    static const DWORD rops[] = {SRCCOPY, SRCAND, SRCINVERT, SRCPAINT, NOTSRCCOPY, SRCERASE, MERGEPAINT,
                                 PATCOPY, PATINVERT, DSTINVERT, BLACKNESS, WHITENESS, 0x00B8074A};
    const int bpp = formats[data[0] % 6];
    const DWORD rop = rops[data[1] % (sizeof rops / sizeof rops[0])];
    const int stretchMode = BLACKONWHITE + data[2] % 4;
    const int8_t* r = reinterpret_cast<const int8_t*>(data + 3);   // rectangles, small and signed
    const UINT startScan = data[11], scanLines = data[12];
    const size_t infoBytes = size_t(data[13]) | (size_t(data[14]) << 8);
    data += 15;
    size -= 15;
    if (infoBytes > size) return 0;
    // Header and bits in blocks of exactly their lengths, so that a read
    // beyond them is caught.
    std::vector<uint8_t> info(data, data + infoBytes), bits(data + infoBytes, data + size);
    const auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());

    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } dst{};
    dst.h.biSize = sizeof(BITMAPINFOHEADER);
    dst.h.biWidth = 24;
    dst.h.biHeight = bpp == 8 ? -20 : 20;
    dst.h.biPlanes = 1;
    dst.h.biBitCount = WORD(bpp);
    HDC dc = CreateCompatibleDC(nullptr);
    void* dstBits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&dst), DIB_RGB_COLORS, &dstBits, nullptr, 0);
    if (!bmp) {
        DeleteDC(dc);
        return 0;
    }
    HGDIOBJ old = SelectObject(dc, bmp);
    HBRUSH brush = CreateSolidBrush(RGB(r[0], r[1], r[2]));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    SetStretchBltMode(dc, stretchMode);
    if (infoBytes >= sizeof(BITMAPINFOHEADER)) {
        gdi::StretchDib(dc, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], bi, infoBytes, bits.data(),
                        bits.size(), rop);
        gdi::SetDibToDevice(dc, r[1], r[0], r[3] & 0x3F, r[2] & 0x3F, r[5], r[4], startScan, scanLines, bi,
                            infoBytes, bits.data(), bits.size());
    }
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return 0;
}
