/*
 * Bitmaps held in one block (header, 256-entry palette, bottom-up pixel rows) and their reduction
 * to a fixed 8-bit palette or to black and white. The Dib functions check a header and build new
 * blocks; CGBM keeps a block in a reference-counted CAtom, shares it between copies and duplicates
 * a shared one before writing. Quantize turns the image, then passes it to MapIndices or
 * DiffuseIndices, which read colours through RowReader, pick indices with Nearest8 or Nearest1 and
 * fill a ResultWriter. The entry order in SetImagePalette and the index formula in Nearest8 must
 * agree.
 */
#include "formats/MonImage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/Memory.h"
#include "platform/vcl/Classes.h"

namespace {

bool KnownDepth(int64_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

DIBHEADER ReadHeader(const uint8_t* dib)
{
    // Copied bytewise, so the block needs no particular alignment. The result is a snapshot: a
    // change takes effect only when WriteHeader stores it back.
    DIBHEADER h;
    std::memcpy(&h, dib, sizeof h);
    return h;
}

void WriteHeader(uint8_t* dib, const DIBHEADER& h)
{
    std::memcpy(dib, &h, sizeof h);
}

uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TColor MakeColor(unsigned r, unsigned g, unsigned b)
{
    // Red sits in the low byte, the reverse of the blue-first order of palette entries and 24-bit
    // pixels.
    return TColor(r | g << 8 | b << 16);
}
unsigned RedOf(TColor c) { return uint32_t(c) & 0xFF; }
unsigned GreenOf(TColor c) { return (uint32_t(c) >> 8) & 0xFF; }
unsigned BlueOf(TColor c) { return (uint32_t(c) >> 16) & 0xFF; }

// Colours built from 8-bit channels leave the top byte zero, so this value can mark a missing
// pixel without matching a real one.
constexpr TColor kNoColor = TColor(0xFFFFFFFFu);

// The raw value of pixel x of a row: the palette index up to 8 bits, the
// stored bytes (little-endian) above.
uint32_t GetRaw(const uint8_t* row, int64_t x, int bits)
{
    switch (bits) {
    // The leftmost pixel is the highest bit: pixel 10 is bit 7 - (10 & 7) = 5 of byte 1.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
    case 24: return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    case 32: return LoadLE32(row + 4 * x);
    default: return 0;
    }
}

// Stores v in the layout GetRaw reads. Below 8 bits the other pixels in the same byte are kept, so
// pixels can be written in any order.
void PutRaw(uint8_t* row, int64_t x, int bits, uint32_t v)
{
    switch (bits) {
    case 1: {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = uint8_t((row[x >> 3] & ~mask) | ((v & 1) ? mask : 0));
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (v & 0x0F) << 4);
        break;
    case 8: row[x] = uint8_t(v); break;
    case 16:
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
    case 24:
        row[3 * x] = uint8_t(v);
        row[3 * x + 1] = uint8_t(v >> 8);
        row[3 * x + 2] = uint8_t(v >> 16);
        break;
    case 32:
        for (int i = 0; i < 4; ++i) row[4 * x + i] = uint8_t(v >> (8 * i));
        break;
    default: break;
    }
}

// 5-5-5 for plain 16-bit images and for bit fields with exactly its masks;
// 5-6-5 otherwise.
bool Is555(const DIBHEADER& h, const uint8_t* palette)
{
    // Without bit fields the palette bytes are not masks, so they are not looked at.
    if (h.biCompression == 0)
        return true;
    return h.biCompression == kDibBitfields && LoadLE32(palette) == 0x7C00 && LoadLE32(palette + 4) == 0x3E0 &&
           LoadLE32(palette + 8) == 0x1F;
}

// The levels of the colour cube and, for every channel value, the nearest
// level (the lower one on a tie).
struct CubeLevels {
    std::array<uint8_t, 6> rb{};
    std::array<uint8_t, 7> g{};
    std::array<uint8_t, 256> nearRB{};
    std::array<uint8_t, 256> nearG{};
    // Squared distance of a channel value to its nearest level, and to the
    // greys 64, 128, 192 (row k - 1).
    std::array<uint16_t, 256> distRB{};
    std::array<uint16_t, 256> distG{};
    std::array<std::array<uint16_t, 256>, 3> distGrey{};

    CubeLevels()
    {
        for (unsigned i = 0; i < 6; ++i) rb[i] = uint8_t((i * 51) & 0xF0);
        for (unsigned i = 0; i < 7; ++i) g[i] = uint8_t(((i * 85) >> 1) & 0xF0);
        for (int v = 0; v < 256; ++v) {
            const size_t i = size_t(v);
            nearRB[i] = Nearest(rb.data(), 6, v);
            nearG[i] = Nearest(g.data(), 7, v);
            distRB[i] = uint16_t((v - rb[nearRB[i]]) * (v - rb[nearRB[i]]));
            distG[i] = uint16_t((v - g[nearG[i]]) * (v - g[nearG[i]]));
            // The largest square is that of 0 - 192, which is 36864 and fits in 16 bits.
            for (int k = 1; k <= 3; ++k) distGrey[size_t(k - 1)][i] = uint16_t((v - 64 * k) * (v - 64 * k));
        }
    }
    static uint8_t Nearest(const uint8_t* levels, int n, int v)
    {
        // Starting at the lowest level and replacing it only when strictly nearer settles ties
        // downwards: 24 lies midway between 0 and 48 and gets level 0.
        int best = 0;
        for (int i = 1; i < n; ++i)
            if (std::abs(v - levels[i]) < std::abs(v - levels[best])) best = i;
        return uint8_t(best);
    }
};

const CubeLevels& Levels()
{
    // Built on the first call and shared afterwards; the language guarantees a single
    // initialisation even with several threads.
    static const CubeLevels levels;
    return levels;
}

unsigned DistSq(int r, int g, int b, int r2, int g2, int b2)
{
    return unsigned((r - r2) * (r - r2) + (g - g2) * (g - g2) + (b - b2) * (b - b2));
}

// The 8-bit choice on separate channels (the work of NearestColorIndex):
// the cube entry of the nearest level of each channel, unless the grey
// picked by red is strictly nearer.
int Nearest8(const CubeLevels& L, unsigned r, unsigned g, unsigned b, unsigned* cr, unsigned* cg, unsigned* cb)
{
    // Red alone selects the grey, 64 to 127 giving 64 and so on; below 64 no grey is tried. For
    // 130, 130, 130 k is 2: grey 128 has distance 12, the cube entry 144, 112, 144 has 716, so the
    // answer is 253.
    const unsigned k = r >> 6;
    if (k != 0) {
        const auto& dg = L.distGrey[k - 1];
        if (unsigned(dg[r]) + dg[g] + dg[b] < unsigned(L.distRB[r]) + L.distG[g] + L.distRB[b]) {
            *cr = *cg = *cb = 64 * k;
            return int(251 + k);
        }
    }
    const unsigned ri = L.nearRB[r], gi = L.nearG[g], bi = L.nearRB[b];
    *cr = L.rb[ri];
    *cg = L.g[gi];
    *cb = L.rb[bi];
    // Red varies fastest, then green, then blue. White gives 5 + 6 * 6 + 42 * 5 = 251, the last
    // cube entry; the greys follow as 252 to 254, which leaves 255 for the key colour.
    return int(ri + 6 * gi + 42 * bi);
}

// Answers 1 for white and 0 for black, with ties going to white. Grey 128 is 128 away from black
// and 127 from white, so it turns white; grey 127 turns black.
int Nearest1(unsigned r, unsigned g, unsigned b)
{
    const TColor c = MakeColor(r, g, b);
    return LumaDistance(c, 0) >= LumaDistance(c, 0xFFFFFF) ? 1 : 0;
}

// A fast reader of the colours of one image row (top-down index y).
class RowReader {
public:
    // Keeps a reference, so the image must outlive the reader.
    explicit RowReader(const CGBM& img) : m_img(img), m_bits(img.GetBitsPerPixel()) {}
    // Colours of row y into out (width entries).
    void Read(int y, TColor* out) const
    {
        const int w = m_img.GetWidth();
        const uint8_t* row = m_img.RowFromTop(y);
        if (m_bits == 24) {
            for (int x = 0; x < w; ++x, row += 3) out[x] = MakeColor(row[2], row[1], row[0]);
        } else if (m_bits == 32) {
            for (int x = 0; x < w; ++x, row += 4) out[x] = MakeColor(row[2], row[1], row[0]);
        } else {
            // These depths need the palette or the 16-bit masks, which GetPixel resolves for each
            // pixel.
            for (int x = 0; x < w; ++x) out[x] = m_img.GetPixel(x, y);
        }
    }

private:
    const CGBM& m_img;
    int m_bits;
};

[[noreturn]] void NoMemory()
{
    throw Exception("ERROR: Sin memoria!");
}

// A buffer of n elements, or the exception of the quantiser.
template <class T>
std::unique_ptr<T[]> Buffer(uint64_t n)
{
    if (n > kMaxDibBytes)
        NoMemory();
    // The elements are left uninitialised; a caller that reads before writing must clear them, as
    // DiffuseIndices does.
    T* p = new (std::nothrow) T[size_t(n)];
    if (!p)
        NoMemory();
    return std::unique_ptr<T[]>(p);
}

// The converted image, filled row by row: 8 bits takes the indices as
// pixel bytes, 1 bit makes odd indices white and even ones black. Rows are
// handed out top row first.
class ResultWriter {
public:
    ResultWriter(int w, int h, bool eightBits) : m_out(w, h, eightBits ? 8 : 1), m_w(w), m_h(h), m_eight(eightBits)
    {
        SetImagePalette(m_out.EditPalette(), eightBits);
        // The writer is the sole holder of the new image here, so this makes no copy, and the
        // pointer stays good while rows are filled.
        m_pixels = m_out.EditPixels();
        m_stride = m_out.GetStride();
        if (!eightBits)
            m_scratch = Buffer<uint8_t>(uint64_t(w));
    }
    // Where the indices of row y go.
    uint8_t* Row(int y) { return m_eight ? m_pixels + int64_t(m_h - 1 - y) * m_stride : m_scratch.get(); }
    // Row y is complete.
    void Done(int y)
    {
        // Row handed out the image's own bytes, so nothing is left to pack.
        if (m_eight)
            return;
        uint8_t* row = m_pixels + int64_t(m_h - 1 - y) * m_stride;
        // A new image is filled with 0xFF and the loop below only sets bits, so the row must be
        // cleared first.
        std::memset(row, 0, size_t(m_stride));
        const uint8_t* idx = m_scratch.get();
        for (int x = 0; x < m_w; ++x)
            if (idx[x] & 1) row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
    }
    // Callers return a copy of this, which shares the atom and so outlives the writer without
    // duplicating pixels.
    CGBM& Result() { return m_out; }

private:
    CGBM m_out;
    int m_w, m_h;
    bool m_eight;
    uint8_t* m_pixels = nullptr;
    int64_t m_stride = 0;
    std::unique_ptr<uint8_t[]> m_scratch;
};

// Converts pixels independently of their neighbours. The key colour is singled out only for 8-bit
// results; for 1 bit it goes through Nearest1 like other colours.
void MapIndices(const CGBM& src, TColor key, bool convertKey, bool eightBits, ResultWriter& result)
{
    const int w = src.GetWidth(), h = src.GetHeight();
    const CubeLevels& L = Levels();
    auto colors = Buffer<TColor>(uint64_t(w));
    RowReader reader(src);
    // Maps are mostly flat colours: the last answer is kept.
    TColor last = kNoColor;
    // The start value is not used, because the first pixel differs from kNoColor and sets it.
    uint8_t lastIdx = 0;
    for (int y = 0; y < h; ++y) {
        reader.Read(y, colors.get());
        uint8_t* out = result.Row(y);
        for (int x = 0; x < w; ++x) {
            const TColor c = colors[size_t(x)];
            if (c != last) {
                last = c;
                if (eightBits) {
                    unsigned r, g, b;
                    // An unconverted key colour skips the search and takes 255, an index that
                    // Nearest8 does not return.
                    lastIdx = (c == key && !convertKey)
                                  ? 255
                                  : uint8_t(Nearest8(L, RedOf(c), GreenOf(c), BlueOf(c), &r, &g, &b));
                } else {
                    lastIdx = uint8_t(Nearest1(RedOf(c), GreenOf(c), BlueOf(c)));
                }
            }
            out[x] = lastIdx;
        }
        result.Done(y);
    }
}

// The generator of the diffusion weights: the C library's linear
// congruential sequence, restarted from seed 1 for every image so that the
// same image always gives the same result.
class WeightGenerator {
public:
    int Next()
    {
        // The unsigned product wraps modulo 2^32, which the sequence relies on. From seed 1 the
        // state becomes 22695478, and its upper half gives 346 as the first answer.
        m_state = m_state * 22695477u + 1u;
        return int((m_state >> 16) & 0x7FFF);
    }

private:
    uint32_t m_state = 1;
};

int Clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Chooses an index for each pixel after adding the errors left by its left and upper neighbours,
// then splits its own error at random between the pixel to the right and the one below. One array
// of three channels per column carries errors down, and right carries them along the row.
void DiffuseIndices(const CGBM& src, TColor key, bool convertKey, bool eightBits, ResultWriter& result)
{
    const int w = src.GetWidth(), h = src.GetHeight();
    const CubeLevels& L = Levels();
    auto colors = Buffer<TColor>(uint64_t(w));
    auto below = Buffer<int32_t>(uint64_t(w) * 3);  // error handed to the row below
    std::fill(below.get(), below.get() + 3 * int64_t(w), 0);
    RowReader reader(src);
    WeightGenerator rng;
    for (int y = 0; y < h; ++y) {
        reader.Read(y, colors.get());
        uint8_t* out = result.Row(y);
        // Starts at zero for each row, so error left at the end of a row does not wrap to the next
        // one.
        int32_t right[3] = {0, 0, 0};
        for (int x = 0; x < w; ++x) {
            const TColor c = colors[size_t(x)];
            int32_t* col = below.get() + 3 * int64_t(x);
            if (c == key && !convertKey) {
                // The key is tested on the source colour, before any error is added. Clearing both
                // errors keeps neighbouring colours from bleeding across key areas, and no weight
                // is drawn. As 255 is odd, a 1-bit result shows white here.
                out[x] = 255;
                right[0] = right[1] = right[2] = 0;
                col[0] = col[1] = col[2] = 0;
                continue;
            }
            // Clamping keeps the values within the 256-entry tables that Nearest8 indexes.
            const int v[3] = {Clamp255(int(RedOf(c)) + col[0] + right[0]),
                              Clamp255(int(GreenOf(c)) + col[1] + right[1]),
                              Clamp255(int(BlueOf(c)) + col[2] + right[2])};
            unsigned pr, pg, pb;
            if (eightBits) {
                out[x] = uint8_t(Nearest8(L, unsigned(v[0]), unsigned(v[1]), unsigned(v[2]), &pr, &pg, &pb));
            } else {
                out[x] = uint8_t(Nearest1(unsigned(v[0]), unsigned(v[1]), unsigned(v[2])));
                pr = pg = pb = out[x] ? 255 : 0;
            }
            // Measured from the clamped value, so whatever the clamp cut off is not passed on.
            const int32_t e[3] = {v[0] - int32_t(pr), v[1] - int32_t(pg), v[2] - int32_t(pb)};
            // One weight from 0 to 256 serves all three channels. The first draw of 346 gives 89.
            const int32_t a = rng.Next() % 257;
            for (int i = 0; i < 3; ++i) {
                // An error of 10 with a = 64 sends 1920 >> 8 = 7 to the right and 640 >> 8 = 2
                // down; the shifts round down, so one unit can be lost.
                right[i] = (e[i] * (256 - a)) >> 8;
                // This column's old error has already been used above, so its slot can now hold
                // the one for the next row.
                col[i] = (e[i] * a) >> 8;
            }
        }
        result.Done(y);
    }
}

} // namespace

uint64_t DibStride(int64_t width, int64_t bits)
{
    if (width <= 0 || bits <= 0)
        return 0;
    // Rounds the row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, and (240 + 31)
    // >> 5 = 8 words make 32 bytes.
    return ((uint64_t(width) * uint64_t(bits) + 31) >> 5) << 2;
}

// Answers the size of the whole block as its header implies it, or 0 for null, an unsupported
// header or a size above the limit. The length of the memory is not known here, so the caller must
// supply a block that really is that long.
uint64_t DibTotalSize(const uint8_t* dib)
{
    if (!dib)
        return 0;
    const DIBHEADER h = ReadHeader(dib);
    // A negative height, the usual mark of a top-down bitmap, is refused, because the row
    // arithmetic here counts from the bottom. Zero sizes pass.
    if (h.biSize != kDibHeaderSize || h.biWidth < 0 || h.biHeight < 0 || !KnownDepth(h.biBitCount))
        return 0;
    const uint64_t total = kDibPixelOffset + DibStride(h.biWidth, h.biBitCount) * uint64_t(h.biHeight);
    return total <= kMaxDibBytes ? total : 0;
}

uint8_t* CreateBlankDIB(int width, int height, int bits)
{
    if (width < 0 || height < 0 || !KnownDepth(bits))
        return nullptr;
    const uint64_t stride = DibStride(width, bits);
    const uint64_t image = stride * uint64_t(height);  // both below 2^37: no overflow
    // Taking the offset from the limit, rather than adding it to the size, compares the image part
    // alone.
    if (image > kMaxDibBytes - kDibPixelOffset)
        return nullptr;
    uint8_t* dib = static_cast<uint8_t*>(MemAlloc(size_t(kDibPixelOffset + image)));
    if (!dib)
        return nullptr;
    // Sets all pixel bits; the loop then replaces the palette part with a grey ramp. Entry 1 of
    // that ramp is nearly black, so a 1-bit image needs its own palette before its set bits show
    // white.
    std::memset(dib, 0xFF, size_t(kDibPixelOffset + image));
    for (int i = 0; i < 256; ++i) {
        // All 256 entries are written at every depth, since pixels start at the same fixed offset.
        uint8_t* e = dib + kDibHeaderSize + 4 * i;
        e[0] = e[1] = e[2] = uint8_t(i);
        e[3] = 0;
    }
    DIBHEADER h{};
    h.biSize = kDibHeaderSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(bits);
    h.biCompression = 0;
    h.biSizeImage = uint32_t(image);
    h.biXPelsPerMeter = 2834;
    h.biYPelsPerMeter = 2834;
    h.biClrUsed = 256;
    h.biClrImportant = 0;
    WriteHeader(dib, h);
    return dib;
}

// The caller owns the copy and frees it with DibFree or hands it to a CGBM. Null also comes back
// for an unusable source.
uint8_t* DibDuplicate(const uint8_t* dib)
{
    const uint64_t total = DibTotalSize(dib);
    if (!total)
        return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(size_t(total)));
    if (copy)
        std::memcpy(copy, dib, size_t(total));
    return copy;
}

void DibFree(uint8_t* dib)
{
    if (dib)
        MemFree(dib);
}

uint8_t* DibMirrorTopBottom(const uint8_t* dib)
{
    uint8_t* out = DibDuplicate(dib);
    if (!out)
        return nullptr;
    // The duplicate already carries header and palette. Rows are read from the source, not the
    // copy, so a row that was overwritten is still available.
    const DIBHEADER h = ReadHeader(dib);
    const uint64_t stride = DibStride(h.biWidth, h.biBitCount);
    for (int64_t y = 0; y < h.biHeight; ++y)
        std::memcpy(out + kDibPixelOffset + y * stride, dib + kDibPixelOffset + (h.biHeight - 1 - y) * stride,
                    size_t(stride));
    return out;
}

uint8_t* DibMirrorLeftRight(const uint8_t* dib)
{
    uint8_t* out = DibDuplicate(dib);
    if (!out)
        return nullptr;
    const DIBHEADER h = ReadHeader(dib);
    const uint64_t stride = DibStride(h.biWidth, h.biBitCount);
    const int bits = h.biBitCount;
    // Pixels are moved by raw value, so palette indices and masks keep their meaning. Padding
    // stays as duplicated: in a 1-bit row of 10 pixels, pixel 0 goes to 9 and bits 10 to 31 are
    // untouched.
    for (int64_t y = 0; y < h.biHeight; ++y) {
        const uint8_t* src = dib + kDibPixelOffset + y * stride;
        uint8_t* dst = out + kDibPixelOffset + y * stride;
        for (int64_t x = 0; x < h.biWidth; ++x) PutRaw(dst, h.biWidth - 1 - x, bits, GetRaw(src, x, bits));
    }
    return out;
}

// Swaps rows and columns as stored. Because storage runs bottom-up, this reflects the visible
// picture about its other diagonal, which Rotate takes into account.
uint8_t* DibTranspose(const uint8_t* dib)
{
    if (!DibTotalSize(dib))
        return nullptr;
    const DIBHEADER h = ReadHeader(dib);
    const int bits = h.biBitCount;
    uint8_t* out = CreateBlankDIB(h.biHeight, h.biWidth, bits);
    if (!out)
        return nullptr;
    // Starts from the source header so that compression and the other fields survive; the palette
    // copy below brings along any bit-field masks.
    DIBHEADER t = h;
    t.biWidth = h.biHeight;
    t.biHeight = h.biWidth;
    const uint64_t outStride = DibStride(t.biWidth, bits);
    // The image size can change with the shape: 1 by 100 pixels at 1 bit take 400 bytes, but 100
    // by 1 take 16.
    t.biSizeImage = uint32_t(outStride * uint64_t(t.biHeight));
    std::memcpy(out + kDibHeaderSize, dib + kDibHeaderSize, kDibPaletteSize);
    WriteHeader(out, t);
    const uint64_t inStride = DibStride(h.biWidth, bits);
    // Stored row r, column c goes to stored row c, column r.
    for (int64_t r = 0; r < h.biHeight; ++r) {
        const uint8_t* src = dib + kDibPixelOffset + r * inStride;
        for (int64_t c = 0; c < h.biWidth; ++c)
            PutRaw(out + kDibPixelOffset + c * outStride, r, bits, GetRaw(src, c, bits));
    }
    return out;
}

// ---- CGBM::CAtom ----

CGBM::CAtom::CAtom(uint8_t* dib)
    : m_pDIB(nullptr), m_pPalette(nullptr), m_pPixels(nullptr), m_nStride(0), m_nRefCount(1)
{
    if (!dib)
        return;
    // The atom owns the block from here on, even a rejected one, which is freed at once and leaves
    // an empty atom. A caller must not use or free the pointer after passing it in.
    if (!DibTotalSize(dib)) {
        DibFree(dib);
        return;
    }
    const DIBHEADER h = ReadHeader(dib);
    m_pDIB = dib;
    m_pPalette = dib + kDibHeaderSize;
    m_pPixels = dib + kDibPixelOffset;
    m_nStride = int32_t(DibStride(h.biWidth, h.biBitCount));
}

CGBM::CAtom::~CAtom()
{
    DibFree(m_pDIB);
}

CGBM::CAtom* CGBM::CAtom::Clone() const
{
    // When the duplicate fails, the new atom is empty rather than null; MakeUnique tells the two
    // cases apart by m_pDIB.
    return new CAtom(m_pDIB ? DibDuplicate(m_pDIB) : nullptr);
}

CGBM::CAtom* CGBM::CAtom::MakeUnique()
{
    // A sole holder can write in place, so no copy is made.
    if (__atomic_load_n(&m_nRefCount, __ATOMIC_SEQ_CST) <= 1)
        return this;
    CAtom* copy = Clone();
    // Without memory for the copy the shared image stays as it is; the
    // caller then writes nothing (an emptied image would lose the picture).
    if (m_pDIB && !copy->m_pDIB) {
        delete copy;
        return nullptr;
    }
    // Gives up the caller's share of this atom and may delete it, so nothing here may touch the
    // members afterwards. The caller must switch to the returned atom, whose count starts at 1.
    Release();
    return copy;
}

void CGBM::CAtom::AddRef()
{
    InterlockedIncrement(&m_nRefCount);
}

void CGBM::CAtom::Release()
{
    if (InterlockedDecrement(&m_nRefCount) == 0)
        delete this;
}

// ---- CGBM ----

CGBM::CGBM() : m_pAtom(new CAtom(nullptr)) {}

CGBM::CGBM(const CGBM& other) : m_pAtom(other.m_pAtom)
{
    m_pAtom->AddRef();
}

CGBM::CGBM(uint8_t* dib) : m_pAtom(new CAtom(dib)) {}

CGBM::CGBM(int width, int height, int bits) : m_pAtom(nullptr)
{
    uint8_t* dib = CreateBlankDIB(width, height, bits);
    // The null atom is not released, as no destructor runs for an object whose constructor throws.
    if (!dib)
        throw Exception("Could not create image!");
    m_pAtom = new CAtom(dib);
}

CGBM::~CGBM()
{
    m_pAtom->Release();
}

void CGBM::Assign(const CGBM& other)
{
    if (other.m_pAtom == m_pAtom)
        return;
    other.m_pAtom->AddRef();
    m_pAtom->Release();
    m_pAtom = other.m_pAtom;
}

int CGBM::GetWidth() const
{
    return m_pAtom->m_pDIB ? ReadHeader(m_pAtom->m_pDIB).biWidth : 0;
}

int CGBM::GetHeight() const
{
    return m_pAtom->m_pDIB ? ReadHeader(m_pAtom->m_pDIB).biHeight : 0;
}

int CGBM::GetBitsPerPixel() const
{
    return m_pAtom->m_pDIB ? ReadHeader(m_pAtom->m_pDIB).biBitCount : 0;
}

// Makes this image the sole holder of its atom before a write. On false the atom and its sharing
// are unchanged.
bool CGBM::Unshare()
{
    CAtom* unique = m_pAtom->MakeUnique();
    if (!unique)
        return false;
    m_pAtom = unique;
    return true;
}

// Null for an empty image or when the copy failed. Fetch the pointer again after copying the
// image, since an older one would write into what is now shared; the same goes for EditPixels.
uint8_t* CGBM::EditPalette()
{
    return Unshare() ? m_pAtom->m_pPalette : nullptr;
}

uint8_t* CGBM::EditPixels()
{
    return Unshare() ? m_pAtom->m_pPixels : nullptr;
}

CGBM CGBM::HorzMirror() const
{
    // An empty image yields null here as well, so mirroring one throws; VertMirror and Transpose
    // behave alike.
    uint8_t* dib = DibMirrorLeftRight(m_pAtom->m_pDIB);
    if (!dib)
        throw Exception("Could not HorzMirror image!");
    return CGBM(dib);
}

CGBM CGBM::VertMirror() const
{
    uint8_t* dib = DibMirrorTopBottom(m_pAtom->m_pDIB);
    if (!dib)
        throw Exception("Could not VertMirror image!");
    return CGBM(dib);
}

CGBM CGBM::Transpose() const
{
    uint8_t* dib = DibTranspose(m_pAtom->m_pDIB);
    if (!dib)
        throw Exception("Could not Transpose image!");
    return CGBM(dib);
}

TColor CGBM::GetPixel(int x, int y) const
{
    const uint8_t* dib = m_pAtom->m_pDIB;
    if (!dib)
        return kNoColor;
    const DIBHEADER h = ReadHeader(dib);
    if (x < 0 || y < 0 || x >= h.biWidth || y >= h.biHeight)
        return kNoColor;
    const uint8_t* row = RowFromTop(y);
    const int bits = h.biBitCount;
    const uint32_t v = GetRaw(row, x, bits);
    switch (bits) {
    case 1:
    case 4:
    case 8: {
        // Entries are stored blue, green, red, unused.
        const uint8_t* e = m_pAtom->m_pPalette + 4 * v;
        return MakeColor(e[2], e[1], e[0]);
    }
    case 16:
        // The low bits are left at zero, not filled up: 5-5-5 white, 0x7FFF, reads as 248, 248,
        // 248.
        if (Is555(h, m_pAtom->m_pPalette))
            return MakeColor((v >> 7) & 0xF8, (v >> 2) & 0xF8, (v & 0x1F) << 3);
        return MakeColor((v >> 8) & 0xF8, (v >> 3) & 0xFC, (v & 0x1F) << 3);
    case 24:
    case 32: return MakeColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    default: return kNoColor;
    }
}

void CGBM::SetPixel(int x, int y, TColor color)
{
    if (!m_pAtom->m_pDIB)
        return;
    DIBHEADER h = ReadHeader(m_pAtom->m_pDIB);
    if (x < 0 || y < 0 || x >= h.biWidth || y >= h.biHeight)
        return;
    // Comes after the range checks, so a call that writes nothing does not split a shared image.
    if (!Unshare())
        return;  // no memory for a copy of its own: nothing is written
    // Must follow Unshare, which may have replaced the atom and with it the pixel address.
    uint8_t* row = m_pAtom->m_pPixels + int64_t(h.biHeight - 1 - y) * m_pAtom->m_nStride;
    const unsigned r = RedOf(color), g = GreenOf(color), b = BlueOf(color);
    const int bits = h.biBitCount;
    uint32_t v = 0;
    switch (bits) {
    case 1:
    case 4:
    case 8: {
        unsigned best = ~0u;
        const uint8_t* pal = m_pAtom->m_pPalette;
        // Looks only at entries the depth can address, 2, 16 or 256. The strict comparison keeps
        // the lowest index among equally near ones.
        for (uint32_t i = 0; i < (1u << bits); ++i) {
            const unsigned d = DistSq(int(r), int(g), int(b), pal[4 * i + 2], pal[4 * i + 1], pal[4 * i]);
            if (d < best) {
                best = d;
                v = i;
            }
        }
        break;
    }
    case 16:
        // Drops the low bits of each channel: full red becomes 31 << 10 = 0x7C00 in 5-5-5 and 31
        // << 11 = 0xF800 in 5-6-5.
        v = Is555(h, m_pAtom->m_pPalette) ? (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                                          : (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        break;
    case 24:
    // The top byte is zero, so at 32 bits the fourth byte of the pixel is cleared.
    case 32: v = b | g << 8 | r << 16; break;
    default: return;
    }
    PutRaw(row, x, bits, v);
}

// ---- CImg ----

CImg::CImg() : m_nParam{0, 0, 0, 0}, m_KeyColor(0) {}

CImg::~CImg() = default;

CImg& CImg::Assign(CGBM image)
{
    // Name and parameters belong to the old picture and are reset; the key colour is kept.
    m_Name = AnsiString();
    for (int32_t& p : m_nParam) p = 0;
    CGBM::Assign(image);
    return *this;
}

// Turns clockwise. For 1, pixel (x, y) of an image of height H lands at (H - 1 - y, x), so the top
// left corner moves to the top right. Values other than 1 to 3 return the source itself, sharing
// its pixels.
CGBM CImg::Rotate(const CGBM& source, int quarterTurns)
{
    switch (quarterTurns) {
    case 1: return source.HorzMirror().Transpose();
    case 2: return source.HorzMirror().VertMirror();
    case 3: return source.VertMirror().Transpose();
    default: return source;
    }
}

CGBM CImg::Quantize(int quarterTurns, int mode, bool convertKey, bool eightBits)
{
    if (IsEmpty())
        return *this;
    CGBM turned = Rotate(*this, quarterTurns);
    // An image without pixels is returned unconverted, so the converters can count on at least one
    // row and column.
    if (turned.GetWidth() == 0 || turned.GetHeight() == 0)
        return turned;
    // Modes other than 1 all map without diffusion.
    return mode == 1 ? DiffuseColors(turned, convertKey, eightBits) : MapColors(turned, convertKey, eightBits);
}

CGBM CImg::MapColors(const CGBM& source, bool convertKey, bool eightBits) const
{
    ResultWriter result(source.GetWidth(), source.GetHeight(), eightBits);
    MapIndices(source, m_KeyColor, convertKey, eightBits, result);
    return result.Result();
}

CGBM CImg::DiffuseColors(const CGBM& source, bool convertKey, bool eightBits) const
{
    ResultWriter result(source.GetWidth(), source.GetHeight(), eightBits);
    DiffuseIndices(source, m_KeyColor, convertKey, eightBits, result);
    return result.Result();
}

// ---- palette ----

void SetImagePalette(uint8_t* palette, bool eightBits)
{
    if (!eightBits) {
        // Only the first two entries, 8 bytes, are written; the 8-bit branch needs room for 1024.
        const uint8_t two[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        std::memcpy(palette, two, sizeof two);
        return;
    }
    uint8_t* e = palette;
    // Green runs to 510 in steps of 85 and is halved, which gives seven levels. The 6 * 7 * 6 =
    // 252 entries come out in the order of Nearest8: index 100 is 4 + 6 * 2 + 42 * 2, so red 192,
    // green 80, blue 96.
    for (unsigned b = 0; b <= 255; b += 51)
        for (unsigned g = 0; g <= 510; g += 85)
            for (unsigned r = 0; r <= 255; r += 51, e += 4) {
                e[0] = uint8_t(b & 0xF0);
                e[1] = uint8_t((g >> 1) & 0xF0);
                e[2] = uint8_t(r & 0xF0);
                e[3] = 0;
            }
    for (unsigned k = 1; k <= 3; ++k, e += 4) {
        e[0] = e[1] = e[2] = uint8_t(64 * k);
        e[3] = 0;
    }
    // Entry 255, the index both converters give to unconverted key pixels.
    e[0] = uint8_t(BlueOf(kMonKeyColor));
    e[1] = uint8_t(GreenOf(kMonKeyColor));
    e[2] = uint8_t(RedOf(kMonKeyColor));
    e[3] = 0;
}

TColor MonPaletteColor(int index)
{
    static const std::array<uint8_t, 1024> pal = [] {
        std::array<uint8_t, 1024> p{};
        SetImagePalette(p.data(), true);
        return p;
    }();
    // The index wraps instead of overrunning the table: 256 reads entry 0 and -1 entry 255.
    const uint8_t* e = pal.data() + 4 * (index & 0xFF);
    return MakeColor(e[2], e[1], e[0]);
}

// Answers the index, 0 to 254 for 8 bits or 0 to 1 otherwise, and stores the palette colour in out
// unless that is null.
int NearestColorIndex(TColor color, TColor* out, bool eightBits)
{
    const unsigned r = RedOf(color), g = GreenOf(color), b = BlueOf(color);
    if (!eightBits) {
        const int i = Nearest1(r, g, b);
        if (out) *out = i ? 0xFFFFFF : 0;
        return i;
    }
    unsigned cr, cg, cb;
    const int i = Nearest8(Levels(), r, g, b, &cr, &cg, &cb);
    if (out) *out = MakeColor(cr, cg, cb);
    return i;
}

int NearestColorIndex(TColor color, bool eightBits)
{
    return NearestColorIndex(color, nullptr, eightBits);
}

unsigned RGBDistanceSq(TColor a, TColor b)
{
    return DistSq(int(RedOf(a)), int(GreenOf(a)), int(BlueOf(a)), int(RedOf(b)), int(GreenOf(b)), int(BlueOf(b)));
}

// Sums weighted absolute differences, so opposite changes in two channels do not cancel out. The
// weights add up to 256, which makes black to white exactly 255; the division drops fractions.
unsigned LumaDistance(TColor a, TColor b)
{
    const int dr = std::abs(int(RedOf(a)) - int(RedOf(b)));
    const int dg = std::abs(int(GreenOf(a)) - int(GreenOf(b)));
    const int db = std::abs(int(BlueOf(a)) - int(BlueOf(b)));
    return unsigned(77 * dr + 150 * dg + 29 * db) / 256;
}
