// The work surface: a device-independent bitmap with a canvas, filled, blended,
// drawn and loaded from bitmap files.
#include "foundation/draw/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "foundation/draw/BmpLayout.h"
#include "platform/ui/UiHost.h"

using namespace bmp;

namespace {

// Wraps one TBitmap that can be sized, filled, blended, copied to device contexts and loaded from
// bitmap files held in memory. Blt and StretchBlt run between PrepareBlt and FinishBlt, which
// switch device context modes and put them back. Loading validates the file headers, repairs
// inconsistent sizes in a copy, passes 32-bit pixels through FixBmpAlpha, and then either hands
// the stream to TBitmap or goes through a temporary bitmap to centre or stretch. The bitmap's
// current format decides how pixels are addressed, while m_PixelFormat is the format Create
// applies.
void ShowCreateFailure(const char* text)
{
    MessageBox(nullptr, text, "ERROR", MB_OK | MB_ICONERROR);
}

} // namespace

// ---------------------------------------------------------------- CBitMap

CBitMap::CBitMap(TPixelFormat pixelFormat, TBitmapHandleType handleType)
    : m_PixelFormat(pixelFormat), m_HandleType(handleType)
{
    m_pBitmap = new TBitmap;
    m_pBitmap->HandleType = m_HandleType;
    m_pBitmap->PixelFormat = m_PixelFormat;
}

CBitMap::CBitMap(const CBitMap& other) : m_PixelFormat(other.m_PixelFormat), m_HandleType(other.m_HandleType)
{
    // m_pBitmap is still null here through its default initializer, so Assign allocates the copy's
    // own TBitmap and the two objects never delete the same one.
    Assign(other);
}

CBitMap::~CBitMap()
{
    delete m_pBitmap;
}

bool CBitMap::IsValid() const
{
    return m_pBitmap && m_pBitmap->HandleAllocated() && m_pBitmap->GetWidth() > 0 && m_pBitmap->GetHeight() > 0;
}

void CBitMap::Assign(const CBitMap& other)
{
    if (this == &other) return;
    if (!m_pBitmap) m_pBitmap = new TBitmap;
    m_pBitmap->Assign(other.m_pBitmap);
    m_HandleType = other.m_HandleType;
    m_PixelFormat = other.m_PixelFormat;
}

CBitMap& CBitMap::operator=(const CBitMap& other)
{
    Assign(other);
    return *this;
}

uint8_t* CBitMap::GetBits() const
{
    if (!IsValid()) return nullptr;
    // Rows lie bottom-up, so the last scan line has the lowest address and walking upwards from it
    // covers the whole block.
    return static_cast<uint8_t*>(m_pBitmap->GetScanLine(m_pBitmap->GetHeight() - 1));
}

int CBitMap::GetStride() const
{
    if (!IsValid()) return 0;
    // Row 0 is the top of the picture and lies above row 1 in memory, so this difference is
    // positive. A single row has no neighbour to measure against, and its stride is computed from
    // width and depth instead.
    if (m_pBitmap->GetHeight() >= 2)
        return static_cast<int>(static_cast<uint8_t*>(m_pBitmap->GetScanLine(0)) -
                                static_cast<uint8_t*>(m_pBitmap->GetScanLine(1)));
    return static_cast<int>(RowStride(m_pBitmap->GetWidth(), GetBitsPerPixel()));
}

unsigned CBitMap::GetBitsPerPixel() const
{
    if (!IsValid()) return 0;
    return PixelFormatToBits(m_pBitmap->GetPixelFormat());
}

unsigned CBitMap::PixelFormatToBits(TPixelFormat pf)
{
    switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

TPixelFormat CBitMap::BitsToPixelFormat(unsigned bits)
{
    switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    // Zero bits maps to 32-bit here, but Create never passes 0 on. Unlisted depths become
    // pfCustom, which PixelFormatToBits turns back into 0.
    case 0:
    case 32: return pf32bit;
    default: return pfCustom;
    }
}

int CBitMap::GetWidth() const
{
    return m_pBitmap ? m_pBitmap->GetWidth() : 0;
}

int CBitMap::GetHeight() const
{
    return m_pBitmap ? m_pBitmap->GetHeight() : 0;
}

TCanvas* CBitMap::GetCanvas() const
{
    return m_pBitmap ? m_pBitmap->GetCanvas() : nullptr;
}

HDC CBitMap::GetDC() const
{
    return m_pBitmap ? m_pBitmap->Dc() : nullptr;
}

TColor CBitMap::GetPixel(int x, int y) const
{
    if (!m_pBitmap || x < 0 || y < 0 || x >= m_pBitmap->GetWidth() || y >= m_pBitmap->GetHeight()) return 0;
    const TPixelFormat pf = m_pBitmap->GetPixelFormat();
    // Only 24 and 32-bit DIBs have whole-byte channels that can be read straight from the row;
    // other bitmaps go through the canvas.
    if (m_pBitmap->GetHandleType() == bmDIB && (pf == pf24bit || pf == pf32bit)) {
        const uint8_t* row = static_cast<const uint8_t*>(m_pBitmap->GetScanLine(y));
        const int bpp = pf == pf24bit ? 3 : 4;
        const uint8_t* p = row + static_cast<size_t>(x) * bpp;
        // Memory holds blue, green, red while TColor keeps red in the low byte, so the order is
        // reversed: bytes 0x10, 0x20, 0x30 give 0x102030. At 32 bits the fourth byte lands in the
        // top byte.
        uint32_t c = uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
        if (bpp == 4) c |= uint32_t(p[3]) << 24;
        return static_cast<TColor>(c);
    }
    return m_pBitmap->GetCanvas()->GetPixel(x, y);
}

bool CBitMap::Fill(TColor color)
{
    if (!m_pBitmap) return false;
    return FillRect(TRect(0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight()), color);
}

bool CBitMap::FillRect(const TRect& rect, TColor color)
{
    if (!m_pBitmap || m_pBitmap->GetWidth() <= 0 || m_pBitmap->GetHeight() <= 0) return false;
    // The subtraction is done in 64 bits because extreme coordinates, such as -2000000000 to
    // 2000000000, would overflow an int. Empty and reversed rectangles are refused.
    if (int64_t(rect.right) - rect.left <= 0 || int64_t(rect.bottom) - rect.top <= 0) return false;
    TCanvas* canvas = m_pBitmap->GetCanvas();
    // The pen and brush settings stay on the canvas afterwards, so later drawing through GetCanvas
    // starts with this colour.
    canvas->Pen->Width = 1;
    canvas->Pen->Color = color;
    canvas->Brush->Color = color;
    canvas->Brush->Style = bsSolid;
    canvas->FillRect(rect);
    return true;
}

bool CBitMap::FillBlend(TColor color, int alpha)
{
    if (!m_pBitmap || m_pBitmap->GetWidth() <= 0 || m_pBitmap->GetHeight() <= 0) return false;
    const TPixelFormat pf = m_pBitmap->GetPixelFormat();
    // Without directly addressable 24 or 32-bit pixels there is no blending: alpha is ignored and
    // the colour is painted opaque.
    if (m_pBitmap->GetHandleType() != bmDIB || (pf != pf24bit && pf != pf32bit)) return Fill(color);
    uint8_t* p = GetBits();
    if (!p) return false;
    alpha = std::clamp(alpha, 0, 255);
    const int bpp = pf == pf24bit ? 3 : 4;
    const int w = m_pBitmap->GetWidth(), h = m_pBitmap->GetHeight();
    // Padding bytes at the end of each row, stepped over so that p meets the next row. A 24-bit
    // row 5 pixels wide uses 15 of 16 bytes, which leaves a skip of 1.
    const size_t skip = static_cast<size_t>(GetStride()) - static_cast<size_t>(w) * bpp;
    const uint32_t c = static_cast<uint32_t>(color);
    // Ordered as the bytes lie in memory: blue, green, red, then the colour's top byte, which is
    // used only at 32 bits.
    const uint32_t src[4] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, (c >> 24) & 0xFF};
    const uint32_t keep = 256 - alpha;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < bpp; ++k) {
                // With alpha 128, colour 200 over old 100 gives (25600 + 12800) >> 8 = 150. Alpha
                // 0 keeps the old value exactly. Alpha 255 needs its own case, since the formula
                // would turn 255 over 0 into 254.
                p[k] = alpha == 255 ? uint8_t(src[k]) : uint8_t((alpha * src[k] + keep * p[k]) >> 8);
            }
            p += bpp;
        }
        p += skip;
    }
    return true;
}

bool CBitMap::Create(int width, int height, unsigned bits)
{
    // A bitmap that already has this size and depth is kept with its pixels, so a caller who needs
    // a blank surface must fill it.
    if (m_pBitmap && m_pBitmap->GetWidth() == width && m_pBitmap->GetHeight() == height &&
        (bits == 0 || bits == GetBitsPerPixel()))
        return true;
    if (bits != 0) m_PixelFormat = BitsToPixelFormat(bits);
    try {
        if (!m_pBitmap) {
            m_pBitmap = new TBitmap;
            m_pBitmap->HandleType = m_HandleType;
            m_pBitmap->PixelFormat = m_PixelFormat;
        }
        // The size drops to zero before the format is set, so no old pixels are left to convert
        // and the old and new blocks need not exist together. A width or height below 1 then
        // leaves the bitmap empty.
        m_pBitmap->SetHeight(0);
        m_pBitmap->SetWidth(0);
        m_pBitmap->PixelFormat = m_PixelFormat;
        if (width < 1 || height < 1) return false;
        m_pBitmap->SetWidth(width);
        m_pBitmap->SetHeight(height);
        return true;
    } catch (const EOutOfMemory&) {
        ShowCreateFailure("No hay memoria suficiente para completar la operación");
    } catch (const Exception& e) {
        ShowCreateFailure(e.Message.c_str());
    } catch (...) {
        ShowCreateFailure("No hay memoria suficiente para completar la operación");
    }
    // Leave no half-sized bitmap behind.
    try {
        if (m_pBitmap) m_pBitmap->SetSize(0, 0);
    } catch (...) {
    }
    return false;
}

bool CBitMap::Draw(TCanvas* canvas, const TRect& dest, int mode)
{
    if (!canvas || !m_pBitmap) return false;
    const int bw = m_pBitmap->GetWidth(), bh = m_pBitmap->GetHeight();
    if (mode == 0) {
        canvas->CopyRect(dest, m_pBitmap->GetCanvas(), TRect(0, 0, bw, bh));
    } else if (mode == 1) {
        TRect d = dest;
        TRect s(0, 0, bw, bh);
        // Each axis is handled separately. If the target is narrower, the source is cropped on
        // both sides: 100 pixels into 60 gives q = 20 and source columns 20 to 80. If it is wider,
        // the target is inset: 60 pixels into 100 moves both edges in by 20.
        const int dx = d.Width() - bw;
        if (dx <= 0) {
            const int q = (bw - d.Width()) / 2;
            s.left = q;
            s.right = bw - q;
        } else {
            d.left += dx >> 1;
            d.right -= dx >> 1;
        }
        const int dy = d.Height() - bh;
        if (dy <= 0) {
            const int q = (bh - d.Height()) / 2;
            s.top = q;
            s.bottom = bh - q;
        } else {
            d.top += dy >> 1;
            d.bottom -= dy >> 1;
        }
        canvas->CopyRect(d, m_pBitmap->GetCanvas(), s);
    }
    return true;
}

bool CBitMap::PrepareBlt(HDC dest, int stretchMode, int& oldDestStretch, int& oldDestMap, int& oldOwnMap) const
{
    // Everything that can fail is checked before the first mode is changed, so a false result
    // needs no FinishBlt.
    if (!IsValid() || !dest) return false;
    HDC own = GetDC();
    if (!own) return false;
    // Both setters return the previous mode, or 0 on failure. MM_TEXT makes one logical unit one
    // pixel on both sides, so the blit coordinates are pixels.
    oldDestStretch = SetStretchBltMode(dest, stretchMode);
    oldDestMap = SetMapMode(dest, MM_TEXT);
    oldOwnMap = SetMapMode(own, MM_TEXT);
    return true;
}

void CBitMap::FinishBlt(HDC dest, int stretchMode, int oldDestStretch, int oldDestMap, int oldOwnMap) const
{
    // A saved value of 0 means the switch failed and there is nothing to restore; a value equal to
    // the one set needs no second call.
    if (oldDestStretch != 0 && oldDestStretch != stretchMode) SetStretchBltMode(dest, oldDestStretch);
    if (oldDestMap != 0 && oldDestMap != MM_TEXT) SetMapMode(dest, oldDestMap);
    if (oldOwnMap != 0 && oldOwnMap != MM_TEXT) SetMapMode(GetDC(), oldOwnMap);
}

bool CBitMap::Blt(HDC dest, int x, int y, int srcX, int srcY, DWORD rop)
{
    int s = 0, dm = 0, om = 0;
    if (!PrepareBlt(dest, COLORONCOLOR, s, dm, om)) return false;
    // The copy covers what remains to the right of and below the source point: a 100-pixel-wide
    // bitmap with srcX 30 copies 70 columns.
    const BOOL ok = BitBlt(dest, x, y, GetWidth() - srcX, GetHeight() - srcY, GetDC(), srcX, srcY, rop);
    FinishBlt(dest, COLORONCOLOR, s, dm, om);
    return ok != FALSE;
}

bool CBitMap::StretchBlt(HDC dest, int x, int y, int w, int h, int srcX, int srcY, int srcW, int srcH, DWORD rop,
                         int stretchMode)
{
    int s = 0, dm = 0, om = 0;
    if (!PrepareBlt(dest, stretchMode, s, dm, om)) return false;
    // The global qualifier is needed because the member of the same name hides the Win32 function.
    const BOOL ok = ::StretchBlt(dest, x, y, w, h, GetDC(), srcX, srcY, srcW, srcH, rop);
    FinishBlt(dest, stretchMode, s, dm, om);
    return ok != FALSE;
}

bool CBitMap::StretchBltRect(HDC dest, int left, int top, int right, int bottom, int srcLeft, int srcTop,
                             int srcRight, int srcBottom, DWORD rop, int stretchMode)
{
    return StretchBlt(dest, left, top, right - left, bottom - top, srcLeft, srcTop, srcRight - srcLeft,
                      srcBottom - srcTop, rop, stretchMode);
}

bool CBitMap::LoadStream(TMemoryStream* stream)
{
    if (!stream) return false;
    try {
        if (!m_pBitmap) m_pBitmap = new TBitmap;
        // TBitmap reports a bad file by throwing; the exception stops here and becomes a false
        // result.
        m_pBitmap->LoadFromStream(stream);
        return true;
    } catch (...) {
        return false;
    }
}

bool CBitMap::LoadFromStream(TMemoryStream* stream, int mode, int width, int height, TColor background)
{
    if (!stream || !stream->Memory()) return false;
    const int64_t pos = stream->Position();
    const int64_t size = stream->Size();
    // The minimum of 62 bytes covers the 14-byte file header and 40-byte info header, so both
    // reads below stay inside the stream.
    if (pos < 0 || pos > size || size - pos < 62) return false;
    uint8_t* file = static_cast<uint8_t*>(stream->Memory()) + pos;
    const uint64_t avail = static_cast<uint64_t>(size - pos);
    if (file[0] != 'B' || file[1] != 'M') return false;

    BITMAPFILEHEADER fh = ReadAt<BITMAPFILEHEADER>(file);
    BITMAPINFOHEADER ih = ReadAt<BITMAPINFOHEADER>(file + kFileHeaderSize);

    // Every size is checked against the bytes before a pixel is touched.
    if (ih.biWidth <= 0 || ih.biHeight == 0 || ih.biBitCount == 0 || ih.biBitCount > 32) return false;
    const uint64_t stride = RowStride(ih.biWidth, ih.biBitCount);
    const uint64_t rows = AbsHeight(ih.biHeight);
    const uint64_t image = rows * stride;
    // The tests run in this order so that avail - bfOffBits cannot wrap below zero.
    if (fh.bfOffBits < kHeadersSize || fh.bfOffBits > avail || image > avail - fh.bfOffBits) return false;
    if (fh.bfSize > avail) return false;

    const bool inconsistent = ih.biSizeImage != image || uint64_t(ih.biSizeImage) + fh.bfOffBits != fh.bfSize;
    if (inconsistent) {
        // Repair a copy; the caller's bytes stay as they are.
        const uint64_t n = image + fh.bfOffBits;
        // Both header size fields are 32 bits wide, so a larger total could not be written back
        // into them.
        if (n > std::numeric_limits<uint32_t>::max()) return false;
        TMemoryStream copy;
        try {
            copy.SetSize(static_cast<int64_t>(n));
        } catch (...) {
            return false;
        }
        if (stream->Read(copy.Memory(), static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return false;
        uint8_t* c = static_cast<uint8_t*>(copy.Memory());
        if (c[0] != 'B' || c[1] != 'M') return false;
        ih.biSizeImage = static_cast<DWORD>(image);
        fh.bfSize = static_cast<DWORD>(n);
        // The sizes are set before this call because a conversion to 24 bits replaces them with
        // smaller ones. Either way the headers now agree with the pixels, so the nested call does
        // not enter this branch again.
        FixBmpAlpha(&fh, &ih, c + fh.bfOffBits, image);
        WriteAt(c, fh);
        WriteAt(c + kFileHeaderSize, ih);
        copy.SetPosition(0);
        return LoadFromStream(&copy, mode, width, height, background);
    }

    const int fileW = ih.biWidth;
    const int fileH = static_cast<int>(rows);
    // One missing dimension is enough to drop centring and stretching.
    if (width == 0 || height == 0) mode = 0;
    if (width == 0) width = fileW;
    if (height == 0) height = fileH;
    if (!m_pBitmap && !Create(width, height, ih.biBitCount)) return false;

    // This edits the stream's own memory, since LoadStream reads the same bytes next. FixBmpAlpha
    // changes only the header copies, so they must be written back or a 24-bit block would be read
    // as 32-bit.
    if (FixBmpAlpha(&fh, &ih, file + fh.bfOffBits, image)) {
        WriteAt(file, fh);
        WriteAt(file + kFileHeaderSize, ih);
    }

    if (width == fileW && height == fileH) return LoadStream(stream);

    if (mode == 1 || mode == 2) {
        CBitMap temp(pf24bit, bmDIB);
        if (!temp.LoadStream(stream)) return false;
        if (!Create(width, height, temp.GetBitsPerPixel())) return false;
        if (mode == 2) {
            return ::StretchBlt(GetDC(), 0, 0, width, height, temp.GetDC(), 0, 0, temp.GetWidth(),
                                temp.GetHeight(), SRCCOPY) != FALSE;
        }
        int dl = 0, dt = 0, dw = width, dh = height;
        int sl = 0, st = 0, sw = temp.GetWidth(), sh = temp.GetHeight();
        // At most one of the two tests applies per axis. A 100-pixel file in a 60-pixel bitmap
        // gives sl = 20 and sw = 60; a 60-pixel file in 100 gives dl = 20 and dw = 60.
        if (dw < sw) {
            sl += (sw - dw) / 2;
            sw = dw;
        }
        if (sw < dw) {
            dl = (dw - sw) / 2;
            dw = sw;
        }
        if (dh < sh) {
            st += (sh - dh) / 2;
            sh = dh;
        }
        if (sh < dh) {
            dt = (dh - sh) / 2;
            dh = sh;
        }
        // The extents are tested as well as the offsets: 60 pixels in 61 give dl = 0, yet one
        // column stays uncovered. The fill must come before the blit, which it would otherwise
        // paint over.
        if (dl > 0 || dt > 0 || dw < width || dh < height)
            FillBlend(background == clDefault ? temp.GetPixel(0, 0) : background, 255);
        return BitBlt(GetDC(), dl, dt, dw, dh, temp.GetDC(), sl, st, SRCCOPY) != FALSE;
    }
    return LoadStream(stream);
}

// ---------------------------------------------------------------- FixBmpAlpha

bool FixBmpAlpha(BITMAPFILEHEADER* fh, BITMAPINFOHEADER* ih, uint8_t* bits, uint64_t bitsSize)
{
    if (!fh || !ih || !bits || ih->biBitCount != 32) return false;
    if (ih->biWidth <= 0 || ih->biHeight == 0) return false;
    const uint64_t w = static_cast<uint64_t>(ih->biWidth);
    const uint64_t h = AbsHeight(ih->biHeight);
    const uint64_t rowBytes = w * 4;
    // Dividing instead of multiplying avoids overflow, and it guarantees that every pixel index
    // below stays within bitsSize. Rows at 32 bits need no padding.
    if (h > bitsSize / rowBytes) return false;
    const uint64_t pixels = w * h;

    bool allZero = true, allHigh = true;
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t a = bits[i * 4 + 3];
        if (a != 0) allZero = false;
        if (a < 16) allHigh = false;
    }
    if (allZero) {
        const uint64_t stride24 = RowStride(ih->biWidth, 24);
        for (uint64_t y = 0; y < h; ++y) {
            const uint8_t* src = bits + y * rowBytes;
            // Packing in place works front to back because the 24-bit stride is never longer than
            // the 32-bit row, so writes do not overtake unread pixels. A width of 5 shrinks rows
            // from 20 to 16 bytes, the last one zeroed padding.
            uint8_t* dst = bits + y * stride24;
            for (uint64_t x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
            for (uint64_t k = w * 3; k < stride24; ++k) dst[k] = 0;
        }
        ih->biBitCount = 24;
        ih->biSizeImage = static_cast<DWORD>(h * stride24);
        fh->bfSize = ih->biSizeImage + fh->bfOffBits;
        return true;
    }
    if (allHigh) return false;
    // Fourth bytes 0, 10 and 255 clear the first two pixels completely, colour included, and keep
    // the third.
    for (uint64_t i = 0; i < pixels; ++i)
        if (bits[i * 4 + 3] < 16) std::memset(bits + i * 4, 0, 4);
    return true;
}
