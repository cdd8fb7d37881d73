// A whole bitmap file held in memory.
#include "foundation/draw/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/draw/BmpLayout.h"

using namespace bmp;

void CMemBmp::Clear()
{
    m_pFile = m_pInfo = m_pBits = m_pColors = nullptr;
    m_Stride = 0;
    SetSize(0);
    ReadPos = 0;
    WritePos = 0;
}

// Assigning the object to itself skips the copy but still parses, which recomputes the pointers
// for the present content.
bool CMemBmp::Assign(const CMemoryStream& other)
{
    if (&other != this) CMemoryStream::operator=(other);
    return Parse();
}

BITMAPFILEHEADER CMemBmp::GetFileHeader() const
{
    return m_pFile ? ReadAt<BITMAPFILEHEADER>(m_pFile) : BITMAPFILEHEADER{};
}

BITMAPINFOHEADER CMemBmp::GetInfoHeader() const
{
    return m_pInfo ? ReadAt<BITMAPINFOHEADER>(m_pInfo) : BITMAPINFOHEADER{};
}

void CMemBmp::SetInfoHeader(const BITMAPINFOHEADER& ih)
{
    if (m_pInfo) WriteAt(m_pInfo, ih);
}

int CMemBmp::GetWidth() const
{
    return GetInfoHeader().biWidth;
}

int CMemBmp::GetHeight() const
{
    return static_cast<int>(AbsHeight(GetInfoHeader().biHeight));
}

int CMemBmp::GetBitCount() const
{
    return GetInfoHeader().biBitCount;
}

// Counts the four-byte entries between the colours and the pixels, whatever biClrUsed says: pixels
// at offset 1078 give (1078 - 54) / 4 = 256.
uint32_t CMemBmp::GetColorCount() const
{
    if (!m_pBits || !m_pColors || m_pBits < m_pColors) return 0;
    return static_cast<uint32_t>((m_pBits - m_pColors) / 4);
}

uint64_t CMemBmp::GetImageBytes() const
{
    return m_pInfo ? AbsHeight(GetInfoHeader().biHeight) * static_cast<uint64_t>(m_Stride) : 0;
}

bool CMemBmp::IsValid() const
{
    const uint64_t size = GetSize();
    if (size <= 57 || !GetData()) return false;
    const BITMAPFILEHEADER fh = ReadAt<BITMAPFILEHEADER>(GetData());
    const BITMAPINFOHEADER ih = ReadAt<BITMAPINFOHEADER>(GetData() + kFileHeaderSize);
    if (size < fh.bfSize) return false;
    if (ih.biWidth <= 0 || ih.biHeight == 0 || ih.biBitCount == 0 || ih.biBitCount > 32) return false;
    // The product fits 64 bits, as there are at most 2^31 rows of at most 2^33 - 4 bytes. Room for
    // a colour table is not counted here; Parse checks the final pixel offset.
    const uint64_t image = AbsHeight(ih.biHeight) * RowStride(ih.biWidth, ih.biBitCount);
    return image <= size - kHeadersSize;
}

bool CMemBmp::Parse()
{
    m_pFile = m_pInfo = m_pBits = m_pColors = nullptr;
    m_Stride = 0;
    if (!IsValid()) {
        Clear();
        return false;
    }
    uint8_t* data = GetData();
    const uint64_t size = GetSize();
    BITMAPFILEHEADER fh = ReadAt<BITMAPFILEHEADER>(data);
    const BITMAPINFOHEADER ih = ReadAt<BITMAPINFOHEADER>(data + kFileHeaderSize);
    const uint64_t stride = RowStride(ih.biWidth, ih.biBitCount);
    const uint64_t image = AbsHeight(ih.biHeight) * stride;
    if (stride > uint64_t(std::numeric_limits<int32_t>::max())) {
        Clear();
        return false;
    }

    uint64_t bits = kHeadersSize;
    switch (ih.biBitCount) {
    case 1: bits = kHeadersSize + 8; break;
    case 4: bits = kHeadersSize + 64; break;
    case 8: {
        const uint64_t table = uint64_t(ih.biClrUsed) * 4;
        // The declared table and image size fill the content exactly, so the pixels follow the
        // table.
        if (kHeadersSize + table + ih.biSizeImage == size) {
            bits = kHeadersSize + table;
        } else if (ih.biSizeImage >= image && ih.biSizeImage < size - kHeadersSize) {
            // Otherwise the image is taken to end the content: 2078 bytes with biClrUsed 0 and
            // biSizeImage 1000 put the pixels at 1078. The stored file header is corrected to
            // match.
            bits = size - ih.biSizeImage;
            fh.bfOffBits = static_cast<DWORD>(bits);
            WriteAt(data, fh);
        } else if (fh.bfOffBits >= kHeadersSize) {
            // No usable image size: trust the file's own offset.
            bits = fh.bfOffBits;
        } else {
            bits = kHeadersSize + (ih.biClrUsed ? table : 256 * 4);
        }
        break;
    }
    default: break;
    }
    // The pixel rows must lie wholly inside the content.
    if (bits > size || image > size - bits) {
        Clear();
        return false;
    }
    // Set only once all checks have passed. They point into the stream's own buffer, so content
    // that moves or changes size needs Parse again.
    m_pFile = data;
    m_pInfo = data + kFileHeaderSize;
    m_pColors = data + kHeadersSize;
    m_pBits = data + bits;
    m_Stride = static_cast<int32_t>(stride);
    return true;
}

// Puts a file header before a block that starts at its info header, then parses the result as a
// file. Clear and the header write come before data is read, so data must not point into this
// object's content.
bool CMemBmp::SetPackedDib(const uint8_t* data, uint32_t size)
{
    Clear();
    if (!data) return false;
    const uint64_t total = uint64_t(size) + kFileHeaderSize;
    if (total > kMaxSize) return false;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfSize = static_cast<DWORD>(total);
    fh.bfOffBits = static_cast<DWORD>(kHeadersSize);
    Write(&fh, sizeof fh);
    Write(data, size);
    ReadPos = 0;
    return Parse();
}

bool CMemBmp::LoadFromResource(const char* name, const char* type, HINSTANCE module)
{
    Clear();
    // A separate stream holds the resource, because SetPackedDib empties this object before
    // reading its input.
    CMemoryStream res;
    if (!res.LoadFromResource(name, type, module)) return false;
    return SetPackedDib(res.GetData(), res.GetSize());
}
