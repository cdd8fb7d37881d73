/*
 * Joins the monitor exports to GDI. Capture copies a rectangle of a device context through a
 * temporary 32-bit section into an image, SaveFile checks a bitmap and hands its pixels to Write,
 * and the installed hook shows the writers' messages in a box.
 */
#include "formats/draw/MonDraw.h"

#include <algorithm>
#include <cstring>

#include "formats/MonFile.h"
#include "formats/MonImage.h"
#include "formats/SrmFile.h"
#include "foundation/Files.h"
#include "foundation/draw/Bitmap.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/UiHost.h"

namespace {

void ShowBox(const AnsiString& text, const AnsiString& caption)
{
    MessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

} // namespace

void InstallMonMessageBoxes()
{
    SetMonMessageHook(&ShowBox);
}

int CImg::Capture(HDC dc, int left, int top, int right, int bottom)
{
    const int w = right - left, h = bottom - top;
    // A 32-bit device gives a 24-bit image; lower depths are kept.
    const int depth = std::min(GetDeviceCaps(dc, BITSPIXEL), 24);
    CGBM image(w, h, depth);  // blank (white) until the pixels arrive

    // The rectangle is copied into a 32-bit section of our own, whose pixels
    // are then taken at the capture's depth.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A positive height makes the section bottom-up, which both copy loops rely on.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = w > 0 && h > 0 ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (mem && bmp && bits) {
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, w, h, dc, left, top, SRCCOPY);
        const uint8_t* src = static_cast<const uint8_t*>(bits);
        if (image.GetBitsPerPixel() == 24) {
            uint8_t* dst = image.EditPixels();
            for (int y = 0; y < h; ++y) {
                // Source rows are w * 4 bytes and need no padding; destination rows are padded, so
                // they advance by the image's stride.
                const uint8_t* s = src + int64_t(y) * w * 4;
                uint8_t* d = dst + int64_t(y) * image.GetStride();
                for (int x = 0; x < w; ++x, s += 4, d += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            }
        } else {
            for (int y = 0; y < h; ++y) {
                // SetPixel is given rows from the top, so the section is read from its last row:
                // with h = 10, y = 0 reads row 9.
                const uint8_t* s = src + int64_t(h - 1 - y) * w * 4;
                // The section stores blue, green, red; TColor wants red in the lowest byte.
                for (int x = 0; x < w; ++x, s += 4)
                    image.SetPixel(x, y, TColor(s[2] | s[1] << 8 | s[0] << 16));
            }
        }
        // GDI does not delete a bitmap that is still selected, so the old one goes back first.
        SelectObject(mem, old);
    }
    if (bmp)
        DeleteObject(bmp);
    if (mem)
        DeleteDC(mem);
    // Without a section, as for an empty rectangle, the blank image is assigned and the answer is
    // still 1.
    Assign(image);
    return 1;
}

bool CSRMFile::SaveFile(CBitMap& raster, SRMPARAMS& params, AnsiString fileName)
{
    if (fileName.Length() < 5)
        return false;
    fileName = ReplaceFileExtension(fileName, ".srm");
    TBitmap* bmp = raster.GetBitmap();
    // Only a device-independent bitmap has pixel bytes that can be read directly. Positive sizes
    // also make the unsigned casts below exact.
    if (!bmp || bmp->GetWidth() <= 0 || bmp->GetHeight() <= 0 || bmp->GetHandleType() != bmDIB ||
        !raster.GetBits())
        return false;
    return Write(unsigned(bmp->GetWidth()), unsigned(bmp->GetHeight()), raster.GetBitsPerPixel(),
                 raster.GetStride(), raster.GetBits(), params, fileName);
}
