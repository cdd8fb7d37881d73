// Bitmap files from memory: the in-memory file with its mask builder, and the
// bitmap loader in its three modes.
//
// Input: one byte of mode, one of width, one of height, then the file.
#include <cstddef>
#include <cstdint>

#include "foundation/draw/Bitmap.h"
#include "platform/ui/UiHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScriptedUiHost host;
    SetUiHost(&host);
    if (size < 3) return 0;
    const int mode = data[0] % 4;
    const int width = data[1] % 64;
    const int height = data[2] % 64;
    data += 3;
    size -= 3;

    CMemoryStream ms;
    ms.Write(data, size);
    CBmpIcon icon;
    if (icon.m_Image.Assign(ms)) {
        icon.MakeMask(clWhite, clBlack);
        CBmpIcon copy;
        copy.Assign(icon);
    }
    // The packed form of a resource.
    CMemBmp packed;
    packed.SetPackedDib(data, static_cast<uint32_t>(size));

    TMemoryStream s;
    if (size) s.Write(data, static_cast<int64_t>(size));
    s.SetPosition(0);
    CBitMap b(pf24bit, bmDIB);
    if (b.LoadFromStream(&s, mode, width, height, clDefault)) {
        b.GetPixel(0, 0);
        b.FillBlend(clRed, 100);
    }
    host.Clear();
    return 0;
}
