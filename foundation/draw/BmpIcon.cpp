// A bitmap with a transparency mask.
#include "foundation/draw/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/draw/BmpLayout.h"

using namespace bmp;

// Keeps an image and a mask of the same layout and draws them as an icon with see-through and
// inverted areas. Loading clears the old mask, reads the image and calls MakeMask, which edits the
// image as well as building the mask. Draw then combines the two with the target in two raster
// operations, so it relies on MakeMask having prepared both.
bool CBmpIcon::Assign(const CBmpIcon& other)
{
    m_Mask.Assign(other.m_Mask);
    return m_Image.Assign(other.m_Image);
}

bool CBmpIcon::LoadFromResource(HINSTANCE module, const char* name, TColor transparent, TColor inverting)
{
    m_Mask.Clear();
    if (!m_Image.LoadFromResource(name, RT_BITMAP, module)) return false;
    return MakeMask(transparent, inverting);
}

bool CBmpIcon::MakeMask(TColor transparent, TColor inverting)
{
    m_Mask.Clear();
    if (!m_Image.HasBitmap()) return false;
    const uint32_t t = static_cast<uint32_t>(transparent);
    // Split into the blue, green, red order of the colour table and the pixels, so bytes compare
    // directly.
    const uint8_t tb = (t >> 16) & 0xFF, tg = (t >> 8) & 0xFF, tr = t & 0xFF;
    const int bitCount = m_Image.GetBitCount();

    if (bitCount == 8) {
        const uint32_t n = m_Image.GetColorCount();
        uint8_t* table = m_Image.GetColorTable();
        // The value n means not found. With duplicate colours only the first matching entry
        // becomes transparent.
        uint32_t entry = n;
        for (uint32_t i = 0; i < n; ++i) {
            if (table[4 * i] == tb && table[4 * i + 1] == tg && table[4 * i + 2] == tr) {
                entry = i;
                break;
            }
        }
        if (entry == n) {
            // Take over the entry before the last.
            if (n < 2) return false;
            // With 256 entries this is entry 254; any pixels that use it become transparent.
            entry = n - 2;
            table[4 * entry] = tb;
            table[4 * entry + 1] = tg;
            table[4 * entry + 2] = tr;
        }
        if (!m_Mask.Assign(m_Image)) return false;
        uint8_t* mask = m_Mask.GetColorTable();
        for (uint32_t i = 0; i < n; ++i) {
            // Only the colour table differs between mask and image. The pixel indices are shared,
            // so the chosen entry shows white in the mask and the others black.
            const uint8_t v = i == entry ? 0xFF : 0;
            mask[4 * i] = mask[4 * i + 1] = mask[4 * i + 2] = v;
            mask[4 * i + 3] = 0;
        }
        std::memset(table + 4 * entry, 0, 4);
        return true;
    }

    if (bitCount == 24 || bitCount == 32) {
        if (!m_Mask.Assign(m_Image)) return false;
        const uint32_t v = static_cast<uint32_t>(inverting);
        const uint8_t vb = (v >> 16) & 0xFF, vg = (v >> 8) & 0xFF, vr = v & 0xFF;
        const int bpp = bitCount / 8;
        const int w = m_Image.GetWidth(), h = m_Image.GetHeight();
        const size_t stride = static_cast<size_t>(m_Image.GetStride());
        for (int y = 0; y < h; ++y) {
            uint8_t* img = m_Image.GetBits() + y * stride;
            uint8_t* msk = m_Mask.GetBits() + y * stride;
            for (int x = 0; x < w; ++x, img += bpp, msk += bpp) {
                // The transparent colour is tested first and wins if both colours are equal. At 32
                // bits the fourth byte is neither compared nor changed.
                if (img[0] == tb && img[1] == tg && img[2] == tr) {
                    msk[0] = msk[1] = msk[2] = 0xFF;
                    img[0] = img[1] = img[2] = 0;
                } else if (img[0] == vb && img[1] == vg && img[2] == vr) {
                    msk[0] = msk[1] = msk[2] = 0xFF;
                    img[0] = img[1] = img[2] = 0xFF;
                } else {
                    msk[0] = msk[1] = msk[2] = 0;
                }
            }
        }
        return true;
    }
    return false;
}

namespace {

// StretchDIBits of the whole bitmap of b, with its headers copied to
// aligned memory. The copy always has room for a full 256-entry colour
// table (zero beyond the entries the file holds): the blit takes as many
// entries as the info header names, or all of them when it names none.
int DrawDib(HDC dc, int left, int top, int w, int h, const CMemBmp& b, DWORD rop)
{
    if (!b.HasBitmap()) return 0;
    const size_t headerBytes = kInfoHeaderSize + size_t(b.GetColorCount()) * 4;
    const size_t roomBytes = std::max(headerBytes, kInfoHeaderSize + size_t(256) * 4);
    // Words give the alignment that the header lacks at offset 14 of the file. A full table needs
    // 40 + 1024 = 1064 bytes, which makes 267 words with the spare one.
    std::vector<uint32_t> info((roomBytes + 3) / 4 + 1, 0);
    std::memcpy(info.data(), b.GetData() + kFileHeaderSize, headerBytes);
    return gdi::StretchDib(dc, left, top, w, h, 0, 0, b.GetWidth(), b.GetHeight(),
                           reinterpret_cast<const BITMAPINFO*>(info.data()), info.size() * sizeof(uint32_t),
                           b.GetBits(), size_t(b.GetImageBytes()), rop);
}

} // namespace

int CBmpIcon::Draw(HDC dc, int left, int top, int right, int bottom) const
{
    SetStretchBltMode(dc, COLORONCOLOR);
    // The mask must go first. White keeps the target and black clears it, then XOR puts the colour
    // on black, leaves the target under a black image pixel and inverts it under a white one. Over
    // 0x5A, an opaque 0x30 gives 0 and then 0x30; in reverse order it would end as 0.
    DrawDib(dc, left, top, right - left, bottom - top, m_Mask, SRCAND);
    return DrawDib(dc, left, top, right - left, bottom - top, m_Image, SRCINVERT);
}
