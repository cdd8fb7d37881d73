// The cursor text reader: any bytes give a picture whose size, hot spot and
// pixel count agree, or a refusal with an empty picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/ui/Cursors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> copy(data, data + size);
    CursorPicture pic;
    const bool ok = ParseCursorText(copy.empty() ? nullptr : copy.data(), copy.size(), pic);
    if (!ok) {
        if (pic.width != 0 || pic.height != 0 || !pic.argb.empty()) std::abort();
        return 0;
    }
    if (pic.width < 1 || pic.width > kMaxCursorSide || pic.height < 1 || pic.height > kMaxCursorSide) std::abort();
    if (pic.hotX < 0 || pic.hotX >= pic.width || pic.hotY < 0 || pic.hotY >= pic.height) std::abort();
    if (pic.argb.size() != size_t(pic.width) * size_t(pic.height)) std::abort();
    return 0;
}
